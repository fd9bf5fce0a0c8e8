// ctest-labels: threaded
// Searching and resolving against real avahi-daemons in two namespaced hosts (never on this
// machine's own network). This process talks to host A's daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "Platform/AvahiDnsSd.hpp"
#include "Support/AwaitSupport.hpp"
#include "Support/InstanceSearchRun.hpp"
#include "Support/MdnsHosts.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "instance/InstanceBrowser.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceWire.hpp"

namespace instance_browser_peer_test {

using namespace std::chrono_literals;
using TestSupport::InstanceSearchRun;
using TestSupport::MdnsHosts;

namespace {

const DiscoveredInstance* named(const InstanceSearchUpdate& update, const std::string& name) {
    auto found = std::find_if(update.instances.begin(), update.instances.end(),
                              [&](const DiscoveredInstance& i) { return i.name == name; });
    return found == update.instances.end() ? nullptr : &*found;
}

class InstanceBrowserPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = MdnsHosts::unavailable()) GTEST_SKIP() << *why;
        hosts = std::make_unique<MdnsHosts>();
        dnsSd = std::make_unique<AvahiDnsSd>();
        worker = std::jthread([this] { io.run(); });
    }
    void TearDown() override {
        published.clear();
        work.reset();
        if (worker.joinable()) worker.join();
        dnsSd.reset();
    }

    // Publishes `name` in A through our layer and waits until it is established.
    void publishInA(const std::string& name, uint16_t port) {
        std::promise<std::string> established;
        auto future = established.get_future();
        auto started = dnsSd->publish({name, "_lumivane._tcp", port, {"v=1"}}, io.get_executor(),
                                      {[&established, done = false](const std::string& n) mutable {
                                           if (!done) established.set_value(n);
                                           done = true;
                                       },
                                       {}});
        ASSERT_TRUE(started) << started.error().text;
        published.push_back(std::move(*started));
        ASSERT_EQ(future.wait_for(15s), std::future_status::ready);
    }

    // Starts `avahi-publish -s` in B and waits until B has established it.
    std::unique_ptr<TestSupport::PeerProcess> publishInB(const std::string& name, uint16_t port) {
        const std::string log = dir.file("publish-" + std::to_string(port) + ".log");
        auto peer = hosts->start(hosts->b(),
                                 {"avahi-publish", "-s", name, "_lumivane._tcp", std::to_string(port), "v=1"}, log);
        const bool up = InstanceSearchRun::waitFor(
            [&] { return TestSupport::readFile(log).find("Established") != std::string::npos; }, 15s);
        EXPECT_TRUE(up) << TestSupport::readFile(log);
        return peer;
    }

    InstanceEndpoint::Address resolve(const InstanceEndpoint& endpoint) {
        try {
            return TestSupport::runAwaitable(InstanceBrowser::resolveAddress(endpoint, 10s, *dnsSd));
        } catch (const InstanceError& e) {
            ADD_FAILURE() << endpoint.description() << " did not resolve: " << e.shown();
            return {};
        }
    }

    std::unique_ptr<MdnsHosts> hosts;
    std::unique_ptr<AvahiDnsSd> dnsSd;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::jthread worker;
    std::vector<std::unique_ptr<DnsSd::Handle>> published;
    TestSupport::TempDir dir;
};

TEST_F(InstanceBrowserPeerTest, NetworkSearchFindsTheOtherHostAndResolvesToItsAddress) {
    auto peer = publishInB("Lumivane 0000000B", 41000);
    InstanceSearchRun run(true, *dnsSd);
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return named(run.latest(), "Lumivane 0000000B") != nullptr; }, 15s));
    const auto found = *named(run.latest(), "Lumivane 0000000B");
    // Another host's instance: bound to no interface.
    ASSERT_NE(found.endpoint.asService(), nullptr);
    EXPECT_EQ(found.endpoint.asService()->interfaceIndex, std::nullopt);
    EXPECT_EQ(found.endpoint.asService()->domain, "local.");

    const auto address = resolve(found.endpoint);
    EXPECT_EQ(address.port, 41000);
    // Over IPv4 or IPv6, B's veth address; the link-local one with A's interface as its scope.
    const std::string linkLocal = hosts->linkLocalAddress(hosts->b()) + "%" +
                                  std::to_string(hosts->interfaceIndex(hosts->a()));
    EXPECT_TRUE(address.host == hosts->b().ipv4 || address.host == linkLocal) << address.host << " / " << linkLocal;

    // Resolving on the interface it was seen on works too.
    auto onInterface = *found.endpoint.asService();
    onInterface.interfaceIndex = hosts->interfaceIndex(hosts->a());
    const auto again = resolve(InstanceEndpoint{onInterface});
    EXPECT_EQ(again.port, 41000);

    // Withdrawn: the next list lacks it.
    peer->stop();
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return named(run.latest(), "Lumivane 0000000B") == nullptr; }, 15s));
    EXPECT_FALSE(run.ended());
}

TEST_F(InstanceBrowserPeerTest, ThisMachineOnlyListsItsOwnInstanceOnLoopback) {
    publishInA("Lumivane 0000000A", 41100);
    auto peer = publishInB("Lumivane 000000BB", 41101);

    InstanceSearchRun network(true, *dnsSd);
    InstanceSearchRun local(false, *dnsSd);
    ASSERT_TRUE(InstanceSearchRun::waitFor(
        [&] { return named(network.latest(), "Lumivane 0000000A") && named(network.latest(), "Lumivane 000000BB"); },
        15s));
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return named(local.latest(), "Lumivane 0000000A") != nullptr; }, 15s));
    // B's service reached the daemon before the network search listed it, so the local search
    // has been told of it before of an instance published here after that: once that one is
    // listed, B would be too, were it to be.
    publishInA("Lumivane 0000000C", 41102);
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return named(local.latest(), "Lumivane 0000000C") != nullptr; }, 15s));
    const auto mine = local.latest();
    EXPECT_EQ(named(mine, "Lumivane 000000BB"), nullptr);
    ASSERT_EQ(mine.instances.size(), 2u);
    const auto* ownA = named(mine, "Lumivane 0000000A");
    ASSERT_NE(ownA, nullptr);

    // This machine's instance gets the loopback endpoint in both searches.
    const auto lo = InstanceBrowser::loopbackInterface();
    EXPECT_EQ(ownA->endpoint.asService()->interfaceIndex, lo);
    EXPECT_EQ(named(network.latest(), "Lumivane 0000000A")->endpoint.asService()->interfaceIndex, lo);
    const auto own = resolve(ownA->endpoint);
    EXPECT_EQ(own.host, "127.0.0.1");
    EXPECT_EQ(own.port, 41100);

    const auto theirs = resolve(named(network.latest(), "Lumivane 000000BB")->endpoint);
    EXPECT_EQ(theirs.port, 41101);
    EXPECT_NE(theirs.host, "127.0.0.1");
}

InstanceKey keyOf(uint8_t fill) {
    InstanceKey key;
    key.secret.fill(fill);
    return key;
}

// An instance on this machine's loopback that greets one viewer and answers its "status".
asio::awaitable<void> answerOneStatus(asio::ip::tcp::acceptor& acceptor, InstanceKey key) {
    auto fd = co_await InstanceConnection::accept(acceptor);
    auto connection = co_await InstanceConnection::establishAccepted(std::move(fd), key, 5s);
    for (int i = 0; i < 2; ++i) {
        const auto frame = co_await connection->receiveFrame();
        const auto request = InstanceWire::readRequest(frame.payload);
        if (!request) co_return;
        InstanceReply reply;
        reply.id = request->id;
        reply.ok = true;
        if (request->op == "hello") reply.v = InstanceWire::version;
        if (request->op == "status") {
            InstanceStatus status;
            status.name = "Lumivane 0000000A";
            status.protocolVersion = 1;
            reply.status = status;
        }
        auto sent = InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(reply));
        co_await connection->sendFrame(std::move(sent));
    }
    // Stay until the viewer closes.
    try {
        co_await connection->receiveFrame();
    } catch (const InstanceError&) {}
}

TEST_F(InstanceBrowserPeerTest, SurveyAsksThisMachinesInstanceFoundByTheDaemon) {
    auto acceptor = InstanceConnection::listen(io.get_executor(), {asio::ip::make_address("127.0.0.1"), 0}).value();
    const uint16_t port = acceptor.local_endpoint().port();
    std::promise<void> served;
    auto serving = answerOneStatus(acceptor, keyOf(7));
    asio::co_spawn(io, std::move(serving), [&served](std::exception_ptr) { served.set_value(); });
    publishInA("Lumivane 0000000A", port);
    auto peer = publishInB("Lumivane 000000BB", 41201);

    // This machine only: B's instance is not asked; ours resolves to loopback and answers.
    const auto found = TestSupport::runAwaitable(InstanceClient::survey(keyOf(7), false, 3, {}, *dnsSd));
    // The instance ends, whether it was asked or not.
    asio::post(io, [&acceptor] { acceptor.close(); });
    EXPECT_EQ(served.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instance.name, "Lumivane 0000000A");
    const auto* status = std::get_if<InstanceStatus>(&found[0].status);
    ASSERT_NE(status, nullptr) << std::get<InstanceError>(found[0].status).shown();
    EXPECT_EQ(status->name, "Lumivane 0000000A");
}

TEST_F(InstanceBrowserPeerTest, DaemonStoppedEndsTheSearchWithTheFailureLine) {
    SystemLog::Recorder log;
    InstanceSearchRun run(true, *dnsSd);
    ASSERT_TRUE(run.waitForUpdates(1, 10s));
    EXPECT_EQ(log.matching("instance search is running scope=network").size(), 1u);
    hosts->stopAvahi(hosts->a());
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return run.ended(); }, 10s));
    EXPECT_EQ(log.matching("instance search failed: Avahi error -23").size(), 1u);

    // Without a daemon a new search ends at once, with the same kind of line.
    InstanceSearchRun next(true, *dnsSd);
    EXPECT_TRUE(InstanceSearchRun::waitFor([&] { return next.ended(); }, 10s));
    EXPECT_TRUE(next.updates().empty());
}

TEST_F(InstanceBrowserPeerTest, ResolvingAServiceThatIsNotThereTimesOut) {
    InstanceSearchRun run(true, *dnsSd);
    try {
        TestSupport::runAwaitable(
            InstanceBrowser::resolveAddress(InstanceEndpoint::service("Lumivane 0000DEAD"), 1s, *dnsSd));
        ADD_FAILURE() << "resolved a service nobody announced";
    } catch (const InstanceError& e) {
        EXPECT_EQ(e, InstanceError::timeout());
    }
}

}  // namespace

}  // namespace instance_browser_peer_test
