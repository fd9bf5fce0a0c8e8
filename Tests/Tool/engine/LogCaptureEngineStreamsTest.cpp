// ctest-labels: threaded
// The engine's stream sources against stand-in peers on loopback: a DLT daemon, a relay and an
// adb server. Connects, the answers and stop reasons of failures, the end of a stream by its
// peer or by the engine, and a reconnect whose old reader must not touch the new stream.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <random>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "decoders/ConsoleDecoder.hpp"
#include "rows/TimestampParser.hpp"
#include "Support/ADBServers.hpp"
#include "Support/EngineHarness.hpp"
#include "Support/LocalDates.hpp"
#include "Support/LoopbackServer.hpp"
#include "store/EventStore.hpp"
#include "Support/PeerProcess.hpp"
#include "transports/SocketTransport.hpp"

namespace log_capture_engine_streams_test {

using namespace EngineHarness;
using TestSupport::fixturePath;
using TestSupport::LoopbackServer;
using TestSupport::readFile;
namespace Wire = TestSupport::Wire;

namespace {

const std::string dltBytes = readFile(fixturePath("dlt/daemon-capture.dlt"));
const std::string consoleBytes = readFile(fixturePath("decoders/log-stream.ndjson"));

// A refused connect gives this sentence twice: in the note after the host and port, and alone as
// the stop reason.
constexpr const char* refusedDLT = "Connection refused — no DLT daemon is listening on that host:port.";

/// Sends what it can; the peer may have gone, which is no failure here.
void offer(int fd, std::string_view bytes) { SocketTransport::sendAll(fd, bytes); }

/// Serves `bytes` to each connection; keeps it open until the client closes when `hold`.
class FakeStreamServer {
public:
    // The handler runs once for each connection. Without `hold` it returns as soon as the bytes
    // are out, which closes the connection and looks to the engine like a daemon that left in good
    // order. With `hold` only the engine can end the stream within the read's limit.
    FakeStreamServer(std::string bytes, bool hold)
        : server_([this, bytes = std::move(bytes), hold](int fd) {
              offer(fd, bytes);
              if (hold) Wire::readAll(fd, 30000);
              // Counted after the read above, so with `hold` a count of 1 tells that the client
              // let go of its socket. Without `hold` it only tells that the bytes were offered.
              ++ended_;
          }) {}
    uint16_t port() const { return server_.port(); }
    int ended() const { return ended_.load(); }

private:
    // Declared before `server_`, so it is made first and destroyed last: the handler that
    // `server_` runs always finds a live counter.
    std::atomic<int> ended_{0};
    LoopbackServer server_;
};

// Each test gets its own engine over a store file in its own temporary directory, so neither rows
// nor a stop reason pass from one test to the next. A test that needs another engine drops this
// one first and puts the new one into `engine`, which the destructor then drops.
class LogCaptureEngineStreamsTest : public ::testing::Test {
protected:
    LogCaptureEngineStreamsTest() {
        // The list's path is set before the engine exists and changed only after the engine is
        // dropped, so the engine's whole life falls under this test's own path.
        CaptureChildren::keepList(ledger_.path());
        engine = makeEngine(store_.file("store.sqlite"));
    }
    ~LogCaptureEngineStreamsTest() override {
        // The destructor's body runs before the members are destroyed, so the engine is gone while
        // the directories of its store and its list still stand.
        dropEngine(engine);
        // With "-gone" appended the path is a sibling of the temporary directory, not something
        // inside it, so the setting no longer points into a directory whose owner is about to be
        // destroyed.
        CaptureChildren::keepList(ledger_.path() + "-gone");
    }
    CaptureStatus connectDLT(uint16_t port) { return onMain(engine->connectDLT("127.0.0.1", port)); }
    CaptureStatus loadSomething() { return onMain(engine->loadFile(fixturePath("logcat/threadtime.logcat"))); }
    std::string descriptorId() {
        return onMainSync([&] { return engine->descriptor().id; });
    }
    // Waits until the capture is over and the stop reason is exactly `reason`, both read from one
    // status. Another reason, or a stream that lives on, makes it run out of time and return
    // false, so callers assert on it.
    bool ended(const std::string& reason) {
        return eventually([&] {
            const auto s = statusOf(engine);
            return !s.capturing && s.stoppedReason == reason;
        });
    }

    TestSupport::TempDir ledger_, store_;

public:
    std::shared_ptr<LogCaptureEngine> engine;
};

// MARK: - DLT

TEST_F(LogCaptureEngineStreamsTest, ADltStreamIsStoredUntilTheDaemonCloses) {
    // Without `hold` the daemon closes right after its last byte. The stream may therefore be over
    // before the checks of the connect's answer run, which is why they look at that answer and not
    // at a new status.
    FakeStreamServer daemon(dltBytes, false);
    const auto status = connectDLT(daemon.port());
    EXPECT_EQ(status.note, fmt::format("Connected to 127.0.0.1:{}. Streaming DLT — call search_logs or capture_status "
                                       "to see messages (ecu / app / context / level are searchable, e.g. query "
                                       "\"app:SYS\").",
                                       daemon.port()));
    EXPECT_EQ(status.deviceId, std::string("dlt"));
    EXPECT_EQ(status.source, fmt::format("the DLT daemon at 127.0.0.1:{}", daemon.port()));
    EXPECT_FALSE(status.level);
    EXPECT_EQ(descriptorId(), "dlt");

    ASSERT_TRUE(ended("DLT daemon disconnected"));
    const auto after = statusOf(engine);
    // The end of the stream takes nothing away: the rows and the capture's start time stay
    // readable, while the engine gives up the stream object itself.
    EXPECT_EQ(after.retainedRows, 26);
    EXPECT_TRUE(after.capturedSince);
    EXPECT_FALSE(onMainSync([&] { return Probe::holdsStream(*engine); }));
}

// A daemon that resets the connection is no orderly end: the stop reason says the read failed and why.
TEST_F(LogCaptureEngineStreamsTest, ADaemonThatResetsTheConnectionEndsTheStreamWithTheCause) {
    // Lets the test choose the moment of the reset. A reset can discard bytes that the receiver
    // has not read yet, so the daemon must hold it back until all 26 rows are stored; otherwise
    // the row count at the end would depend on timing.
    std::promise<void> stored;
    auto storedSignal = stored.get_future().share();
    LoopbackServer daemon([&](int fd) {
        offer(fd, dltBytes);
        // The limit matters when an assertion below fails and the test returns early: the promise
        // is then never fulfilled, and the handler still comes to an end by itself.
        storedSignal.wait_for(std::chrono::seconds(30));
        TestSupport::resetOnClose(fd);
    });
    ASSERT_TRUE(connectDLT(daemon.port()).capturing);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 26; }));
    stored.set_value();
    ASSERT_TRUE(ended("DLT daemon disconnected; reading the source failed: Connection reset by peer"));
    EXPECT_EQ(statusOf(engine).retainedRows, 26);
}

/// `count` bare DLT messages as a daemon sends them: ECU "ECU1", app "VAL", context "CTX", a
/// verbose string argument "valid <first + i>".
std::string validDLTMessages(int first, int count) {
    // Worked through for i = 5: the text "valid 5" has 7 characters, 8 with its closing zero. The
    // payload is 4 + 2 + 8 = 14 bytes, the body 4 + 2 + 4 + 4 + 14 = 28, and the length field 4 +
    // 28 = 32.
    std::string out;
    for (int i = first; i < first + count; ++i) {
        const std::string text = "valid " + std::to_string(i);
        // The explicit size is needed because the bytes contain zeros: built from the bare
        // literal, the string would end at the first of them and be empty.
        std::string payload = std::string("\x00\x02\x00\x00", 4);  // type info: string
        // The string's size counts its closing zero and goes low byte first, as the header's flags
        // do not announce a big-endian payload. "valid 5" gives 08 00.
        payload += static_cast<char>((text.size() + 1) & 0xFF);
        payload += static_cast<char>((text.size() + 1) >> 8);
        payload += text + '\0';
        std::string body = "ECU1";                                         // ECU id
        body += std::string("\x41\x01", 2) + "VAL" + '\0' + "CTX" + '\0';  // verbose info log, 1 argument
        body += payload;
        // The length covers the whole message, its own 4 header bytes included, and is written
        // high byte first whatever the payload's order. A wrong value would make the decoder look
        // for the next message at the wrong place.
        const size_t length = 4 + body.size();
        out += static_cast<char>(0x25);  // version 1, extended header, ECU id
        // The message counter is one byte and wraps: message 255 carries 255, message 256 carries
        // 0 again.
        out += static_cast<char>(i & 0xFF);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out += body;
    }
    return out;
}

TEST_F(LogCaptureEngineStreamsTest, AHostilePeerSendingJunkBetweenValidMessagesLosesNoneOfThem) {
    // 1,000 valid messages, 5 KB of random bytes, 1,000 more; then the peer closes.
    std::mt19937 random(20261216);
    std::string junk(5000, '\0');
    // The standard fixes the numbers this generator gives for a seed, so each run sends the same
    // 5,000 bytes and a failure can be repeated.
    for (auto& byte : junk) byte = static_cast<char>(random() & 0xFF);
    FakeStreamServer daemon(validDLTMessages(0, 1000) + junk + validDLTMessages(1000, 1000), false);
    connectDLT(daemon.port());
    ASSERT_TRUE(ended("DLT daemon disconnected"));

    const auto s = statusOf(engine);
    ASSERT_TRUE(s.skippedBytes.has_value());
    // A range and not 5,000 exactly, because random bytes may happen to look like a message and
    // then are not counted as skipped. More than 5,000 would mean that bytes of valid messages
    // were thrown away.
    EXPECT_GT(*s.skippedBytes, 0);
    EXPECT_LE(*s.skippedBytes, 5000);
    ASSERT_TRUE(s.note.has_value());
    EXPECT_NE(s.note->find(std::to_string(*s.skippedBytes) + " byte(s) of the source were no readable message and "
                                                             "were skipped"),
              std::string::npos)
        << *s.note;
    // The rows are read through a second connection to the store's file, so every one of them can
    // be fetched by sequence number without a search's limits. A store that does not open becomes
    // a null pointer, which the next line catches.
    auto store = EventStore::open(store_.file("store.sqlite"), false, SourceDescriptor::dlt()).value_or(nullptr);
    ASSERT_TRUE(store);
    // A set, so that a message stored twice cannot stand in for one that was lost: 2,000 entries
    // need 2,000 different texts. Rows that the junk may have produced are left out by the app
    // name and the prefix.
    std::set<std::string> valid;
    const auto fetched = store->reader().fetchRange(1, store->reader().maxSeq().value()).value();
    for (const auto& entry : fetched)
        if (entry.row.s1 == "VAL" && entry.row.message.starts_with("valid ")) valid.insert(entry.row.message);
    EXPECT_EQ(valid.size(), 2000u);
    // The neighbours of the junk are the ones most at risk: 999 ends just before it, and 1000 is
    // the first message the decoder must find again after it.
    EXPECT_TRUE(valid.contains("valid 999"));
    EXPECT_TRUE(valid.contains("valid 1000"));

    // A clear starts the count again.
    EXPECT_FALSE(onMainSync([&] { return engine->clearLogs(); }).skippedBytes.has_value());
}

// A connect empties the store for its source before it reaches it (its order), so a connect that
// reaches none has emptied a loaded log for nothing: its answer says so, with what went.
TEST_F(LogCaptureEngineStreamsTest, ARefusedDaemonEmptiesTheStoreAndSaysWhy) {
    // The load gives the connect something to destroy. Its row count goes into the sentence
    // expected below, so the test holds whatever the number of lines in the fixture.
    const int64_t loaded = loadSomething().retainedRows;
    ASSERT_GT(loaded, 0);
    const std::string emptied = fmt::format(
        " The index held {} message(s) of the file threadtime.logcat before; they were replaced, and it is empty now.",
        loaded);
    // A port on which nothing listens, so the connect is refused at once and does not run into a
    // time limit.
    const uint16_t port = TestSupport::freeLoopbackPort();
    const auto status = connectDLT(port);
    EXPECT_EQ(status.note, fmt::format("Could not connect to 127.0.0.1:{} — {}", port, refusedDLT) + emptied);
    // The stop reason carries the cause alone; the address and the sentence about the replaced
    // rows belong to the note.
    EXPECT_EQ(status.stoppedReason, refusedDLT);
    EXPECT_FALSE(status.capturing);
    EXPECT_EQ(status.retainedRows, 0);
    EXPECT_FALSE(status.capturedSince);
    // The store has already changed to the DLT kind though no daemon was reached, since the change
    // comes before the connect.
    EXPECT_EQ(descriptorId(), "dlt");
    // The other connects that empty the store first say the same; one that finds it empty says nothing of it.
    changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.adbPort = port; });
    const struct {
        const char* name;
        std::function<CaptureStatus()> connect;
    } others[] = {
        {"connect_remote_mac",
         [&] { return onMain(engine->connectRemoteMac("127.0.0.1", port, std::nullopt, CaptureLevel::info)); }},
        {"connect_android_logcat", [&] { return onMain(engine->connectAndroid(std::nullopt)); }},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        // Loaded anew for each connect, because the one before has emptied the store. The same
        // count as the first time keeps `emptied` the right sentence for every case.
        ASSERT_EQ(loadSomething().retainedRows, loaded);
        const auto refused = c.connect();
        EXPECT_FALSE(refused.capturing);
        EXPECT_EQ(refused.retainedRows, 0);
        ASSERT_TRUE(refused.note.has_value());
        EXPECT_TRUE(refused.note->ends_with(emptied)) << *refused.note;
        // The second refused connect finds the store empty, as the first left it, so there is no
        // loss to report and the sentence must be missing.
        const std::string again = c.connect().note.value_or("");
        EXPECT_EQ(again.find("The index held"), std::string::npos) << again;
    }
}

TEST_F(LogCaptureEngineStreamsTest, StoppingAStreamKeepsTheStopReasonAndClosesTheSocket) {
    // The daemon holds the connection open, so the end seen below can come only from the engine's
    // stop.
    FakeStreamServer daemon(dltBytes, true);
    ASSERT_TRUE(connectDLT(daemon.port()).capturing);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 26; }));
    const auto stopped = onMain(engine->stopCapture(std::nullopt));
    EXPECT_FALSE(stopped.capturing);
    EXPECT_EQ(stopped.stoppedReason, "stopped by request");
    ASSERT_TRUE(eventually([&] { return daemon.ended() == 1; })) << "the daemon sees the connection end";
    // The reader's end arrives after the stop and must not replace its reason.
    ASSERT_TRUE(eventually([&] { return onMainSync([&] { return Probe::writersDone(*engine); }); }));
    // Read once the writers are done. Before that the check could pass merely because the reader
    // had not yet reported its own end, which is the event that might overwrite the reason.
    EXPECT_EQ(statusOf(engine).stoppedReason, "stopped by request");
    EXPECT_EQ(statusOf(engine).retainedRows, 26);
}

TEST_F(LogCaptureEngineStreamsTest, AReconnectEndsTheFirstStreamWithoutDisturbingTheSecond) {
    FakeStreamServer first(dltBytes, true);
    // Half of the recording gives fewer rows than the 26 of the first stream, so the row count
    // tells which stream's rows the store holds.
    FakeStreamServer second(dltBytes.substr(0, dltBytes.size() / 2), true);
    ASSERT_TRUE(connectDLT(first.port()).capturing);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 26; }));
    // Taken before the second connect, while there is a single reader, so the thread found here is
    // surely the first stream's. After the connect a second thread may bear the same name.
    const auto firstReader = TestSupport::threadsNamed("lumivane.log-reader");
    ASSERT_EQ(firstReader.size(), 1u);

    const auto status = connectDLT(second.port());
    EXPECT_TRUE(status.capturing);
    ASSERT_TRUE(eventually([&] { return first.ended() == 1; })) << "the first socket is shut down";
    // Once the first reader's thread is gone, its end step, posted to the main actor before,
    // has run by the time the status is read there. The second stream must still be live.
    ASSERT_TRUE(eventually([&] {
        // Looks for the first reader itself and not for an empty list, since the second stream's
        // reader has the same name and is meant to stay.
        const auto readers = TestSupport::threadsNamed("lumivane.log-reader");
        return std::find(readers.begin(), readers.end(), firstReader.front()) == readers.end();
    }));
    const auto later = statusOf(engine);
    EXPECT_TRUE(later.capturing);
    EXPECT_FALSE(later.stoppedReason);
    EXPECT_LT(later.retainedRows, 26) << "the new store holds only the second stream's rows";
    EXPECT_EQ(second.ended(), 0);
    onMain(engine->stopCapture(std::nullopt));  // lets the second daemon's connection end
}

// MARK: - Relay

/// A relay that accepts a log connection and serves `stream`. Offered an update, it refuses it,
/// or, when `takesUpdates`, reads the program, accepts it and reports the new version from then on.
class FakeRelay {
public:
    explicit FakeRelay(std::string reply, std::string stream = {}, bool takesUpdates = false)
        : server_([this, reply = std::move(reply), stream = std::move(stream), takesUpdates](int fd) {
              // A request is one line. It is recorded before it is answered, so a test that has
              // the connect's answer can read in `lines()` what was asked for.
              const std::string line = Wire::readLine(fd);
              {
                  // Held just for the push: the test's thread takes the same lock in `lines()` and
                  // must not wait while this thread talks to the socket.
                  std::lock_guard guard(lock_);
                  lines_.push_back(line);
              }
              const auto request = nlohmann::json::parse(line, nullptr, false);
              if (request.value("cmd", "") == "update") {
                  // The refusal ends this connection without reading a program. The version stays
                  // the old one, so the engine has to go on with an outdated relay.
                  if (!takesUpdates) return offer(fd, "{\"ok\":false,\"error\":\"updates are switched off here\"}\n");
                  offer(fd, "{\"ok\":true}\n");
                  // The first answer invites the program, whose size the request stated. Exactly
                  // that many bytes are read before the second answer, so the update is confirmed
                  // only when it has arrived.
                  Wire::readExactly(fd, request.value("size", size_t(0)));
                  offer(fd, "{\"ok\":true}\n");
                  std::lock_guard guard(lock_);
                  // Kept for the connections that follow. This one closes without log rows, so the
                  // engine must connect again for them, and the new connection is answered with
                  // this version.
                  updatedTo_ = request.value("version", "");
                  return;
              }
              std::string answer = reply;
              {
                  std::lock_guard guard(lock_);
                  // Once updated, the relay no longer gives its first reply: after an update to
                  // 9.9.9 the answer is {"ok":true,"version":"9.9.9"}.
                  if (!updatedTo_.empty()) answer = R"({"ok":true,"version":")" + updatedTo_ + "\"}";
              }
              offer(fd, answer + "\n");
              offer(fd, stream);
          }) {}
    uint16_t port() const { return server_.port(); }
    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::string updatedTo_;
    // Declared last, so the lock and the fields its handler uses are made before the server and
    // outlive it.
    LoopbackServer server_;
};

TEST_F(LogCaptureEngineStreamsTest, ARemoteMacStreamsConsoleRowsAtTheAskedLevel) {
    FakeRelay relay(R"({"ok":true,"version":"1.2.0"})", consoleBytes);
    const auto status = onMain(engine->connectRemoteMac("127.0.0.1", relay.port(), "s3cret", CaptureLevel::info));
    EXPECT_EQ(status.note, fmt::format("Connected to 127.0.0.1:{}. Streaming the remote computer's journal — "
                                       "search_logs fields: process, subsystem, category, file, function, pid, level. "
                                       "Rows report deviceId \"local\".",
                                       relay.port()));
    EXPECT_EQ(status.deviceId, "local");
    EXPECT_EQ(status.source, "the computer at 127.0.0.1");
    EXPECT_EQ(status.level, "info");
    // A single line means that the log was asked for and no update was offered.
    ASSERT_EQ(relay.lines().size(), 1u);
    // Compared as parsed JSON, so the order of the keys and the spacing are free while a missing
    // or additional key still fails.
    EXPECT_EQ(nlohmann::json::parse(relay.lines()[0]),
              nlohmann::json::parse(R"({"v":1,"token":"s3cret","level":"info"})"));
    ASSERT_TRUE(ended("Remote computer disconnected"));
    EXPECT_GT(statusOf(engine).retainedRows, 0);
    // The level describes a running capture: the connect's answer had "info", and after the
    // stream's end there is none.
    EXPECT_FALSE(statusOf(engine).level);
}

TEST_F(LogCaptureEngineStreamsTest, RelayRefusalsAndUpdatesAreToldInTheNote) {
    TestSupport::TempDir dir;
    const std::string newer = dir.file("lumivane");
    TestSupport::writeFile(newer, "#!/bin/sh\necho lumivane-relay 9.9.9\n", 0755);
    // The new engine uses the same store file, so the fixture's engine has to be gone before it is
    // made.
    dropEngine(engine);
    engine = onMainSync([&] { return LogCaptureEngine::make(store_.file("store.sqlite"), newer, 10); });

    {
        // A refusal in the relay's own words. Nothing was stored before it, so the note ends with
        // the reason and says nothing of replaced rows.
        FakeRelay relay(R"({"ok":false,"error":"wrong token"})");
        const auto status = onMain(engine->connectRemoteMac("127.0.0.1", relay.port(), "x", CaptureLevel::default_));
        const std::string reason = "The relay refused the connection: wrong token.";
        EXPECT_EQ(status.note, fmt::format("Could not connect to 127.0.0.1:{} — {}", relay.port(), reason));
        EXPECT_EQ(status.stoppedReason, reason);
        EXPECT_FALSE(status.capturing);
    }
    {
        // An outdated relay that refuses the update is still used: the connect succeeds at the
        // asked level, and the failed update is only a remark at the end of the note. The cause in
        // the brackets is left open here.
        FakeRelay relay(R"({"ok":true,"version":"1.0.0"})", consoleBytes);
        const auto status = onMain(
            engine->connectRemoteMac("127.0.0.1", relay.port(), std::nullopt, CaptureLevel::debug));
        ASSERT_TRUE(status.note);
        EXPECT_NE(status.note->find("Rows report deviceId \"local\". Note: the remote relay is outdated and its update "
                                    "failed ("),
                  std::string::npos)
            << *status.note;
        EXPECT_TRUE(status.note->ends_with(").")) << *status.note;
        EXPECT_EQ(status.level, "debug");
    }
    {
        // The relay accepts the program and reports the new version on the next connection. The
        // rows counted at the end show that the log was streamed after the update too.
        FakeRelay relay(R"({"ok":true,"version":"1.0.0"})", consoleBytes, true);
        const auto status = onMain(
            engine->connectRemoteMac("127.0.0.1", relay.port(), std::nullopt, CaptureLevel::info));
        ASSERT_TRUE(status.note);
        EXPECT_TRUE(status.note->ends_with("Rows report deviceId \"local\". Auto-updated the remote relay to 9.9.9."))
            << *status.note;
        EXPECT_TRUE(status.capturing);
        ASSERT_TRUE(ended("Remote computer disconnected"));
        EXPECT_GT(statusOf(engine).retainedRows, 0);
    }
}

TEST_F(LogCaptureEngineStreamsTest, WhileARelayIsSlowToAnswerTheEngineAnswersOtherCalls) {
    // Rows to lose: without them the empty store seen during the connect would prove nothing.
    loadSomething();
    std::promise<void> answer;
    LoopbackServer relay([answered = answer.get_future().share()](int fd) {
        Wire::readLine(fd);
        answered.wait_for(std::chrono::seconds(30));  // until the test lets it answer
        offer(fd, "{\"ok\":true}\n");
    });
    // The main actor has to run by itself here. The connect is only started, its result left in a
    // future, so that this thread can ask for a status while the connect still waits for the
    // relay.
    runMainActor();
    auto pending = asio::co_spawn(MainActor::executor(),
                                  engine->connectRemoteMac("127.0.0.1", relay.port(), std::nullopt, CaptureLevel::info),
                                  asio::use_future);
    // From here on the connection stands and the relay owes its answer, so the status below is
    // taken in the middle of the connect and not before it.
    ASSERT_TRUE(eventually([&] { return relay.accepted() == 1; }));
    const auto during = statusOf(engine);
    EXPECT_FALSE(during.capturing);
    EXPECT_FALSE(during.capturedSince);
    EXPECT_EQ(during.retainedRows, 0) << "the store was emptied before connecting";
    // The remote computer is named only once its relay has answered; until then the emptied store
    // counts as this computer's, and the capture has no start time.
    EXPECT_EQ(during.source, "this computer");
    answer.set_value();
    const auto connected = pending.get();
    EXPECT_TRUE(connected.capturing);
    EXPECT_EQ(connected.source, "the computer at 127.0.0.1");
    EXPECT_TRUE(connected.capturedSince);
}

// A start of this computer is a change of source whatever held the store before, even rows of
// this computer's kind: another computer's journal through its relay (streaming still, or
// ended) or a saved journal that was loaded. What ran ends, the store is made anew, and the
// status names this computer over this computer's rows alone.
TEST_F(LogCaptureEngineStreamsTest, AStartOfThisComputerEndsAndEmptiesEveryOtherSource) {
    FakeLogTools fakes;
    TestSupport::ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    // The expected count comes from the same decoder and bytes that the relay and the file use, so
    // it follows the fixture.
    const auto relayRows = static_cast<int64_t>(ConsoleDecoder().consume(consoleBytes).size());
    ASSERT_GT(relayRows, 0);
    // `FakeRelay` closes once its stream is sent, so the relay that stays open is made from a
    // `FakeStreamServer`: it sends the relay's answer line and the rows at once, without reading
    // the request, and then waits for the client to close.
    const std::string relayed = std::string(R"({"ok":true,"version":"1.2.0"})") + "\n" + consoleBytes;
    changeOptions(engine, [](LogCaptureEngine::Options& options) {
        // Takes any path that is put to it as a saved journal, which lets a plain file put rows of
        // this computer's kind into the store without a relay.
        options.recipeFor = [](const std::string&) -> std::optional<FileRecipe> {
            return FileRecipe{SourceDescriptor::console(), "saved journal",
                              [] { return std::make_unique<ConsoleDecoder>(); }, &FileRecipe::openFile};
        };
    });
    enum class Before { streamingRelay, endedRelay, loadedJournal };
    const struct {
        const char* name;
        Before before;
    } cases[] = {
        {"a relay that still streams", Before::streamingRelay},
        {"a relay whose stream ended", Before::endedRelay},
        {"a loaded saved journal", Before::loadedJournal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A relay that holds its connection until the client closes it, and one that ends it.
        FakeStreamServer streaming(relayed, true);
        FakeRelay ending(R"({"ok":true,"version":"1.2.0"})", consoleBytes);
        if (c.before == Before::loadedJournal) {
            // Named as no kind: the suite's recipe reads it. As .ndjson it would be an export whose
            // first line ("Filtering the log data …") is no record, and refused.
            TestSupport::TempDir saved;
            TestSupport::writeFile(saved.file("saved-journal"), consoleBytes);
            ASSERT_EQ(onMain(engine->loadFile(saved.file("saved-journal"))).retainedRows, relayRows);
        } else {
            const uint16_t port = c.before == Before::streamingRelay ? streaming.port() : ending.port();
            ASSERT_TRUE(
                onMain(engine->connectRemoteMac("127.0.0.1", port, std::nullopt, CaptureLevel::info)).capturing);
            // All the relay's rows are stored before this computer is started, so a row that
            // wrongly survived the start would push the count past 20.
            ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == relayRows; }));
            if (c.before == Before::endedRelay) {
                ASSERT_TRUE(ended("Remote computer disconnected"));
            }
        }
        // The point of the three cases: by their device id these rows look like this computer's
        // own, so a start that compared ids alone would take them for its earlier capture and keep
        // them.
        ASSERT_EQ(statusOf(engine).deviceId, "local") << "rows of this computer's kind";

        const CaptureStatus started = onMain(engine->startCapture(std::nullopt, CaptureLevel::info, std::nullopt, {}));
        EXPECT_TRUE(started.capturing);
        EXPECT_EQ(started.source, "this computer");
        ASSERT_EQ(started.processes.size(), 1u);
        EXPECT_EQ(started.processes[0].role, "log stream");
        // The relay's stream is let go by the time the start has answered, whether it was still
        // open or had already ended.
        EXPECT_FALSE(onMainSync([&] { return Probe::holdsStream(*engine); }));
        if (c.before == Before::streamingRelay) {
            EXPECT_TRUE(eventually([&] { return streaming.ended() == 1; })) << "the relay's connection is closed";
        }
        // The child's 20 rows, and nothing of what was there before.
        ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 20; })) << statusOf(engine).retainedRows;
        // The limit is above the 20 rows expected, so it cannot hide surplus ones, and the query
        // finds the fake program's text and not the journal lines stored before.
        const auto found = onMainSync([&] { return engine->search({.query = "fake record", .limit = 100}); });
        ASSERT_TRUE(found.has_value()) << found.error().text;
        EXPECT_EQ(found->matched, 20);
        EXPECT_EQ(found->status.retainedRows, 20);
        onMain(engine->stopCapture(std::nullopt));
    }
}

// MARK: - Android

TEST_F(LogCaptureEngineStreamsTest, AndroidListingsAndConnectAnswers) {
    // The phone stands before the emulator when both are listed, so the case that picks the
    // emulator shows a preference and not just the first entry.
    const std::string phone = "R58M123 device usb:1-1 product:beyond model:SM_G973F device:beyond transport_id:2\n";
    const std::string emulator =
        "emulator-5554 device product:sdk_car_x86_64 model:sdk_car device:emulator_car transport_id:1\n";
    // Without a model the answer has only the serial to name the device by, and it gives the
    // serial once, without brackets.
    const std::string bare = "0123ABCD device transport_id:3\n";
    const std::string unauthorized = "9A9A unauthorized usb:1-2 transport_id:4\n";
    const std::string noDevices = "No Android devices or emulators are attached. Start an AAOS emulator and try again.";
    // A live stream's times are read in this machine's zone and the current year: the answer says so.
    const TestSupport::ScopedTimeZone zone("UTC");
    // The year is taken from the clock and put into the zone set above, so the expected sentence
    // does not age with the test.
    const std::string timesRead =
        " Its times are read in the year " + std::to_string(TestSupport::localYear(TimestampParser::now())) +
        " and in this machine's time zone, UTC (UTC+00:00): a threadtime line carries neither, so the times of a "
        "device from another zone are off by the difference (timestamps are shown in UTC).";
    const struct {
        std::string name;
        std::string listing;
        std::optional<std::string> serial;
        std::string note;
        // The serial whose log the adb server must have been asked for. Empty means that nothing
        // is streamed, and then the answer must also tell of the replaced rows.
        std::string streamed;
    } cases[] = {
        {"empty list", "", std::nullopt, noDevices, ""},
        {"a serial on an empty list", "", "emulator-5556", noDevices, ""},
        {"unknown serial", phone + emulator, "emulator-5556",
         "No Android device or emulator with serial 'emulator-5556' is attached. The adb server lists R58M123 "
         "(device), emulator-5554 (device). Pass one of these as serial (list_android_devices shows them), or omit "
         "serial to auto-pick a ready emulator or device.",
         ""},
        {"unknown serial beside one not ready", unauthorized, "R58M123",
         "No Android device or emulator with serial 'R58M123' is attached. The adb server lists 9A9A (unauthorized). "
         "Pass one of these as serial (list_android_devices shows them), or omit serial to auto-pick a ready emulator "
         "or device.",
         ""},
        {"emulator first", phone + emulator, std::nullopt,
         "Streaming logcat from sdk_car (emulator-5554). Query it with search_logs (fields: tag, pid, tid, level — "
         "e.g. \"tag:ActivityManager level:warning\")." +
             timesRead,
         "emulator-5554"},
        {"chosen phone", phone + emulator, "R58M123",
         "Streaming logcat from SM_G973F (R58M123). Query it with search_logs (fields: tag, pid, tid, level — e.g. "
         "\"tag:ActivityManager level:warning\")." +
             timesRead,
         "R58M123"},
        {"no model", bare, std::nullopt,
         "Streaming logcat from 0123ABCD. Query it with search_logs (fields: tag, pid, tid, level — e.g. "
         "\"tag:ActivityManager level:warning\")." +
             timesRead,
         "0123ABCD"},
        {"not ready", unauthorized, std::nullopt,
         "Device 9A9A is 'unauthorized', not ready to stream. Wait for it to finish booting (state should be "
         "'device').",
         ""},
        {"gone before the transport", phone, std::nullopt,
         "Couldn't stream logcat from R58M123: device 'R58M123' not found", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::FakeADBServer adb(c.listing);
        // The phone stays in the listing but its transport is refused, as when a device is pulled
        // out between the two requests.
        if (c.name == "gone before the transport") adb.unplug("R58M123");
        changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.adbPort = adb.port(); });
        // A known reason is planted for each case, since the engine is shared by all of them. It
        // must still stand after the load and a failed connect.
        onMainSync([&] { Probe::setStoppedReason(*engine, "stopped by request"); });
        const int64_t loaded = loadSomething().retainedRows;
        const auto status = onMain(engine->connectAndroid(c.serial));
        // A connect that streams nothing has emptied the loaded file for nothing, and says so.
        EXPECT_EQ(status.note,
                  c.note + (c.streamed.empty() ? fmt::format(" The index held {} message(s) of the file "
                                                             "threadtime.logcat before; they were replaced, and it is "
                                                             "empty now.",
                                                             loaded)
                                               : ""));
        // Holds for the failed connects too: the store changes to the logcat kind before the
        // device is chosen.
        EXPECT_EQ(descriptorId(), "logcat");
        EXPECT_EQ(status.deviceId, std::string("android"));
        EXPECT_FALSE(status.level);
        if (c.streamed.empty()) {
            EXPECT_FALSE(status.capturing);
            EXPECT_EQ(status.stoppedReason, "stopped by request") << "a failed connect keeps the earlier reason";
            EXPECT_EQ(status.retainedRows, 0) << "the store was emptied";
            continue;
        }
        EXPECT_TRUE(status.capturing);
        ASSERT_TRUE(ended("Android device disconnected"));
        EXPECT_EQ(adb.streamed(), c.streamed);
        // The same number for each case that streams, so the rows of the file and of the case
        // before are gone and do not add up.
        EXPECT_EQ(statusOf(engine).retainedRows, 27);
    }
}

// adb sends a device's buffers before its live lines, the crash buffer after the main one, and a
// line it cannot date is dated at its arrival: the retained window is the oldest and the newest
// time of the rows, not those of the first and the last row stored.
TEST_F(LogCaptureEngineStreamsTest, ALiveStreamWithRowsFromThePastReportsItsOldestAndNewestTimes) {
    // Live lines are dated in the clock's year, so they are written from the real clock.
    const double now = TimestampParser::now();
    // Writes a threadtime line in local time, as the engine will read it. The fraction of the
    // second is dropped, so a line is dated up to a second earlier than `at`.
    const auto line = [](double at, const std::string& text) {
        const auto seconds = static_cast<time_t>(at);
        struct tm local {};
        ::localtime_r(&seconds, &local);
        return fmt::format("{:02}-{:02} {:02}:{:02}:{:02}.000  1200  1200 I Clock: {}\n", local.tm_mon + 1,
                           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, text);
    };
    TestSupport::FakeADBServer adb("R58M123 device usb:1-1 model:SM_G973F transport_id:2\n");
    // Six lines give four rows, as the two "beginning of" marks are not stored. The order of
    // storing is alpha, bravo, charlie, delta, but by time charlie (23 hours ago) comes first,
    // then alpha, bravo and delta, which is dated when it arrives.
    adb.setStream("--------- beginning of main\n" + line(now - 3600, "alpha, an hour old") +
                  line(now - 1800, "bravo, half an hour old") + "--------- beginning of crash\n" +
                  line(now - 23 * 3600, "charlie, nearly a day old") + "\x1b[38;5;196mdelta, no threadtime\x1b[0m\n");
    changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.adbPort = adb.port(); });
    ASSERT_TRUE(onMain(engine->connectAndroid(std::nullopt)).capturing);
    ASSERT_TRUE(ended("Android device disconnected"));
    const auto status = statusOf(engine);
    ASSERT_EQ(status.retainedRows, 4);
    const auto timeOf = [&](const std::string& word) {
        const auto found = onMainSync([&] { return engine->search({.query = word}); });
        EXPECT_TRUE(found && found->matched == 1) << word;
        // An empty string when nothing was found, so a failed search makes the comparisons below
        // fail instead of reading a row that is not there.
        return found && !found->logs.empty() ? found->logs[0].timestamp : std::string();
    };
    EXPECT_EQ(status.oldestRetained, timeOf("charlie"));
    // The timestamps are compared as text, which agrees with their order in time because they
    // share one fixed-width form that starts with the year.
    EXPECT_LT(timeOf("charlie"), timeOf("alpha")) << "the first row stored is not the oldest";
    EXPECT_EQ(status.newestRetained, timeOf("delta"));
    EXPECT_GT(timeOf("delta"), timeOf("bravo"));
    // `now` was taken before the connect, so a row dated at its arrival cannot be older. This
    // rules out that delta took over the time of a line before it.
    EXPECT_GE(*status.newestRetained, isoTimestamp(now));
}

TEST_F(LogCaptureEngineStreamsTest, ASilentAdbServerIsAnsweredWithAnErrorWithinTheLimit) {
    // It accepts and reads, and never answers, until the client gives up.
    LoopbackServer silent([](int fd) { Wire::readAll(fd, 30000); });
    changeOptions(engine, [&](LogCaptureEngine::Options& options) {
        options.adbPort = silent.port();
        // Shortened so that the test need not sit through the default limit. The expected sentence
        // names this value, so the two go together.
        options.timing.adbReplies = 0.5;
    });
    const std::string text = fmt::format(
        "The adb server at 127.0.0.1:{} did not answer within 0.5 s. Restart it (`adb kill-server`, then `adb "
        "start-server`) and try again.",
        silent.port());
    const auto started = std::chrono::steady_clock::now();
    const auto listed = onMain(engine->androidDevices());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), text);
    EXPECT_EQ(onMain(engine->connectAndroid(std::nullopt)).note, text);
    // Two calls at 0.5 s each take about a second, which leaves ample room on a slow machine. With
    // the default of 10 s for each of them the limit would be missed, so this also shows that the
    // option is used.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The test replaces the default, so its value is checked apart.
    EXPECT_EQ(LogCaptureEngine::Timing{}.adbReplies, 10.0);
}

TEST_F(LogCaptureEngineStreamsTest, WithoutAnAdbServerBothToolsSayHowToStartOne) {
    const uint16_t port = TestSupport::freeLoopbackPort();
    changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.adbPort = port; });
    const std::string text = fmt::format(
        "No adb server is listening on 127.0.0.1:{}. Start an Android emulator (Android Studio launches the adb "
        "server automatically), or run `adb start-server`.",
        port);
    const auto listed = onMain(engine->androidDevices());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), text);
    // Nothing was loaded in this test, so the connect's note is the very text of the listing's
    // error, with no sentence about replaced rows.
    EXPECT_EQ(onMain(engine->connectAndroid(std::nullopt)).note, text);
}

// MARK: - Which source the index holds

// Whatever the kind of source, the answers name the one whose rows the index holds, as its rows
// do, and a search that asks for another is refused with a sentence that names both; the same id
// in other letter case, and an empty one, are no other source.
TEST_F(LogCaptureEngineStreamsTest, ADeviceIdOfAnotherSourceIsRefusedWhateverTheIndexHolds) {
    FakeLogTools fakes;
    TestSupport::ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    FakeStreamServer daemon(dltBytes, false);
    TestSupport::FakeADBServer adb("R58M123 device usb:1-1 model:SM_G973F transport_id:2\n");
    FakeRelay relay(R"({"ok":true,"version":"1.2.0"})", consoleBytes);
    changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.adbPort = adb.port(); });
    // Builds the whole expected sentence. For a loaded DLT file and a search for 'android' it
    // names 'dlt', the file daemon-capture.dlt and 'android', and then the call that would capture
    // an Android source.
    const auto refusal = [](const std::string& held, const std::string& source, const std::string& asked,
                            const std::string& remedy) {
        return "The index holds the log of '" + held + "' (" + source + "), not of '" + asked +
               "'. One source is captured at a time: omit deviceId, or " + remedy + " first — that empties the index.";
    };
    const std::string startDLT = "call connect_dlt_daemon or load_file (a .dlt file)";
    const std::string startAndroid = "call connect_android_logcat or load_file (a logcat dump)";
    const std::string startLocal = "call start_capture with deviceId 'local'";
    const struct {
        const char* name;
        std::function<CaptureStatus()> start;
        std::string id;
        std::string otherCase;
        std::string source;
        std::string otherKind;  // the id of another kind of source
        std::string remedy;     // what the refusal of otherKind says to call
    } cases[] = {
        {"this computer's journal",
         [&] { return onMain(engine->startCapture(std::nullopt, CaptureLevel::info, std::nullopt, {})); }, "local",
         "LOCAL", "this computer", "dlt", startDLT},
        {"a logcat file", [&] { return onMain(engine->loadFile(fixturePath("logcat/threadtime.logcat"))); }, "android",
         "Android", "the file threadtime.logcat", "local", startLocal},
        {"a DLT file", [&] { return onMain(engine->loadFile(fixturePath("dlt/daemon-capture.dlt"))); }, "dlt", "DLT",
         "the file daemon-capture.dlt", "android", startAndroid},
        {"a DLT daemon", [&] { return connectDLT(daemon.port()); }, "dlt", "Dlt",
         fmt::format("the DLT daemon at 127.0.0.1:{}", daemon.port()), "local", startLocal},
        {"an Android device", [&] { return onMain(engine->connectAndroid(std::nullopt)); }, "android", "ANDROID",
         "the Android device SM_G973F (R58M123)", "dlt", startDLT},
        {"a relay",
         [&] { return onMain(engine->connectRemoteMac("127.0.0.1", relay.port(), std::nullopt, CaptureLevel::info)); },
         "local", "Local", "the computer at 127.0.0.1", "android", startAndroid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on one engine, so every start also has to replace the source of the case
        // before, in the answer as well as in the rows.
        const CaptureStatus answer = c.start();
        EXPECT_EQ(answer.deviceId, c.id) << "the start's or load's own answer";
        EXPECT_EQ(answer.source, c.source);
        // A stream's rows arrive after the connect has answered, so the searches wait for the
        // first one.
        ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows > 0; }));
        const CaptureStatus status = statusOf(engine);
        EXPECT_EQ(status.deviceId, c.id);
        EXPECT_EQ(status.source, c.source);

        const auto search = [&](std::optional<std::string> deviceId) {
            return onMainSync(
                [&] { return engine->search({.deviceId = deviceId, .since = "2000-01-01T00:00:00Z", .limit = 5}); });
        };
        // Four ways to ask for the source that is held: its id, the id in other letter case, an
        // empty id and none. All of them must find rows, and the rows and the status carry the id
        // as the engine writes it, not as it was asked.
        for (const auto& asked : {std::optional<std::string>(c.id), std::optional(c.otherCase),
                                  std::optional<std::string>(""), std::optional<std::string>()}) {
            SCOPED_TRACE(asked ? "deviceId '" + *asked + "'" : "no deviceId");
            const auto found = search(asked);
            ASSERT_TRUE(found.has_value()) << found.error().text;
            EXPECT_GT(found->matched, 0);
            EXPECT_EQ(found->status.deviceId, c.id);
            EXPECT_EQ(found->status.source, c.source);
            for (const auto& row : found->logs) EXPECT_EQ(row.deviceId, c.id);
        }
        const struct {
            // One id belongs to another kind of source, whose remedy names the calls for that
            // kind. The other is no kind's id, so it is taken for a device's and the remedy
            // repeats it in the call to start_capture.
            std::string asked, remedy;
        } others[] = {{c.otherKind, c.remedy}, {"iPhone-1234", "call start_capture with deviceId 'iPhone-1234'"}};
        for (const auto& other : others) {
            const auto refused = search(other.asked);
            // An answer where a refusal is due is reported with its row count and skipped, since
            // `error()` may not be read while the result holds a value. The loop goes on, so the
            // second id is still tried.
            if (refused.has_value()) {
                ADD_FAILURE() << "deviceId '" << other.asked << "' answered " << refused->matched << " rows";
                continue;
            }
            EXPECT_EQ(refused.error().text, refusal(c.id, c.source, other.asked, other.remedy));
        }
    }
    onMain(engine->stopCapture(std::nullopt));
}

}  // namespace

}  // namespace log_capture_engine_streams_test
