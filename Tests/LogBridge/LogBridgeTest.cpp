// lumivane-log as the captures run it: journal files written by the test, the built program,
// and its records read back by the console decoder.
#include "LogBridge/LogBridge.hpp"

#include "decoders/ConsoleDecoder.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "JournalFiles.hpp"
#include "Platform/JournalLoss.hpp"
#include "Support/DecoderCases.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"
#include "store/QueryParser.hpp"

namespace log_bridge_test {

using namespace std::chrono_literals;
using JournalFiles::Fields;
using nlohmann::json;

namespace {

constexpr uint64_t t0 = 1714592096000000;  // 2024-05-01 19:34:56 UTC

const std::string dropQuery =
    "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: 812 - Dropped \"";

std::string entry(uint64_t micros, const std::string& message, const std::string& priority) {
    return JournalFiles::exportEntry(micros, {{"MESSAGE", message},
                                              {"PRIORITY", priority},
                                              {"SYSLOG_IDENTIFIER", "bridge-test"},
                                              {"_PID", "4242"},
                                              {"_EXE", "/usr/bin/bridge-test"},
                                              {"_SYSTEMD_UNIT", "bridge-test.service"}});
}

/// A warning logged by systemd's unit code, with the place of its logging call.
std::string locatedWarning(uint64_t micros) {
    return JournalFiles::exportEntry(micros, {{"MESSAGE", "unit entered failed state"},
                                              {"PRIORITY", "4"},
                                              {"CODE_FILE", "src/core/unit.c"},
                                              {"CODE_FUNC", "unit_notify"},
                                              {"CODE_LINE", "42"},
                                              {"SYSLOG_IDENTIFIER", "systemd"},
                                              {"_PID", "1"}});
}

std::vector<json> records(const std::string& out) {
    std::vector<json> result;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the last record ends with a line feed";
        if (end == std::string::npos) break;
        result.push_back(json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return result;
}

std::vector<std::string> messages(const std::vector<json>& records) {
    std::vector<std::string> result;
    for (const auto& r : records) result.push_back(r.at("eventMessage"));
    return result;
}

/// The stream follows from the moment it has opened the journal; until then nothing it is sent
/// can be expected. Writes numbered markers until one comes through: true when the first record
/// the stream shows is a marker (on a busy machine a marker can come after the next is written;
/// callers pass over the markers that follow).
bool waitUntilFollowing(JournalFiles::Child& stream, const std::string& journalFile) {
    for (int i = 0; i < 100; ++i) {
        JournalFiles::append(journalFile, entry(t0 + 1000 + i, "marker " + std::to_string(i), "5"));
        if (auto line = stream.readLine(100ms))
            return json::parse(*line).at("eventMessage").get<std::string>().starts_with("marker ");
    }
    return false;
}

}  // namespace

class LogBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TZ", "UTC0", 1); }
    void TearDown() override { ::unsetenv("TZ"); }

    TestSupport::TempDir dir;
    std::string archive = dir.path() + "/saved.logarchive";
};

TEST_F(LogBridgeTest, ShowArchivePrintsTheSavedJournalAndEndsAtItsLastRecord) {
    std::filesystem::create_directories(archive + "/0123456789abcdef0123456789abcdef");
    // Two files, as a rotated journal has: the records come out merged in time order.
    JournalFiles::append(archive + "/system.journal",
                         entry(t0 + 1, "error", "3") + entry(t0 + 3, "info", "6") + entry(t0 + 5, "fault", "2"));
    JournalFiles::append(archive + "/0123456789abcdef0123456789abcdef/user-1000.journal",
                         entry(t0 + 2, "notice", "5") + entry(t0 + 4, "debug", "7"));

    const struct {
        std::vector<std::string> flags;
        std::vector<std::string> shown;
    } cases[] = {
        {{}, {"error", "notice", "fault"}},
        {{"--info"}, {"error", "notice", "info", "fault"}},
        {{"--debug"}, {"error", "notice", "debug", "fault"}},
        {{"--info", "--debug"}, {"error", "notice", "info", "debug", "fault"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {JournalFiles::logTool(), "show", "--style", "ndjson"};
        argv.insert(argv.end(), c.flags.begin(), c.flags.end());
        argv.insert(argv.end(), {"--archive", archive});
        const auto result = JournalFiles::run(argv, {"TZ=UTC0"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(messages(records(result.out)), c.shown) << testing::PrintToString(c.flags);
    }

    // One of its files named alone is read as a folder holding only it would be.
    const auto alone = JournalFiles::run(
        {JournalFiles::logTool(), "show", "--style", "ndjson", "--info", "--archive", archive + "/system.journal"},
        {"TZ=UTC0"});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(messages(records(alone.out)), (std::vector<std::string>{"error", "info", "fault"}));

    const auto all = JournalFiles::run(
        {JournalFiles::logTool(), "show", "--style", "ndjson", "--info", "--debug", "--archive", archive},
        {"TZ=<-07>7"});
    const auto first = records(all.out).at(0);
    EXPECT_EQ(first, (json{{"eventType", "logEvent"},
                           {"timestampMicros", 1714592096000001},
                           {"timestamp", "2024-05-01 12:34:56.000001-0700"},
                           {"messageType", "Error"},
                           {"processImagePath", "/usr/bin/bridge-test"},
                           {"processID", 4242},
                           {"subsystem", "bridge-test.service"},
                           {"category", "bridge-test"},
                           {"eventMessage", "error"}}));
}

// A garbled message arrives repaired, and a binary one whole: its NUL shown as "\0", so that
// the store keeps, and words find, what follows it.
TEST_F(LogBridgeTest, BinaryAndInvalidMessagesArriveRepaired) {
    std::filesystem::create_directories(archive);
    const std::string garbled("bad \xff\xfe bytes", 12);
    const std::string binary("bin\0ary words\nline\x01", 19);
    JournalFiles::append(archive + "/system.journal",
                         entry(t0 + 1, garbled, "5") + entry(t0 + 2, binary, "5") + entry(t0 + 3, "after", "5"));
    const auto result = JournalFiles::run({JournalFiles::logTool(), "show", "--style", "ndjson", "--archive", archive});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string shown = "bin\\0ary words\nline\x01";
    EXPECT_EQ(messages(records(result.out)),
              (std::vector<std::string>{"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes", shown, "after"}));

    const auto store =
        EventStore::open(dir.path() + "/store.sqlite", true, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->writer().insert(ConsoleDecoder().consume(result.out)));
    const int64_t seqs[] = {2};
    EXPECT_EQ(store->reader().fetch(seqs).value().at(0).row.message, shown);
    const auto found = store->reader().countMatching(QueryParser::parse("words", SourceDescriptor::console(), false));
    EXPECT_EQ(found.value_or(-1), 1);
}

TEST_F(LogBridgeTest, UnreadableArchivesFailWithASentence) {
    const std::string empty = dir.path() + "/empty.logarchive";
    const std::string file = dir.path() + "/file.logarchive";
    std::filesystem::create_directories(empty);
    TestSupport::writeFile(file, "not a directory");
    const std::string notes = dir.path() + "/notes.journal";
    TestSupport::writeFile(notes, "not a journal");
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {dir.path() + "/missing.logarchive", "No such file or directory"},
        {empty, "no journal files in " + empty},
        {file, "is not a directory"},
        // The system's word for what is wrong comes between the two.
        {notes, "cannot read the journal file " + notes + ": "},
        {notes, "; `journalctl --file " + notes + " --verify` tells what is wrong."},
    };
    for (const auto& c : cases) {
        const auto result = JournalFiles::run(
            {JournalFiles::logTool(), "show", "--style", "ndjson", "--info", "--archive", c.path});
        EXPECT_EQ(result.status, LogBridge::exitJournalError) << c.path;
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.starts_with("lumivane-log: ")) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    }
}

// A journal file this user may not read, or a machine's folder it may not list, is refused with
// the group hint; root reads everything, so then the bridge runs as nobody.
TEST_F(LogBridgeTest, AJournalThisUserMayNotReadIsRefused) {
    const std::string machine = archive + "/0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        std::string file;
        std::string closed;  // what is closed to the user
        mode_t mode;
    } cases[] = {
        {"a file", archive + "/system.journal", archive + "/system.journal", 0600},
        {"a machine's folder", machine + "/system.journal", machine, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(archive);
        std::filesystem::create_directories(machine);
        JournalFiles::append(c.file, entry(t0, "secret", "5"));
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(archive.c_str(), 0755);
        ::chmod(machine.c_str(), 0755);
        ::chmod(c.file.c_str(), 0644);
        ::chmod(c.closed.c_str(), c.mode);
        std::vector<std::string> argv = {JournalFiles::logTool(), "show", "--style", "ndjson", "--archive", archive};
        if (::geteuid() == 0) {
            // Root reads everything: run as nobody, who may enter the folders but not what is closed.
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
            ::chown(c.closed.c_str(), 0, 0);
        } else {
            ::chmod(c.closed.c_str(), 0);
        }
        const auto result = JournalFiles::run(argv);
        ::chmod(c.closed.c_str(), 0755);
        EXPECT_EQ(result.status, LogBridge::exitJournalError) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("permission denied reading the journal (" + c.closed + ")"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("systemd-journal group"), std::string::npos) << result.err;
    }
}

// sd-journal leaves a truncated or damaged journal file out without a word, as journalctl
// --directory does after its warning: alone it is refused, beside a readable one it is told while
// the rest is read, and either way `journalctl --verify` is named. Journal files one level down in
// a folder not named by a machine id are not where journalctl looks.
TEST_F(LogBridgeTest, TruncatedJournalsAreToldAndJournalsElsewhereAreNotRead) {
    const std::string whole = dir.path() + "/whole.journal";
    JournalFiles::append(whole, entry(t0, "kept", "5") + entry(t0 + 1, "also kept", "5"));
    const std::string bytes = TestSupport::readFile(whole);
    const auto journalFolder = [&](const std::string& name,
                                   const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string folder = dir.path() + "/" + name;
        for (const auto& [file, contents] : files) {
            std::filesystem::create_directories(std::filesystem::path(folder + "/" + file).parent_path());
            TestSupport::writeFile(folder + "/" + file, contents);
        }
        return folder;
    };
    const std::string cut = bytes.substr(0, 3000);
    const std::string alone = journalFolder("cut", {{"system.journal", cut}});
    const std::string beside = journalFolder("beside", {{"system.journal", bytes}, {"system@0001.journal~", cut}});
    const std::string downloads = journalFolder("Downloads", {{"server-journal/system.journal", bytes}});
    const struct {
        std::string path;
        int status;
        std::vector<std::string> messages;
        std::string says;
    } cases[] = {
        {alone,
         LogBridge::exitJournalError,
         {},
         "lumivane-log: the journal cannot be read: " + alone + "/system.journal is truncated; `journalctl --file " +
             alone +
             "/system.journal --verify` tells what is "
             "wrong.\n"},
        {alone + "/system.journal",
         LogBridge::exitJournalError,
         {},
         "lumivane-log: cannot read the journal file " + alone +
             "/system.journal: it is truncated; `journalctl --file " + alone +
             "/system.journal --verify` tells what is wrong.\n"},
        {beside,
         0,
         {"kept", "also kept"},
         "lumivane-log: the journal file " + beside +
             "/system@0001.journal~ is truncated, so its entries are left "
             "out; `journalctl --file " +
             beside + "/system@0001.journal~ --verify` tells what is wrong.\n"},
        {downloads,
         LogBridge::exitJournalError,
         {},
         "lumivane-log: no journal files in " + downloads +
             "; on Linux a log archive is a directory of journal files, as journalctl --directory reads it.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto result = JournalFiles::run(
            {JournalFiles::logTool(), "show", "--style", "ndjson", "--archive", c.path});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(messages(records(result.out)), c.messages);
        EXPECT_EQ(result.err, c.says);
    }
}

// A saved journal whose files change while the bridge reads it, as journald changes its own: the
// bridge is held by the pipe it writes into (the suite stops reading at `pauseAt` records) while
// files are vacuumed (removed, their space freed), rotated (renamed, a new file begun) or moved
// away. A file whose entries went away before the bridge had read them all is named, last, with
// the words its readers know; a file it had read whole, and one that is only renamed or moved,
// loses nothing and is not named. Entries of a file begun after the read are not the journal
// that was read.
TEST_F(LogBridgeTest, JournalFilesThatGoAwayWhileTheyAreReadAreNamedAndTheRestIsRead) {
    constexpr int perFile = 3000;
    const std::string a = archive + "/" + JournalFiles::archivedName(1, t0);
    const std::string b = archive + "/" + JournalFiles::archivedName(perFile + 1, t0 + perFile);
    const std::string c = archive + "/system.journal";
    // journald's rotation: the active file renamed as archived, and a new one begun.
    const auto rotate = [&] {
        std::filesystem::rename(c, archive + "/" + JournalFiles::archivedName(2 * perFile + 1, t0 + 2 * perFile));
        JournalFiles::append(c, entry(t0 + 3 * perFile, "the new file's first entry", "6"));
    };
    const std::string gone = JournalLoss::sentence({a, b});
    const std::string goneAfterRotation = JournalLoss::sentence({c, a, b});
    const struct Case {
        const char* name;
        size_t pauseAt;
        std::function<void()> change;
        /// The files said to have gone; none: every entry of the three files is read.
        std::optional<std::string> said;
    } cases[] = {
        {"vacuumed while the first is read", 500, [&] { JournalFiles::vacuum(archive, 1); }, gone},
        {"rotated, then vacuumed", 500,
         [&] {
             rotate();
             JournalFiles::vacuum(archive, 1);
         },
         goneAfterRotation},
        {"the first vacuumed once it was read", perFile + 1000, [&] { JournalFiles::vacuum(archive, 2); },
         std::nullopt},
        {"rotated", 500, rotate, std::nullopt},
        {"removed without being vacuumed, and moved away", 500,
         [&] {
             std::filesystem::remove(a);
             std::filesystem::rename(b, dir.path() + "/moved.journal");
         },
         std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(archive);
        std::filesystem::create_directories(archive);
        ASSERT_EQ(JournalFiles::rotatedJournal(archive, 3, perFile, t0), (std::vector<std::string>{a, b, c}));

        JournalFiles::Child bridge(
            {JournalFiles::logTool(), "show", "--style", "ndjson", "--info", "--debug", "--archive", archive});
        size_t read = 0;
        while (read < k.pauseAt && bridge.readLine(10s)) ++read;
        ASSERT_EQ(read, k.pauseAt);
        k.change();
        const auto rest = bridge.finish();
        const size_t records = read + static_cast<size_t>(std::count(rest.out.begin(), rest.out.end(), '\n'));
        if (!k.said) {
            EXPECT_EQ(rest.status, 0) << rest.err;
            EXPECT_EQ(rest.err, "");
            EXPECT_EQ(records, static_cast<size_t>(3 * perFile));
            continue;
        }
        // What the vacuum took is gone: the bridge ends with what it could read, or fails on the
        // freed file; either way the files are said last.
        EXPECT_TRUE(rest.status == 0 || rest.status == LogBridge::exitJournalError) << rest.status;
        EXPECT_TRUE(rest.err.ends_with("lumivane-log: " + *k.said + "\n")) << rest.err;
        EXPECT_LT(records, static_cast<size_t>(3 * perFile));
    }
}

TEST_F(LogBridgeTest, TheDropQueryAnswersNoRecords) {
    // Not even a journal is needed: a journal reader is never dropped for reading slowly.
    const auto result = JournalFiles::run(
        {JournalFiles::logTool(), "show", "--start", "@1714592091", "--style", "ndjson", "--predicate", dropQuery},
        {"LUMIVANE_JOURNAL_DIRECTORY=" + dir.path() + "/none"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    const auto other = JournalFiles::run({JournalFiles::logTool(), "show", "--start", "@1714592091", "--style",
                                          "ndjson", "--predicate", "process == \"kernel\""});
    EXPECT_EQ(other.status, LogBridge::exitUsage);
    EXPECT_EQ(other.out, "");
    EXPECT_TRUE(other.err.starts_with("lumivane-log: unsupported predicate \"process == \"kernel\"\": ")) << other.err;
}

TEST_F(LogBridgeTest, StreamFollowsTheJournalFromNowOnAtItsLevel) {
    const std::string journal = dir.path() + "/journal";
    std::filesystem::create_directories(journal);
    JournalFiles::append(journal + "/system.journal", entry(t0, "written before the stream began", "3"));

    const struct {
        std::string level;
        std::vector<std::string> shown;
    } cases[] = {
        {"default", {"error", "notice", "fault", "other file"}},
        {"info", {"error", "notice", "info", "fault", "other file"}},
        {"debug", {"error", "notice", "info", "debug", "fault", "other file"}},
    };
    for (const auto& c : cases) {
        JournalFiles::Child stream({JournalFiles::logTool(), "stream", "--style", "ndjson", "--level", c.level},
                                   {"LUMIVANE_JOURNAL_DIRECTORY=" + journal});
        ASSERT_TRUE(waitUntilFollowing(stream, journal + "/system.journal")) << "the first record is a marker";
        JournalFiles::append(journal + "/system.journal", entry(t0 + 10, "error", "3") + entry(t0 + 11, "notice", "5") +
                                                              entry(t0 + 12, "info", "6") +
                                                              entry(t0 + 13, "debug", "7") +
                                                              entry(t0 + 14, "fault", "0"));
        // A file that appears while the stream runs (journald rotating) is followed too.
        JournalFiles::append(journal + "/user-" + c.level + ".journal", entry(t0 + 15, "other file", "4"));
        std::vector<std::string> seen;
        while (seen.size() < c.shown.size()) {
            auto line = stream.readLine(10s);
            if (!line) break;
            auto record = json::parse(*line);
            if (record.at("eventMessage").get<std::string>().starts_with("marker")) continue;
            seen.push_back(record.at("eventMessage"));
        }
        EXPECT_EQ(seen, c.shown) << c.level;
        ::unlink((journal + "/user-" + c.level + ".journal").c_str());
    }
}

TEST_F(LogBridgeTest, StreamEndsWhenItsReaderGoes) {
    const std::string journal = dir.path() + "/journal";
    std::filesystem::create_directories(journal);
    JournalFiles::append(journal + "/system.journal", entry(t0, "first", "5"));
    JournalFiles::Child stream({JournalFiles::logTool(), "stream", "--style", "ndjson", "--level", "info"},
                               {"LUMIVANE_JOURNAL_DIRECTORY=" + journal});
    ASSERT_TRUE(waitUntilFollowing(stream, journal + "/system.journal"));
    // Nothing more is written to the journal: the stream notices the closed pipe by itself.
    stream.closeOutput();
    EXPECT_EQ(stream.waitFor(10s), std::optional<int>(0));
}

TEST_F(LogBridgeTest, StreamWithoutAJournalFailsWithASentence) {
    const std::string journal = dir.path() + "/journal";
    std::filesystem::create_directories(journal);
    JournalFiles::Child stream({JournalFiles::logTool(), "stream", "--style", "ndjson", "--level", "info"},
                               {"LUMIVANE_JOURNAL_DIRECTORY=" + journal});
    const auto result = stream.finish();
    EXPECT_EQ(result.status, LogBridge::exitJournalError);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "lumivane-log: no journal files in " + journal + "; write to this journal directory first.\n");
}

TEST_F(LogBridgeTest, RecordsDecodeIntoConsoleRows) {
    const std::string journal = dir.path() + "/journal.logarchive";
    std::filesystem::create_directories(journal);
    const std::string file = journal + "/system.journal";
    JournalFiles::append(file, entry(t0, "written before the stream began", "5"));

    const std::string garbled("half \xe2\x82 euro", 12);
    const std::string entries = entry(t0 + 10, "disk full", "3") + entry(t0 + 11, "kernel oops", "0") +
                                entry(t0 + 12, "warning", "4") + entry(t0 + 13, "informational", "6") +
                                entry(t0 + 14, "details", "7") + entry(t0 + 15, garbled, "5") +
                                JournalFiles::exportEntry(t0 + 16, {{"MESSAGE", "capture: started"},
                                                                    {"PRIORITY", "6"},
                                                                    {"SYSLOG_IDENTIFIER", "io.sarnwick.Lumivane"},
                                                                    {"LUMIVANE_CATEGORY", "lifecycle"},
                                                                    {"_EXE", "/opt/lumivane/bin/lumivane"},
                                                                    {"_PID", "77"}}) +
                                locatedWarning(t0 + 17);

    const auto at = [](uint64_t micros) { return static_cast<double>(micros) / 1e6; };
    const auto row = [&](uint64_t micros, LumivaneLogLevel level, std::string message) {
        return TestSupport::consoleRow(
            at(micros), level, std::move(message),
            {.process = "bridge-test", .subsystem = "bridge-test.service", .category = "bridge-test", .pid = 4242});
    };
    const std::vector<LogRow> expected = {
        row(t0 + 10, LumivaneLogLevel::Error, "disk full"),
        row(t0 + 11, LumivaneLogLevel::Fatal, "kernel oops"),
        row(t0 + 12, LumivaneLogLevel::Warning, "warning"),
        row(t0 + 13, LumivaneLogLevel::Info, "informational"),
        row(t0 + 14, LumivaneLogLevel::Debug, "details"),
        row(t0 + 15, LumivaneLogLevel::Info, "half \xEF\xBF\xBD euro"),
        TestSupport::consoleRow(
            at(t0 + 16), LumivaneLogLevel::Info, "capture: started",
            {.process = "lumivane", .subsystem = "io.sarnwick.Lumivane", .category = "lifecycle", .pid = 77}),
        TestSupport::consoleRow(at(t0 + 17), LumivaneLogLevel::Warning, "unit entered failed state",
                                {.process = "systemd",
                                 .category = "systemd",
                                 .file = "src/core/unit.c",
                                 .function = "unit_notify",
                                 .line = 42,
                                 .pid = 1}),
    };

    const auto sameRows = [&](std::vector<LogRow> rows, const std::string& form) {
        ASSERT_EQ(rows.size(), expected.size()) << form;
        for (size_t i = 0; i < rows.size(); ++i) {
            // The text form keeps microseconds; compare the instant to that precision.
            EXPECT_NEAR(rows[i].timestamp, expected[i].timestamp, 1e-6) << form << " row " << i;
            rows[i].timestamp = expected[i].timestamp;
            EXPECT_EQ(rows[i], expected[i]) << form << " row " << i;
        }
    };

    // Live: the stream's bytes, as the capture reader hands them over.
    {
        JournalFiles::Child stream({JournalFiles::logTool(), "stream", "--style", "ndjson", "--level", "debug"},
                                   {"LUMIVANE_JOURNAL_DIRECTORY=" + journal, "TZ=<-07>7"});
        ASSERT_TRUE(waitUntilFollowing(stream, file));
        JournalFiles::append(file, entries);
        ConsoleDecoder decoder;
        std::vector<LogRow> rows;
        while (rows.size() < expected.size()) {
            auto line = stream.readLine(10s);
            if (!line) break;
            for (auto& r : decoder.consume(*line + "\n"))
                if (!r.message.starts_with("marker")) rows.push_back(std::move(r));
        }
        sameRows(rows, "stream");
    }

    // Saved: the whole journal directory, ending at its last record.
    {
        const auto result = JournalFiles::run(
            {JournalFiles::logTool(), "show", "--style", "ndjson", "--info", "--debug", "--archive", journal},
            {"TZ=<+0530>-5:30"});
        ASSERT_EQ(result.status, 0) << result.err;
        ConsoleDecoder decoder;
        std::vector<LogRow> rows;
        for (auto& r : decoder.consume(result.out))
            if (!r.message.starts_with("marker") && r.message != "written before the stream began")
                rows.push_back(std::move(r));
        sameRows(rows, "show --archive");
    }
}

TEST_F(LogBridgeTest, SavedJournalRowsAnswerLevelFileAndFunctionSearches) {
    std::filesystem::create_directories(archive);
    JournalFiles::append(archive + "/system.journal",
                         entry(t0 + 1, "notice", "5") + locatedWarning(t0 + 2) + entry(t0 + 3, "error", "3") +
                             entry(t0 + 4, "info", "6") +
                             JournalFiles::exportEntry(t0 + 5, {{"MESSAGE", "elsewhere"},
                                                                {"PRIORITY", "4"},
                                                                {"CODE_FILE", "src/core/unit-printf.c"},
                                                                {"CODE_FUNC", "unit_notify_reload"},
                                                                {"CODE_LINE", "7"}}));
    const auto result = JournalFiles::run(
        {JournalFiles::logTool(), "show", "--style", "ndjson", "--info", "--debug", "--archive", archive});
    ASSERT_EQ(result.status, 0) << result.err;

    // Stored and searched as a loaded saved journal is.
    const auto store =
        EventStore::open(dir.path() + "/store.sqlite", true, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->writer().insert(ConsoleDecoder().consume(result.out)));
    ASSERT_EQ(store->reader().count().value(), 5);
    const struct {
        std::string query;
        std::vector<std::string> found;
    } cases[] = {
        {"level:warning", {"unit entered failed state", "error", "elsewhere"}},
        {"level:warn", {"unit entered failed state", "error", "elsewhere"}},
        {"file:unit.c", {"unit entered failed state"}},
        {"file:src/core/unit.c", {"unit entered failed state"}},
        {"function:unit_notify", {"unit entered failed state"}},
        {"file:unit.c function:unit_notify level:warning", {"unit entered failed state"}},
        {"file:core", {}},
        {"function:unit", {}},
    };
    for (const auto& c : cases) {
        const auto query = QueryParser::parse(c.query, SourceDescriptor::console(), false);
        const auto seqs = store->reader().matchingSeqs(query, 0);
        ASSERT_TRUE(seqs) << c.query;
        std::vector<std::string> found;
        const auto entries = store->reader().fetch(*seqs);
        ASSERT_TRUE(entries) << c.query;
        for (const auto& e : *entries) found.push_back(e.row.message);
        EXPECT_EQ(found, c.found) << c.query;
    }
}

}  // namespace log_bridge_test
