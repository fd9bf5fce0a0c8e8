// ctest-labels: threaded
// Live sources over fake children: the log tool stands in as Tests/Fakes/log-source, go-ios as
// the replaying fake. How runs start, stop, end on their own and say why; a device's direct read
// that fails at once and its read through the tunnel; late ends of stopped children.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "Sources/LogProcessSource.hpp"
#include "Support/ReplayFolder.hpp"
#include "Support/SteppedTimekeeper.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "capture/CaptureChildren.hpp"
#include "devices/GoIOS.hpp"
#include "store/EventStore.hpp"

namespace log_process_source_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;
using Call = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

constexpr const char* udid = "00008110-AB";
constexpr const char* name = "Ana's iPhone";
// A device list naming the same id as above. The two must agree, since a device that is missing
// from the list counts as unplugged and gets no tunnel.
const std::string listed = R"({"deviceList":["00008110-AB"]})";
/// The rows in the replayed trace.
constexpr int64_t traceRows = 6;

// The content of the recorded trace, which a test hands to the fake as its output.
std::string trace() { return TestSupport::readFile(TestSupport::fixturePath("decoders/ostrace.ndjson")); }

class LogProcessSourceTest : public TestSupport::ReplayFolderTest {
protected:
    LogProcessSourceTest() : overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()) {
        clearFake();
        // The two fakes are found in different ways: go-ios through the path in the device's spec,
        // the log tool by its name in the override folder.
        std::filesystem::create_symlink(TestSupport::fakePath("replay"), fake->file("go-ios"));
        std::filesystem::create_symlink(TestSupport::fakePath("log-source"), tools_.file("lumivane-log"));
        std::filesystem::create_directories(site_.file("tunnel"));
        // The tunnel's answer for this device. It takes effect when a test names this folder in
        // the fake's "tunnel.serve" reply; the tests without that reply get no working tunnel.
        TestSupport::writeFile(site_.file(std::string("tunnel/") + udid), "{}");
        CaptureChildren::keepList(ledger_.path());
        dbPath = store_.file("window.sqlite");
        // Creates the store before any source is made, so that counting rows works from the start
        // and a failed setup is reported here.
        EXPECT_TRUE(EventStore::open(dbPath, true, SourceDescriptor::console()).value_or(nullptr));
    }
    // The order matters: stop the sources, wait for their children and readers, and delete the
    // sources last. Deleting them first would leave late ends of children without the objects they
    // report to.
    ~LogProcessSourceTest() override {
        for (auto* source : made_) {
            source->stop();
            source->discard();
        }
        // Readers of stopped children finish on their own; wait for them before the files go.
        AppTestSupport::runUntil([] { return CaptureChildren::all().empty(); }, 5s);
        // An empty child list does not show that the readers are through, so they get a little
        // more time.
        AppTestSupport::runFor(300ms);
        for (auto* source : made_) delete source;
        CaptureChildren::keepList(ledger_.path() + "-gone");
    }

    // The fixture owns the source and deletes it in its destructor, so the returned reference is
    // good for the whole test, also when a test makes several.
    LogProcessSource& make(LiveSourceSpec spec) {
        auto* source = new LogProcessSource(dbPath, std::move(spec), nullptr, clock);
        // Notes the reason at the moment of the call, so a missing one would show up as "(none)"
        // in the list.
        source->setOnUnexpectedExit([this, source] { exits.push_back(source->endReason().value_or("(none)")); });
        // Replaces the question about dropped messages with one that has no answer, so these tests
        // do not depend on the system's real log.
        source->setDropQuery(
            [](int32_t, double) -> asio::awaitable<std::optional<StreamDrops::Report>> { co_return std::nullopt; });
        made_.push_back(source);
        return *source;
    }
    // The argument list is left empty. For a device the source builds the go-ios arguments itself,
    // because they contain a port that is not known before the start.
    LiveSourceSpec device() const {
        return {fake->file("go-ios"), {}, LiveSourceSpec::Wire::deviceOSTrace(udid, name)};
    }
    void answer(const Files& files) { ReplayFolderTest::answer(files, "go-ios"); }
    // Opens the file anew for each count, so it sees what has really been written. A store that
    // cannot be opened gives -1, which no expected count equals.
    int64_t storedRows() const {
        auto store = EventStore::open(dbPath, false, SourceDescriptor::console()).value_or(nullptr);
        return store ? store->reader().count().value() : -1;
    }
    // The messages of the matching log entries, for comparing exact lines or just their number.
    std::vector<std::string> said(std::string_view needle) const {
        std::vector<std::string> out;
        for (const auto& entry : log.matching(needle)) out.push_back(entry.message);
        return out;
    }
    // Waits for the run to end and returns false when the time is up, so that a hanging child
    // fails the test instead of blocking it.
    bool ended(const LogProcessSource& source, std::chrono::milliseconds limit = 10s) {
        return AppTestSupport::runUntil([&] { return !source.isRunning(); }, limit);
    }

    TempDir tools_, ledger_, store_, site_;
    ScopedEnv overrides_;
    std::vector<LogProcessSource*> made_;

public:
    SystemLog::Recorder log;
    /// The sources' clock (it outlives them).
    SteppedTimekeeper clock;
    std::string dbPath;
    // One entry for each unexpected end, in order. It stays empty after a normal stop, which
    // several tests rely on.
    std::vector<std::string> exits;
};

TEST_F(LogProcessSourceTest, AStreamThatEndsOnItsOwnSaysWhyOnce) {
    // The fake writes five rows and then exits with status 0. A clean exit still counts as
    // unexpected, because a live stream is meant to run until it is stopped.
    const ScopedEnv count("LUMIVANE_FAKE_COUNT", std::string("5"));
    // The fake writes its arguments to this file, one per line, which shows the exact command the
    // source built.
    const ScopedEnv args("LUMIVANE_FAKE_ARGS", store_.file("args"));
    auto& source = make(LiveSourceSpec::thisMac());
    source.start(CaptureLevel::debug);
    EXPECT_TRUE(source.isRunning());
    EXPECT_TRUE(source.process());
    EXPECT_EQ(source.run(), 1);
    ASSERT_TRUE(ended(source));

    EXPECT_EQ(storedRows(), 5);
    EXPECT_EQ(TestSupport::readFile(store_.file("args")), "stream\n--style\nndjson\n--level\ndebug\n");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0], "the log stream ended on its own (lumivane-log: exit status 0)");
    EXPECT_EQ(source.endReason(), exits[0]);
    EXPECT_EQ(source.process(), nullptr);
    EXPECT_EQ(said("LogProcessSource started"), (std::vector<std::string>{"LogProcessSource started level=debug"}));
    EXPECT_EQ(said("live source ended on its own"),
              (std::vector<std::string>{"live source ended on its own (producer EOF)"}));
    EXPECT_TRUE(CaptureChildren::all().empty());
    // Allows time for a second report of the same end, which would add another entry to the list.
    AppTestSupport::runFor(300ms);
    EXPECT_EQ(exits.size(), 1u);
    EXPECT_EQ(source.liveDrains(), 0u) << "the drain was retired";

    // A new start clears the reason.
    source.start(CaptureLevel::debug);
    EXPECT_EQ(source.endReason(), std::nullopt);
    EXPECT_TRUE(ended(source));
    // The second run ends in the same way and adds its own entry, so reporting once holds for a
    // run and not for the source's lifetime.
    EXPECT_EQ(exits.size(), 2u);
}

// The fake's error output appears in quotes behind the exit status. A device whose read fails with
// status 1 may go on to a tunnel, but this computer's own stream must end right there.
TEST_F(LogProcessSourceTest, AConsoleStreamThatFailsEndsWithItsComplaintAndNoFallback) {
    const ScopedEnv failing("LUMIVANE_FAKE_FAIL", std::string("journal: permission denied"));
    auto& source = make(LiveSourceSpec::thisMac());
    source.start(CaptureLevel::info);
    ASSERT_TRUE(ended(source));
    EXPECT_EQ(exits,
              (std::vector<std::string>{
                  "the log stream ended on its own (lumivane-log: exit status 1, \"journal: permission denied\")"}));
    EXPECT_EQ(source.tunnel(), nullptr);
}

TEST_F(LogProcessSourceTest, StartWhileRunningAndStopWhileIdle) {
    const ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", std::string("1"));
    auto& source = make(LiveSourceSpec::thisMac());
    // Stopping an idle source still raises the run number and writes its log line. The start below
    // is therefore run 2 and not 1.
    source.stop();
    EXPECT_EQ(source.run(), 1);
    EXPECT_EQ(said("LogProcessSource stopped").size(), 1u);
    EXPECT_TRUE(said("device:").empty());

    source.start(CaptureLevel::debug);
    const auto child = source.process();
    // A start while running is ignored completely: the run number, the level and the child stay
    // those of the first start, although another level is asked for.
    source.start(CaptureLevel::info);
    EXPECT_EQ(source.run(), 2);
    EXPECT_EQ(source.level(), CaptureLevel::debug);
    EXPECT_EQ(source.process(), child);
    EXPECT_EQ(said("LogProcessSource started").size(), 1u);

    // A new spec in the middle of a run would no longer describe the child being read, so the call
    // is logged and changes nothing. After the stop the same call takes effect.
    source.reconfigure(LiveSourceSpec::simulator("SIM"));
    EXPECT_EQ(source.spec(), LiveSourceSpec::thisMac());
    EXPECT_EQ(said("reconfigure called while running; ignoring").size(), 1u);

    // In follow mode the fake writes 20 rows and stays open, so the run is still active when it is
    // stopped.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return storedRows() == 20; }));
    source.stop();
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(source.process(), nullptr);
    // The reader ends after the stop. The end reason is checked once that has happened, since this
    // late end is what could wrongly set one.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return source.liveDrains() == 0; }));
    EXPECT_EQ(source.endReason(), std::nullopt);
    EXPECT_TRUE(exits.empty()) << "a stop is no unexpected exit";
    EXPECT_TRUE(AppTestSupport::runUntil([] { return CaptureChildren::all().empty(); }));

    source.reconfigure(LiveSourceSpec::simulator("SIM"));
    EXPECT_EQ(source.spec(), LiveSourceSpec::simulator("SIM"));
}

// The first child's end arrives when the second run is already active. It must be matched to its
// own run, or it would end the new one and report a failure.
TEST_F(LogProcessSourceTest, AStopThenStartBeforeTheOldReaderEndsKeepsTheNewRun) {
    const ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", std::string("1"));
    auto& source = make(LiveSourceSpec::thisMac());
    source.start(CaptureLevel::debug);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return storedRows() == 20; }));
    // Kept for comparison: a different child after the restart proves that a new process was
    // launched.
    const auto first = source.process();
    source.stop();
    source.start(CaptureLevel::debug);  // before the first reader has seen its end
    const auto second = source.process();
    ASSERT_NE(second, first);
    // 20 rows from each child make 40, and one live drain is left, so the first reader has been
    // retired while the second still reads.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return storedRows() == 40 && source.liveDrains() == 1; }))
        << "the first reader ends, the second reads";
    // A second and a half passes for the source (its loss watch ticks), none of it waited out.
    const size_t pauses = clock.delays().size();
    clock.advance(1500ms);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return clock.delays().size() > pauses; })) << "the watch went on";
    EXPECT_TRUE(source.isRunning());
    EXPECT_EQ(source.process(), second);
    EXPECT_EQ(source.endReason(), std::nullopt);
    EXPECT_TRUE(exits.empty());
    EXPECT_TRUE(said("live source ended on its own").empty());
}

// The launch fails inside start() itself, so the run is over and its reason is there when the call
// returns, without any waiting. No started line may be logged for it.
TEST_F(LogProcessSourceTest, AChildThatCannotStartEndsTheRunWithTheLaunchError) {
    auto& source = make({"/nonexistent/lumivane-log", {"stream"}, {}});
    source.start(CaptureLevel::debug);
    EXPECT_FALSE(source.isRunning());
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_TRUE(exits[0].starts_with("/nonexistent/lumivane-log could not be started: ")) << exits[0];
    EXPECT_EQ(said("live source failed to start: ").size(), 1u);
    EXPECT_TRUE(said("LogProcessSource started").empty());
    EXPECT_EQ(source.liveDrains(), 0u);
}

// A device read needs a port before go-ios can be launched. Without one the run ends inside
// start().
TEST_F(LogProcessSourceTest, ADeviceStartWithoutAPortPairEndsAtOnce) {
    auto& source = make(device());
    source.setPortFinder([] { return std::optional<int>(); });
    source.start(CaptureLevel::debug);
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(exits, (std::vector<std::string>{"no free loopback port"}));
    EXPECT_EQ(said("device: capture ended"),
              (std::vector<std::string>{"device: capture ended udid=00008110-AB reason=no free loopback port"}));
    // The fake writes this file when it is called, so its absence shows that go-ios was not
    // launched at all.
    EXPECT_FALSE(std::filesystem::exists(fake->file("go-ios.calls")));
}

TEST_F(LogProcessSourceTest, ADirectReadThatFailsAtOnceIsReadAgainThroughTheTunnelOnTheSamePort) {
    // Numbered replies belong to the first and second ostrace call. The first fails with status 1
    // and no rows; the second writes the trace and then sleeps for 30 seconds, so it is still
    // running while the test checks it.
    answer({{"ostrace.1.err", R"({"level":"ERROR","msg":"ostrace failed","err":"dial tcp: connection refused"})"
                              "\n"},
            {"ostrace.1.status", "1"},
            {"ostrace.2.out", trace()},
            {"ostrace.2.sleep", "30"},
            {"list.out", listed},
            {"tunnel.serve", site_.path()}});
    auto& source = make(device());
    source.start(CaptureLevel::debug);
    // Chosen once at the start and used three times: for the direct read, for the tunnel's
    // information port and for the second read.
    const int port = source.port();
    ASSERT_GT(port, 0);
    // The first read had no output, so six stored rows can have come through the second read
    // alone.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return storedRows() == traceRows; }, 20s));
    EXPECT_TRUE(source.isRunning());
    ASSERT_TRUE(source.tunnel());
    const Call ostrace = GoIOS::ostraceArguments(udid, port, CaptureLevel::debug);
    const Call tunnelStart{
        "tunnel", "start", "--userspace", "--udid", udid, "--tunnel-info-port", std::to_string(port)};
    // The first and last calls are the same ostrace command, with one tunnel start between them.
    // The total is left open above three, because the device list is asked for too.
    const auto made = calls();
    ASSERT_GE(made.size(), 3u);
    EXPECT_EQ(made.front(), ostrace);
    EXPECT_EQ(made.back(), ostrace);
    EXPECT_EQ(std::count(made.begin(), made.end(), tunnelStart), 1);
    const std::string p = std::to_string(source.process()->pid());
    EXPECT_EQ(said("device: reading").size(), 2u);
    EXPECT_EQ(said("route=tunnel"),
              (std::vector<std::string>{"device: reading udid=00008110-AB route=tunnel pid=" + p}));
    EXPECT_EQ(said("starting go-ios' tunnel"),
              (std::vector<std::string>{"device: the direct read ended at once, starting go-ios' tunnel "
                                        "udid=00008110-AB said=ostrace failed: dial tcp: connection refused"}));
    EXPECT_EQ(said("device: tunnel up"),
              (std::vector<std::string>{"device: tunnel up udid=00008110-AB port=" + std::to_string(port) +
                                        " pid=" + std::to_string(source.tunnel()->pid())}));
    // The reader and the tunnel each have an entry, so a stop has two children to end.
    auto roles = CaptureChildren::all();
    EXPECT_EQ(roles.size(), 2u);
    EXPECT_TRUE(exits.empty());

    // The stop must take the tunnel down together with the reader; the emptied list below shows
    // that neither process is left behind.
    source.stop();
    EXPECT_EQ(source.tunnel(), nullptr);
    EXPECT_EQ(said("device: capture stopped"), (std::vector<std::string>{"device: capture stopped udid=00008110-AB"}));
    EXPECT_TRUE(AppTestSupport::runUntil([] { return CaptureChildren::all().empty(); }));
    EXPECT_TRUE(exits.empty());
}

// The cases around the tunnel: each one lacks something the test above had. There the read failed
// with a plain exit status, with no rows, with no cause known from its message, and with the
// device still listed.
TEST_F(LogProcessSourceTest, EndsThatStartNoTunnel) {
    const std::string locked = R"({"level":"ERROR","msg":"could not start service","err":"PasswordProtected"})";
    const struct {
        const char* what;
        Files files;
        bool killIt;  // the test ends the direct read with a signal
        std::string reason;
    } cases[] = {
        {"a known cause",
         {{"ostrace.err", locked + "\n"}, {"ostrace.status", "1"}, {"list.out", listed}},
         false,
         "the device is locked \u2014 unlock it and try again (go-ios: exit status 1, \"could not start service: "
         "PasswordProtected\")"},
        {"status 0",
         {{"ostrace.status", "0"}, {"list.out", listed}},
         false,
         "the log stream ended on its own (go-ios: exit status 0)"},
        {"rows stored before the exit",
         {{"ostrace.out", trace()}, {"ostrace.status", "1"}, {"list.out", listed}},
         false,
         "the log stream ended on its own (go-ios: exit status 1)"},
        {"a signal",
         {{"ostrace.sleep", "30"}, {"list.out", listed}},
         true,
         "the log stream ended on its own (go-ios: signal 9)"},
        {"gone from USB",
         {{"ostrace.status", "1"}, {"list.out", R"({"deviceList":[]})"}},
         false,
         "Ana's iPhone is no longer connected by USB (go-ios: exit status 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replies of the case before must go first, or a leftover file such as "ostrace.out" would
        // change what this case means.
        clearFake("go-ios");
        answer(c.files);
        exits.clear();
        // A new source for each case. The earlier ones stay with the fixture, which deletes them
        // at the end.
        auto& source = make(device());
        source.start(CaptureLevel::debug);
        if (c.killIt) {
            // The calls file shows that the fake has been launched. The short extra time lets it
            // reach its 30-second sleep, so that the signal is what ends it.
            ASSERT_TRUE(AppTestSupport::runUntil([&] { return std::filesystem::exists(fake->file("go-ios.calls")); }));
            AppTestSupport::runFor(200ms);
            source.process()->signal(SIGKILL);
        }
        ASSERT_TRUE(ended(source));
        EXPECT_EQ(exits, (std::vector<std::string>{c.reason}));
        // Other calls, such as the one for the device list, are allowed; none may be a tunnel
        // command.
        for (const auto& call : calls()) EXPECT_NE(call.front(), "tunnel");
        EXPECT_EQ(source.tunnel(), nullptr);
        EXPECT_EQ(said("device: capture ended").size(), 1u);
        // Emptied so that the single "capture ended" line is counted for one case and not for the
        // whole table.
        log.clear();
    }
}

TEST_F(LogProcessSourceTest, AStopDuringTheTunnelWaitStopsTheAgentAndRelaunchesNothing) {
    // The read fails, so a tunnel is started; it sleeps without serving anything, which holds the
    // source in its wait for the tunnel until the stop arrives.
    answer({{"ostrace.status", "1"}, {"list.out", listed}, {"tunnel.sleep", "30"}});
    auto& source = make(device());
    source.start(CaptureLevel::debug);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return source.tunnel() != nullptr; }, 10s));
    // Kept because the source may let go of the tunnel when it stops, and the test has to see that
    // process end.
    const auto agent = source.tunnel();
    source.stop();
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return !agent->isRunning(); }, 5s));
    // The wait notices the stop a little later. Only after this line is a missing second read
    // meaningful, because before it the wait could still go on to launch one.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !said("device: tunnel wait over after a stop").empty(); }, 10s));
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(source.endReason(), std::nullopt);
    EXPECT_TRUE(exits.empty());
    const auto made = calls();
    // One ostrace call is the failed direct read; a second would mean that the read was launched
    // again after the stop.
    EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const Call& c) { return c.front() == "ostrace"; }), 1);
    EXPECT_TRUE(said("device: tunnel up").empty());
}

TEST_F(LogProcessSourceTest, ATunnelThatNeverComesUpEndsTheRunWithBothFailures) {
    // The direct read exits without a message, which the reason gives as "no reason given". The
    // tunnel exits too, and its message and error are joined with a colon into the second half of
    // the sentence.
    answer({{"ostrace.status", "1"},
            {"list.out", listed},
            {"tunnel.err", R"({"level":"ERROR","msg":"could not reach the device","err":"no device"})"
                           "\n"},
            {"tunnel.status", "1"}});
    auto& source = make(device());
    source.start(CaptureLevel::debug);
    // A longer limit than usual, since two children have to fail one after the other before the
    // run ends.
    ASSERT_TRUE(ended(source, 20s));
    EXPECT_EQ(exits, (std::vector<std::string>{
                         "The direct read failed (go-ios: no reason given), and so did the tunnel: go-ios' tunnel "
                         "ended at once (could not reach the device: no device)"}));
    EXPECT_EQ(source.tunnel(), nullptr);
    // The failed tunnel must leave the list of children as well, not just the source.
    EXPECT_TRUE(AppTestSupport::runUntil([] { return CaptureChildren::all().empty(); }));
}

}  // namespace

}  // namespace log_process_source_test
