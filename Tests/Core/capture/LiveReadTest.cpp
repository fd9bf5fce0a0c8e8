// ctest-labels: threaded
// A live source read into a store: a capture child through its drain, a connected socket
// through a duplicate the owner does not share, each reader's end posted to the owner's
// executor with how it ended.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <asio.hpp>

#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/LiveRead.hpp"
#include "capture/StreamDrains.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "store/EventStore.hpp"
#include "transports/SocketTransport.hpp"
#include "Support/EventStoreTesting.hpp"

namespace live_read_test {

namespace {

using namespace std::chrono_literals;

/// The log tool's NDJSON line for `message`.
std::string ndjson(const std::string& message) {
    // The message goes into the JSON as it is, without escaping, so it must hold no quote,
    // backslash or line break. The closing newline ends the record.
    return R"({"timestamp":"2026-01-02 03:04:05.000000+0000","messageType":"Default","eventType":"logEvent","eventMessage":")" +
           message + "\"}\n";
}

// Hands over a way to make decoders rather than a decoder: each call returns a new one, so no
// half-read line or other state passes between reads.
RowDecoderFactory consoleDecoders() {
    return [] { return std::make_unique<ConsoleDecoder>(); };
}

/// A new io_context that stays reachable, and so alive, for the whole process.
asio::io_context& keptContext() {
    // The vector is allocated and never deleted, so no destructor runs over the contexts at
    // process exit, when a detached thread could still be using one.
    static auto* kept = new std::vector<std::unique_ptr<asio::io_context>>;
    // The vector owns pointers, not contexts, so a reference returned earlier stays valid when a
    // later case makes the vector grow.
    return *kept->emplace_back(std::make_unique<asio::io_context>());
}

// A case starts a read into the store at `path`, then runs `io` on its own thread. End handlers
// posted there run only while the case is inside runUntil or poll, so the locals they write need
// no lock, but those locals must outlive the run.
class LiveReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each case keeps its list of children in a directory of its own, set before anything is
        // launched, so a check of that list sees nothing from another case.
        CaptureChildren::keepList(ledger.path());
        path = dir.file("live.sqlite");
        // A failed open becomes null, and the assertion below then ends the case before its body
        // runs.
        owner = EventStore::open(path, /*create=*/true, SourceDescriptor::console()).value_or(nullptr);
        ASSERT_TRUE(owner);
    }

    /// Runs the owner's executor on this thread until `done` or 20 s.
    template <class Predicate>
    bool runUntil(Predicate done) {
        // Each turn runs at most one handler or waits 100 ms, then asks `done` again. That also
        // serves conditions no handler announces, such as a row count changed by the reader's
        // thread.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
        // Asked once more, so a condition met just as the time ran out still counts.
        return done();
    }

    // Counted through the owner's store, while the rows are written by a session that was given
    // only the path.
    int64_t rowCount() { return readValueOf(*owner, "SELECT count(*) FROM events").value(); }

    // Declared before `owner`, so destroyed after it: the fixture lets go of the store before the
    // directory holding its file goes.
    TestSupport::TempDir dir, ledger;
    std::string path;
    std::shared_ptr<EventStore> owner;
    // Never destroyed: the detached reader thread may still be returning from posting its end
    // into it when the case ends.
    asio::io_context& io = keptContext();
    // Held for the whole case: an io_context whose work runs out stops until restarted.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

TEST_F(LiveReadTest, AChildsOutputIsStoredAndItsEndComesBackOnTheOwnersExecutor) {
    CaptureSession session(path, SourceDescriptor::console());
    auto child = Process::make();
    child->setExecutable("/bin/sh");
    // The argument after the script becomes `$0`, so the records need no shell quoting, and '%s'
    // prints them without reading percent signs or backslashes in them. The newlines they carry
    // make three lines.
    child->setArguments({"-c", "printf '%s' \"$0\"; echo 'no device' >&2; exit 3",
                         ndjson("first") + ndjson("second") + ndjson("third")});
    std::optional<LiveRead::Child> endedChild;
    std::optional<CaptureSession::End> endedHow;
    std::thread::id endedOn;
    auto started = LiveRead::startChild(child, "log stream", 1 << 20, session, consoleDecoders(), io.get_executor(),
                                        [&](const LiveRead::Child& read, const CaptureSession::End& end) {
                                            endedChild = read;
                                            endedHow = end;
                                            endedOn = std::this_thread::get_id();
                                        });
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_EQ(started->process, child);
    ASSERT_TRUE(runUntil([&] { return endedHow.has_value(); }));
    // Equal only if the handler ran inside runUntil on this thread, not on the thread that read
    // the pipe.
    EXPECT_EQ(endedOn, std::this_thread::get_id());
    EXPECT_EQ(endedChild->process, child);
    EXPECT_EQ(endedChild->drain, started->drain);
    // The child's exit status 3 plays no part here: this tells how the reading ended, and the
    // output was read to its end.
    EXPECT_EQ(*endedHow, CaptureSession::End{.reachedEnd = true});
    EXPECT_EQ(rowCount(), 3);
    EXPECT_EQ(started->drain->stats().droppedLines, 0);
    // Its standard error went to the tail the owner explains the end with.
    ASSERT_TRUE(started->errors->waitForEndNow(10'000ms));
    // The tail keeps the text as written, newline included; the explained reason in the last case
    // quotes the same words without it.
    EXPECT_EQ(started->errors->text(), "no device\n");
}

TEST_F(LiveReadTest, AChildThatCannotBeLaunchedReadsNothing) {
    CaptureSession session(path, SourceDescriptor::console());
    auto child = Process::make();
    child->setExecutable(dir.file("missing-tool"));
    bool ended = false;
    auto started = LiveRead::startChild(child, "log stream", 1 << 20, session, consoleDecoders(), io.get_executor(),
                                        [&](const LiveRead::Child&, const CaptureSession::End&) { ended = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, Process::LaunchError::Kind::notFound);
    EXPECT_TRUE(CaptureChildren::all().empty());
    // Runs whatever is already queued without waiting, so an end posted despite the failed launch
    // would set `ended` here.
    io.poll();
    EXPECT_FALSE(ended);
}

TEST_F(LiveReadTest, ASocketIsReadThroughADuplicateAndTheReaderSaysWhyItEnded) {
    // A peer that sends one record, then holds the connection until the client ends it.
    TestSupport::LoopbackServer peer([](int fd) {
        SocketTransport::sendAll(fd, ndjson("over the wire"));
        TestSupport::Wire::readAll(fd, 20'000);
    });
    const struct Case {
        const char* name;
        bool failing;  // reads of the source fail (a directory) instead of a socket shut down
        std::optional<std::string> readFailure;
    } cases[] = {{"shut down by its owner", false, std::nullopt}, {"read error", true, "Is a directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so the wait for exactly one row must start from none.
        owner->writer().clear();
        CaptureSession session(path, SourceDescriptor::console());
        UniqueFd owned;
        if (c.failing) {
            // Reading a directory descriptor fails with EISDIR, which gives a read error at once
            // and without a connection that has to break.
            owned.reset(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        } else {
            auto connected = SocketTransport::connect("127.0.0.1", peer.port(), 5.0);
            ASSERT_TRUE(connected) << connected.error().message();
            owned = std::move(*connected);
        }
        ASSERT_TRUE(owned);
        // The number is noted while `owned` keeps the descriptor: it serves to end the reader and,
        // after that, to check that the owner's descriptor is still open.
        const int fd = owned.get();
        std::optional<CaptureSession::End> endedHow;
        ASSERT_TRUE(LiveRead::startSocket(owned, session, consoleDecoders(), io.get_executor(),
                                          [&](const CaptureSession::End& end) { endedHow = end; }));
        // The directory ends its read by itself. The socket has to be ended, and shutdown acts on
        // the connection both descriptors share, whereas closing one would leave the other open.
        if (!c.failing) {
            // The record must be stored before the shutdown, or the end could come first. Its
            // arrival posts no handler, so this relies on runUntil asking again after each wait.
            ASSERT_TRUE(runUntil([&] { return rowCount() == 1; }));
            EXPECT_FALSE(endedHow);
            // The owner's own descriptor ends the reader, which reads another one.
            ::shutdown(fd, SHUT_RDWR);
        }
        ASSERT_TRUE(runUntil([&] { return endedHow.has_value(); }));
        EXPECT_EQ(endedHow->readFailure, c.readFailure);
        // F_GETFD gives -1 for a closed descriptor, so this one comparison shows both that it is
        // open and that it is closed on exec.
        EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the owner's descriptor is still open";
    }
}

TEST_F(LiveReadTest, ASocketThatCannotBeDuplicatedIsNotRead) {
    CaptureSession session(path, SourceDescriptor::console());
    // Gives a plausible number that names nothing, so duplicating it fails with EBADF. Nothing may
    // open a descriptor between the close and the call, since the lowest free number is handed out
    // again.
    const int number = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(number);
    const UniqueFd closed(number);
    bool ended = false;
    EXPECT_FALSE(LiveRead::startSocket(closed, session, consoleDecoders(), io.get_executor(),
                                       [&](const CaptureSession::End&) { ended = true; }));
    io.poll();
    EXPECT_FALSE(ended);
}

TEST_F(LiveReadTest, ASentenceCarriesTheReadFailureWhenThereIsOne) {
    // Without a failure the sentence comes back unchanged; with one, the joining words are those
    // the "a read error as well" row below expects too.
    EXPECT_EQ(LiveRead::withReadFailure("DLT daemon disconnected", {}), "DLT daemon disconnected");
    EXPECT_EQ(LiveRead::withReadFailure("DLT daemon disconnected", {"Connection reset by peer"}),
              "DLT daemon disconnected; reading the source failed: Connection reset by peer");
}

/// A drain whose figures the case sets.
class FakeDrain final : public DrainGauge {
public:
    explicit FakeDrain(Stats figures) : figures(figures) {}
    Stats stats() const override { return figures; }
    // Only notes the call and leaves the figures as they are, so a count of 0 after a discard
    // comes from StreamDrains letting go of the drain, not from this class.
    void discard() override { discarded = true; }
    Stats figures;
    bool discarded = false;
};

// Each way a child's read ends: the sentence its owner shows, what its drain adds to the
// source's count of dropped lines, and whether reading the source the second way (a device's
// tunnel) may help.
TEST(LiveReadEndingTest, EachWayAReadEndsGivesItsReasonItsCountsAndWhetherToFallBack) {
    const CaptureChildren::End plain{"the log stream ended on its own (go-ios: exit status 1, \"boom\")", "boom",
                                     false};
    // The last value is true here and in `gone`, and neither falls back, though both are run with
    // the exit status 1 and no rows that let `plain` do so.
    const CaptureChildren::End advised{
        "the device is locked (go-ios: exit status 1, \"could not start: PasswordProtected\")",
        "could not start: PasswordProtected", true};
    const CaptureChildren::End gone{"iPhone is no longer connected by USB (go-ios: exit status 1, \"boom\")", "boom",
                                    true};
    const CaptureSession::End readFailed{"Input/output error"};
    const DrainGauge::Stats none{};
    // The 12 is the count of dropped lines that the table expects back; the other figures are not
    // checked.
    const DrainGauge::Stats dropping{0, 900, 12, 1750239665.0};
    struct Case {
        const char* name;
        CaptureChildren::End why;
        std::optional<std::string> gone;
        CaptureSession::End reader;
        // By position: the exit status, empty when a signal ended the child; whether rows were
        // stored; whether this was already the second way.
        LiveRead::Run run;
        DrainGauge::Stats drain;
        bool discardedFirst;
        // What comes out.
        std::string reason;
        bool fallBack;
        int64_t dropped;
    };
    // With `plain`, {1, false, false} falls back. Status 0, no status, {1, true, false} and {1,
    // false, true} each change one value of it, and each is enough to stop the fallback.
    const Case cases[] = {
        {"a failing exit before any row",
         plain,
         std::nullopt,
         {},
         {1, false, false},
         none,
         false,
         plain.reason,
         true,
         0},
        {"the same after lines dropped on the way",
         plain,
         std::nullopt,
         {},
         {1, false, false},
         dropping,
         false,
         plain.reason,
         true,
         12},
        {"a read error as well",
         plain,
         std::nullopt,
         readFailed,
         {1, false, false},
         none,
         false,
         plain.reason + "; reading the source failed: Input/output error",
         true,
         0},
        {"exit status 0: nothing failed",
         plain,
         std::nullopt,
         {},
         {0, false, false},
         none,
         false,
         plain.reason,
         false,
         0},
        {"a signal ended it",
         plain,
         std::nullopt,
         {},
         {std::nullopt, false, false},
         none,
         false,
         plain.reason,
         false,
         0},
        {"rows were stored first", plain, std::nullopt, {}, {1, true, false}, dropping, false, plain.reason, false, 12},
        {"already the second way", plain, std::nullopt, {}, {1, false, true}, none, false, plain.reason, false, 0},
        {"advice for the user", advised, std::nullopt, {}, {1, false, false}, none, false, advised.reason, false, 0},
        {"the source has gone",
         gone,
         "iPhone is no longer connected by USB",
         {},
         {1, false, false},
         none,
         false,
         gone.reason,
         false,
         0},
        {"its rows were discarded while it ran",
         plain,
         std::nullopt,
         {},
         {1, false, false},
         dropping,
         true,
         plain.reason,
         true,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so the total starts at 0 and holds this one drain's figures at most.
        StreamDrains drains;
        auto drain = std::make_shared<FakeDrain>(c.drain);
        drains.track(drain);
        if (c.discardedFirst) drains.discard();
        // Retiring adds the drain's figures to the total, so 12 dropped lines still count once no
        // drain is tracked. After a discard the drain is no longer known: nothing is returned and
        // the total stays 0.
        const auto retired = drains.retire(drain);
        EXPECT_EQ(retired.has_value(), !c.discardedFirst) << "a discarded drain's figures went with its rows";
        EXPECT_EQ(drains.figures().droppedLines, c.dropped);
        EXPECT_TRUE(drains.empty());

        // Worked out from these values alone, without the drain, so lines dropped on the way do
        // not change whether to fall back.
        const LiveRead::Ending ended = LiveRead::ending(c.why, c.reader, c.run, c.gone);
        EXPECT_EQ(ended.reason, c.reason);
        EXPECT_EQ(ended.fallBack, c.fallBack);
        // The complaint passes through as it came, even when a read failure is added to the
        // reason.
        EXPECT_EQ(ended.complaint, c.why.complaint);
        EXPECT_EQ(ended.gone, c.gone);
    }
}

// The whole end of a device-like child: it is waited for and explained, the source check's
// answer comes back with it, and a failing exit before any row falls back.
TEST_F(LiveReadTest, AnEndedChildIsExplainedAndTheSourceCheckAnswered) {
    const struct Case {
        const char* name;
        std::optional<std::string> gone;
        bool storedRows;
        bool fallBack;
    } cases[] = {
        {"nothing stored, source still there", std::nullopt, false, true},
        {"rows stored", std::nullopt, true, false},
        {"the source has gone", "the device is gone", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = Process::make();
        child->setExecutable("/bin/sh");
        child->setArguments({"-c", "echo 'no device' >&2; exit 3"});
        auto errors = CaptureChildren::run(child, "device log stream");
        ASSERT_TRUE(errors) << errors.error().text;
        // A coroutine lambda reads its capture from the lambda object, not from its own frame, so
        // that object must live until the answer is given; `check` stays in scope past the wait
        // below.
        CaptureChildren::SourceCheck check = [gone = c.gone]() -> asio::awaitable<std::optional<std::string>> {
            co_return gone;
        };
        std::optional<LiveRead::Ending> ended;
        // Nothing runs until runUntil drives `io`. The child has no drain, hence the null pointer.
        // If the coroutine threw, `ended` would be a default value and fail the check of the
        // reason.
        asio::co_spawn(io,
                       LiveRead::explainEnd({child, *errors, nullptr}, {}, std::nullopt, check, c.storedRows, false),
                       [&](std::exception_ptr, LiveRead::Ending e) { ended = std::move(e); });
        ASSERT_TRUE(runUntil([&] { return ended.has_value(); }));
        EXPECT_EQ(ended->gone, c.gone);
        EXPECT_EQ(ended->fallBack, c.fallBack);
        const std::string account = "(sh: exit status 3, \"no device\")";
        // The source check's answer replaces the general opening: "the device is gone (sh: exit
        // status 3, ...)" instead of "the log stream ended on its own (sh: exit status 3, ...)".
        EXPECT_EQ(ended->reason, (c.gone ? *c.gone + " " : std::string("the log stream ended on its own ")) + account);
    }
}

}  // namespace

}  // namespace live_read_test
