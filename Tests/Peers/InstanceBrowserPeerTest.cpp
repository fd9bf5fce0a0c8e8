// ctest-labels: threaded
// Searching and resolving against real avahi-daemons in two namespaced hosts (never on this
// machine's own network). This process talks to host A's daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "AvahiDnsSd.hpp"
#include "AwaitSupport.hpp"
#include "InstanceSearchRun.hpp"
#include "MdnsHosts.hpp"
#include "SystemLog.hpp"
#include "TestSupport.hpp"
#include "instance/InstanceBrowser.hpp"
#include "instance/InstanceError.hpp"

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
        published.reset();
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
        published = std::move(*started);
        ASSERT_EQ(future.wait_for(15s), std::future_status::ready);
    }

    // Starts `avahi-publish -s` in B and waits until B has established it.
    std::unique_ptr<TestSupport::PeerProcess> publishInB(const std::string& name, uint16_t port) {
        const std::string log = dir.file("publish-" + std::to_string(port) + ".log");
        auto peer = hosts->start(hosts->b(), {"avahi-publish", "-s", name, "_lumivane._tcp", std::to_string(port), "v=1"}, log);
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
    std::unique_ptr<DnsSd::Handle> published;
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
    const std::string linkLocal = hosts->linkLocalAddress(hosts->b()) + "%" + std::to_string(hosts->interfaceIndex(hosts->a()));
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
        [&] { return named(network.latest(), "Lumivane 0000000A") && named(network.latest(), "Lumivane 000000BB"); }, 15s));
    ASSERT_TRUE(InstanceSearchRun::waitFor([&] { return named(local.latest(), "Lumivane 0000000A") != nullptr; }, 15s));
    // Give B's service time to reach the local search too, were it to be listed.
    std::this_thread::sleep_for(1s);
    const auto mine = local.latest();
    EXPECT_EQ(named(mine, "Lumivane 000000BB"), nullptr);
    ASSERT_EQ(mine.instances.size(), 1u);

    // This machine's instance gets the loopback endpoint in both searches.
    const auto lo = InstanceBrowser::loopbackInterface();
    EXPECT_EQ(mine.instances.front().endpoint.asService()->interfaceIndex, lo);
    EXPECT_EQ(named(network.latest(), "Lumivane 0000000A")->endpoint.asService()->interfaceIndex, lo);
    const auto own = resolve(mine.instances.front().endpoint);
    EXPECT_EQ(own.host, "127.0.0.1");
    EXPECT_EQ(own.port, 41100);

    const auto theirs = resolve(named(network.latest(), "Lumivane 000000BB")->endpoint);
    EXPECT_EQ(theirs.port, 41101);
    EXPECT_NE(theirs.host, "127.0.0.1");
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
