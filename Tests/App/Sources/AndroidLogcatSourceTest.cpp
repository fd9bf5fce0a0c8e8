// ctest-labels: threaded
// The logcat source against a stand-in adb server: rows into the window's store, the ends of a
// connection, and the attempt numbers that keep a stopped or overtaken attempt from taking over.
#include <gtest/gtest.h>

#include "AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Support/PeerProcess.hpp"
#include "SourceTesting.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "rows/SourceDescriptor.hpp"

namespace android_logcat_source_test {

namespace {

using AndroidTesting::AfterStream;
using AndroidTesting::FakeADBServer;
using AppTestSupport::runFor;
using AppTestSupport::runUntil;
using SourceTesting::WindowStore;
using Status = AndroidLogcatSource::Status;

// The one serial here is also the default of source() below, so a test that names no serial finds
// its device.
const std::string emulator = "emulator-5554 device product:sdk_car_x86_64 model:sdk_car device:emulator_car\n";

class AndroidLogcatSourceTest : public ::testing::Test {
protected:
    // As a fixture member the store outlives the sources, which are locals of the test bodies and
    // write to its path.
    WindowStore window{SourceDescriptor::logcat()};

    /// The rows the fixture decodes to, as many as one stream should store.
    static int64_t fixtureRows() {
        // Counting with the real decoder over the same bytes keeps the expected number right when
        // the fixture changes. The fixed clock makes the count independent of the day the test
        // runs.
        LogcatDecoder decoder([] { return 1.7e9; });
        return static_cast<int64_t>(decoder.consume(FakeADBServer::logcatBytes()).size());
    }
    // This polls the present status, so a state that passes quickly can be missed. Wait only for
    // one that lasts, such as connected while the server holds the stream open.
    static bool waitForStatus(const AndroidLogcatSource& source, const Status& status) {
        return runUntil([&] { return source.status() == status; }, std::chrono::seconds(10));
    }
    // A unique_ptr, so that a test can release the source while its connection is still up. The
    // null argument and the host are the same for each source made here.
    std::unique_ptr<AndroidLogcatSource> source(const FakeADBServer& adb, std::string serial = "emulator-5554") {
        return std::make_unique<AndroidLogcatSource>(std::move(serial), window.store.path(), nullptr, "127.0.0.1",
                                                     adb.port());
    }
};

TEST_F(AndroidLogcatSourceTest, RowsReachTheStoreAndTheServerClosingDisconnects) {
    FakeADBServer adb(emulator, AfterStream::close);
    auto logcat = source(adb);
    EXPECT_EQ(logcat->serial(), "emulator-5554");
    // A source that was never started already reads as connecting, so the status alone does not
    // tell whether an attempt runs; isRunning does.
    EXPECT_EQ(logcat->status(), Status::connecting());
    EXPECT_FALSE(logcat->isRunning());
    EXPECT_EQ(logcat->session().descriptor().id, SourceDescriptor::logcat().id);

    logcat->start();
    // The server closes right after the stream, so connected may be over before a poll sees it.
    // The test waits for the rows instead, and then for the end.
    ASSERT_TRUE(window.waitForRows(fixtureRows())) << logcat->status().text;
    const auto rows = window.rows();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const LogRow& row) {
        return row.message == "Loaded 3 items: done" && row.s0 == "MyTag" && row.s1 == "1234";
    }));

    // The stream's end is the server's: the source lets go of its socket and says so.
    ASSERT_TRUE(waitForStatus(*logcat, Status::disconnected(SocketSource::closedByPeer)));
    EXPECT_FALSE(logcat->paused()) << "the server ended it, not the window";
    EXPECT_FALSE(logcat->isRunning());
    EXPECT_FALSE(logcat->socketFD());
    // Counted again after the end, to show that the disconnect neither lost nor added a row.
    EXPECT_EQ(window.store.totalCount(), fixtureRows());
}

TEST_F(AndroidLogcatSourceTest, StopWhileConnectedShutsTheSocketAndTheReadersEndChangesNothing) {
    // The server keeps the stream open, so the only thing that can end it here is the client.
    FakeADBServer adb(emulator, AfterStream::holdUntilClientCloses);
    auto logcat = source(adb);
    logcat->start();
    ASSERT_TRUE(waitForStatus(*logcat, Status::connected())) << logcat->status().text;
    EXPECT_TRUE(logcat->isRunning());
    ASSERT_TRUE(logcat->socketFD());
    ASSERT_TRUE(window.waitForRows(fixtureRows()));
    logcat->start();  // a socket is held: nothing happens
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(adb.accepted(), 1);
    EXPECT_EQ(logcat->status(), Status::connected());

    logcat->stop();
    EXPECT_EQ(logcat->status(), Status::disconnected());
    EXPECT_FALSE(logcat->isRunning());
    EXPECT_FALSE(logcat->socketFD());
    // The close is checked from the server's side as well, since a source that merely forgot its
    // socket would pass the checks above.
    EXPECT_TRUE(runUntil([&] { return adb.closedByClient() == 1; }));
    // The old reader may notice the end later than stop() returns. The pause gives it time to
    // report, and the status must still be the plain disconnected, not the one for a close by the
    // peer.
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(logcat->status(), Status::disconnected());
}

TEST_F(AndroidLogcatSourceTest, StopThenStartAtOnceKeepsTheNewConnectionWhenTheOldReaderEnds) {
    FakeADBServer adb(emulator, AfterStream::holdUntilClientCloses);
    auto logcat = source(adb);
    logcat->start();
    ASSERT_TRUE(waitForStatus(*logcat, Status::connected()));
    // The first stream has to be stored in full before the stop. Rows cut off here would leave the
    // total below the two full streams awaited later.
    ASSERT_TRUE(window.waitForRows(fixtureRows()));

    // As the window clears its store: the old reader's end comes while the new attempt runs.
    logcat->stop();
    logcat->start();
    // Checked without running the event loop in between: start() must have left the disconnected
    // state by the time it returns.
    EXPECT_EQ(logcat->status(), Status::connecting());
    ASSERT_TRUE(waitForStatus(*logcat, Status::connected())) << logcat->status().text;
    ASSERT_TRUE(window.waitForRows(2 * fixtureRows())) << "the same session writes the second stream";
    // Time for the first reader's late end, which must not pull down the second connection.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(logcat->status(), Status::connected());
    EXPECT_TRUE(logcat->isRunning());
    EXPECT_TRUE(logcat->socketFD());
    EXPECT_EQ(adb.streams(), 2);
}

TEST_F(AndroidLogcatSourceTest, AStartWhilePendingIsRefusedAndAStoppedAttemptsLateSocketIsClosed) {
    FakeADBServer adb(emulator, AfterStream::holdUntilClientCloses);
    // Holding the transport answer keeps the attempt unfinished for as long as the test needs, so
    // start and stop both fall inside it.
    adb.transportGate.close();
    auto logcat = source(adb);
    logcat->start();
    ASSERT_TRUE(runUntil([&] { return adb.transportGate.arrived() == 1; }));
    EXPECT_TRUE(logcat->attemptPending());
    logcat->start();  // refused: an attempt is under way
    runFor(std::chrono::milliseconds(100));

    logcat->stop();
    EXPECT_EQ(logcat->status(), Status::disconnected());
    // The attempt is still waiting at the gate, yet the source no longer counts it as its own.
    // That is what lets its late success be told apart.
    EXPECT_FALSE(logcat->attemptPending());
    adb.transportGate.open();
    // The attempt succeeds after the stop: its socket is closed and the source stays stopped.
    ASSERT_TRUE(runUntil([&] { return adb.closedByClient() == 1; }, std::chrono::seconds(10)));
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(logcat->status(), Status::disconnected());
    EXPECT_FALSE(logcat->isRunning());
    EXPECT_FALSE(logcat->socketFD());
    EXPECT_EQ(adb.accepted(), 1) << "the refused start made no second connection";
    EXPECT_EQ(window.store.totalCount(), 0) << "no reader ran on the abandoned socket";
}

TEST_F(AndroidLogcatSourceTest, RefusalsFailWithTheServersReasonAndStopKeepsTheFailure) {
    // The listing has one ready, one offline and one unauthorized device. R58M123 is left out on
    // purpose, which gives the first case its "not found".
    FakeADBServer adb(emulator + "emulator-5556 offline\n9A9A unauthorized usb:1-2\n");
    const uint16_t nobody = TestSupport::freeLoopbackPort();
    const struct {
        std::string serial;
        uint16_t port;
        std::string message;
    } cases[] = {
        {"R58M123", adb.port(), "device 'R58M123' not found"},
        {"emulator-5556", adb.port(), "adb protocol error: device offline"},
        {"9A9A", adb.port(), "adb protocol error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set"},
        {"emulator-5554", nobody,
         fmt::format("No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio launches "
                     "the adb server automatically), or run `adb start-server`.",
                     nobody)},
    };
    for (const auto& c : cases) {
        // Each case gets a new source because a failure outlasts stop(). They share the window's
        // store, so the row count after the loop covers the four together.
        AndroidLogcatSource logcat(c.serial, window.store.path(), nullptr, "127.0.0.1", c.port);
        logcat.start();
        // An expectation and not an assertion, so one wrong text does not hide the results of the
        // cases after it.
        EXPECT_TRUE(waitForStatus(logcat, Status::failed(c.message))) << c.serial << ": " << logcat.status().text;
        EXPECT_FALSE(logcat.isRunning());
        EXPECT_EQ(logcat.statusText().toStdString(), c.message);
        logcat.stop();
        EXPECT_EQ(logcat.status(), Status::failed(c.message)) << "a failure stays visible after stop";
        EXPECT_FALSE(logcat.isRunning());
    }
    EXPECT_EQ(window.store.totalCount(), 0);
}

TEST_F(AndroidLogcatSourceTest, ASourceReleasedWhileConnectedClosesItsSocket) {
    FakeADBServer adb(emulator, AfterStream::holdUntilClientCloses);
    auto logcat = source(adb);
    logcat->start();
    ASSERT_TRUE(waitForStatus(*logcat, Status::connected()));
    // There is no stop() before this, so the destructor alone has to close the socket.
    logcat.reset();
    EXPECT_TRUE(runUntil([&] { return adb.closedByClient() == 1; }));
    runFor(std::chrono::milliseconds(100));  // the reader's end finds no source and is dropped
}

TEST_F(AndroidLogcatSourceTest, TheWindowsColourAndTextForEachStatus) {
    // An empty status stands for a window without a source. It shares its yellow with connecting,
    // so only the text tells these two apart.
    const struct {
        std::optional<Status> status;
        QColor colour;
        QString text;
    } cases[] = {
        {std::nullopt, QColor(255, 204, 0), {}},
        {Status::connecting(), QColor(255, 204, 0), "Connecting…"},
        {Status::connected(), QColor(52, 199, 89), "Connected — streaming logcat"},
        {Status::disconnected(), QColor(255, 149, 0), "Disconnected"},
        {Status::failed("adb protocol error: device offline"), QColor(255, 59, 48),
         "adb protocol error: device offline"},
    };
    for (const auto& c : cases) {
        // The colour takes a pointer, where null means no status. The text needs a real status, so
        // the first case is checked for colour only.
        EXPECT_EQ(AndroidLogcatSource::statusColour(c.status ? &*c.status : nullptr), c.colour);
        if (c.status) {
            EXPECT_EQ(AndroidLogcatSource::statusText(*c.status), c.text);
        }
    }
}

}  // namespace

}  // namespace android_logcat_source_test
