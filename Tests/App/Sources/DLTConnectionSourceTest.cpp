// ctest-labels: threaded peers
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/DLTDaemon.hpp"
#include "Support/PeerProcess.hpp"
#include "SourceTesting.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "rows/SourceDescriptor.hpp"

namespace dlt_connection_source_test {

namespace {

using AppTestSupport::runFor;
using AppTestSupport::runUntil;
using Status = DLTConnectionSource::Status;
using SourceTesting::HeldConnector;
using SourceTesting::WindowStore;
using TestSupport::DLTDaemon;

class DLTConnectionSourceTest : public ::testing::Test {
protected:
    WindowStore window{SourceDescriptor::dlt()};
    TestSupport::TempDir daemonDir;

    bool waitForStatus(const DLTConnectionSource& source, const Status& status) {
        return runUntil([&] { return source.status() == status; }, std::chrono::seconds(10));
    }
};

TEST_F(DLTConnectionSourceTest, RowsFromADaemonLandWithTheirIdsAndLevelsUntilTheDaemonGoes) {
    DLTDaemon daemon(daemonDir);
    DLTConnectionSource source("127.0.0.1", daemon.port(), window.store.path());
    EXPECT_EQ(source.status(), Status::connecting());
    EXPECT_FALSE(source.isRunning());
    source.start();
    ASSERT_TRUE(waitForStatus(source, Status::connected())) << source.status().text;
    EXPECT_TRUE(source.isRunning());
    ASSERT_TRUE(source.socketFD());

    // The daemon's own messages come first; ours follow once the adaptor has sent them. Under
    // load the daemon can take the connection in after the adaptor's lines have gone by, so
    // they go again until they arrive.
    std::vector<LogRow> rows;
    auto found = rows.end();
    const auto arrived = [&] {
        rows = window.rows();
        found = std::find_if(rows.begin(), rows.end(),
                             [](const LogRow& r) { return r.message.starts_with("door ajar"); });
        return found != rows.end();
    };
    bool seen = false;
    for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
        ASSERT_EQ(daemon.sendLines({"brake pressure nominal", "door ajar"}, "BRK1", "CTL1", "WARN"), 0);
        seen = runUntil(arrived, std::chrono::seconds(1));
    }
    ASSERT_TRUE(seen) << daemon.output();
    EXPECT_EQ(found->s0, "LUMI");
    EXPECT_EQ(found->s1, "BRK1");
    EXPECT_EQ(found->s2, "CTL1");
    EXPECT_EQ(found->level, LumivaneLogLevel::Warning);

    // A daemon that quits: the bar has its reason, not a bare end.
    daemon.stop();
    ASSERT_TRUE(waitForStatus(source, Status::disconnected(SocketSource::closedByPeer)));
    EXPECT_FALSE(source.paused());
    EXPECT_FALSE(source.isRunning());
    EXPECT_FALSE(source.socketFD());
}

TEST_F(DLTConnectionSourceTest, StopThenStartRunsTheSameSessionOnANewSocket) {
    DLTDaemon daemon(daemonDir);
    DLTConnectionSource source("127.0.0.1", daemon.port(), window.store.path());
    source.start();
    ASSERT_TRUE(waitForStatus(source, Status::connected()));
    ASSERT_EQ(daemon.sendLines({"first connection"}, "APP1", "CTX1"), 0);
    ASSERT_TRUE(window.waitForRows(1));

    source.stop();
    EXPECT_EQ(source.status(), Status::disconnected());
    EXPECT_TRUE(source.paused()) << "stopped by its owner";
    EXPECT_FALSE(source.isRunning());
    EXPECT_FALSE(source.socketFD());
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(source.status(), Status::disconnected()) << "the old reader's end changes nothing";

    source.start();
    ASSERT_TRUE(waitForStatus(source, Status::connected()));
    // dlt-daemon can take a while to see the old connection close: until then it sends a line to
    // that client and keeps no copy for the new one. So the line goes again until it arrives.
    const auto arrived = [&] {
        const auto rows = window.rows();
        return std::any_of(rows.begin(), rows.end(),
                           [](const LogRow& r) { return r.message.starts_with("second connection"); });
    };
    bool seen = false;
    for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
        ASSERT_EQ(daemon.sendLines({"second connection"}, "APP1", "CTX1"), 0);
        seen = runUntil(arrived, std::chrono::seconds(1));
    }
    EXPECT_TRUE(seen);
    source.stop();
}

TEST_F(DLTConnectionSourceTest, ARefusedConnectionFailsWithItsTextAndStopKeepsIt) {
    DLTConnectionSource source("127.0.0.1", TestSupport::freeLoopbackPort(), window.store.path());
    source.start();
    const auto refused = Status::failed("Connection refused — no DLT daemon is listening on that host:port.");
    ASSERT_TRUE(waitForStatus(source, refused)) << source.status().text;
    EXPECT_FALSE(source.isRunning());
    source.stop();
    EXPECT_EQ(source.status(), refused);
    EXPECT_FALSE(source.isRunning());
}

// A socket pair's near end for the source; the test keeps the far end to see it closed.
struct Pair {
    int near = -1;
    int far = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        near = fds[0];
        far = fds[1];
    }
    ~Pair() { ::close(far); }
    /// True when the near end was closed (the far end reads end of input).
    bool nearClosed() const {
        char byte;
        return ::recv(far, &byte, 1, MSG_DONTWAIT) == 0;
    }
};

TEST_F(DLTConnectionSourceTest, OneAttemptAtATimeAndAnAttemptThatEndsAfterStopClosesItsSocket) {
    HeldConnector held;
    DLTConnectionSource source("ecu.local", 3490, window.store.path(), nullptr, held.connector());
    source.start();
    ASSERT_TRUE(held.waitForCalls(1));
    source.start();  // refused while the first attempt is under way
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(held.calls(), 1u);
    EXPECT_TRUE(source.attemptPending());

    source.stop();
    EXPECT_EQ(source.status(), Status::disconnected());
    EXPECT_FALSE(source.attemptPending());
    source.start();  // a new attempt; the abandoned one still blocks
    ASSERT_TRUE(held.waitForCalls(2));

    Pair late, current;
    held.release([&] { return UniqueFd(late.near); });
    ASSERT_TRUE(runUntil([&] { return late.nearClosed(); })) << "the abandoned attempt's socket is closed";
    EXPECT_EQ(source.status(), Status::connecting());
    EXPECT_FALSE(source.isRunning());

    held.release([&] { return UniqueFd(current.near); });
    ASSERT_TRUE(waitForStatus(source, Status::connected()));
    EXPECT_EQ(source.socketFD(), current.near);
    source.stop();
    EXPECT_TRUE(runUntil([&] { return current.nearClosed(); }));
}

TEST_F(DLTConnectionSourceTest, AnOldReadersEndDoesNotEndANewerConnectionOnTheSameDescriptorNumber) {
    HeldConnector held;
    DLTConnectionSource source("ecu.local", 3490, window.store.path(), nullptr, held.connector());
    // Pipes: stop() closes the source's copy, but the old reader reads its duplicate until the
    // test closes the writing end, so its end comes after the next connection.
    int first[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    source.start();
    held.release([&] { return UniqueFd(first[0]); });
    ASSERT_TRUE(waitForStatus(source, Status::connected()));
    const int number = *source.socketFD();

    source.stop();
    int second[2];
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    source.start();
    held.release([&] {
        // The new connection gets the old one's descriptor number.
        if (second[0] != number) {
            ::dup3(second[0], number, O_CLOEXEC);
            ::close(second[0]);
        }
        return UniqueFd(number);
    });
    ASSERT_TRUE(waitForStatus(source, Status::connected())) << source.status().text;
    EXPECT_EQ(source.socketFD(), number);

    ::close(first[1]);  // the old reader ends now
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(source.status(), Status::connected());
    EXPECT_TRUE(source.isRunning());
    EXPECT_EQ(source.socketFD(), number);

    ::close(second[1]);  // and the current one ends by itself
    ASSERT_TRUE(waitForStatus(source, Status::disconnected(SocketSource::closedByPeer)));
    EXPECT_FALSE(source.isRunning());
}

TEST_F(DLTConnectionSourceTest, AConnectionWhoseReadFailsEndsWithTheCause) {
    // A descriptor whose reads fail (a directory: EISDIR) stands in for a broken connection.
    HeldConnector held;
    DLTConnectionSource source("ecu.local", 3490, window.store.path(), nullptr, held.connector());
    source.start();
    held.release([&] { return UniqueFd(::open(daemonDir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); });
    ASSERT_TRUE(waitForStatus(source, Status::disconnected("Reading the connection failed: Is a directory")))
        << source.status().text;
    EXPECT_FALSE(source.isRunning());
    EXPECT_FALSE(source.socketFD());
}

}  // namespace

}  // namespace dlt_connection_source_test
