// ctest-labels: threaded
// The Avahi layer against real avahi-daemons in two namespaced hosts (never on this machine's
// own network): publishing, renaming after a collision, browsing, and the daemon going away.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/AvahiDnsSd.hpp"
#include "Support/MdnsHosts.hpp"
#include "Support/TestSupport.hpp"

namespace avahi_dns_sd_peer_test {

using namespace std::chrono_literals;
using TestSupport::MdnsHosts;

namespace {

// Announcements cross two daemons and a veth: a longer limit than the usual.
bool eventually(const std::function<bool()>& done) { return TestSupport::eventually(done, 15s); }

// Each test publishes and browses from the test's own thread, while one worker thread runs the
// executor handed to AvahiDnsSd. Anything a callback shares with the test body therefore needs a
// lock or a promise.
class AvahiDnsSdPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so `hosts` stays null and `worker` is never started.
        // GoogleTest still calls TearDown after a skip, which is why that checks joinable().
        if (auto why = MdnsHosts::unavailable()) GTEST_SKIP() << *why;
        hosts = std::make_unique<MdnsHosts>();
        worker = std::jthread([this] { io.run(); });
    }
    void TearDown() override {
        // Releasing the guard only lets run() return once nothing is pending. stop() makes it
        // return even with operations outstanding, so join() cannot wait on them forever.
        work.reset();
        if (worker.joinable()) {
            io.stop();
            worker.join();
        }
    }

    // `avahi-browse -rpt` in a host: one line per resolved service.
    std::string browseIn(const MdnsHosts::Host& host) {
        // The exit status is ignored: callers poll this and judge only the text, so a run that
        // finds nothing yet simply leads to another try.
        std::string out;
        hosts->run(host, {"avahi-browse", "-rpt", "_lumivane._tcp"}, out);
        return out;
    }

    std::unique_ptr<MdnsHosts> hosts;
    asio::io_context io;
    // Keeps io.run() from returning while no operation is pending. Without it the worker could end
    // before a test has published anything.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::jthread worker;
    TestSupport::TempDir dir;
};

// Collects publish callbacks for the test thread to poll. The callbacks capture `this`, so a log
// must outlive its publication: tests declare it before the handle, which is then destroyed first.
struct PublishLog {
    std::mutex lock;
    std::vector<std::string> added;
    std::vector<DnsSd::Error> failed;
    DnsSd::PublishEvents events() {
        return {[this](const std::string& name) {
                    std::lock_guard g(lock);
                    added.push_back(name);
                },
                [this](const DnsSd::Error& e) {
                    std::lock_guard g(lock);
                    failed.push_back(e);
                }};
    }
    // Returns a copy taken under the lock, so the caller can inspect it while callbacks go on
    // appending.
    std::vector<std::string> names() {
        std::lock_guard g(lock);
        return added;
    }
    std::vector<DnsSd::Error> failures() {
        std::lock_guard g(lock);
        return failed;
    }
};

TEST_F(AvahiDnsSdPeerTest, PublicationIsSeenFromTheOtherHost) {
    AvahiDnsSd dnsSd;
    PublishLog log;
    // Success here only means the request was accepted. The name counts as established when the
    // first callback delivers it, hence the wait below.
    auto published = dnsSd.publish({"Lumivane 00C0FFEE", "_lumivane._tcp", 40123, {"v=1"}}, io.get_executor(),
                                   log.events());
    ASSERT_TRUE(published) << published.error().text;
    ASSERT_TRUE(eventually([&] { return !log.names().empty(); })) << "never established";
    EXPECT_EQ(log.names().front(), "Lumivane 00C0FFEE");

    std::string seen;
    ASSERT_TRUE(eventually([&] {
        // `seen` keeps the latest output, so the checks after the wait read the very text that
        // ended it. Lines starting with = are resolved ones and carry the host, address and port
        // checked below.
        seen = browseIn(hosts->b());
        return seen.find("=;") != std::string::npos;
    })) << seen;
    // Resolved lines: =;interface;protocol;name;type;domain;host;address;port;txt
    EXPECT_NE(seen.find("Lumivane\\03200C0FFEE;_lumivane._tcp;local;lumivane-a.local;"), std::string::npos) << seen;
    EXPECT_NE(seen.find(";40123;\"v=1\""), std::string::npos) << seen;
    EXPECT_NE(seen.find(hosts->a().ipv4), std::string::npos) << seen;

    // Dropping the handle withdraws the service.
    published->reset();
    EXPECT_TRUE(eventually([&] { return browseIn(hosts->b()).find("00C0FFEE") == std::string::npos; })) << seen;
    EXPECT_TRUE(log.failures().empty());
}

TEST_F(AvahiDnsSdPeerTest, NameTakenOnTheOtherHostIsRenamed) {
    const std::string name = "Lumivane 0BADCAFE";
    // The other host must hold the name before ours is published, otherwise it would be open which
    // of the two gets renamed. The log's "Established" shows that it does.
    auto peer = hosts->start(hosts->b(), {"avahi-publish", "-s", name, "_lumivane._tcp", "40200", "v=1"},
                             dir.file("publish.log"));
    ASSERT_TRUE(eventually([&] {
        return TestSupport::readFile(dir.file("publish.log")).find("Established") != std::string::npos;
    })) << TestSupport::readFile(dir.file("publish.log"));

    AvahiDnsSd dnsSd;
    PublishLog log;
    auto published = dnsSd.publish({name, "_lumivane._tcp", 40201, {"v=1"}}, io.get_executor(), log.events());
    ASSERT_TRUE(published) << published.error().text;
    ASSERT_TRUE(eventually([&] { return !log.names().empty(); })) << "never established";
    // The newest reported name is the one in force after a collision.
    EXPECT_EQ(log.names().back(), name + " #2");

    std::string seen;
    EXPECT_TRUE(eventually([&] {
        seen = browseIn(hosts->b());
        // avahi-browse -p escapes characters as three decimal digits: \032 is a space and \035 is
        // #, so this is "Lumivane 0BADCAFE #2". The closing semicolon ends the name field.
        return seen.find("Lumivane\\0320BADCAFE\\032\\0352;") != std::string::npos;
    })) << seen;
}

TEST_F(AvahiDnsSdPeerTest, BrowseSeesServicesAndTellsLocalOnes) {
    auto peer = hosts->start(hosts->b(), {"avahi-publish", "-s", "Lumivane 000000B0", "_lumivane._tcp", "40300", "v=1"},
                             dir.file("publish.log"));
    AvahiDnsSd dnsSd;
    PublishLog log;
    auto published = dnsSd.publish({"Lumivane 000000A0", "_lumivane._tcp", 40301, {"v=1"}}, io.get_executor(),
                                   log.events());
    ASSERT_TRUE(published);

    // The browse callback fills `replies` on the worker thread. Both are declared before
    // `browsing`, so they outlive its handle.
    std::mutex lock;
    std::vector<DnsSd::BrowseReply> replies;
    auto browsing = dnsSd.browse({DnsSd::anyInterface, DnsSd::Protocol::any, "_lumivane._tcp", "local"},
                                 io.get_executor(), [&](const DnsSd::BrowseReply& r) {
                                     std::lock_guard g(lock);
                                     replies.push_back(r);
                                 });
    ASSERT_TRUE(browsing) << browsing.error().text;
    // Searches every reply so far, so a service counts as seen even if a later reply reports
    // something else about it.
    auto seen = [&](const std::string& name, bool local) {
        std::lock_guard g(lock);
        for (const auto& r : replies) {
            if (r.event == DnsSd::BrowseReply::Event::added && r.name == name && r.local == local) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return seen("Lumivane 000000A0", true); }));
    EXPECT_TRUE(eventually([&] { return seen("Lumivane 000000B0", false); }));
    // Checked only after the remote service has turned up as not local, so the absence says
    // something.
    EXPECT_FALSE(seen("Lumivane 000000B0", true));
}

TEST_F(AvahiDnsSdPeerTest, DaemonGoneFailsOperationsAndTheNextOneConnectsAnew) {
    AvahiDnsSd dnsSd;
    std::promise<DnsSd::BrowseReply> failure;
    // A promise takes one value, and a second set_value would throw on the worker thread. Only the
    // callback touches this flag, and one thread runs it, so it needs no lock.
    bool reported = false;
    auto browsing = dnsSd.browse({DnsSd::anyInterface, DnsSd::Protocol::any, "_lumivane._tcp", "local"},
                                 io.get_executor(), [&](const DnsSd::BrowseReply& r) {
                                     if (r.event == DnsSd::BrowseReply::Event::failed && !reported) {
                                         reported = true;
                                         failure.set_value(r);
                                     }
                                 });
    ASSERT_TRUE(browsing);
    hosts->stopAvahi(hosts->a());
    auto future = failure.get_future();
    // The bounded wait turns a failure that is never reported into a failed test instead of a
    // hang.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get().error, DnsSd::errorDisconnected);

    // No daemon: the operation fails at once.
    auto refused = dnsSd.browse({DnsSd::anyInterface, DnsSd::Protocol::any, "_lumivane._tcp", "local"},
                                io.get_executor(), [](const DnsSd::BrowseReply&) {});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().code, 0);

    // A daemon again: a new client reaches it.
    hosts->startAvahi(hosts->a());
    PublishLog log;
    // Uses the same `dnsSd` whose connection was lost, so this passes only if the object recovers
    // by itself.
    auto published = dnsSd.publish({"Lumivane 0000BACC", "_lumivane._tcp", 40400, {"v=1"}}, io.get_executor(),
                                   log.events());
    ASSERT_TRUE(published) << published.error().text;
    EXPECT_TRUE(eventually([&] { return !log.names().empty(); }));
    // The handle of the failed browse is released only now, after the same object has published
    // through the new daemon.
    browsing->reset();
}

}  // namespace

}  // namespace avahi_dns_sd_peer_test
