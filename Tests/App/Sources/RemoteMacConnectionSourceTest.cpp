// ctest-labels: threaded
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <mutex>

#include "TestSupport/AppTestSupport.hpp"
#include "Platform/Json.hpp"
#include "Support/LoopbackServer.hpp"
#include "SourceTesting.hpp"
#include "Sources/RemoteMacConnectionSource.hpp"
#include "Platform/SystemLog.hpp"
#include "rows/SourceDescriptor.hpp"

namespace remote_mac_connection_source_test {

namespace {

using AppTestSupport::runUntil;
using Status = RemoteMacConnectionSource::Status;
using SourceTesting::WindowStore;
using TestSupport::LoopbackServer;
namespace Wire = TestSupport::Wire;

const std::string token = "relay-token-7c1";

// One log record as a line of JSON; the closing newline separates records, so two can be sent in
// one write. The messageType "Error" is what the row's level is later checked against.
std::string record(const std::string& message) {
    return Json::Value{{"eventMessage", message},
                       {"eventType", "logEvent"},
                       {"messageType", "Error"},
                       {"subsystem", "com.example.brakes"},
                       {"processImagePath", "/usr/bin/brakesd"},
                       {"processID", 812},
                       {"timestamp", "2026-12-16 10:00:00.000000+0000"}}
               .dump() +
           "\n";
}

// A stand-in relay: checks the token, answers with its version, streams two records and holds
// the connection until the test lets go; takes an update and then reports its version.
class StandInRelay {
public:
    explicit StandInRelay(std::string version) : version_(std::move(version)) {}

    uint16_t port() const { return server_.port(); }
    // Takes the lock that serve() holds while it finishes an update, so a caller sees the count
    // only once the new version is in place too.
    int updates() const {
        std::lock_guard guard(lock_);
        return updates_;
    }
    void hangUp() { hangUp_ = true; }

private:
    // Handles one connection: the first line is a JSON request whose token is checked before
    // anything else. An "update" request takes the new binary and ends; any other gets the version
    // and then the stream.
    void serve(int fd) {
        const auto first = Json::Value::parse(Wire::readLine(fd), nullptr, false);
        if (first.value("token", "") != token) return Wire::writeAll(fd, "{\"ok\":false,\"error\":\"wrong token\"}\n");
        std::unique_lock guard(lock_);
        if (first.value("cmd", "") == "update") {
            Wire::writeAll(fd, "{\"ok\":true}\n");
            // Released while the payload arrives, so updates() does not block on a slow transfer.
            guard.unlock();
            Wire::readExactly(fd, first.value("size", size_t{0}));
            // Held from before the final answer until version_ and updates_ are set. A client that
            // reconnects at once on that answer therefore gets the new version, and updates()
            // already counts it.
            guard.lock();
            Wire::writeAll(fd, "{\"ok\":true}\n");
            version_ = first.value("version", "");
            ++updates_;
            return;
        }
        Wire::writeAll(fd, Json::Value{{"ok", true}, {"version", version_}}.dump() + "\n");
        // The stream may stay open for long, and holding the lock through it would block updates()
        // and other connections.
        guard.unlock();
        Wire::writeAll(fd, record("brake pressure low") + record("brake pressure restored"));
        // Held open (the source reads on) until the test hangs up or the client leaves.
        while (!hangUp_ && Wire::staysQuiet(fd, 50)) {}
    }

    mutable std::mutex lock_;
    std::string version_;
    int updates_ = 0;
    // Atomic because hangUp() sets it without the lock. It is never reset, so later connections
    // would end right after their two records.
    std::atomic<bool> hangUp_{false};
    // Declared last so that the members serve() uses exist before the server does, and are
    // destroyed after it.
    LoopbackServer server_{[this](int fd) { serve(fd); }};
};

class RemoteMacConnectionSourceTest : public ::testing::Test {
protected:
    WindowStore window{SourceDescriptor::console()};
    TestSupport::TempDir tools;
    SystemLog::Recorder log;

    // Compares the whole status, including its text, so a disconnection for another reason does
    // not count and the wait runs out after 15 seconds.
    bool waitForStatus(const RemoteMacConnectionSource& source, const Status& status) {
        return runUntil([&] { return source.status() == status; }, std::chrono::seconds(15));
    }
};

TEST_F(RemoteMacConnectionSourceTest, RowsStreamUntilTheRelayHangsUp) {
    StandInRelay relay("1.0.0");
    RemoteMacConnectionSource source("127.0.0.1", relay.port(), "info", token, window.store.path());
    source.start();
    ASSERT_TRUE(waitForStatus(source, Status::connected())) << source.status().text;
    EXPECT_TRUE(source.isRunning());
    // Being connected does not mean that the rows are stored yet, so they are waited for
    // separately.
    ASSERT_TRUE(window.waitForRows(2));
    const auto rows = window.rows();
    EXPECT_EQ(rows[0].message, "brake pressure low");
    EXPECT_EQ(rows[0].level, LumivaneLogLevel::Error);
    EXPECT_TRUE(log.matching("auto-updated").empty());

    // Ends the loop in serve(), which closes the stream from the relay's side; the source must
    // report that and give up its socket.
    relay.hangUp();
    ASSERT_TRUE(waitForStatus(source, Status::disconnected(SocketSource::closedByPeer)));
    EXPECT_FALSE(source.isRunning());
    EXPECT_FALSE(source.socketFD());
    EXPECT_EQ(relay.updates(), 0) << "no carried tool, no update offered";
}

TEST_F(RemoteMacConnectionSourceTest, AWrongTokenFailsWithTheRelaysWords) {
    StandInRelay relay("1.0.0");
    RemoteMacConnectionSource source("127.0.0.1", relay.port(), "default", std::string("not-the-token"),
                                     window.store.path());
    source.start();
    // The relay's error text, "wrong token", is set into the source's own sentence.
    const auto refused = Status::failed("The relay refused the connection: wrong token.");
    ASSERT_TRUE(waitForStatus(source, refused)) << source.status().text;
    EXPECT_FALSE(source.isRunning());
    // Stopping after a failure must not replace the reason with a plain disconnected status.
    source.stop();
    EXPECT_EQ(source.status(), refused);
}

TEST_F(RemoteMacConnectionSourceTest, ANewerCarriedToolUpdatesTheRelayOnceAndTheStreamGoesOn) {
    // A script standing in for the carried tool: it reports 9.1.0, above the relay's 1.0.0, and
    // exits with 9 for any arguments other than relay --version.
    TestSupport::writeFile(tools.file("lumivane"),
                           "#!/bin/sh\n[ \"$1 $2\" = 'relay --version' ] || exit 9\necho 'lumivane-relay 9.1.0'\n",
                           0755);
    // Set before the source starts so that it finds the script, and declared before it so that the
    // override outlasts it.
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", tools.path());
    StandInRelay relay("1.0.0");
    RemoteMacConnectionSource source("127.0.0.1", relay.port(), "debug", token, window.store.path());
    source.start();
    ASSERT_TRUE(waitForStatus(source, Status::connected())) << source.status().text;
    // The update is over by the time the source is connected, so the count needs no waiting.
    EXPECT_EQ(relay.updates(), 1);
    EXPECT_EQ(log.matching("remote relay auto-updated to 9.1.0").size(), 1u);
    ASSERT_TRUE(window.waitForRows(2));

    // The relay now runs the carried version: a new start offers nothing.
    source.stop();
    source.start();
    ASSERT_TRUE(waitForStatus(source, Status::connected()));
    EXPECT_EQ(relay.updates(), 1);
    EXPECT_EQ(log.matching("auto-updated").size(), 1u);
    source.stop();
}

}  // namespace

}  // namespace remote_mac_connection_source_test
