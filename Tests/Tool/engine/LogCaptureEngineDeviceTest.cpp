// ctest-labels: threaded
// Capturing an iPhone or iPad through a fake go-ios: the direct read, the advice that stops a
// start, the gone check, the tunnel and the read through it, a stop or another start while the
// tunnel comes up, and the whole path through `lumivane mcp`.
#include <algorithm>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/EngineHarness.hpp"
#include "Support/McpSession.hpp"
#include "Support/ReplayFolder.hpp"
#include "devices/GoIOS.hpp"

namespace log_capture_engine_device_test {

using namespace EngineHarness;
using TestSupport::ScopedEnv;
using TestSupport::TempDir;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using Call = std::vector<std::string>;

// The same id is spelled out again in the two device lists below and in levelText's sentence, so a
// change here has to be made in all of them.
constexpr const char* udid = "00008110-AB";
constexpr const char* name = "Ana's iPhone";
// Whether the device is still listed steers a start after a failed direct read: with this answer
// it can go on to the tunnel, with listedNone the same failure ends as "no longer connected by
// USB".
const std::string listed = R"({"deviceList":["00008110-AB"]})";
const std::string listedNone = R"({"deviceList":[]})";

/// The rows of the replayed trace; its other lines are not go-ios records.
constexpr int64_t traceRows = 6;

// Replacing this fixture means recounting traceRows, because the tests wait for exactly that many
// new rows.
std::string trace() { return TestSupport::readFile(TestSupport::fixturePath("decoders/ostrace.ndjson")); }

std::string levelText(CaptureLevel level) {
    return "at level " + std::string(CaptureLevels::rawValue(level)) +
           ", as this user — no administrator rights. Its rows carry deviceId 00008110-AB.";
}

std::string directNote(CaptureLevel level) {
    return std::string("Capturing ") + name + " over USB through its lockdown service, without a tunnel, " +
           levelText(level);
}

// levelText already ends in a full stop, so the account of the failed direct read follows as a
// sentence of its own and gets its own stop here.
std::string tunnelNote(int port, CaptureLevel level, const std::string& directFailure) {
    return std::string("Capturing ") + name + " over USB through go-ios' tunnel on loopback port " +
           std::to_string(port) + ", " + levelText(level) + " " + directFailure + ".";
}

// The arguments come from GoIOS itself, so the tests prove which port and level a read was started
// with, not how its flags are spelled. tunnelStart below does spell them out.
Call ostrace(int port, CaptureLevel level) { return GoIOS::ostraceArguments(udid, port, level); }

Call tunnelStart(int port) {
    return {"tunnel", "start", "--userspace", "--udid", udid, "--tunnel-info-port", std::to_string(port)};
}

// Gives each test an engine whose go-ios is a replaying fake and whose port is known beforehand,
// so that whole notes and argument lists can be compared. A test first sets the fake's answers,
// then starts a capture, then compares the status, the recorded calls and the children left in the
// ledger.
class LogCaptureEngineDeviceTest : public TestSupport::ReplayFolderTest {
protected:
    /// A fake go-ios that has answered nothing yet.
    static void resetFake() {
        // The folder is cleared before the link is made because create_symlink throws when the
        // name is already taken, and the table test comes through here once for each case.
        clearFake();
        std::filesystem::create_symlink(TestSupport::fakePath("replay"), fake->file("go-ios"));
    }

    void SetUp() override {
        resetFake();
        std::filesystem::create_directories(site.file("tunnel"));
        // An empty object under the device's id is all the agent has to serve for the tunnel to
        // count as ready in these tests.
        TestSupport::writeFile(site.file(std::string("tunnel/") + udid), "{}");
        const auto free = GoIOS::freePort();
        ASSERT_TRUE(free);
        port = *free;
        auto options = suiteOptions();
        // The closure carries the number itself, so the engine gets the very port that the
        // expected calls and notes are built from.
        options.devicePort = [p = port] { return std::optional(p); };
        options.tunnelDeadline = std::chrono::seconds(20);
        engine = makeEngine(fakes.storePath(), 10, std::move(options));
    }
    void TearDown() override {
        // TearDown runs even when the port assertion in SetUp has returned early, and then there
        // is no engine to drop.
        if (engine) dropEngine(engine);
    }

    std::string goIOS() const { return fake->file("go-ios"); }
    void answer(const Files& files) { ReplayFolderTest::answer(files, "go-ios"); }
    /// The tunnel's agent answers GET /tunnel/<udid> on its info port.
    std::string serveTunnel() const { return site.path(); }

    // Stands in for a real scan: it names one device and gives the fake's path as the go-ios to
    // launch.
    DeviceSnapshot snapshot() const {
        SourceRef device{SourceRef::Kind::device, "device:1", name, "18.2", std::string(udid), std::nullopt, true, ""};
        return DeviceSnapshot{{}, {device}, "host", goIOS(), {udid}, {}};
    }
    LogCaptureEngine::Enumerate enumerate() const {
        // The coroutine reads s from the closure, not from its own frame, so the Enumerate that
        // holds this lambda must outlive the coroutine.
        return [s = snapshot()]() -> asio::awaitable<DeviceSnapshot> { co_return s; };
    }
    // Returns while the start is still under way, which lets a test act in the middle of it.
    // co_spawn only hands the work to the main actor's executor, so that executor has to be
    // running before get() on the future can return.
    std::future<CaptureStatus> startLater(CaptureLevel level = CaptureLevel::info) {
        runMainActor();
        return asio::co_spawn(MainActor::executor(), engine->startCapture(udid, level, std::nullopt, enumerate()),
                              asio::use_future);
    }
    CaptureStatus start(CaptureLevel level = CaptureLevel::info) { return startLater(level).get(); }

    // Sorted, so the order in which the children were launched does not matter; expected lists
    // must be written alphabetically.
    static std::vector<std::string> roles(const CaptureStatus& s) {
        std::vector<std::string> out;
        for (const auto& p : s.processes) out.push_back(p.role);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The ledger is reached through a static call, not through the engine, so a child left by one
    // case would still be counted in the next.
    size_t ledgerSize() const { return CaptureChildren::all().size(); }

    FakeLogTools fakes;
    TempDir site;
    int port = 0;
    std::shared_ptr<LogCaptureEngine> engine;
};

// Runs one engine through a table of starts. The direct read comes first; a reason the user can
// act on ends the start with advice, and other failures lead to the tunnel if the device is still
// listed.
TEST_F(LogCaptureEngineDeviceTest, EachWayAStartEndsSaysSoAndRunsTheRightChildren) {
    // For a JSON line the expected text is msg and err joined by a colon: the locked one becomes
    // "could not start service: PasswordProtected". The plain line in detached is quoted as it
    // stands.
    const std::string unreachable = R"({"level":"ERROR","msg":"ostrace failed","err":"dial tcp: connection refused"})";
    const std::string locked = R"({"level":"ERROR","msg":"could not start service","err":"PasswordProtected"})";
    const std::string untrusted = R"({"level":"ERROR","msg":"could not connect","err":"InvalidHostID"})";
    const std::string detached = "Device not found. Is it attached?";
    const std::string noTunnel = R"({"level":"ERROR","msg":"could not reach the device","err":"no device"})";
    const auto account = [](const std::string& complaint) { return " (go-ios: exit status 1, \"" + complaint + "\")"; };
    const std::string withReason = GoIOS::directFailure("ostrace failed: dial tcp: connection refused");
    const std::string noReason = GoIOS::directFailure(std::nullopt);
    const Call list{"list"};
    // Empty roles mean that the start failed, and the loop derives the expected capturing flag
    // from that. Such a case also needs a stoppedReason, while a running capture expects none.
    struct Case {
        std::string title;
        CaptureLevel level;
        Files files;
        bool shortDeadline;
        std::function<std::string(int)> note;
        std::vector<std::string> roles;
        std::optional<std::string> stoppedReason;
        std::function<std::vector<Call>(int)> calls;
    };
    // A plain name such as ostrace.err answers every ostrace call, a numbered one such as
    // ostrace.2.out only the call of that number. A sleep of 30 keeps the child alive past the
    // checks.
    const std::vector<Case> cases = {
        {"a row within the watch, at debug without a filter",
         CaptureLevel::debug,
         {{"ostrace.out", trace()}, {"ostrace.sleep", "30"}},
         false,
         [](int) { return directNote(CaptureLevel::debug); },
         {"device log stream"},
         std::nullopt,
         [](int p) { return std::vector<Call>{ostrace(p, CaptureLevel::debug)}; }},
        {"locked, at default with its filter",
         CaptureLevel::default_,
         {{"ostrace.err", locked + "\n"}, {"ostrace.status", "1"}, {"list.out", listed}},
         false,
         [&](int) {
             return std::string("Could not capture ") + name +
                    ": the device is locked — unlock it and call start_capture again" +
                    account("could not start service: PasswordProtected") + ".";
         },
         {},
         "the device is locked — unlock it and call start_capture again" +
             account("could not start service: PasswordProtected"),
         [&](int p) {
             // One list call and no tunnel start: advice ends the start, since a tunnel would not
             // unlock the device.
             return std::vector<Call>{ostrace(p, CaptureLevel::default_), list};
         }},
        {"not trusted",
         CaptureLevel::info,
         {{"ostrace.err", untrusted + "\n"}, {"ostrace.status", "1"}, {"list.out", listed}},
         false,
         [&](int) {
             return std::string("Could not capture ") + name +
                    ": the device does not trust this computer — unlock it, tap Trust on it and call start_capture again" +
                    account("could not connect: InvalidHostID") + ".";
         },
         {},
         "the device does not trust this computer — unlock it, tap Trust on it and call start_capture again" +
             account("could not connect: InvalidHostID"),
         [&](int p) {
             return std::vector<Call>{ostrace(p, CaptureLevel::info), list};
         }},
        {"not attached",
         CaptureLevel::info,
         {{"ostrace.err", detached + "\n"}, {"ostrace.status", "1"}, {"list.out", listed}},
         false,
         [&](int) {
             // The list still names the device here, so this ending comes from go-ios' own
             // complaint and not from the list.
             return std::string("Could not capture ") + name + ": the device is not connected by USB" +
                    account(detached) + ".";
         },
         {},
         "the device is not connected by USB" + account(detached),
         [&](int p) {
             return std::vector<Call>{ostrace(p, CaptureLevel::info), list};
         }},
        {"another reason: through the tunnel on the same port",
         CaptureLevel::info,
         {{"ostrace.1.err", unreachable + "\n"},
          {"ostrace.1.status", "1"},
          {"ostrace.2.out", trace()},
          {"ostrace.2.sleep", "30"},
          {"list.out", listed},
          {"tunnel.serve", serveTunnel()}},
         false,
         [&](int p) { return tunnelNote(p, CaptureLevel::info, withReason); },
         {"device log stream", "device tunnel"},
         std::nullopt,
         [&](int p) {
             // The device is looked up twice before the tunnel is started, and the tunnel's info
             // port is the one that the failed direct read was given.
             return std::vector<Call>{ostrace(p, CaptureLevel::info), list, list, tunnelStart(p),
                                      ostrace(p, CaptureLevel::info)};
         }},
        {"no reason given: through the tunnel",
         CaptureLevel::info,
         {{"ostrace.1.status", "1"},
          {"ostrace.2.out", trace()},
          {"ostrace.2.sleep", "30"},
          {"list.out", listed},
          {"tunnel.serve", serveTunnel()}},
         false,
         [&](int p) { return tunnelNote(p, CaptureLevel::info, noReason); },
         {"device log stream", "device tunnel"},
         std::nullopt,
         [&](int p) {
             return std::vector<Call>{ostrace(p, CaptureLevel::info), list, list, tunnelStart(p),
                                      ostrace(p, CaptureLevel::info)};
         }},
        {"unplugged during the direct watch",
         CaptureLevel::info,
         {{"ostrace.err", unreachable + "\n"}, {"ostrace.status", "1"}, {"list.out", listedNone}},
         false,
         [&](int) { return std::string("Could not capture ") + name + ": " + name + " is no longer connected by USB"; },
         {},
         std::string(name) + " is no longer connected by USB",
         [&](int p) {
             // Both lookups find no device, and the start ends there without launching a tunnel.
             return std::vector<Call>{ostrace(p, CaptureLevel::info), list, list};
         }},
        {"the tunnel ends at once",
         CaptureLevel::info,
         {{"ostrace.status", "1"}, {"list.out", listed}, {"tunnel.err", noTunnel + "\n"}, {"tunnel.status", "1"}},
         false,
         [&](int) {
             // The direct read wrote nothing to stderr, hence noReason; the tunnel's own complaint
             // goes in the parentheses.
             return std::string("Could not capture ") + name + ": " + noReason +
                    ", and so did the tunnel: go-ios' tunnel ended at once (could not reach the device: no device)";
         },
         {},
         noReason + ", and so did the tunnel: go-ios' tunnel ended at once (could not reach the device: no device)",
         [&](int p) {
             return std::vector<Call>{ostrace(p, CaptureLevel::info), list, list, tunnelStart(p)};
         }},
        {"the tunnel is never ready",
         CaptureLevel::info,
         {{"ostrace.status", "1"}, {"list.out", listed}, {"tunnel.sleep", "30"}},
         true,
         [&](int) {
             // The sentence says 15 s though this case runs with a deadline of 1 s: the number in
             // the text does not follow tunnelDeadline.
             return std::string("Could not capture ") + name + ": " + noReason +
                    ", and so did the tunnel: go-ios had no tunnel to the device after 15 s";
         },
         {},
         noReason + ", and so did the tunnel: go-ios had no tunnel to the device after 15 s",
         [&](int p) {
             // The tunnel process is alive but serves nothing, so the second ostrace is never
             // launched.
             return std::vector<Call>{ostrace(p, CaptureLevel::info), list, list, tunnelStart(p)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        resetFake();
        answer(c.files);
        // Set for every case, both ways, because the engine is shared and a short deadline would
        // otherwise carry over to the next case.
        changeOptions(engine, [&](LogCaptureEngine::Options& options) {
            options.tunnelDeadline = c.shortDeadline ? std::chrono::seconds(1) : std::chrono::seconds(20);
        });
        // The same device again keeps the rows it stored before.
        const int64_t before = statusOf(engine).retainedRows;
        const CaptureStatus s = start(c.level);
        EXPECT_EQ(s.note, c.note(port));
        EXPECT_EQ(roles(s), c.roles);
        EXPECT_EQ(s.capturing, !c.roles.empty());
        EXPECT_EQ(s.stoppedReason, c.stoppedReason);
        EXPECT_EQ(s.deviceId, udid);
        // The whole ordered list is compared, so an extra launch fails the case as surely as a
        // missing one.
        EXPECT_EQ(calls(), c.calls(port));
        if (!c.roles.empty()) {
            // Rows may still be arriving when the start returns, hence the wait. The first
            // streaming case goes from 0 to 6 rows, the next from 6 to 12.
            EXPECT_TRUE(eventually([&] { return statusOf(engine).retainedRows == before + traceRows; }));
        }
        // The ledger is checked right after this without waiting, so stopCapture must have
        // finished with the children by the time it returns.
        onMain(engine->stopCapture(std::nullopt));
        EXPECT_EQ(ledgerSize(), 0u);
    }
}

// go-ios' direct read that exits 0 did not fail to reach the device: its end is told as it is,
// and no tunnel is started for it.
TEST_F(LogCaptureEngineDeviceTest, ADirectReadThatEndsWithoutFailingStartsNoTunnel) {
    answer({{"ostrace.status", "0"}, {"list.out", listed}});
    const CaptureStatus s = start();
    EXPECT_EQ(s.note,
              std::string("Could not capture ") + name + ": the log stream ended on its own (go-ios: exit status 0).");
    EXPECT_EQ(s.stoppedReason, "the log stream ended on its own (go-ios: exit status 0)");
    EXPECT_FALSE(s.capturing);
    EXPECT_EQ(calls(), (std::vector<Call>{ostrace(port, CaptureLevel::info), Call{"list"}}));
    EXPECT_EQ(ledgerSize(), 0u);
}

TEST_F(LogCaptureEngineDeviceTest, NothingIsLaunchedWithoutAPortOrAnExecutableGoIOS) {
    changeOptions(engine,
                  [](LogCaptureEngine::Options& options) { options.devicePort = [] { return std::optional<int>(); }; });
    CaptureStatus s = start();
    EXPECT_EQ(s.note, std::string("Could not capture ") + name + ": no free loopback port");
    EXPECT_EQ(s.stoppedReason, "no free loopback port");
    // The fake records its calls in this file, so its absence shows that go-ios was never run.
    EXPECT_FALSE(std::filesystem::exists(fake->file("go-ios.calls")));

    changeOptions(engine, [&](LogCaptureEngine::Options& options) {
        options.devicePort = [p = port] { return std::optional(p); };
    });
    // The link has to go first: writing through it would overwrite the shared replay program it
    // points to.
    std::filesystem::remove(fake->file("go-ios"));
    TestSupport::writeFile(fake->file("go-ios"), "not a program", 0644);
    s = start();
    const std::string prefix = std::string("Could not capture ") + name + ": " + goIOS() + " could not be started: ";
    ASSERT_TRUE(s.note);
    // The system's own error text follows the prefix, so only its presence is checked.
    EXPECT_EQ(s.note->rfind(prefix, 0), 0u) << *s.note;
    EXPECT_GT(s.note->size(), prefix.size());
    // The reason is the note without its opening: 18 characters of "Could not capture ", 12 of the
    // name and 2 for the colon and space, so it starts at 32.
    EXPECT_EQ(s.stoppedReason, s.note->substr(std::string("Could not capture ").size() + std::string(name).size() + 2));
    EXPECT_FALSE(s.capturing);
    EXPECT_TRUE(s.processes.empty());
}

TEST_F(LogCaptureEngineDeviceTest, AStopOrAViewersStartWhileTheTunnelComesUpWins) {
    ScopedEnv follow("LUMIVANE_FAKE_FOLLOW", "1");
    // With no tunnel.serve the start stays in its wait for the tunnel, which is the window both
    // halves of this test need.
    answer({{"ostrace.status", "1"}, {"list.out", listed}, {"tunnel.sleep", "30"}});
    const std::string stopped = std::string("The capture of ") + name + " was stopped while it was starting.";
    const auto tunnelUp = [&] { return onMainSync([&] { return Probe::holdsTunnel(*engine); }); };

    auto pending = startLater();
    // Without this wait the stop could land during the direct read and test another path.
    ASSERT_TRUE(eventually(tunnelUp, 20));
    const CaptureStatus afterStop = onMain(engine->stopCapture(std::nullopt));
    CaptureStatus s = pending.get();
    EXPECT_EQ(s.note, stopped);
    // The interrupted start must leave the reason set by the stop as it was.
    EXPECT_EQ(s.stoppedReason, afterStop.stoppedReason);
    EXPECT_FALSE(s.capturing);
    EXPECT_TRUE(eventually([&] { return ledgerSize() == 0; }));

    pending = startLater();
    ASSERT_TRUE(eventually(tunnelUp, 20));
    onMainSync([&] { return engine->startLocalCapture(CaptureLevel::info, std::nullopt); });
    s = pending.get();
    EXPECT_EQ(s.note, stopped);
    // The note tells of the device's start that lost, while the other fields describe the local
    // capture that took its place.
    EXPECT_TRUE(s.capturing);
    EXPECT_EQ(s.deviceId, "local");
    // One child is left, the local log stream; the tunnel must have gone with the start that owned
    // it.
    EXPECT_TRUE(eventually([&] { return ledgerSize() == 1; }));
    EXPECT_EQ(roles(statusOf(engine)), std::vector<std::string>{"log stream"});
}

TEST_F(LogCaptureEngineDeviceTest, AnUnpluggedDeviceEndsTheReadThroughTheTunnelAndTheTunnel) {
    answer({{"ostrace.1.status", "1"},
            {"ostrace.2.out", trace()},
            {"ostrace.2.sleep", "3"},
            {"list.out", listed},
            {"tunnel.serve", serveTunnel()}});
    const CaptureStatus started = start();
    ASSERT_TRUE(started.capturing) << started.note.value_or("");
    ASSERT_EQ(roles(started), (std::vector<std::string>{"device log stream", "device tunnel"}));
    // Changed only once the capture runs, since an unlisted device would have ended the start. The
    // read ends by itself after its sleep of 3, and the lookup then finds nothing.
    answer({{"list.out", listedNone}});

    ASSERT_TRUE(eventually([&] { return !statusOf(engine).capturing; }, 20));
    ASSERT_TRUE(eventually([&] { return ledgerSize() == 0; }));
    const CaptureStatus s = statusOf(engine);
    // The reason is polled afresh instead of being read from s, as it may be filled in after
    // capturing has turned false.
    ASSERT_TRUE(eventually([&] {
        const auto reason = statusOf(engine).stoppedReason;
        return reason && reason->starts_with(std::string(name) + " is no longer connected by USB");
    })) << statusOf(engine).stoppedReason.value_or("(none)");
    EXPECT_TRUE(s.processes.empty());
    EXPECT_EQ(statusOf(engine).retainedRows, traceRows);
}

// The agent's path: `lumivane mcp` finds go-ios through the override folder, lists the device,
// captures it and searches its rows.
TEST_F(LogCaptureEngineDeviceTest, AnAgentCapturesAndSearchesADeviceThroughTheTool) {
    if (!std::filesystem::exists(TestSupport::binPath("lumivane"))) GTEST_SKIP() << "lumivane is not built";
    // Set before the session is opened, because a child process takes its environment when it is
    // launched.
    ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", fake->path());
    answer({{"list.out", listed}, {"ostrace.out", trace()}, {"ostrace.sleep", "30"}});
    using nlohmann::json;
    TestSupport::McpSession mcp;

    const auto [listing, listingFailed] = mcp.call("list_devices");
    ASSERT_FALSE(listingFailed) << listing;
    EXPECT_NE(listing.find(udid), std::string::npos) << listing;

    const json started = json::parse(mcp.call("start_capture", {{"deviceId", udid}}).first);
    ASSERT_EQ(started["capturing"], true) << started.dump();
    EXPECT_EQ(started["deviceId"], udid);
    // A search sent straight after the start could run before the rows are stored.
    ASSERT_TRUE(eventually([&] { return mcp.status()["retainedRows"].get<int64_t>() == traceRows; }, 20))
        << mcp.status().dump();

    const auto [found, searchFailed] = mcp.call("search_logs", {{"limit", 100}});
    ASSERT_FALSE(searchFailed) << found;
    const json logs = json::parse(found)["logs"];
    // Needed because the loop below would pass on an empty result without checking anything.
    ASSERT_FALSE(logs.empty()) << found;
    for (const auto& row : logs) EXPECT_EQ(row["deviceId"], udid) << found;
    mcp.call("stop_capture");
}

}  // namespace

}  // namespace log_capture_engine_device_test
