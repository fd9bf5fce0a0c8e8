// ctest-labels: threaded
// The source tools against real peers: a COVESA dlt-daemon fed by dlt-adaptor-stdin and read
// through `lumivane mcp` as an agent would, the real adb server (no devices on this machine),
// a .dlt file that the daemon itself recorded, and this computer's journal (one the test writes)
// read by the real lumivane-log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>

#include "../LogBridge/JournalFiles.hpp"
#include "Support/EngineHarness.hpp"
#include "Support/DLTDaemon.hpp"
#include "store/EventStore.hpp"
#include "Platform/UniqueFd.hpp"
#include "mcp/ListAndroidDevicesTool.hpp"
#include "Support/McpSession.hpp"
#include "Support/PeerProcess.hpp"

extern char** environ;

namespace log_capture_engine_peer_test {

using namespace EngineHarness;
using nlohmann::json;
using TestSupport::McpSession;
using TestSupport::TempDir;

namespace {

std::vector<std::string> numbered(const std::string& text, int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back(fmt::format("{} {}", text, i));
    return lines;
}

/// Why no journal file can be written here (systemd-journal-remote is missing); none when one can.
std::optional<std::string> noJournalWriter() {
    try {
        (void)JournalFiles::journalRemote();
        return std::nullopt;
    } catch (const std::exception& e) {
        return e.what();
    }
}

/// Adds an entry of `identifier` at this moment to the journal file in `folder`.
void writeJournalEntry(const std::string& folder, const std::string& text, const char* priority,
                       const char* identifier) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    JournalFiles::append(folder + "/local.journal",
                         JournalFiles::exportEntry(
                             static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                             {{"MESSAGE", text}, {"PRIORITY", priority}, {"SYSLOG_IDENTIFIER", identifier}}));
}

/// How often `text` occurs in `bytes`.
int64_t occurrences(std::string_view bytes, std::string_view text) {
    int64_t n = 0;
    for (size_t at = bytes.find(text); at != std::string_view::npos; at = bytes.find(text, at + text.size())) ++n;
    return n;
}

TEST(LogCaptureEnginePeerTest, ADltDaemonsMessagesAreSearchableWithTheirIdsAndLevels) {
    TempDir dir;
    TestSupport::DLTDaemon daemon(dir);
    McpSession mcp;

    const json connected = json::parse(
        mcp.call("connect_dlt_daemon", {{"host", "127.0.0.1"}, {"port", daemon.port()}}).first);
    ASSERT_EQ(connected["capturing"], true) << connected.dump();
    // A second client of the same daemon, dlt-receive, records what the daemon passed on: a
    // line it has and ours lacks is ours lost; a line neither has, the daemon's (a loaded
    // machine can make it drop some).
    const std::string recording = dir.file("received.dlt");
    TestSupport::PeerProcess receiver(
        {"dlt-receive", "-o", recording, "-p", std::to_string(daemon.port()), "127.0.0.1"}, {},
        dir.file("receive.out"));
    const auto recorded = [&] {
        std::error_code absent;
        return std::filesystem::exists(recording, absent) ? TestSupport::readFile(recording) : std::string();
    };
    // Each client is greeted once the daemon has taken its connection in; lines sent before
    // that would not reach it.
    ASSERT_TRUE(eventually([&] { return mcp.status()["retainedRows"].get<int64_t>() >= 1; }, 20))
        << mcp.status().dump();
    ASSERT_TRUE(eventually([&] { return !recorded().empty(); }, 20));
    ASSERT_EQ(daemon.sendLines(numbered("route recalculated", 1000), "NAV", "ROUT", "WARN"), 0) << daemon.output();
    ASSERT_EQ(daemon.sendLines(numbered("display fault", 300), "HMI", "DISP", "ERROR"), 0) << daemon.output();

    const struct {
        std::string query;
        int64_t sent;
        std::string text;  // what each of its lines holds, as dlt-receive recorded it
        std::string app, context, level;
    } cases[] = {
        {"app:NAV", 1000, "route recalculated ", "NAV", "ROUT", "warning"},
        {"context:DISP level:error", 300, "display fault ", "HMI", "DISP", "error"},
        {"\"route recalculated 999\"", 1, "route recalculated 999", "NAV", "ROUT", "warning"},
    };
    const auto received = [&](const std::string& text) { return occurrences(recorded(), text); };
    const auto matched = [&](const std::string& query) {
        const auto [text, isError] = mcp.call("search_logs", {{"query", query}, {"limit", 1}});
        return isError ? int64_t{-1} : json::parse(text)["matched"].get<int64_t>();
    };
    // Until both clients hold every line sent and ours at least what dlt-receive got; failing
    // that (the daemon dropped some), the deadline passes and only ours' losses fail below.
    (void)eventually(
        [&] {
            for (const auto& c : cases)
                if (received(c.text) < c.sent || matched(c.query) < received(c.text)) return false;
            return true;
        },
        30);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const int64_t theirs = received(c.text);
        if (theirs < c.sent)
            std::cerr << "dlt-daemon passed on " << theirs << " of " << c.sent << " lines to dlt-receive\n";
        const auto [text, isError] = mcp.call("search_logs", {{"query", c.query}, {"limit", 100}});
        ASSERT_FALSE(isError) << text;
        const json answer = json::parse(text);
        const int64_t ours = answer["matched"].get<int64_t>();
        EXPECT_GE(ours, theirs) << "lines dlt-receive got from the daemon are missing here; " << mcp.status().dump();
        EXPECT_LE(ours, c.sent);
        if (ours == 0) continue;
        for (const auto& row : answer["logs"]) {
            EXPECT_EQ(row["app"], c.app);
            EXPECT_EQ(row["context"], c.context);
            EXPECT_EQ(row["ecu"], "LUMI");
            EXPECT_EQ(row["level"], c.level);
            EXPECT_EQ(row["deviceId"], "dlt");
            EXPECT_TRUE(row["message"].get<std::string>().starts_with(c.text)) << row.dump();
        }
    }
}

TEST(LogCaptureEnginePeerTest, TheRealAdbServerListsNoDeviceAndNothingCanBeStreamed) {
    // The server would open any USB device with an adb interface; leave such machines alone.
    std::error_code ignored;
    if (std::filesystem::exists("/dev/bus/usb", ignored) && !std::filesystem::is_empty("/dev/bus/usb", ignored))
        GTEST_SKIP() << "this machine has USB devices; the real adb server is not started near them";
    TempDir dir, ledger, store;
    const uint16_t port = TestSupport::freeLoopbackPort();
    // Keys, logs and settings of this server stay in the test's folder; no emulator scan.
    const std::vector<std::string> env = {"HOME=" + dir.path(),
                                          "ANDROID_SDK_HOME=" + dir.path(),
                                          "ANDROID_USER_HOME=" + dir.path(),
                                          "TMPDIR=" + dir.path(),
                                          "ADB_EMU=0",
                                          "ADB_LOCAL_TRANSPORT_MAX_PORT=0",
                                          "ADB_MDNS=0"};
    ASSERT_EQ(TestSupport::runToEnd({"adb", "-P", std::to_string(port), "start-server"}, env, dir.file("adb.out")), 0)
        << TestSupport::readFile(dir.file("adb.out"));
    struct KillServer {
        std::vector<std::string> env;
        std::string out;
        uint16_t port;
        ~KillServer() { TestSupport::runToEnd({"adb", "-P", std::to_string(port), "kill-server"}, env, out); }
    } killServer{env, dir.file("kill.out"), port};

    CaptureChildren::keepList(ledger.path());
    auto options = suiteOptions();
    options.adbPort = port;
    auto engine = makeEngine(store.file("store.sqlite"), 10, std::move(options));
    onMainSync([&] { Probe::setStoppedReason(*engine, "stopped by request"); });
    const auto listed = onMain(engine->androidDevices());
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_TRUE(listed->empty());
    EXPECT_EQ(ListAndroidDevicesTool::jsonText(ListAndroidDevicesTool::devices(*listed)), "[]");

    const auto status = onMain(engine->connectAndroid(std::nullopt));
    EXPECT_EQ(status.note, "No Android devices or emulators are attached. Start an AAOS emulator and try again.");
    EXPECT_EQ(status.stoppedReason, "stopped by request");
    EXPECT_FALSE(status.capturing);
    // A serial the server does not know gets the same answer; the transport itself says why.
    EXPECT_EQ(onMain(engine->connectAndroid("emulator-5554")).note, status.note);
    const auto transport = ADBTransport::connectLogcat("emulator-5554", "127.0.0.1", port);
    ASSERT_FALSE(transport);
    EXPECT_NE(transport.error().message().find("not found"), std::string::npos) << transport.error().message();

    dropEngine(engine);
    CaptureChildren::keepList(ledger.path() + "-gone");
}

TEST(LogCaptureEnginePeerTest, ACaptureFileTheDaemonRecordedLoadsWhole) {
    TempDir ledger, store;
    CaptureChildren::keepList(ledger.path());
    auto engine = makeEngine(store.file("store.sqlite"));
    const auto status = onMain(engine->loadFile(TestSupport::fixturePath("dlt/daemon-capture.dlt")));
    // dlt-convert's text of the same file has one line per message.
    const std::string text = TestSupport::readFile(TestSupport::fixturePath("dlt/daemon-capture.txt"));
    EXPECT_EQ(status.retainedRows, std::count(text.begin(), text.end(), '\n'));
    auto opened = EventStore::open(engine->dbPath(), false, SourceDescriptor::dlt()).value_or(nullptr);
    ASSERT_TRUE(opened);
    const int64_t seqs[] = {4};
    const auto rows = opened->reader().fetch(seqs).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].row.s1, "NAV");
    EXPECT_EQ(rows[0].row.level, LumivaneLogLevel::Fatal);
    opened->close();
    dropEngine(engine);
    CaptureChildren::keepList(ledger.path() + "-gone");
}

// This computer's journal (a journal folder the test writes with systemd-journal-remote, read
// by the real lumivane-log) captured at info, then asked for at debug: the capture runs at
// debug from then on, and what it stored before stays.
TEST(LogCaptureEnginePeerTest, AStartAtAnotherLevelRestartsThisComputersJournalAtThatLevel) {
    if (const auto why = noJournalWriter()) GTEST_SKIP() << *why;
    TempDir dir;
    const std::string journal = dir.file("journal");
    std::filesystem::create_directories(journal);
    const auto write = [&](const std::string& text, const char* priority) {
        writeJournalEntry(journal, text, priority, "levelpeer");
    };
    write("before the capture", "6");
    TestSupport::ScopedEnv journalOfThisComputer("LUMIVANE_JOURNAL_DIRECTORY", journal);
    TestSupport::ScopedEnv realTools("LUMIVANE_TOOL_OVERRIDES", nullptr);
    McpSession mcp;
    const auto matched = [&](const std::string& words) {
        const auto [reply, isError] = mcp.call("search_logs", {{"query", "\"" + words + "\""}});
        return isError ? -1 : json::parse(reply).value("matched", -1);
    };
    // lumivane-log follows the journal from the moment it has opened it: write until one arrives.
    const auto arrives = [&](const std::string& text, const char* priority) {
        return eventually(
            [&] {
                write(text, priority);
                return matched(text) > 0;
            },
            30);
    };

    const json atInfo = json::parse(mcp.call("start_capture", {{"level", "info"}}).first);
    ASSERT_EQ(atInfo["capturing"], true) << atInfo.dump();
    ASSERT_EQ(atInfo["level"], "info");
    ASSERT_TRUE(arrives("info while at info", "6"));
    write("debug while at info", "7");
    ASSERT_TRUE(arrives("info after it", "6"));
    EXPECT_EQ(matched("debug while at info"), 0) << "a capture at info stored a debug entry";

    const json atDebug = json::parse(mcp.call("start_capture", {{"level", "debug"}}).first);
    ASSERT_EQ(atDebug["capturing"], true) << atDebug.dump();
    EXPECT_EQ(atDebug["level"], "debug");
    EXPECT_TRUE(atDebug.value("note", "")
                    .starts_with(
                        "This computer's journal was captured at level 'info'; its capture now runs at level 'debug'."))
        << atDebug.dump();
    ASSERT_EQ(atDebug["processes"].size(), 1u) << atDebug.dump();
    EXPECT_TRUE(atDebug["processes"][0]["command"].get<std::string>().ends_with("--level debug")) << atDebug.dump();
    EXPECT_TRUE(arrives("debug while at debug", "7"));
    EXPECT_GT(matched("info while at info"), 0) << "the rows stored at info went";
}

// The real lumivane-log through `lumivane mcp`: with no journal to read, start_capture's own
// answer says why; with one, stop_capture answers as soon as the bridge has ended at its TERM (it
// does in milliseconds), far inside the 2 s kill grace, and no process is left. The bounds hold on
// a busy machine.
TEST(LogCaptureEnginePeerTest, TheBridgeThatCannotReadIsToldAtItsStartAndOneThatReadsStopsAtOnce) {
    if (const auto why = noJournalWriter()) GTEST_SKIP() << *why;
    TempDir dir;
    const std::string none = dir.file("none"), journal = dir.file("journal");
    std::filesystem::create_directories(none);
    std::filesystem::create_directories(journal);
    writeJournalEntry(journal, "before the capture", "6", "stoppeer");
    TestSupport::ScopedEnv realTools("LUMIVANE_TOOL_OVERRIDES", nullptr);
    {
        TestSupport::ScopedEnv noJournal("LUMIVANE_JOURNAL_DIRECTORY", none);
        McpSession mcp;
        const json started = json::parse(mcp.call("start_capture").first);
        EXPECT_EQ(started["capturing"], false) << started.dump();
        const std::string reason = "No journal files in " + none + "; write to this journal directory first.";
        EXPECT_TRUE(started.value("stoppedReason", "").starts_with(reason)) << started.dump();
        EXPECT_TRUE(started.value("note", "").starts_with("Could not capture this computer's journal: " + reason))
            << started.dump();
    }
    TestSupport::ScopedEnv journalOfThisComputer("LUMIVANE_JOURNAL_DIRECTORY", journal);
    McpSession mcp;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const json started = json::parse(mcp.call("start_capture").first);
        ASSERT_EQ(started["capturing"], true) << started.dump();
        const auto asked = std::chrono::steady_clock::now();
        const json stopped = json::parse(mcp.call("stop_capture").first);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
        EXPECT_EQ(stopped["capturing"], false);
        EXPECT_EQ(stopped["stoppedReason"], "stopped by request");
        EXPECT_TRUE(stopped["processes"].empty()) << stopped.dump();
    }
}

// A user who knows the store is SQLite looks into it while the tool captures: with the sqlite3
// shell, and with a read-write connection of another program that it closes. Neither may take
// the store's write-ahead log and shared index with it when it closes (it would, were the tool's
// own locks on the file gone), so every search after each still answers and finds the new rows.
TEST(LogCaptureEnginePeerTest, ACaptureGoesOnWholeWhileOtherProgramsReadItsStore) {
    FakeLogTools fakes;
    TempDir dir;
    const std::string feed = dir.file("feed");
    ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0);
    TestSupport::ScopedEnv feeding("LUMIVANE_FAKE_FEED", feed);
    // Held open for writing and reading, so that neither side waits for the other to open it.
    const UniqueFd lines(::open(feed.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(lines);
    auto engine = makeEngine(fakes.storePath());
    ASSERT_TRUE(onMain(engine->startCapture(std::nullopt, CaptureLevel::info, std::nullopt,
                                            []() -> asio::awaitable<DeviceSnapshot> { co_return DeviceSnapshot{}; }))
                    .capturing);
    const std::string store = fakes.storePath();
    // The matches of a word, or the search's refusal.
    const auto found = [&](const std::string& word) -> std::expected<int64_t, std::string> {
        const auto search = onMainSync([&] { return engine->search({.query = word}); });
        if (!search) return std::unexpected(search.error().text);
        return search->matched;
    };
    const auto arrive = [&](const std::string& word, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += fmt::format("{} {}\n", word, i);
        TestSupport::writeBytes(lines.get(), text);
        std::expected<int64_t, std::string> matched;
        eventually([&] {
            matched = found(word);
            return !matched || *matched == count;
        });
        EXPECT_TRUE(matched && *matched == count)
            << word << ": " << (matched ? std::to_string(*matched) + " found" : matched.error());
    };

    const struct {
        const char* name;
        std::vector<std::string> command;
    } readers[] = {
        {"the sqlite3 shell", {"sqlite3", store, "SELECT count(*) FROM events"}},
        {"a read-write connection of python3",
         {"python3", "-c",
          "import sqlite3, sys\n"
          "db = sqlite3.connect(sys.argv[1])\n"
          "print(db.execute('SELECT count(*) FROM events').fetchone()[0])\n"
          "db.close()\n",
          store}},
    };
    int round = 0;
    for (const auto& reader : readers) {
        for (int time = 1; time <= 10; ++time) {
            SCOPED_TRACE(fmt::format("{}, time {}", reader.name, time));
            arrive(fmt::format("before{}", ++round), 5);
            const std::string said = dir.file(fmt::format("reader{}.out", round));
            ASSERT_EQ(TestSupport::runToEnd(reader.command, {}, said), 0) << TestSupport::readFile(said);
            EXPECT_GE(std::stoll(TestSupport::readFile(said)), 5) << TestSupport::readFile(said);
            arrive(fmt::format("after{}", round), 5);
            EXPECT_TRUE(std::filesystem::exists(store + "-wal"));
            EXPECT_TRUE(std::filesystem::exists(store + "-shm"));
            if (HasFailure()) break;
        }
    }
    const CaptureStatus cleared = onMainSync([&] { return engine->clearLogs(); });
    EXPECT_EQ(cleared.note, std::nullopt);
    EXPECT_TRUE(cleared.capturing);
    arrive("cleared", 3);
    dropEngine(engine);
}

// The sqlite3 shell left in a transaction keeps a read of the store open while the capture
// writes: the write-ahead log cannot be copied back past it, and the files pass the cap. The
// status names that program by its process, found in the kernel's locks; a clear meanwhile
// empties the store, but the log it cannot give back is still named so. Once the shell ends its
// read, the log is cut back and the note goes.
TEST(LogCaptureEnginePeerTest, AReadTheSqliteShellKeepsOpenIsNamedUntilItEnds) {
    FakeLogTools fakes;
    TempDir dir;
    TestSupport::ScopedEnv interval("LUMIVANE_FAKE_INTERVAL", "0.0005");
    const std::string store = fakes.storePath();
    auto engine = makeEngine(store);
    ASSERT_TRUE(
        onMain(engine->startCapture(std::nullopt, CaptureLevel::info, 1, []() -> asio::awaitable<DeviceSnapshot> {
            co_return DeviceSnapshot{};
        })).capturing);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows >= 10; }));

    // The shell reads its commands from a pipe the test holds open, and keeps running between them.
    const std::string commands = dir.file("commands");
    ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
    const UniqueFd input(::open(commands.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(input);
    TestSupport::PeerProcess shell({"sh", "-c", "exec sqlite3 \"$0\" < \"$1\"", store, commands}, {},
                                   dir.file("shell.out"));
    TestSupport::writeBytes(input.get(), "BEGIN;\nSELECT count(*) FROM events;\n");
    const std::string named = fmt::format(
        "that cannot be copied back into the store while another program keeps a read of it open "
        "(process {};",
        shell.pid());
    CaptureStatus held;
    EXPECT_TRUE(eventually([&] {
        held = statusOf(engine);
        return held.note && held.note->find(named) != std::string::npos;
    })) << held.note.value_or("no note");
    EXPECT_GT(held.fileSizeBytes, 1'000'000);

    const CaptureStatus cleared = onMainSync([&] { return engine->clearLogs(); });
    EXPECT_TRUE(cleared.capturing);
    ASSERT_TRUE(cleared.note.has_value());
    EXPECT_NE(cleared.note->find(named), std::string::npos) << *cleared.note;

    TestSupport::writeBytes(input.get(), "COMMIT;\n");
    CaptureStatus freed;
    EXPECT_TRUE(eventually([&] {
        freed = statusOf(engine);
        return freed.fileSizeBytes <= 1'000'000 &&
               freed.note.value_or("").find("write-ahead log holds") == std::string::npos;
    })) << freed.fileSizeBytes
        << " " << freed.note.value_or("no note");
    EXPECT_TRUE(freed.capturing);
    TestSupport::writeBytes(input.get(), ".quit\n");
    EXPECT_TRUE(shell.wait(std::chrono::seconds(10)));
    dropEngine(engine);
}

}  // namespace

}  // namespace log_capture_engine_peer_test
