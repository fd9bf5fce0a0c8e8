// ctest-labels: threaded
// load_file end to end: the kind chosen by extension and first bytes, DLT and logcat files and a
// saved journal read as an archive through the real log tool, the answers for files that cannot
// be read, and what stays of the earlier capture in each case.
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <tuple>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "Support/EngineHarness.hpp"
#include "ToolEndpoint.hpp"
#include "capture/Bugreport.hpp"
#include "capture/FileContents.hpp"
#include "capture/OtherFormats.hpp"
#include "Support/LocalDates.hpp"
#include "engine/CaptureNotes.hpp"
#include "rows/TimestampParser.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/PrivateMount.hpp"
#include "store/EventStore.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/EventStoreTesting.hpp"

namespace log_capture_engine_files_test {

using namespace EngineHarness;
using TestSupport::fixturePath;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

constexpr const char* supported =
    ". Supported: .logarchive (a saved journal directory), .lvlog/.ndjson/.json (an export of this app, or its Copy "
    "as NDJSON saved to a file), .dlt (an automotive DLT capture), and .logcat (an Android threadtime dump — a "
    ".log/.txt file also works when its contents look like logcat).";

/// What a logcat load says of the times it read, in the suite's zone, for lines of this year.
std::string timesRead() {
    return " Its times were read in the year " + std::to_string(TestSupport::localYear(TimestampParser::now())) +
           " and in this machine's time zone, UTC (UTC+00:00): a threadtime line carries neither, so the times of a "
           "dump from another zone are off by the difference (timestamps are shown in UTC).";
}

size_t linesOf(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

/// What a refused load says of its figures, which are of the log the index still holds.
std::string figuresOf(const std::string& held, const std::string& refused) {
    return " The figures of this answer (retainedRows and the retained times) are of the log the index still holds (" +
           held + "), not of " + refused + ".";
}

class LogCaptureEngineFilesTest : public ::testing::Test {
protected:
    LogCaptureEngineFilesTest() : overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()) {
        std::filesystem::create_symlink(TestSupport::binPath("lumivane-log"), tools_.file("lumivane-log"));
        CaptureChildren::keepList(ledger_.path());
        engine = makeEngine(store_.file("store.sqlite"));
    }
    ~LogCaptureEngineFilesTest() override {
        dropEngine(engine);
        CaptureChildren::keepList(ledger_.path() + "-gone");
    }

    CaptureStatus load(const std::string& path) { return onMain(engine->loadFile(path)); }
    std::string descriptorId() {
        return onMainSync([&] { return engine->descriptor().id; });
    }
    /// Replaces the fixture's engine with one on `path` whose store starts with a cap of `capBytes`.
    void remakeEngine(const std::string& path, int64_t capBytes) {
        dropEngine(engine);
        auto options = suiteOptions();
        options.startingCapBytes = capBytes;
        engine = makeEngine(path, 10, std::move(options));
    }
    void setRecipes(std::function<std::optional<FileRecipe>(const std::string& path)> recipeFor) {
        changeOptions(engine, [&](LogCaptureEngine::Options& options) { options.recipeFor = std::move(recipeFor); });
    }

    // Logcat times are read in this zone, whatever this machine's: the answers name it.
    TestSupport::ScopedTimeZone zone_{"UTC"};
    TestSupport::TempDir tools_, ledger_, store_;
    TestSupport::ScopedEnv overrides_;

public:
    TestSupport::TempDir dir;
    std::shared_ptr<LogCaptureEngine> engine;
};

TEST_F(LogCaptureEngineFilesTest, EachKindIsStoredWholeWithItsDescriptorAndFields) {
    const std::string logcatLine = "01-15 10:23:45.678  1234  5678 I MyTag: hello\n";
    writeFile(dir.file("BANNERS.TXT"), "--------- beginning of main\n--------- beginning of system\n" + logcatLine);
    writeFile(dir.file("crlf.log"),
              "01-15 10:23:45.678  1234  5678 W Tag: one\r\n01-15 10:23:45.679  1234  5678 E Tag: two\r\n");

    const struct {
        std::string path;
        std::string descriptor;
        int64_t rows;
        std::string note;
    } cases[] = {
        {fixturePath("dlt/daemon-capture.dlt"), "dlt",
         static_cast<int64_t>(linesOf(readFile(fixturePath("dlt/daemon-capture.txt")))),
         "(DLT capture) — 26 message(s). Query them with search_logs (fields: ecu, app, context, type, count, "
         "session, tmsp, level)."},
        {fixturePath("logcat/threadtime.logcat"), "logcat", 27,
         "(Android logcat dump) — 27 message(s). Query them with search_logs (fields: tag, pid, tid, level)."},
        {dir.file("BANNERS.TXT"), "logcat", 1, "(Android logcat dump) — 1 message(s)."},
        {dir.file("crlf.log"), "logcat", 2, "(Android logcat dump) — 2 message(s)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto status = load(c.path);
        const std::string name = std::filesystem::path(c.path).filename();
        EXPECT_EQ(status.retainedRows, c.rows);
        ASSERT_TRUE(status.note);
        EXPECT_TRUE(status.note->starts_with("Loaded " + name + " ")) << *status.note;
        EXPECT_NE(status.note->find(c.note), std::string::npos) << *status.note;
        EXPECT_FALSE(status.capturing);
        EXPECT_EQ(status.deviceId, std::string(c.descriptor == "dlt" ? "dlt" : "android")) << "the id its rows carry";
        EXPECT_EQ(status.source, "the file " + name);
        EXPECT_TRUE(status.capturedSince);
        EXPECT_FALSE(status.purged);
        EXPECT_EQ(descriptorId(), c.descriptor);
    }
}

TEST_F(LogCaptureEngineFilesTest, TheRowsOfADltFileCarryTheirIdsAndLevels) {
    load(fixturePath("dlt/daemon-capture.dlt"));
    auto store = EventStore::open(engine->dbPath(), false, SourceDescriptor::dlt()).value_or(nullptr);
    ASSERT_TRUE(store);
    const int64_t seqs[] = {4};  // "LUMI NAV- ROUT log fatal ... route engine stopped: code 7"
    const auto rows = store->reader().fetch(seqs).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].row.level, LumivaneLogLevel::Fatal);
    EXPECT_NE(rows[0].row.message.find("route engine stopped: code 7"), std::string::npos);
    const auto& s = rows[0].row;
    EXPECT_EQ(s.s0, "LUMI");
    EXPECT_EQ(s.s1, "NAV");
    EXPECT_EQ(s.s2, "ROUT");
}

TEST_F(LogCaptureEngineFilesTest, ASavedJournalIsReadAsAnArchiveOfThisKindOfRows) {
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    const std::string archive = dir.file("saved.logarchive");
    std::filesystem::create_directories(archive);
    constexpr uint64_t t0 = 1714592096000000;
    std::string entries;
    for (int i = 0; i < 3; ++i)
        entries += JournalFiles::exportEntry(t0 + i, {{"MESSAGE", "archived " + std::to_string(i)},
                                                      {"PRIORITY", i == 2 ? "7" : "6"},
                                                      {"SYSLOG_IDENTIFIER", "archiver"},
                                                      {"_PID", "4242"}});
    JournalFiles::append(archive + "/system.journal", entries);

    const auto status = load(archive + "/");
    EXPECT_EQ(status.retainedRows, 3) << "info and debug records are read too";
    EXPECT_EQ(status.note, "Loaded saved.logarchive (saved journal) — 3 message(s). Query them with search_logs "
                           "(fields: process, subsystem, category, file, function, pid, level).");
    EXPECT_EQ(status.deviceId, "local");
    EXPECT_EQ(status.source, "the file saved.logarchive");
    EXPECT_EQ(status.oldestRetained, "2024-05-01T19:34:56.000Z");
}

// A journal file on its own is read as a saved journal folder holding only it would be: the same
// rows, found the same way. One that cannot be read that way says what to check.
TEST_F(LogCaptureEngineFilesTest, ABareJournalFileLoadsAsAFolderHoldingOnlyIt) {
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    const std::string folder = dir.file("saved.logarchive");
    std::filesystem::create_directories(folder);
    std::string entries;
    for (int i = 0; i < 3; ++i)
        entries += JournalFiles::exportEntry(1714592096000000 + i, {{"MESSAGE", "entry " + std::to_string(i)},
                                                                    {"PRIORITY", i == 1 ? "3" : "6"},
                                                                    {"SYSLOG_IDENTIFIER", "demo"},
                                                                    {"_PID", "42"}});
    JournalFiles::append(folder + "/system.journal", entries);
    std::filesystem::copy_file(folder + "/system.journal", dir.file("user-1000.journal~"));
    const auto shown = [&] {
        const auto found = onMainSync([&] { return engine->search({.query = "process:demo"}); });
        std::vector<std::string> rows;
        for (const auto& row : found.value().logs) rows.push_back(row.timestamp + " " + row.level + " " + row.message);
        return rows;
    };
    const std::string fields = " — 3 message(s). Query them with search_logs (fields: process, subsystem, "
                               "category, file, function, pid, level).";
    EXPECT_EQ(load(folder).note, "Loaded saved.logarchive (saved journal)" + fields);
    const auto inFolder = shown();
    ASSERT_EQ(inFolder.size(), 3u);
    const struct {
        std::string path;
        std::string name;
    } files[] = {{folder + "/system.journal", "system.journal"},
                 {dir.file("user-1000.journal~"), "user-1000.journal~"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.path);
        const CaptureStatus status = load(file.path);
        EXPECT_EQ(status.note, "Loaded " + file.name + " (saved journal)" + fields);
        EXPECT_EQ(status.source, "the file " + file.name);
        EXPECT_EQ(shown(), inFolder);
    }

    writeFile(dir.file("notes.journal"), "not a journal\n");
    EXPECT_EQ(
        load(dir.file("notes.journal")).note,
        "Read notes.journal (saved journal) but decoded 0 messages — notes.journal could not be read as a journal "
        "file: it is damaged, no journal file, or written by a newer systemd than this machine's. `journalctl "
        "--file " +
            dir.file("notes.journal") +
            " --verify` tells which; load_file reads a journal file that `journalctl --file` reads. The log "
            "tool reading it failed (exit status 1). The index held 3 message(s) of the file user-1000.journal~ "
            "before; they were replaced, and it is empty now.");
}

// A search without time bounds covers the whole of a loaded file, whatever its clocks say: a
// logcat dump whose crash buffer comes months before its main buffer, a saved journal whose
// last section carries a clock months after the rest, and a DLT capture.
TEST_F(LogCaptureEngineFilesTest, EveryKindOfLoadedFileIsSearchedWhole) {
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    writeFile(dir.file("bugreport.txt"), "--------- beginning of crash\n"
                                         "01-02 03:04:05.000  100  100 F DEBUG: crash one\n"
                                         "01-02 03:04:05.001  100  100 F DEBUG: crash two\n"
                                         "--------- beginning of main\n"
                                         "06-15 10:00:00.000  200  201 I Main: started\n"
                                         "06-15 10:00:01.000  200  201 W Main: slow\n"
                                         "06-15 10:00:02.000  200  201 I Main: done\n");
    const std::string archive = dir.file("stale.logarchive");
    std::filesystem::create_directories(archive);
    constexpr uint64_t t0 = 1714592096000000;
    constexpr uint64_t months = 120ull * 86'400 * 1'000'000;
    std::string entries;
    for (const auto& [at, text] : std::vector<std::pair<uint64_t, std::string>>{
             {t0, "service started"}, {t0 + 1, "crash in service"}, {t0 + months, "kernel clock is off"}})
        entries += JournalFiles::exportEntry(at, {{"MESSAGE", text}, {"PRIORITY", "3"}, {"SYSLOG_IDENTIFIER", "svc"}});
    JournalFiles::append(archive + "/system.journal", entries);

    const struct {
        std::string path;
        int64_t rows;
        SearchArgs narrowed;
        int64_t narrowedMatches;
    } cases[] = {
        {dir.file("bugreport.txt"), 5, {.level = "fault"}, 2},
        {archive, 3, {.query = "crash"}, 1},
        {fixturePath("dlt/daemon-capture.dlt"), 26, {.query = "app:NAV"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(load(c.path).retainedRows, c.rows);
        const auto all = onMainSync([&] { return engine->search({}); });
        ASSERT_TRUE(all.has_value()) << all.error().text;
        EXPECT_EQ(all->matched, c.rows);
        const auto narrowed = onMainSync([&] { return engine->search(c.narrowed); });
        ASSERT_TRUE(narrowed.has_value()) << narrowed.error().text;
        EXPECT_EQ(narrowed->matched, c.narrowedMatches);
    }
}

TEST_F(LogCaptureEngineFilesTest, FilesThatCannotBeReadAnswerWhyAndKeepOrEmptyTheStoreAsTheyShould) {
    writeFile(dir.file("empty.dlt"), "");
    writeFile(dir.file("banners.txt"), "--------- beginning of main\n");
    writeFile(dir.file("unterminated.txt"), "--------- beginning of main\n01-15 10:23:45.678  1234  5678 I T: x");
    writeFile(dir.file("noextension"), readFile(fixturePath("logcat/threadtime.logcat")));
    std::filesystem::create_directories(dir.file("folder.dlt"));
    std::filesystem::create_directories(dir.file("folder.logcat"));
    std::filesystem::create_directories(dir.file("folder.txt"));
    // Named pipes without a writer: opening them must not wait for one.
    ASSERT_EQ(::mkfifo(dir.file("pipe.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.dlt").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir.file("pipe.txt"), dir.file("pipe.logcat"));
    std::filesystem::create_symlink("/proc/self/status", dir.file("kernel.logcat"));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.dlt"));
    std::filesystem::create_symlink("/dev/zero", dir.file("zero.logcat"));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("socket.dlt");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_symlink(dir.file("loop.dlt"), dir.file("loop.dlt"));
    writeFile(dir.file("powershell.txt"), readFile(fixturePath("logcat/utf16le-bom.logcat")));
    writeFile(dir.file("powershell"), readFile(fixturePath("logcat/utf16le-bom.logcat")));
    writeFile(dir.file("notes.txt"), "\xFF\xFE" + std::string("n\0o\0t\0e\0s\0\r\0\n\0", 14));
    const auto utf16 = [](const std::string& name, const std::string& converted) {
        return name +
               " is UTF-16 text (little-endian), as Windows PowerShell saves a command's output; Lumivane reads "
               "UTF-8. Convert it first, e.g. `iconv -f UTF-16 -t UTF-8 " +
               name + " > " + converted + "`, and open the converted file. Nothing was changed.";
    };
    const std::string notAFile =
        ", not a log file: load_file reads regular files (and .logarchive folders) only. Nothing was changed.";

    enum class Store { kept, emptied };
    const struct {
        std::string path;
        std::string note;
        Store store;
    } cases[] = {
        {"relative/missing.dlt", "No file at relative/missing.dlt — check the path (it must be absolute).",
         Store::kept},
        {dir.file("gone.logcat"), "No file at " + dir.file("gone.logcat") + " — check the path (it must be absolute).",
         Store::kept},
        {fixturePath("logcat/not-logcat.txt"), std::string("Don't know how to read not-logcat.txt") + supported,
         Store::kept},
        {dir.file("banners.txt"), std::string("Don't know how to read banners.txt") + supported, Store::kept},
        {dir.file("unterminated.txt"), std::string("Don't know how to read unterminated.txt") + supported, Store::kept},
        {dir.file("noextension"), std::string("Don't know how to read noextension") + supported, Store::kept},
        {dir.file("folder.txt"), std::string("Don't know how to read folder.txt") + supported, Store::kept},
        // UTF-16 text would be rows of replacement characters; a .txt is sniffed through it.
        {fixturePath("logcat/utf16le-bom.logcat"), utf16("utf16le-bom.logcat", "utf16le-bom-utf8.logcat"), Store::kept},
        {dir.file("powershell.txt"), utf16("powershell.txt", "powershell-utf8.txt"), Store::kept},
        // UTF-16 is told whatever the name: a .log, a .txt that reads as no logcat, none at all.
        {fixturePath("logcat/powershell-color.log"), utf16("powershell-color.log", "powershell-color-utf8.log"),
         Store::kept},
        {dir.file("notes.txt"), utf16("notes.txt", "notes-utf8.txt"), Store::kept},
        {dir.file("powershell"), utf16("powershell", "powershell-utf8.logcat"), Store::kept},
        // Bytes that are no text make no rows.
        {fixturePath("logcat/random-bytes.logcat"),
         "random-bytes.logcat is not a text log: its first 8192 bytes hold 25 NUL bytes in 25 places, as binary "
         "data does (a compressed file, an archive, another program's file), so it cannot be read as an Android "
         "logcat dump. Open the log's text itself; unpack a compressed one first. Nothing was changed.",
         Store::kept},
        // What may never end is refused before anything is read or changed.
        {dir.file("pipe.txt"), dir.file("pipe.txt") + " is a named pipe (FIFO)" + notAFile, Store::kept},
        {dir.file("pipe.dlt"), dir.file("pipe.dlt") + " is a named pipe (FIFO)" + notAFile, Store::kept},
        {dir.file("pipe.logcat"), dir.file("pipe.logcat") + " is a named pipe (FIFO)" + notAFile, Store::kept},
        {dir.file("kernel.logcat"),
         dir.file("kernel.logcat") +
             " is a file of /proc, which the kernel makes as it is read and which may never end" + notAFile,
         Store::kept},
        {dir.file("zero.dlt"), dir.file("zero.dlt") + " is a character device" + notAFile, Store::kept},
        {dir.file("zero.logcat"), dir.file("zero.logcat") + " is a character device" + notAFile, Store::kept},
        {dir.file("socket.dlt"), dir.file("socket.dlt") + " is a socket" + notAFile, Store::kept},
        // The system would open the file before the NUL; the kind would come from the whole text.
        {dir.file("empty.dlt") + std::string("\0.logcat", 8),
         "The path holds a NUL character, which no file name can hold — check the path. Nothing was changed.",
         Store::kept},
        // A path that cannot be looked at says why, in the system's words.
        {dir.file("loop.dlt"),
         "Could not look at " + dir.file("loop.dlt") +
             " (Too many levels of symbolic links) — check the path and the permissions of its folders. Nothing was "
             "changed.",
         Store::kept},
        {dir.file("folder.dlt"),
         "Could not open " + dir.file("folder.dlt") + " (DLT capture) — it is a directory. Nothing was changed.",
         Store::kept},
        {dir.file("folder.logcat"),
         "Could not open " + dir.file("folder.logcat") +
             " (Android logcat dump) — it is a directory. Nothing was changed.",
         Store::kept},
        // The store's own file is read only through SQLite, whose locks on it a descriptor closed
        // beside it would drop.
        {store_.file("store.sqlite"),
         store_.file("store.sqlite") +
             " is this tool's own log store, which load_file does not read; search_logs reads it. Nothing was changed.",
         Store::kept},
        {dir.file("empty.dlt"),
         "Read empty.dlt (DLT capture) but decoded 0 messages — it may be empty, truncated, or not really that "
         "format. The index held 27 message(s) of the file threadtime.logcat before; they were replaced, and it is "
         "empty now.",
         Store::emptied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = load(fixturePath("logcat/threadtime.logcat"));
        ASSERT_EQ(before.retainedRows, 27);
        const auto status = load(c.path);
        const bool kept = c.store == Store::kept;
        const std::string asked = c.path.find('\0') != std::string::npos
                                      ? "that path"
                                      : std::filesystem::path(c.path).filename().string();
        EXPECT_EQ(status.note, kept ? c.note + figuresOf("the file threadtime.logcat", asked) : c.note);
        EXPECT_EQ(status.source, "the file " + (kept ? std::string("threadtime.logcat") : asked));
        EXPECT_EQ(status.retainedRows, kept ? 27 : 0);
        EXPECT_EQ(descriptorId(), kept ? "logcat" : "dlt");
    }
    ::close(socket);
}

// A store that cannot be emptied for the file (its folder read-only under a live DLT capture, a
// folder in its place) refuses the load as a failure that says why: no figures of rows the load
// did not write, and the capture that runs goes on into its store.
TEST_F(LogCaptureEngineFilesTest, ALoadWhoseStoreCannotBeEmptiedIsAFailureAndChangesNothing) {
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    std::optional<TestSupport::PrivateMount> ownDisk;
    if (const auto refused = mountForEngine(ownDisk, disk, "size=16m"))
        GTEST_SKIP() << "no disk of the test's own: " << *refused;
    const std::string storePath = disk + "/store.sqlite";
    const std::string daemonBytes = readFile(fixturePath("dlt/daemon-capture.dlt"));
    TestSupport::LoopbackServer daemon([&](int fd) {
        TestSupport::Wire::writeAll(fd, daemonBytes);
        TestSupport::Wire::readAll(fd, 30000);
    });
    // Read-only from here on for whoever opens or deletes through the path, as a read-only mount
    // of the folder makes it; what is open stays writable.
    const auto readOnly = [&] {
        return onMainSync([&] {
            return ::mount(disk.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        });
    };
    const auto writable = [&] { onMainSync([&] { ::umount2(disk.c_str(), MNT_DETACH); }); };
    const auto storeNotEmptied = [&](const std::string& why) {
        return "The log store at " + storePath + " cannot be emptied for a new log (" + why +
               "), so no row of the file could be kept.";
    };
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::string failure;
        std::function<void()> undo;
        bool capturing;
        std::string note = "Nothing was changed";
        std::string descriptor = "console";
    } cases[] = {
        {"its folder read-only under a live DLT capture",
         [&] {
             ASSERT_TRUE(onMain(engine->connectDLT("127.0.0.1", daemon.port())).capturing);
             ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 26; }));
             ASSERT_TRUE(readOnly());
         },
         storeNotEmptied("its folder is on a read-only file system"), writable, true},
        {"a folder in its place",
         [&] {
             onMainSync([&] {
                 for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(storePath + suffix);
                 std::filesystem::create_directory(storePath);
             });
         },
         storeNotEmptied("a folder is in its place"), [&] { onMainSync([&] { std::filesystem::remove(storePath); }); },
         false},
        // Found only once the store is gone: the source that ran has been stopped by then.
        {"a disk too full for a new store",
         [&] {
             onMainSync([&] {
                 for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(storePath + suffix);
             });
             fillDisk(disk + "/filler");
         },
         storeNotEmptied("it could not be made: database or disk is full"),
         [&] { onMainSync([&] { std::filesystem::remove(disk + "/filler"); }); }, false,
         "Nothing of threadtime.logcat was loaded.", "logcat"},
        {"a disk too full for a new store's tables",
         [&] {
             ASSERT_TRUE(onMain(engine->connectDLT("127.0.0.1", daemon.port())).capturing);
             ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 26; }));
             fillDisk(disk + "/filler");
         },
         "The log store could not be written (database or disk is full), so no row of threadtime.logcat (Android "
         "logcat dump) was kept.",
         [&] { onMainSync([&] { std::filesystem::remove(disk + "/filler"); }); }, false,
         "Read threadtime.logcat (Android logcat dump) — 27 message(s), none of which the log store took. 27 row(s) "
         "could not be written to the store",
         "logcat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remakeEngine(storePath, 1'000'000'000);
        c.setUp();
        const CaptureStatus before = statusOf(engine);
        const CaptureStatus answer = load(fixturePath("logcat/threadtime.logcat"));
        ASSERT_TRUE(answer.storeFailure.has_value()) << answer.note.value_or("no note");
        EXPECT_EQ(*answer.storeFailure, c.failure);
        ASSERT_TRUE(answer.note.has_value());
        EXPECT_TRUE(answer.note->starts_with(c.note)) << *answer.note;
        EXPECT_EQ(answer.note->find("Loaded"), std::string::npos) << *answer.note;
        EXPECT_EQ(answer.note->find("decoded 0 messages"), std::string::npos) << *answer.note;
        EXPECT_EQ(answer.capturing, c.capturing);
        if (c.capturing) EXPECT_EQ(answer.retainedRows, before.retainedRows);
        else EXPECT_EQ(answer.retainedRows, 0);
        EXPECT_EQ(descriptorId(), c.capturing ? "dlt" : c.descriptor);
        c.undo();
    }
    dropEngine(engine);
    onMainSync([&] { ownDisk.reset(); });
    engine = makeEngine(store_.file("store.sqlite"));
}

// A file that yields no row still replaces the log held before: the answer says which, and how
// much of it went; a store that held nothing has nothing to say of it.
TEST_F(LogCaptureEngineFilesTest, ALoadThatStoresNoRowSaysWhatItReplaced) {
    writeFile(dir.file("random.dlt"), TestSupport::randomBytes(4096, 89));
    writeFile(dir.file("zeros.dlt"), std::string(4096, '\0'));
    writeFile(dir.file("empty.logcat"), "");
    const std::string replaced =
        " The index held 27 message(s) of the file threadtime.logcat before; they were replaced, and it is empty now.";
    for (const char* name : {"random.dlt", "zeros.dlt", "empty.logcat"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(load(fixturePath("logcat/threadtime.logcat")).retainedRows, 27);
        const CaptureStatus emptied = load(dir.file(name));
        EXPECT_EQ(emptied.retainedRows, 0);
        ASSERT_TRUE(emptied.note.has_value());
        EXPECT_TRUE(emptied.note->ends_with(replaced)) << *emptied.note;
        const CaptureStatus again = load(dir.file(name));
        EXPECT_EQ(again.note.value_or("").find("The index held"), std::string::npos) << *again.note;
    }
    // A live capture's rows are named by their source.
    const std::string daemonBytes = readFile(fixturePath("dlt/daemon-capture.dlt"));
    TestSupport::LoopbackServer daemon([&](int fd) {
        TestSupport::Wire::writeAll(fd, daemonBytes);
        TestSupport::Wire::readAll(fd, 30000);
    });
    ASSERT_TRUE(onMain(engine->connectDLT("127.0.0.1", daemon.port())).capturing);
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 26; }));
    EXPECT_TRUE(load(dir.file("empty.logcat"))
                    .note.value_or("")
                    .ends_with(" The index held 26 message(s) of the DLT capture before; they were replaced, and it is "
                               "empty now."));
}

TEST_F(LogCaptureEngineFilesTest, AFileWithoutReadPermissionSaysSo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
    writeFile(dir.file("locked.dlt"), readFile(fixturePath("dlt/daemon-capture.dlt")), 0);
    ASSERT_EQ(load(fixturePath("logcat/threadtime.logcat")).retainedRows, 27);
    const auto status = load(dir.file("locked.dlt"));
    EXPECT_EQ(status.note, "Could not open " + dir.file("locked.dlt") +
                               " (DLT capture) — Permission denied. Nothing was changed." +
                               figuresOf("the file threadtime.logcat", "locked.dlt"));
    EXPECT_EQ(status.retainedRows, 27);
}

// A refused load answers with the figures of the log the index still holds, said to be those of
// that log and not the refused file's, whatever the index holds.
TEST_F(LogCaptureEngineFilesTest, ARefusedLoadSaysItsFiguresAreOfTheLogStillHeld) {
    writeFile(dir.file("notes.csv"), "a,b\n");
    const struct {
        const char* held;
        std::optional<std::string> load;  // what fills the index first; none: a fresh engine
        int64_t rows;
    } cases[] = {
        {"this computer", std::nullopt, 0},
        {"the file daemon-capture.dlt", fixturePath("dlt/daemon-capture.dlt"), 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        if (c.load) {
            ASSERT_EQ(load(*c.load).retainedRows, c.rows);
        }
        for (const std::string& refused : {dir.file("missing.logcat"), dir.file("notes.csv")}) {
            const CaptureStatus status = load(refused);
            const std::string name = std::filesystem::path(refused).filename();
            ASSERT_TRUE(status.note);
            EXPECT_TRUE(status.note->ends_with(figuresOf(c.held, name))) << *status.note;
            EXPECT_EQ(status.source, c.held);
            EXPECT_EQ(status.retainedRows, c.rows);
        }
    }
}

TEST_F(LogCaptureEngineFilesTest, AnArchiveThatTheLogToolCannotReadDecodesNothing) {
    writeFile(dir.file("plain.logarchive"), "not a journal directory\n");
    const auto status = load(dir.file("plain.logarchive"));
    EXPECT_EQ(status.note, "Read plain.logarchive (saved journal) but decoded 0 messages — it may be empty, "
                           "truncated, or not really that format. The log tool reading it failed (exit status 1).");
    EXPECT_EQ(status.deviceId, "local");
    EXPECT_EQ(status.source, "the file plain.logarchive");
}

TEST_F(LogCaptureEngineFilesTest, ADumpLargerThanTheCapKeepsItsNewestRowsAndSaysSo) {
    std::string dump;
    for (int i = 0; i < 20000; ++i)
        dump += fmt::format("01-15 10:{:02}:{:02}.{:03}  1234  5678 I Filler: row {} with some padding to fill pages\n",
                            i / 60000 % 60, i / 1000 % 60, i % 1000, i);
    writeFile(dir.file("big.logcat"), dump);
    remakeEngine(store_.file("store.sqlite"), 400'000);
    const auto status = load(dir.file("big.logcat"));
    ASSERT_TRUE(status.purged);
    ASSERT_TRUE(status.note);
    const std::string head = "Loaded big.logcat (Android logcat dump) — " + std::to_string(status.retainedRows) +
                             " message(s). Query them with search_logs (fields: tag, pid, tid, level)." + timesRead() +
                             " The retention cap purged " + std::to_string(status.purgedRows) + " older row(s)";
    EXPECT_TRUE(status.note->starts_with(head)) << *status.note;
    EXPECT_EQ(status.retainedRows + status.purgedRows, 20000);
    EXPECT_EQ(status.newestRetained.value_or("").substr(10), "T10:00:19.999Z") << "the newest rows stay";
}

// A dump large enough to have its full-text entries made beside the store, four parts at once:
// when load_file answers, every row is found by its words, alone, negated and with a field, and
// no scratch file is left beside the store.
TEST_F(LogCaptureEngineFilesTest, ALargeDumpIsFoundWholeByItsWordsWhenTheLoadAnswers) {
    constexpr int lines = 110'000;
    std::string dump;
    int64_t slow = 0, slowAtNetwork = 0;
    for (int i = 0; i < lines; ++i) {
        const bool isSlow = i % 7 == 0;
        const bool network = i % 3 == 0;
        slow += isSlow;
        slowAtNetwork += isSlow && network;
        dump += fmt::format("01-15 10:{:02}:{:02}.{:03}  1234  5678 I {}: row {} {} with words to fill the line\n",
                            i / 60000 % 60, i / 1000 % 60, i % 1000, network ? "Network" : "Filler", i,
                            isSlow ? "slow" : "fast");
    }
    ASSERT_GT(dump.size(), 8u * 1024 * 1024);
    writeFile(dir.file("large.logcat"), dump);
    ASSERT_EQ(load(dir.file("large.logcat")).retainedRows, lines);
    const struct {
        const char* query;
        int64_t matched;
    } cases[] = {{"slow", slow}, {"NOT slow", lines - slow}, {"tag:Network slow", slowAtNetwork}, {"row", lines}};
    for (const auto& c : cases) {
        const auto found = onMainSync([&] { return engine->search({.query = c.query}); });
        ASSERT_TRUE(found.has_value()) << c.query << ": " << found.error().text;
        EXPECT_EQ(found->matched, c.matched) << c.query;
    }
    auto store = EventStore::open(store_.file("store.sqlite"), false, SourceDescriptor::logcat());
    ASSERT_TRUE(store);
    EXPECT_GE(readValueOf(**store, "SELECT count(*) FROM fts_part_rows").value(), 2);
    for (const auto& entry : std::filesystem::directory_iterator(store_.path()))
        EXPECT_EQ(entry.path().filename().string().find("fulltext"), std::string::npos) << entry.path();
}

// A dump of last week has no row in the day before now; searched without time bounds it is
// searched over the day before its own newest row, so its rows are found.
TEST_F(LogCaptureEngineFilesTest, ALastWeeksDumpIsFoundWithoutTimeBounds) {
    // Logcat lines carry no year: the decoder gives them this year's, so stay inside it.
    std::time_t at = std::time(nullptr) - 7 * 86'400;
    std::tm day{}, today{};
    const std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &today);
    ::localtime_r(&at, &day);
    if (day.tm_year != today.tm_year) GTEST_SKIP() << "the first week of a year has no last week in the same year";
    std::string dump;
    for (int i = 0; i < 30; ++i)
        dump += fmt::format("{:02}-{:02} 10:00:{:02}.000  1234  5678 {} Tag: row {}\n", day.tm_mon + 1, day.tm_mday, i,
                            i % 10 == 0 ? 'E' : 'I', i);
    writeFile(dir.file("lastweek.logcat"), dump);
    ASSERT_EQ(load(dir.file("lastweek.logcat")).retainedRows, 30);

    const auto found = onMainSync([&] { return engine->search({}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, 30);
    EXPECT_EQ(found->returned, 30);
    const auto errors = onMainSync([&] { return engine->search({.level = "error"}); });
    EXPECT_EQ(errors->matched, 3);
}

// A byte-order mark before a banner or before the first line makes no row and spoils no line.
TEST_F(LogCaptureEngineFilesTest, AByteOrderMarkIsNoRowAndTheFirstLineKeepsItsTag) {
    for (const char* fixture : {"logcat/bom-banner.logcat", "logcat/bom-threadtime.logcat"}) {
        SCOPED_TRACE(fixture);
        EXPECT_EQ(load(fixturePath(fixture)).retainedRows, 3);
        const auto found = onMainSync([&] { return engine->search({.query = "tag:PowerUI"}); });
        ASSERT_TRUE(found.has_value()) << found.error().text;
        ASSERT_EQ(found->matched, 1);
        EXPECT_EQ(found->logs[0].message, "start");
    }
}

// `adb logcat -v color` wraps each line in colour escapes: a dump of it, named .logcat or sniffed
// as a .log, is read as threadtime, with its levels, tags and pids.
TEST_F(LogCaptureEngineFilesTest, AColourDumpIsReadAsThreadtime) {
    writeFile(dir.file("headset.log"), readFile(fixturePath("logcat/color.logcat")));
    for (const std::string& path : {fixturePath("logcat/color.logcat"), dir.file("headset.log")}) {
        SCOPED_TRACE(path);
        const auto status = load(path);
        EXPECT_EQ(status.retainedRows, 9);
        EXPECT_EQ(status.note, "Loaded " + std::filesystem::path(path).filename().string() +
                                   " (Android logcat dump) — 9 message(s). Query them with search_logs (fields: tag, "
                                   "pid, tid, level)." +
                                   timesRead());
        const auto errors = onMainSync([&] { return engine->search({.query = "level:error"}); });
        ASSERT_TRUE(errors.has_value()) << errors.error().text;
        EXPECT_EQ(errors->matched, 4) << "three errors and a fatal line";
        for (const auto& row : errors->logs) {
            EXPECT_EQ(row.message.find('\x1b'), std::string::npos) << row.message;
            EXPECT_TRUE(row.tag == "AndroidRuntime" || row.tag == "libc") << row.tag.value_or("no tag");
        }
        const auto crash = onMainSync([&] { return engine->search({.query = "tag:libc pid:1200"}); });
        ASSERT_TRUE(crash.has_value()) << crash.error().text;
        ASSERT_EQ(crash->matched, 1);
        EXPECT_EQ(crash->logs[0].level, "fault");
        EXPECT_EQ(crash->logs[0].tid, "1230");
    }
}

// A device whose clock was set back while it logged: September's rows, then March's. The status's
// window is the oldest and the newest time, not the times of the first and the last row.
TEST_F(LogCaptureEngineFilesTest, TheRetainedWindowOfADumpWhoseClockJumpsBackIsItsOldestAndNewestTime) {
    const double loadedAt = TestSupport::localMoment(2026, 12, 18, 12);
    setRecipes([loadedAt](const std::string& path) {
        return FileRecipe::forPathWithClock(path, [loadedAt] { return loadedAt; });
    });
    const auto status = load(fixturePath("logcat/clock-jumps-back.logcat"));
    ASSERT_EQ(status.retainedRows, 5);
    const double march = TestSupport::localMoment(2026, 3, 30, 8);
    const double september = TestSupport::localMoment(2026, 9, 5, 14);
    EXPECT_EQ(status.oldestRetained, isoTimestamp(march)) << "the first of March's rows";
    EXPECT_EQ(status.newestRetained, isoTimestamp(september + 131.2)) << "the last of September's rows";
    // The instance's status, which the app shows, says the same.
    const InstanceStatus instance = onMainSync(
        [&] { return ToolEndpoint::currentInstanceStatus(InstanceStatus{}, *engine); });
    ASSERT_TRUE(instance.oldestRow && instance.newestRow);
    EXPECT_NEAR(*instance.oldestRow, march, 1e-3);
    EXPECT_NEAR(*instance.newestRow, september + 131.2, 1e-3);
    // The same window through a trim that takes September's first row.
    auto store = EventStore::open(engine->dbPath(), false, SourceDescriptor::logcat()).value_or(nullptr);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->trimmer().trimOldest(1, 1).value(), 2);
    store->close();
    const auto trimmed = statusOf(engine);
    EXPECT_EQ(trimmed.oldestRetained, isoTimestamp(march));
    EXPECT_EQ(trimmed.newestRetained, isoTimestamp(september + 131.2));
    EXPECT_EQ(trimmed.purgedRows, 1);
    EXPECT_NE(trimmed.note.value_or("").find("the earliest retained log is now " + isoTimestamp(march)),
              std::string::npos)
        << trimmed.note.value_or("");
}

// A dump from December into January, loaded on a December day before its own: its December is
// last year's and its January this year's, so it keeps its order and nothing lies ahead.
TEST_F(LogCaptureEngineFilesTest, ADumpAcrossNewYearKeepsItsOrderAndLiesInThePast) {
    const double loadedAt = TestSupport::localMoment(2026, 12, 18, 12);
    setRecipes([loadedAt](const std::string& path) {
        return FileRecipe::forPathWithClock(path, [loadedAt] { return loadedAt; });
    });
    ASSERT_EQ(load(fixturePath("logcat/new-year.logcat")).retainedRows, 4);
    auto store = EventStore::open(engine->dbPath(), false, SourceDescriptor::logcat()).value_or(nullptr);
    ASSERT_TRUE(store);
    const int64_t seqs[] = {1, 2, 3, 4};
    const auto rows = store->reader().fetch(seqs).value();
    ASSERT_EQ(rows.size(), 4u);
    const int years[] = {2025, 2025, 2026, 2026};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].row.message);
        EXPECT_EQ(TestSupport::localYear(rows[i].row.timestamp), years[i]);
        EXPECT_LE(rows[i].row.timestamp, loadedAt);
        if (i > 0) {
            EXPECT_LT(rows[i - 1].row.timestamp, rows[i].row.timestamp);
        }
    }
}

// A dump that begins inside a stack trace, holds another, and ends without a line feed: every line
// is a row, each stack-trace line dated with the entry it continues, so the day before the
// dump's newest row holds them all.
TEST_F(LogCaptureEngineFilesTest, EveryLineOfADumpIsARowDatedWithTheEntryItContinues) {
    const std::string path = fixturePath("logcat/stack-trace-no-final-newline.logcat");
    const std::string text = readFile(path);
    ASSERT_NE(text.back(), '\n');
    EXPECT_EQ(load(path).retainedRows, static_cast<int64_t>(linesOf(text) + 1));

    const auto found = onMainSync([&] { return engine->search({}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, static_cast<int64_t>(linesOf(text) + 1));
    std::map<std::string, std::string> timeOf;
    for (const auto& row : found->logs) timeOf[row.message] = row.timestamp;
    const struct {
        const char* line;
        const char* entry;  // the message of the row whose time the line takes
    } continued[] = {
        {"\tat android.os.Handler.dispatchMessage(Handler.java:106)", "Start proc 4321:com.example/u0a12 for activity"},
        {"\tat com.example.Foo.bar(Foo.java:12)", "java.lang.IllegalStateException: binder died during call"},
        {"Caused by: android.os.DeadObjectException", "java.lang.IllegalStateException: binder died during call"},
        {"\t... 2 more", "java.lang.IllegalStateException: binder died during call"},
    };
    for (const auto& c : continued) {
        ASSERT_TRUE(timeOf.contains(c.line)) << c.line;
        EXPECT_EQ(timeOf[c.line], timeOf[c.entry]) << c.line;
    }
    EXPECT_TRUE(timeOf.contains("binder 4321 died, releasing its references")) << "the last line";

    const auto binder = onMainSync([&] { return engine->search({.query = "binder"}); });
    ASSERT_TRUE(binder.has_value()) << binder.error().text;
    EXPECT_EQ(binder->matched, 3);
}

// A load that is cancelled (a cancel notification, a stop, its client gone) stops: the rows read
// so far stay, and the archive's log tool, which would write for ever, is ended.
TEST_F(LogCaptureEngineFilesTest, ACancelledLoadStopsAndKeepsItsRows) {
    std::filesystem::remove(tools_.file("lumivane-log"));
    writeFile(tools_.file("lumivane-log"),
              "#!/bin/sh\n"
              "echo $$ > \"" +
                  dir.file("writer.pid") +
                  "\"\n"
                  "i=0\n"
                  "while :; do\n"
                  "  printf '{\"eventType\":\"logEvent\",\"messageType\":\"Default\",\"timestamp\":\"2024-05-01 "
                  "19:34:56.000000+0000\",\"eventMessage\":\"slow %d\",\"processID\":1}\\n' $i\n"
                  "  i=$((i+1)); sleep 0.02\n"
                  "done\n",
              0700);
    std::filesystem::create_directories(dir.file("endless.logarchive"));
    auto cancel = std::make_shared<Cancellation>();
    auto loading = std::async(std::launch::async,
                              [&] { return onMain(engine->loadFile(dir.file("endless.logarchive"), cancel)); });
    // The engine answers other calls while it loads.
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows >= 5; }));
    cancel->cancel();
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the load did not stop";
    const CaptureStatus status = loading.get();
    EXPECT_GE(status.retainedRows, 5);
    EXPECT_EQ(status.note, "Loading endless.logarchive (saved journal) was stopped before its end: the " +
                               std::to_string(status.retainedRows) +
                               " message(s) read so far stay in the index. Query them with search_logs (fields: "
                               "process, subsystem, category, file, function, pid, level), or call load_file again to "
                               "read the whole file.");
    const pid_t writer = std::stoi(readFile(dir.file("writer.pid")));
    EXPECT_TRUE(eventually([&] { return ::kill(writer, 0) != 0; })) << "the archive's log tool still runs";
    EXPECT_EQ(statusOf(engine).retainedRows, status.retainedRows);

    // What comes after the cancel says that the index holds part of the file only.
    const std::string partial =
        "The index holds only PART of endless.logarchive (saved journal): its load stopped before the end of the "
        "file because the load was cancelled (its request was cancelled, or stop_capture ended it). " +
        std::to_string(status.retainedRows) +
        " message(s) were read, the last of them from 2024-05-01T19:34:56.000Z; "
        "what follows in the file is not in the index. Call load_file again to read the whole file.";
    EXPECT_EQ(statusOf(engine).note, partial);
    const auto found = onMainSync([&] { return engine->search({.query = "slow", .since = "2024-01-01T00:00:00Z"}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, status.retainedRows);
    EXPECT_EQ(found->status.note, partial);
}

// A log tool that gives up part-way (a damaged journal): its rows stay, the answer says it failed,
// and every status after it says the index holds part of the file, until another source replaces
// it; a clear ends it too. A tool that fails before any row says why nothing was read.
TEST_F(LogCaptureEngineFilesTest, AnArchiveCutShortByItsLogToolIsToldAsPartialUntilReplaced) {
    std::filesystem::remove(tools_.file("lumivane-log"));
    writeFile(tools_.file("lumivane-log"),
              "#!/bin/sh\n"
              "for i in 1 2 3; do\n"
              "  printf '{\"eventType\":\"logEvent\",\"messageType\":\"Error\",\"timestamp\":\"2024-05-01 "
              "19:34:5%d.000000+0000\",\"eventMessage\":\"row %d\",\"processID\":1}\\n' $i $i\n"
              "done\n"
              "exit 3\n",
              0700);
    std::filesystem::create_directories(dir.file("damaged.logarchive"));
    const CaptureStatus loaded = load(dir.file("damaged.logarchive"));
    EXPECT_EQ(loaded.retainedRows, 3);
    EXPECT_EQ(loaded.note, "Loading damaged.logarchive (saved journal) failed before its end: the log tool reading "
                           "it failed (exit status 3). The 3 message(s) read so far stay in the index, and only those. "
                           "Query them with search_logs (fields: process, subsystem, category, file, function, pid, "
                           "level), or call load_file again to read the whole file.");
    const std::string partial =
        "The index holds only PART of damaged.logarchive (saved journal): its load stopped before the end of the "
        "file because the log tool reading it failed (exit status 3). 3 message(s) were read, the last of them from "
        "2024-05-01T19:34:53.000Z; what follows in the file is not in the index. Call load_file again to read the "
        "whole file.";
    EXPECT_EQ(statusOf(engine).note, partial);
    const auto found = onMainSync([&] { return engine->search({.since = "2024-01-01T00:00:00Z"}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, 3);
    EXPECT_EQ(found->status.note, partial);

    // A whole file replaces it.
    EXPECT_EQ(load(fixturePath("logcat/threadtime.logcat")).retainedRows, 27);
    EXPECT_EQ(statusOf(engine).note, CaptureNotes::logcatPlainLines(9)) << "its stack trace's lines";
    // A clear ends it as well.
    load(dir.file("damaged.logarchive"));
    EXPECT_EQ(statusOf(engine).note, partial);
    EXPECT_EQ(onMainSync([&] { return engine->clearLogs(); }).note, std::nullopt);
    EXPECT_EQ(statusOf(engine).note, std::nullopt);

    // Nothing read: no partial file, but the reason.
    writeFile(tools_.file("lumivane-log"), "#!/bin/sh\nexit 4\n", 0700);
    const CaptureStatus none = load(dir.file("damaged.logarchive"));
    EXPECT_EQ(none.note, "Read damaged.logarchive (saved journal) but decoded 0 messages — it may be empty, "
                         "truncated, or not really that format. The log tool reading it failed (exit status 4).");
    EXPECT_EQ(statusOf(engine).note, std::nullopt);
}

TEST_F(LogCaptureEngineFilesTest, ADamagedDltFileLoadsWhatFollowsTheDamageAndSaysWhatWasSkipped) {
    // Message 10 of the daemon's capture loses one payload byte: it goes, the 25 others stay.
    std::string capture = readFile(fixturePath("dlt/daemon-capture.dlt"));
    size_t at = 0;
    for (int message = 0; message < 11; ++message)
        at += 16 + (static_cast<uint8_t>(capture[at + 18]) << 8 | static_cast<uint8_t>(capture[at + 19]));
    capture.erase(at - 2, 1);
    writeFile(dir.file("damaged.dlt"), capture);
    const auto status = load(dir.file("damaged.dlt"));
    EXPECT_EQ(status.retainedRows, 25);
    ASSERT_TRUE(status.skippedBytes.has_value());
    EXPECT_EQ(status.note,
              "Loaded damaged.dlt (DLT capture) — 25 message(s). Query them with search_logs (fields: ecu, "
              "app, context, type, count, session, tmsp, level). " +
                  std::to_string(*status.skippedBytes) +
                  " byte(s) of the file were no readable message and were skipped (it is damaged there).");
}

TEST_F(LogCaptureEngineFilesTest, ADltFileCutInsideAMessageSaysSoAndStoresOnlyTheWholeOnesBefore) {
    // head -c of a capture: the cut message makes no row (none dated at the load), and the
    // answer says where the file ends instead of calling it loaded or damaged.
    const std::string capture = readFile(fixturePath("dlt/example-user-capture.dlt"));
    const size_t firstEnd = 16 + (static_cast<uint8_t>(capture[18]) << 8 | static_cast<uint8_t>(capture[19]));
    writeFile(dir.file("first.dlt"), capture.substr(0, firstEnd - 5));
    const std::string fields = "(fields: ecu, app, context, type, count, session, tmsp, level).";
    const struct {
        std::string path;
        int64_t rows;
        std::string note;
    } cases[] = {
        {fixturePath("dlt/example-user-capture-cut.dlt"), 20,
         "Read example-user-capture-cut.dlt (DLT capture), but example-user-capture-cut.dlt ends in a cut DLT message: "
         "its last 85 bytes begin a message whose rest is missing (the file was copied or rotated while it was "
         "written), so that message is not read. 20 message(s) are stored. Query them with search_logs " +
             fields},
        {dir.file("first.dlt"), 0,
         "Read first.dlt (DLT capture) but decoded 0 messages — first.dlt ends in a cut DLT message: its last " +
             std::to_string(firstEnd - 5) +
             " bytes begin a message whose rest is missing (the file was copied or rotated while it was written), "
             "so that message is not read. The index held 20 message(s) of the file example-user-capture-cut.dlt "
             "before; they were replaced, and it is empty now."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CaptureStatus status = load(c.path);
        EXPECT_EQ(status.retainedRows, c.rows);
        EXPECT_EQ(status.note, c.note);
    }
    // The newest row is a whole message's, by the file's own storage time: older than the
    // whole file's newest, never the moment of the load.
    const CaptureStatus cut = load(fixturePath("dlt/example-user-capture-cut.dlt"));
    const CaptureStatus whole = load(fixturePath("dlt/example-user-capture.dlt"));
    ASSERT_TRUE(cut.newestRetained && whole.newestRetained);
    EXPECT_LT(*cut.newestRetained, *whole.newestRetained);
}

TEST_F(LogCaptureEngineFilesTest, OverLongLogcatLinesAreCountedInTheNoteAndTheStatus) {
    const std::string line = "01-15 10:23:45.678  1234  5678 I MyTag: hello\n";
    writeFile(dir.file("long.logcat"), line + std::string((16u << 20) + 1, 'x') + "\n" + line);
    const auto status = load(dir.file("long.logcat"));
    EXPECT_EQ(status.retainedRows, 2);
    EXPECT_EQ(status.droppedLines, 1);
    EXPECT_EQ(status.note,
              "Loaded long.logcat (Android logcat dump) — 2 message(s). Query them with search_logs (fields: "
              "tag, pid, tid, level). 1 line(s) longer than 16 MiB were dropped." +
                  timesRead());
    const auto later = statusOf(engine);
    EXPECT_EQ(later.droppedLines, 1);
    EXPECT_EQ(later.note,
              "This capture is INCOMPLETE: the source sent 1 line(s) longer than 16 MiB, which were dropped.");
}

TEST_F(LogCaptureEngineFilesTest, AStoreOnAFullDiskCountsWhatItCouldNotWriteAndSaysSo) {
    // The engine's thread gets a small disk of its own; its readers start from it and share it.
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    std::optional<TestSupport::PrivateMount> smallDisk;
    const auto refused = onMainSync([&] {
        smallDisk.emplace(disk, "size=400k");
        auto why = smallDisk->refused();
        if (why) smallDisk.reset();
        return why;
    });
    if (refused) GTEST_SKIP() << "no small disk for this test: " << *refused;

    std::string dump;
    for (int i = 0; i < 40000; ++i)
        dump += fmt::format("01-15 10:{:02}:{:02}.{:03}  1234  5678 I Filler: row {} with padding to fill the disk\n",
                            i / 60000 % 60, i / 1000 % 60, i % 1000, i);
    writeFile(dir.file("big.logcat"), dump);
    SystemLog::Recorder log;
    remakeEngine(disk + "/store.sqlite", 0);
    const auto status = load(dir.file("big.logcat"));
    const auto later = statusOf(engine);
    onMainSync([&] { smallDisk.reset(); });

    ASSERT_TRUE(later.unwrittenRows.has_value()) << later.note.value_or("no note");
    EXPECT_GE(*later.unwrittenRows, 10'000);
    EXPECT_EQ(later.retainedRows + *later.unwrittenRows, 40'000);
    ASSERT_TRUE(status.note.has_value());
    EXPECT_NE(status.note->find(std::to_string(*later.unwrittenRows) + " row(s) could not be written to the store ("),
              std::string::npos)
        << *status.note;
    ASSERT_TRUE(later.note.has_value());
    EXPECT_TRUE(later.note->starts_with("This capture is INCOMPLETE: " + std::to_string(*later.unwrittenRows) +
                                        " row(s) could not be written to the store ("))
        << *later.note;
    EXPECT_NE(later.note->find("full"), std::string::npos) << *later.note;
    // The advice follows the cause: room on the disk.
    EXPECT_NE(status.note->find("; free space on its disk, then load it again."), std::string::npos) << *status.note;
    EXPECT_NE(later.note->find("; free space on its disk, then start the capture again."), std::string::npos)
        << *later.note;
    // Logged when the writes began to fail, not once per lost batch.
    const auto lines = log.matching("cannot be written").size();
    EXPECT_GE(lines, 1u);
    EXPECT_LT(lines * 1024 * 4, static_cast<size_t>(*later.unwrittenRows));
}

/// The logcat recipe with the input or the decoders a case swaps in.
FileRecipe logcatRecipeWith(
    std::function<std::expected<FileRecipe::Opened, FileRecipe::OpenError>(const std::string&)> open,
    RowDecoderFactory decoders = {}) {
    auto recipe = *FileRecipe::forPath("x.logcat");
    if (open) recipe.open = std::move(open);
    if (decoders) recipe.makeDecoder = std::move(decoders);
    return recipe;
}

/// A decoder that cancels the load once its input has ended: a stop during the last commit.
class CancelsAtTheEnd : public RowDecoder {
public:
    CancelsAtTheEnd(std::unique_ptr<RowDecoder> inner, std::shared_ptr<Cancellation> cancel)
        : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
    std::vector<LogRow> consume(std::string_view bytes) override { return inner_->consume(bytes); }
    std::vector<LogRow> finish() override {
        auto rows = inner_->finish();
        cancel_->cancel();
        return rows;
    }
    Losses losses() const override { return inner_->losses(); }

private:
    std::unique_ptr<RowDecoder> inner_;
    std::shared_ptr<Cancellation> cancel_;
};

/// A decoder that fills the disk holding `path` once its input has ended: the load's last
/// commits, its field indexes and its full-text parts then meet a full disk.
class FillsTheDiskAtTheEnd : public RowDecoder {
public:
    FillsTheDiskAtTheEnd(std::unique_ptr<RowDecoder> inner, std::string path)
        : inner_(std::move(inner)), path_(std::move(path)) {}
    std::vector<LogRow> consume(std::string_view bytes) override { return inner_->consume(bytes); }
    std::vector<LogRow> finish() override {
        const UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        const std::string block(4096, 'x');
        while (file && ::write(file.get(), block.data(), block.size()) > 0) {}
        return inner_->finish();
    }
    Losses losses() const override { return inner_->losses(); }

private:
    std::unique_ptr<RowDecoder> inner_;
    std::string path_;
};

// A load large enough to have its full-text entries made beside the store, on a disk that fills
// during it: every row it kept is found by its words, alone, with OR, negated and beside a field,
// whichever of its indexes the full disk kept from being made, and no row is left awaiting
// entries. The rows' commits fill the smallest disk; on the next the rows and the full-text parts
// fill it, and then the field indexes often fail too; the largest takes every row, and is filled
// as the input ends, so that the field indexes and the full-text parts fail. The rows holding the
// word are counted from the stored text.
TEST_F(LogCaptureEngineFilesTest, ALargeLoadOnAFullDiskFindsEveryKeptRowByItsWords) {
    const struct {
        const char* disk;
        int lines;
        size_t padding;  // filler bytes at each line's end
        bool filledAtTheEnd;
    } cases[] = {{"size=5m", 110'000, 0, false}, {"size=20m", 400'000, 60, false}, {"size=64m", 110'000, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disk);
        TestSupport::TempDir caseDir;
        const std::string disk = caseDir.file("disk");
        std::filesystem::create_directory(disk);
        std::optional<TestSupport::PrivateMount> smallDisk;
        const auto refused = onMainSync([&] {
            smallDisk.emplace(disk, c.disk);
            auto why = smallDisk->refused();
            if (why) smallDisk.reset();
            return why;
        });
        if (refused) GTEST_SKIP() << "no small disk for this test: " << *refused;

        std::string dump;
        const std::string padding(c.padding, 'x');
        for (int i = 0; i < c.lines; ++i)
            dump += fmt::format("01-15 10:{:02}:{:02}.{:03}  1234  5678 {} {}: row {} {} with words to fill it {}\n",
                                i / 60000 % 60, i / 1000 % 60, i % 1000, i % 5 == 0 ? 'W' : 'I',
                                i % 3 == 0 ? "Network" : "Filler", i, i % 7 == 0 ? "heartbeat" : "pulse", padding);
        ASSERT_GT(dump.size(), 8u * 1024 * 1024);
        writeFile(caseDir.file("large.logcat"), dump);
        dump = {};
        remakeEngine(disk + "/store.sqlite", 0);
        if (c.filledAtTheEnd) {
            setRecipes([filler = disk + "/filler"](const std::string&) {
                return logcatRecipeWith({}, [filler] {
                    return std::make_unique<FillsTheDiskAtTheEnd>(FileRecipe::forPath("x.logcat")->makeDecoder(),
                                                                  filler);
                });
            });
        }
        const auto status = load(caseDir.file("large.logcat"));
        const auto matched = [&](const std::string& query) {
            return onMainSync([&] {
                const auto found = engine->search({.query = query});
                return found ? found->matched : -1;
            });
        };
        // A value read from the store on the small disk, which the main actor's thread sees.
        const auto storeValue = [&](const std::string& sql) {
            return onMainSync([&] {
                auto store = EventStore::open(disk + "/store.sqlite", false, SourceDescriptor::logcat());
                return store ? readValueOf(**store, sql).value_or(-1) : -1;
            });
        };
        // What the rows hold, read from their text and fields, not through any index.
        const auto stored = [&](const std::string& where) {
            return storeValue("SELECT count(*) FROM events NOT INDEXED WHERE " + where);
        };
        const int64_t kept = stored("1");
        const int64_t holding = stored("instr(message, ' heartbeat ') > 0");
        const struct {
            const char* query;
            int64_t found;
        } searches[] = {
            {"heartbeat", holding},
            {"heartbeat OR zzz", holding},
            {"NOT heartbeat", kept - holding},
            {"tag:Network heartbeat", stored("s0 = 'Network' AND instr(message, ' heartbeat ') > 0")},
            {"level:warning heartbeat", stored("level >= 3 AND instr(message, ' heartbeat ') > 0")},
            {"tag:Network NOT heartbeat", stored("s0 = 'Network' AND instr(message, ' heartbeat ') = 0")},
            {"absentword", 0},
        };
        for (const auto& search : searches) EXPECT_EQ(matched(search.query), search.found) << search.query;
        const int64_t awaiting = storeValue("SELECT count(*) FROM fts_part_rows WHERE part = 4");
        const auto scratch = onMainSync([&] {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(disk))
                if (entry.path().filename().string().find("fulltext") != std::string::npos)
                    names.push_back(entry.path().filename().string());
            return names;
        });
        EXPECT_EQ(awaiting, 0) << "a row still awaits entries";
        EXPECT_EQ(statusOf(engine).retainedRows, kept);
        onMainSync([&] { smallDisk.reset(); });

        ASSERT_GE(kept, 1000) << status.note.value_or("no note");
        EXPECT_GT(holding, 0);
        ASSERT_TRUE(status.note.has_value());
        if (c.filledAtTheEnd) {
            EXPECT_NE(status.note->find("The field indexes could not be made (database or disk is full)"),
                      std::string::npos)
                << *status.note;
        } else {
            ASSERT_LT(kept, c.lines) << "the disk did not fill";
            EXPECT_NE(status.note->find("row(s) could not be written to the store ("), std::string::npos)
                << *status.note;
        }
        // Where the disk filled decides whether the full-text index lost any rows' entries (the
        // rows' commit may fail first, leaving every kept row indexed). When it did, that is said
        // for what it is; either way every kept row is found by its words (above).
        if (status.note->find("The full-text index could not be written") != std::string::npos) {
            EXPECT_NE(status.note->find("The full-text index could not be written for every row (database or disk "
                                        "is full): searches by word read the text of the rows it lacks instead"),
                      std::string::npos)
                << *status.note;
        }
        EXPECT_EQ(scratch, std::vector<std::string>{});
    }
}

const std::string threeRows = "01-15 10:23:45.678  1234  5678 I MyTag: one\n"
                              "01-15 10:23:46.678  1234  5678 W MyTag: two\n"
                              "01-15 10:23:47.678  1234  5678 E MyTag: three\n";

/// A logcat file whose bytes come through a pipe that the test keeps open, `first` already in
/// it: the read after them waits. The recipes that read it, and the pipe's write end.
std::pair<std::function<std::optional<FileRecipe>(const std::string&)>, int> logcatPipe(const std::string& first) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    EXPECT_EQ(::write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    return {[fd = ends[0]](const std::string&) {
                return logcatRecipeWith(
                    [fd](const std::string&) -> std::expected<FileRecipe::Opened, FileRecipe::OpenError> {
                        return FileRecipe::Opened{UniqueFd(fd), nullptr, std::nullopt};
                    });
            },
            ends[1]};
}

// A file whose reading fails part-way is told as a cut, like a cancelled load: in the answer,
// in every status after it and in every search answer, with the system's words for the error.
TEST_F(LogCaptureEngineFilesTest, AReadErrorPartWayIsToldAsACutInEveryAnswer) {
    writeFile(dir.file("cut.logcat"), threeRows);
    setRecipes([](const std::string&) {
        return logcatRecipeWith([](const std::string&) -> std::expected<FileRecipe::Opened, FileRecipe::OpenError> {
            return FileRecipe::Opened{UniqueFd(TestSupport::inputFailingAfter(threeRows)), nullptr, std::nullopt};
        });
    });
    const CaptureStatus loaded = load(dir.file("cut.logcat"));
    EXPECT_EQ(loaded.retainedRows, 3);
    EXPECT_EQ(loaded.note, "Loading cut.logcat (Android logcat dump) failed before its end: reading the file failed "
                           "(Connection reset by peer). The 3 message(s) read so far stay in the index, and only "
                           "those. Query them with search_logs (fields: tag, pid, tid, level), or call load_file again "
                           "to read the whole file.");
    ASSERT_TRUE(loaded.newestRetained);
    const std::string partial =
        "The index holds only PART of cut.logcat (Android logcat dump): its load stopped before the end of the file "
        "because reading the file failed (Connection reset by peer). 3 message(s) were read, the last of them from " +
        *loaded.newestRetained +
        "; what follows in the file is not in the index. Call load_file again to read the "
        "whole file.";
    EXPECT_EQ(statusOf(engine).note, partial);
    const auto found = onMainSync([&] { return engine->search({.query = "three", .since = "2000-01-01T00:00:00Z"}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, 1);
    EXPECT_EQ(found->status.note, partial);
}

// A stop that comes once the reader has read the whole file (during its last commit and the
// field indexes) cut nothing off: the load is whole and said so.
TEST_F(LogCaptureEngineFilesTest, ALoadStoppedAfterItsReaderReachedTheEndIsWhole) {
    writeFile(dir.file("whole.logcat"), threeRows);
    auto cancel = std::make_shared<Cancellation>();
    setRecipes([cancel](const std::string&) {
        return logcatRecipeWith({}, [cancel] {
            return std::make_unique<CancelsAtTheEnd>(FileRecipe::forPath("x.logcat")->makeDecoder(), cancel);
        });
    });
    const CaptureStatus loaded = onMain(engine->loadFile(dir.file("whole.logcat"), cancel));
    EXPECT_TRUE(cancel->cancelled());
    EXPECT_EQ(loaded.retainedRows, 3);
    EXPECT_EQ(loaded.note, "Loaded whole.logcat (Android logcat dump) — 3 message(s). Query them with search_logs "
                           "(fields: tag, pid, tid, level)." +
                               timesRead());
    EXPECT_EQ(statusOf(engine).note, std::nullopt);
}

/// A decoder that runs out of memory after its first call, as a tool under a tight limit does.
class RunsOutOfMemory : public RowDecoder {
public:
    explicit RunsOutOfMemory(std::unique_ptr<RowDecoder> inner) : inner_(std::move(inner)) {}
    std::vector<LogRow> consume(std::string_view bytes) override {
        if (calls_++ > 0) throw std::bad_alloc();
        return inner_->consume(bytes);
    }
    std::vector<LogRow> finish() override { throw std::bad_alloc(); }
    Losses losses() const override { return inner_->losses(); }

private:
    std::unique_ptr<RowDecoder> inner_;
    int calls_ = 0;
};

// A load that cannot get memory, on the reader's thread or while it looks at the file, ends with
// an answer that says so and keeps what it stored; the engine serves on, and the next load works.
TEST_F(LogCaptureEngineFilesTest, ALoadThatCannotGetMemoryIsToldAndTheToolServesOn) {
    std::string dump;
    for (int i = 0; i < 3000; ++i)
        dump += fmt::format("01-15 10:{:02}:{:02}.{:03}  1234  5678 I Filler: row {} to fill a read or two\n",
                            i / 60000 % 60, i / 1000 % 60, i % 1000, i);
    writeFile(dir.file("tight.logcat"), dump);
    setRecipes([](const std::string&) {
        return logcatRecipeWith(
            {}, [] { return std::make_unique<RunsOutOfMemory>(FileRecipe::forPath("x.logcat")->makeDecoder()); });
    });
    const CaptureStatus reading = load(dir.file("tight.logcat"));
    ASSERT_TRUE(reading.note.has_value());
    EXPECT_TRUE(reading.note->starts_with("Loading tight.logcat (Android logcat dump) failed before its end: reading "
                                          "the file failed (Cannot allocate memory). The "))
        << *reading.note;
    EXPECT_GT(reading.retainedRows, 0);
    EXPECT_LT(reading.retainedRows, 3000);

    setRecipes([](const std::string&) -> std::optional<FileRecipe> { throw std::bad_alloc(); });
    const CaptureStatus looking = load(dir.file("tight.logcat"));
    EXPECT_EQ(looking.note, "Loading tight.logcat failed: the tool could not get the memory it needed. Let it have "
                            "more (close other programs, or raise its memory limit), then load the file again.");
    EXPECT_EQ(looking.retainedRows, reading.retainedRows) << "the look at the file changed nothing";

    setRecipes(FileRecipe::forPath);
    EXPECT_EQ(load(dir.file("tight.logcat")).retainedRows, 3000);
}

// A read that stalls (a file on a mount that hangs) holds its own load only: the engine answers
// meanwhile, and a cancel ends the load although the read has not returned. Once the read gives
// way, its reader ends and the next load reads the file.
TEST_F(LogCaptureEngineFilesTest, AStalledReadHoldsOnlyItsLoadAndACancelEndsIt) {
    writeFile(dir.file("stalls.logcat"), threeRows);
    const auto [recipes, writeEnd] = logcatPipe(threeRows);
    setRecipes(recipes);
    changeOptions(engine, [](LogCaptureEngine::Options& options) { options.timing.stalledReadPatience = 0; });
    auto cancel = std::make_shared<Cancellation>();
    auto loading = std::async(std::launch::async,
                              [&] { return onMain(engine->loadFile(dir.file("stalls.logcat"), cancel)); });
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 3; }));
    const auto found = onMainSync([&] { return engine->search({.query = "three", .since = "2000-01-01T00:00:00Z"}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, 1);
    EXPECT_NE(loading.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

    cancel->cancel();
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the cancel did not end the load";
    const CaptureStatus stopped = loading.get();
    EXPECT_EQ(stopped.retainedRows, 3);
    EXPECT_EQ(stopped.note, "Loading stalls.logcat (Android logcat dump) was stopped before its end: the 3 message(s) "
                            "read so far stay in the index. Query them with search_logs (fields: tag, pid, tid, "
                            "level), or call load_file again to read the whole file.");

    ::close(writeEnd);
    setRecipes(&FileRecipe::forPath);
    const CaptureStatus again = load(dir.file("stalls.logcat"));
    EXPECT_EQ(again.retainedRows, 3);
    EXPECT_EQ(again.note, "Loaded stalls.logcat (Android logcat dump) — 3 message(s). Query them with search_logs "
                          "(fields: tag, pid, tid, level)." +
                              timesRead());
}

// A dump's times are read in this machine's zone and a year of the clock's, which its lines do
// not carry: the answer names both. Lines of other layouts (a concatenated capture) are kept as
// text rows with the time of the threadtime line before them: the answer counts them and says
// so, and every status after it, until the rows go.
TEST_F(LogCaptureEngineFilesTest, ALogcatLoadSaysInWhichYearAndZoneItReadItsTimesAndHowItKeptOtherLines) {
    const TestSupport::ScopedTimeZone tokyo("Asia/Tokyo");
    writeFile(dir.file("mixed.logcat"), "02-06 00:34:21.000 E/Crash( 1234): before the first threadtime line\n"
                                        "02-06 00:34:22.848  1234  5678 I Boot: started\n"
                                        "2026-02-06 00:34:23.000  1234  5678 E Crash: written with -v year\n"
                                        "02-06 00:34:24.000  1000  1234  5678 E Crash: written with -v uid\n");
    const std::string year = std::to_string(TestSupport::localYear(TimestampParser::now()));
    const std::string plain =
        "3 of its lines are not threadtime lines (another logcat layout, such as `-v time`, `-v year` or `-v uid`, or "
        "text that continues an entry): they were kept whole as text rows at level info, without tag, pid or tid, "
        "each with the time of the threadtime line before it (lines before the first one with its time). A level: or "
        "tag: filter does not see what is written in them: search them by their words.";
    const CaptureStatus loaded = load(dir.file("mixed.logcat"));
    EXPECT_EQ(loaded.retainedRows, 4);
    EXPECT_EQ(loaded.note, "Loaded mixed.logcat (Android logcat dump) — 4 message(s). Query them with search_logs "
                           "(fields: tag, pid, tid, level). Its times were read in the year " +
                               year +
                               " and in this machine's time zone, Asia/Tokyo (UTC+09:00): a threadtime line carries "
                               "neither, so the times of a dump from another zone are off by the difference "
                               "(timestamps are shown in UTC). " +
                               plain);
    EXPECT_EQ(statusOf(engine).note, plain);

    const auto all = onMainSync([&] { return engine->search({.query = "Crash"}); });
    ASSERT_TRUE(all.has_value()) << all.error().text;
    EXPECT_EQ(all->matched, 3);
    EXPECT_EQ(all->status.note, plain);
    for (const auto& row : all->logs) {
        EXPECT_EQ(row.timestamp, year + "-02-05T15:34:22.848Z") << row.message;
        EXPECT_EQ(row.level, "info") << row.message;
        EXPECT_EQ(row.tag, std::nullopt) << row.message;
    }
    const auto errors = onMainSync([&] { return engine->search({.query = "level:error"}); });
    ASSERT_TRUE(errors.has_value());
    EXPECT_EQ(errors->matched, 0) << "their levels are text";

    EXPECT_EQ(onMainSync([&] { return engine->clearLogs(); }).note, std::nullopt);
}

// A dump none of whose lines is a threadtime line (a bugreport's logcat section in `-v uid`, a
// `-v time` dump) is kept as text rows dated at the load: every later answer says so, as a mixed
// file's do, and a time window on the file's own times says why it finds nothing. A dump with
// almost none says how it kept its other lines in every answer too.
TEST_F(LogCaptureEngineFilesTest, AFileWithoutThreadtimeLinesSaysInEveryAnswerThatItsRowsAreTextOfTheLoadsTime) {
    writeFile(dir.file("uid.logcat"), "--------- beginning of main\n"
                                      "05-01 19:34:56.123  1047   812   830 E CamX    : sensor timeout\n"
                                      "05-01 19:34:56.456  1000  1432  1460 I ActivityManager: Start proc 4242\n"
                                      "05-01 19:34:57.001 10123  4242  4242 E AndroidRuntime: FATAL EXCEPTION: main\n");
    writeFile(dir.file("time.logcat"), "05-01 19:34:56.123 E/CamX    (  812): sensor timeout\n"
                                       "05-01 19:34:57.001 E/AndroidRuntime( 4242): FATAL EXCEPTION: main\n");
    const struct {
        const char* name;
        int64_t rows;
    } cases[] = {{"uid.logcat", 3}, {"time.logcat", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureStatus loaded = load(dir.file(c.name));
        ASSERT_EQ(loaded.retainedRows, c.rows);
        ASSERT_TRUE(loaded.oldestRetained);
        const std::string at = *loaded.oldestRetained + (loaded.newestRetained != loaded.oldestRetained
                                                             ? " to " + loaded.newestRetained.value_or("")
                                                             : std::string());
        const std::string dated = "They carry the time of the load (" + at +
                                  "), not the times written in them, so since and until do not find them by those "
                                  "times, and level:, tag: and pid: filters do not see what the lines say: search "
                                  "them by their words.";
        const std::string kept = std::string("None of the lines of ") + c.name +
                                 " reads as a logcat threadtime line: its " + std::to_string(c.rows) +
                                 " row(s) are those lines kept whole as text, at level info and without tag, pid or "
                                 "tid. " +
                                 dated;
        ASSERT_TRUE(loaded.note);
        EXPECT_TRUE(loaded.note->starts_with(std::string("Read ") + c.name + " (Android logcat dump), but " + c.name +
                                             " holds no logcat threadtime line"))
            << *loaded.note;
        EXPECT_TRUE(loaded.note->ends_with(" " + dated)) << *loaded.note;
        EXPECT_EQ(statusOf(engine).note, kept);

        const auto search = [&](const SearchArgs& args) {
            auto found = onMainSync([&] { return engine->search(args); });
            EXPECT_TRUE(found.has_value()) << found.error().text;
            return found.value_or(SearchResponse{});
        };
        const SearchResponse errors = search({.query = "level:error"});
        EXPECT_EQ(errors.matched, 0) << "their levels are text";
        EXPECT_EQ(errors.status.note, kept);
        const SearchResponse words = search({.query = "FATAL EXCEPTION"});
        EXPECT_EQ(words.matched, 1);
        EXPECT_EQ(words.note, std::nullopt);
        // The file's own times, as an agent reads them off its lines.
        const std::string window = std::string("since and until compare the rows' times, and the rows of ") + c.name +
                                   " carry the time of the load (" + at +
                                   "), not the times written in its lines (none of which reads as a threadtime "
                                   "line): no window on those times finds them. Leave since and until out and search "
                                   "by words.";
        const SearchResponse during = search(
            {.query = "FATAL", .since = "2026-05-01T19:34:56Z", .until = "2026-05-01T19:35:00Z"});
        EXPECT_EQ(during.matched, 0);
        EXPECT_EQ(during.note, window);
        EXPECT_EQ(search({.query = "FATAL", .until = "2026-05-01T19:35:00Z"}).note, window);
    }

    // Almost none: its other lines are said in every answer, as those of a mixed file.
    std::string stray;
    for (int i = 0; i < 150; ++i) stray += fmt::format("2024-06-18 09:41:05.123  1234  5678 I Tag: line {}\n", i);
    stray += "06-18 09:41:06.000  1234  5678 I Tag: the only threadtime line\n";
    writeFile(dir.file("stray.logcat"), stray);
    ASSERT_EQ(load(dir.file("stray.logcat")).retainedRows, 151);
    EXPECT_EQ(statusOf(engine).note, CaptureNotes::logcatPlainLines(150));
    const SearchResponse window = onMainSync([&] {
                                      return engine->search({.query = "nothing", .since = "2024-06-18T09:41:05Z"});
                                  }).value();
    EXPECT_EQ(window.note, std::nullopt) << "its rows carry the time of the threadtime line before them";

    EXPECT_EQ(onMainSync([&] { return engine->clearLogs(); }).note, std::nullopt);
}

// A search or a status while a load still stores answers what is stored so far, and says that
// the load goes on and its counts will grow; once the load has answered, they no longer say so.
TEST_F(LogCaptureEngineFilesTest, AnswersWhileALoadStoresSayItIsStillUnderWay) {
    writeFile(dir.file("growing.logcat"), threeRows);
    const auto [recipes, writeEnd] = logcatPipe(threeRows);
    setRecipes(recipes);
    auto loading = std::async(std::launch::async, [&] { return load(dir.file("growing.logcat")); });
    ASSERT_TRUE(eventually([&] { return statusOf(engine).retainedRows == 3; }));
    const std::string underWay =
        "The load of growing.logcat (Android logcat dump) is still under way: 3 message(s) are stored so far (those "
        "of a large file are found by their words only once their part of the file is indexed), and counts and "
        "matches will grow until load_file answers. Search again once it has answered for the whole file.";
    EXPECT_EQ(statusOf(engine).note, underWay);
    const auto found = onMainSync(
        [&] { return engine->search({.query = "tag:MyTag", .since = "2000-01-01T00:00:00Z"}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, 3);
    EXPECT_EQ(found->note, underWay);
    EXPECT_EQ(found->status.note, underWay);

    const std::string more = "01-15 10:23:48.678  1234  5678 E MyTag: four\n";
    ASSERT_EQ(::write(writeEnd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(writeEnd);
    const CaptureStatus loaded = loading.get();
    EXPECT_EQ(loaded.retainedRows, 4);
    ASSERT_TRUE(loaded.note);
    EXPECT_TRUE(loaded.note->starts_with("Loaded growing.logcat (Android logcat dump) — 4 message(s)."))
        << *loaded.note;
    const auto after = onMainSync(
        [&] { return engine->search({.query = "tag:MyTag", .since = "2000-01-01T00:00:00Z"}); });
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->matched, 4);
    EXPECT_EQ(after->note, std::nullopt);
    EXPECT_EQ(statusOf(engine).note.value_or("").find("under way"), std::string::npos);
}

// Field indexes that cannot be made after a load are said (searches by field scan), and the
// next load makes them.
TEST_F(LogCaptureEngineFilesTest, AFailedIndexRebuildIsSaidAndTheNextLoadMakesThem) {
    writeFile(dir.file("rows.logcat"), threeRows);
    const std::string index = "i_" + SourceDescriptor::logcat().indexedColumns().front().sql();
    const std::string store = onMainSync([&] { return engine->dbPath(); });
    setRecipes([store, index](const std::string&) {
        // Made on the reader thread once the store is open: a table in the place of an index.
        return logcatRecipeWith({}, [store, index] {
            auto other = EventStore::open(store, false, SourceDescriptor::logcat()).value_or(nullptr);
            (void)readValueOf(*other, "DROP INDEX " + index);
            (void)readValueOf(*other, "CREATE TABLE " + index + "(x)");
            other->close();
            return FileRecipe::forPath("x.logcat")->makeDecoder();
        });
    });
    const CaptureStatus loaded = load(dir.file("rows.logcat"));
    EXPECT_EQ(loaded.retainedRows, 3);
    EXPECT_EQ(loaded.note, "Loaded rows.logcat (Android logcat dump) — 3 message(s). Query them with search_logs "
                           "(fields: tag, pid, tid, level). The field indexes could not be made (there is already a "
                           "table named " +
                               index +
                               "): searches by field scan every row instead, which is slow for a "
                               "large file. Load the file again to make them." +
                               timesRead());
    const auto found = onMainSync(
        [&] { return engine->search({.query = "tag:MyTag", .since = "2000-01-01T00:00:00Z"}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    EXPECT_EQ(found->matched, 3);

    setRecipes(&FileRecipe::forPath);
    const CaptureStatus again = load(dir.file("rows.logcat"));
    EXPECT_EQ(again.note, "Loaded rows.logcat (Android logcat dump) — 3 message(s). Query them with search_logs "
                          "(fields: tag, pid, tid, level)." +
                              timesRead());
    auto reopened = EventStore::open(store, false, SourceDescriptor::logcat()).value_or(nullptr);
    EXPECT_EQ(readValueOf(*reopened,
                          "SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE 'i\\_%' ESCAPE '\\'")
                  .value(),
              static_cast<int64_t>(SourceDescriptor::logcat().indexedColumns().size()));
}

// A store whose file is damaged says so wherever it is read, with the way out; clear_logs
// then starts it afresh.
TEST_F(LogCaptureEngineFilesTest, ADamagedStoreSaysSoAndClearLogsStartsItAfresh) {
    ASSERT_EQ(load(fixturePath("logcat/threadtime.logcat")).retainedRows, 27);
    const std::string store = onMainSync([&] { return engine->dbPath(); });
    {
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        file.write("this is no store", 16);  // over "SQLite format 3"
    }
    const std::string damaged = "The log store is damaged: clear_logs or delete_store starts it afresh (its rows are "
                                "lost).";
    const CaptureStatus status = statusOf(engine);
    ASSERT_TRUE(status.storeFailure);
    EXPECT_TRUE(status.storeFailure->ends_with(damaged)) << *status.storeFailure;
    const auto found = onMainSync([&] { return engine->search({.query = "hello"}); });
    ASSERT_FALSE(found.has_value());
    EXPECT_TRUE(found.error().text.ends_with(damaged)) << found.error().text;

    const CaptureStatus cleared = onMainSync([&] { return engine->clearLogs(); });
    EXPECT_EQ(cleared.storeFailure, std::nullopt) << *cleared.storeFailure;
    EXPECT_EQ(cleared.retainedRows, 0);
    EXPECT_TRUE(onMainSync([&] { return engine->search({}); }).has_value());
    EXPECT_EQ(load(fixturePath("logcat/threadtime.logcat")).retainedRows, 27);
}

// Files that hold nothing (or almost nothing) of the kind their name says are told as such.
TEST_F(LogCaptureEngineFilesTest, FilesOfAnotherKindThanTheirNameSaySo) {
    std::string year, stray;
    for (int i = 0; i < 3; ++i)
        year += fmt::format("2024-06-18 09:41:0{}.123  1234  5678 I Tag: -v year line {}\n", i, i);
    for (int i = 0; i < 150; ++i) stray += fmt::format("2024-06-18 09:41:05.123  1234  5678 I Tag: line {}\n", i);
    stray += "06-18 09:41:06.000  1234  5678 I Tag: the only threadtime line\n";
    const std::string dltNoise = TestSupport::randomBytes(20'000, 7);
    ASSERT_EQ(dltNoise.find("DLT\x01"), std::string::npos);
    writeFile(dir.file("noise.dlt"), dltNoise);
    // One message in 4096 bytes of noise.
    const std::string capture = readFile(fixturePath("dlt/daemon-capture.dlt"));
    const size_t firstEnd = 16 + (static_cast<uint8_t>(capture[18]) << 8 | static_cast<uint8_t>(capture[19]));
    writeFile(dir.file("stray.dlt"), TestSupport::randomBytes(4096, 7) + capture.substr(0, firstEnd));
    writeFile(dir.file("empty.dlt"), "");
    std::string text;
    while (text.size() < 4096) text += "This is a text file, not a DLT capture.\n";
    writeFile(dir.file("text.dlt"), text);
    writeFile(dir.file("year.logcat"), year);
    writeFile(dir.file("noise.logcat"), TestSupport::randomBytes(4096, 11));
    writeFile(dir.file("stray.logcat"), stray);
    const std::string logcatFields = "Query them with search_logs (fields: tag, pid, tid, level).";
    const std::string threadtime =
        " (\"MM-DD hh:mm:ss.mmm  pid  tid L tag: message\", as `logcat -v threadtime` writes) — it is in another "
        "format (such as `-v year` or `-v long`), or no logcat. Lines that are not threadtime are kept as messages "
        "without tag, pid, tid or a time of their own. ";
    const std::string storedAs = " message(s) are stored. " + logcatFields;
    const struct {
        std::string name;
        std::string note;
    } cases[] = {
        {"empty.dlt", "Read empty.dlt (DLT capture) but decoded 0 messages — it may be empty, truncated, or not "
                      "really that format."},
        {"noise.dlt", "Read noise.dlt (DLT capture) but decoded 0 messages — noise.dlt holds no DLT message: none of "
                      "its 20000 bytes is one — it is no DLT capture, or it is damaged throughout. 20000 byte(s) of "
                      "the file were no readable message and were skipped (it is damaged there)."},
        {"stray.dlt", "Read stray.dlt (DLT capture), but stray.dlt holds almost no DLT message: 4096 of its {size} "
                      "bytes are none, and the 1 message read from the rest may be noise — it is no DLT capture, "
                      "or it is damaged throughout. 1 message(s) are stored. Query them with search_logs (fields: ecu, "
                      "app, context, type, count, session, tmsp, level). 4096 byte(s) of the file were no readable "
                      "message and were skipped (it is damaged there)."},
        {"text.dlt", "Read text.dlt (DLT capture) but decoded 0 messages — text.dlt holds no DLT message: none of its "
                     "{size} bytes is one — it is no DLT capture, or it is damaged throughout. {size} byte(s) of the "
                     "file were no readable message and were skipped (it is damaged there). The index held 1 "
                     "message(s) of the file stray.dlt before; they were replaced, and it is empty now."},
        {"year.logcat", "Read year.logcat (Android logcat dump), but year.logcat holds no logcat threadtime line: none "
                        "of its 3 lines reads as one" +
                            threadtime + "3" + storedAs +
                            " They carry the time of the load ({loaded}), not the times written in them, so since "
                            "and until do not find them by those times, and level:, tag: and pid: filters do not see "
                            "what the lines say: search them by their words."},
        // Random bytes are no text: refused before anything is read into the store.
        {"noise.logcat", "noise.logcat is not a text log: its first 4096 bytes hold {nuls} NUL bytes in {runs} "
                         "places, as binary data does (a compressed file, an archive, another program's file), so it "
                         "cannot be read as an Android logcat dump. Open the log's text itself; unpack a compressed "
                         "one first. Nothing was changed." +
                             figuresOf("the file year.logcat", "noise.logcat")},
        {"stray.logcat", "Read stray.logcat (Android logcat dump), but stray.logcat holds almost no logcat threadtime "
                         "line: only 1 of its 151 lines reads as one" +
                             threadtime + "151" + storedAs + timesRead()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureStatus status = load(dir.file(c.name));
        std::string note = c.note;
        for (size_t at; (at = note.find("{rows}")) != std::string::npos;)
            note.replace(at, 6, std::to_string(status.retainedRows));
        for (size_t at; (at = note.find("{loaded}")) != std::string::npos;)
            note.replace(at, 8,
                         status.oldestRetained.value_or("") + (status.newestRetained != status.oldestRetained
                                                                   ? " to " + status.newestRetained.value_or("")
                                                                   : std::string()));
        for (size_t at; (at = note.find("{size}")) != std::string::npos;)
            note.replace(at, 6, std::to_string(std::filesystem::file_size(dir.file(c.name))));
        const auto binary = FileContents::binaryBytes(readFile(dir.file(c.name))).value_or(FileContents::Binary{});
        for (size_t at; (at = note.find("{nuls}")) != std::string::npos;)
            note.replace(at, 6, std::to_string(binary.nulBytes));
        for (size_t at; (at = note.find("{runs}")) != std::string::npos;)
            note.replace(at, 6, std::to_string(binary.nulRuns));
        EXPECT_EQ(status.note, note);
    }
}

// A bugreport is refused with what its logcat sections are, as their headers name them, and a
// command that works on the file itself: run as written, on a path a shell would split, it cuts
// the SYSTEM LOG section into a dump that loads row by row (an Android 5.1 report with CR LF, an
// Android 14 one whose uid column it takes out). Sections in another layout are told as such.
TEST_F(LogCaptureEngineFilesTest, ABugreportsRefusalGivesACommandThatCutsALoadableDumpFromIt) {
    const struct {
        const char* fixture;
        const char* name;
        const char* cut;
        const char* layout;
        int64_t rows;
        const char* camx;  // the CamX row's pid and tid
    } cases[] = {
        {"bugreport-5.1.txt", "bugreport-LMY48B", "bugreport-LMY48B.logcat",
         "SYSTEM LOG, EVENT LOG and RADIO LOG (`-v threadtime`) in the threadtime layout, which load_file reads.", 5,
         "812/830"},
        // Logcat lines among its first bytes do not make a dump of a ".txt" bugreport.
        {"bugreport-5.1.txt", "bugreport-LMY48B.txt", "bugreport-LMY48B.logcat",
         "SYSTEM LOG, EVENT LOG and RADIO LOG (`-v threadtime`) in the threadtime layout, which load_file reads.", 5,
         "812/830"},
        {"bugreport.txt", "bugreport-UQ1A.txt", "bugreport-UQ1A.logcat",
         "SYSTEM LOG and EVENT LOG (`-v threadtime -v printable -v uid`) in the threadtime layout with each line's "
         "uid before its pid, which load_file reads once the uids are taken out.",
         4, "812/830"},
    };
    std::filesystem::create_directories(dir.file("From Bob's phone"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("From Bob's phone/") + c.name);
        writeFile(path, readFile(fixturePath(std::string("other-formats/") + c.fixture)));
        const CaptureStatus refused = load(path);
        ASSERT_TRUE(refused.note);
        EXPECT_NE(refused.note->find(std::string(" Its logcat sections, as their headers name them: ") + c.layout),
                  std::string::npos)
            << *refused.note;
        EXPECT_EQ(refused.note->find("adb "), std::string::npos) << "a device is no help to whoever holds the file";
        const size_t from = refused.note->find("`awk ");
        const size_t to = refused.note->find("` cuts the SYSTEM LOG section", from);
        ASSERT_NE(to, std::string::npos) << *refused.note;
        const std::string command = refused.note->substr(from + 1, to - from - 1);
        ASSERT_EQ(TestSupport::runToEnd({"/bin/sh", "-c", command}, {}, dir.file("shell.txt")), 0)
            << command << "\n"
            << readFile(dir.file("shell.txt"));

        const std::string cut = dir.file(std::string("From Bob's phone/") + c.cut);
        EXPECT_NE(refused.note->find("; load " + cut + "."), std::string::npos) << *refused.note;
        const CaptureStatus loaded = load(cut);
        EXPECT_EQ(loaded.retainedRows, c.rows) << loaded.note.value_or("");
        const auto all = onMainSync([&] { return engine->search({}); });
        ASSERT_TRUE(all.has_value()) << all.error().text;
        EXPECT_EQ(all->status.note, std::nullopt) << "every line is a threadtime line";
        for (const auto& row : all->logs) EXPECT_TRUE(row.tag && row.pid && row.tid) << row.message;
        const auto camx = onMainSync([&] { return engine->search({.query = "tag:CamX level:error"}); });
        ASSERT_TRUE(camx.has_value()) << camx.error().text;
        ASSERT_EQ(camx->matched, 1);
        EXPECT_EQ(camx->logs.front().message, "sensor timeout");
        EXPECT_EQ(camx->logs.front().pid.value_or("") + "/" + camx->logs.front().tid.value_or(""), c.camx);
        std::filesystem::remove(cut);
    }

    // In another layout: which, and what its lines become once cut out.
    writeFile(dir.file("bugreport-2.3.txt"), readFile(fixturePath("other-formats/bugreport-2.3.txt")));
    const CaptureStatus old = load(dir.file("bugreport-2.3.txt"));
    ASSERT_TRUE(old.note);
    EXPECT_NE(old.note->find("SYSTEM LOG, EVENT LOG and RADIO LOG (`-v time`) in logcat's time layout, which "
                             "load_file does not read."),
              std::string::npos)
        << *old.note;
    EXPECT_NE(old.note->find("whose lines load_file keeps whole as rows of text"), std::string::npos) << *old.note;
}

// A DLT argument that the end of its message cuts short is answered as cut, with how many of its
// bytes were there, in the row's message; the row's other fields are as written.
TEST_F(LogCaptureEngineFilesTest, ADltArgumentCutShortIsAnsweredAsCut) {
    const auto le = [](uint64_t value, size_t size) {
        std::string out;
        for (size_t i = 0; i < size; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    };
    // The string "speed", then a uint64 of which the message holds 4 bytes.
    const std::string payload = le(0x200, 4) + le(6, 2) + std::string("speed\0", 6) + le(0x44, 4) + "\x01\x02\x03\x04";
    const std::string extended = std::string("\x41\x02NAV\0ROUT", 10);
    const size_t length = 4 + 4 + extended.size() + payload.size();
    const std::string message = std::string("DLT\x01", 4) + le(1'765'000'000, 4) + le(0, 4) + "ECU1" +
                                std::string("\x25\x00", 2) + static_cast<char>(length >> 8) +
                                static_cast<char>(length & 0xFF) + "ECU1" + extended + payload;
    writeFile(dir.file("cut-argument.dlt"), message);
    ASSERT_EQ(load(dir.file("cut-argument.dlt")).retainedRows, 1);
    const auto found = onMainSync([&] { return engine->search({.query = "speed"}); });
    ASSERT_TRUE(found.has_value()) << found.error().text;
    ASSERT_EQ(found->matched, 1);
    const auto& row = found->logs.front();
    EXPECT_EQ(row.message, "speed [uint64 cut short: 4 of 8 bytes: 01 02 03 04]");
    EXPECT_EQ(std::tuple(row.ecu, row.app, row.context, row.type, row.level),
              std::tuple(std::optional<std::string>("ECU1"), std::optional<std::string>("NAV"),
                         std::optional<std::string>("ROUT"), std::optional<std::string>("Log"), std::string("info")));
}

// A file that is a known other thing is refused by what it is, whatever its name, with the one
// command that makes a file load_file reads; the export's command, run as written, makes one.
TEST_F(LogCaptureEngineFilesTest, AKnownOtherFormatIsRefusedWithWhatItIsAndTheCommandThatMakesALoadableFile) {
    const struct {
        const char* fixture;
        const char* name;
        OtherFormats::Kind kind;
    } cases[] = {
        {"journal.export", "boot.export", OtherFormats::Kind::journalExport},
        {"journal.export", "boot", OtherFormats::Kind::journalExport},
        {"journal.txt", "journal.txt", OtherFormats::Kind::journalText},
        {"journal-iso.log", "journal-iso.log", OtherFormats::Kind::journalText},
        {"journal.json", "journal.json", OtherFormats::Kind::journalJson},
        {"bugreport.txt", "bugreport-emu64xa-UQ1A.txt", OtherFormats::Kind::androidBugreport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file(c.name), readFile(fixturePath(std::string("other-formats/") + c.fixture)));
        ASSERT_EQ(load(fixturePath("logcat/threadtime.logcat")).retainedRows, 27);
        const CaptureStatus status = load(dir.file(c.name));
        const Bugreport::Logs logs = c.kind == OtherFormats::Kind::androidBugreport
                                         ? Bugreport::logsOf(readFile(dir.file(c.name)))
                                         : Bugreport::Logs{};
        EXPECT_EQ(status.note, OtherFormats::refusal(c.kind, dir.file(c.name), FileKind::Reader::tool, logs) +
                                   " Nothing was changed." + figuresOf("the file threadtime.logcat", c.name));
        EXPECT_EQ(status.retainedRows, 27);
        EXPECT_EQ(descriptorId(), "logcat");
    }

    // The command as the answer writes it, run as written.
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    const std::string journal = dir.file("boot.journal");
    const std::vector<std::string> command = {"/usr/lib/systemd/systemd-journal-remote", "--output=" + journal,
                                              dir.file("boot.export")};
    EXPECT_NE(load(dir.file("boot.export")).note->find("`" + command[0] + " " + command[1] + " " + command[2] + "`"),
              std::string::npos);
    ASSERT_EQ(JournalFiles::run(command).status, 0);
    const CaptureStatus loaded = load(journal);
    EXPECT_EQ(loaded.retainedRows, 4) << loaded.note.value_or("");
    const auto camx = onMainSync([&] { return engine->search({.query = "process:CamX level:error"}); });
    ASSERT_TRUE(camx.has_value()) << camx.error().text;
    ASSERT_EQ(camx->matched, 1);
    EXPECT_EQ(camx->logs.front().message, "sensor timeout");
}

TEST_F(LogCaptureEngineFilesTest, ADltFileSaysWhatItsHeadersHoldAndNoRowIsDatedByTheLoad) {
    // A socket's bytes saved as they came carry no time: their rows take the file's.
    writeFile(dir.file("raw-stream.dlt"), readFile(fixturePath("dlt/raw-stream.dlt")));
    const timespec written[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("raw-stream.dlt").c_str(), written, 0), 0);
    const std::string fields = " Query them with search_logs (fields: ecu, app, context, type, count, session, tmsp, "
                               "level).";
    const struct {
        std::string path;
        int64_t rows;
        std::string note;
        std::optional<std::string> newest;  // the newest row's time
    } cases[] = {
        {fixturePath("dlt/version-2.dlt"), 0,
         "Read version-2.dlt (DLT capture) but decoded 0 messages — version-2.dlt is DLT version 2, which Lumivane "
         "does not read yet (it reads version 1): none of its 217 bytes was read.",
         std::nullopt},
        {dir.file("raw-stream.dlt"), 28,
         "Read raw-stream.dlt (DLT capture), but raw-stream.dlt carries no time of its own: none of its messages has "
         "a storage header (it is a stream saved as it came), so they are dated by the file's modification time, not "
         "by when they were logged. 28 message(s) are stored." +
             fields,
         "2020-09-13T12:26:40.000Z"},
        {fixturePath("dlt/version-0.dlt"), 9, "Loaded version-0.dlt (DLT capture) — 9 message(s)." + fields,
         "2019-05-06T10:11:14.500Z"},
        {fixturePath("dlt/version-0-carrying-dlt.dlt"), 2,
         "Loaded version-0-carrying-dlt.dlt (DLT capture) — 2 message(s)." + fields, "2019-06-08T13:20:01.000Z"},
        {fixturePath("dlt/random-between.dlt"), 26,
         "Loaded random-between.dlt (DLT capture) — 26 message(s)." + fields +
             " 2000 byte(s) of the file were no readable message and were skipped (it is damaged there).",
         "2026-12-16T06:13:47.148Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CaptureStatus status = load(c.path);
        EXPECT_EQ(status.retainedRows, c.rows);
        EXPECT_EQ(status.note, c.note);
        EXPECT_EQ(status.newestRetained, c.newest);
    }
}

TEST_F(LogCaptureEngineFilesTest, LoadingKeepsTheEarlierStopReason) {
    onMainSync([&] { Probe::setStoppedReason(*engine, "stopped by request"); });
    const auto status = load(fixturePath("logcat/threadtime.logcat"));
    EXPECT_EQ(status.stoppedReason, "stopped by request");
}

TEST(LogCaptureEngineRecipeTest, TheKindComesFromTheExtensionAndForTextFilesFromTheFirstBytes) {
    TestSupport::TempDir dir;
    const std::string threadtime = "01-15 10:23:45.678  1234  5678 I MyTag: hello\n";
    // A threadtime line after 8192 bytes of banners is not looked at.
    std::string late;
    while (late.size() < 8192) late += "--------- beginning of main\n";
    writeFile(dir.file("late.txt"), late + threadtime);
    writeFile(dir.file("a.txt"), threadtime);

    const struct {
        std::string path;
        std::optional<std::string> format;
    } cases[] = {
        {dir.file("x.logarchive"), "saved journal"},
        {dir.file("x.LogArchive"), "saved journal"},
        {dir.file("system.journal"), "saved journal"},
        {dir.file("system@0005-0001.journal~"), "saved journal"},
        {dir.file("journal"), std::nullopt},
        {dir.file("x.dlt"), "DLT capture"},
        {dir.file("x.DLT"), "DLT capture"},
        {dir.file("x.logcat"), "Android logcat dump"},
        {dir.file("a.txt"), "Android logcat dump"},
        {dir.file("late.txt"), std::nullopt},
        {dir.file("missing.txt"), std::nullopt},
        {dir.file("x.lvlog"), "LumivaneKit export"},
        {dir.file("x"), std::nullopt},
        {dir.file("dlt"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto recipe = LogCaptureEngine::recipe(c.path);
        EXPECT_EQ(recipe ? std::optional(recipe->formatName) : std::nullopt, c.format);
    }
}

}  // namespace

}  // namespace log_capture_engine_files_test
