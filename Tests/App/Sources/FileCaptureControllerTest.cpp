// ctest-labels: threaded peers
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <sqlite3.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Platform/Process.hpp"
#include "SourceTesting.hpp"
#include "Support/LocalDates.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Support/ChangingFile.hpp"
#include "Window/StatusBarContent.hpp"
#include "Platform/JournalLoss.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/UniqueFd.hpp"
#include "store/EventStore.hpp"

namespace file_capture_controller_test {

namespace {

using AppTestSupport::runUntil;
using SourceTesting::WindowStore;

// Wraps a reason in the error that openers return. The reason has no full stop, because the
// controller puts it in the middle of "Couldn't open <name>: <reason>." and adds its own.
SourceRegistry::OpenError unreadable(std::string why) {
    return {SourceRegistry::OpenError::Kind::unreadable, std::move(why)};
}

// An archive opener that runs a shell script as the log tool: its output is the archive's.
SourceRegistry::ArchiveOpener scriptOpener(std::string script) {
    // The archive's path is ignored, so tests can name an archive that does not exist. The script
    // is captured by value, since the opener runs later, when the import starts.
    return [script](const std::string&) -> std::expected<SourceRegistry::OpenedTransport, SourceRegistry::OpenError> {
        auto pipe = UniqueFd::pipe();
        if (!pipe) return std::unexpected(unreadable("no pipe"));
        auto process = Process::make();
        process->setExecutable("/bin/sh");
        process->setArguments({"-c", script});
        // The write end is moved into the process and not kept here. The reader sees the end of
        // the input only when no writer is left, so a copy held on this side would keep an import
        // from completing.
        process->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
        process->setStandardError(Stdio::nullDevice());
        if (!process->launch()) return std::unexpected(unreadable("the script could not be started"));
        // The process goes along with the read end: the controller ends it on stop() and judges
        // the import by its exit status.
        return SourceRegistry::OpenedTransport{std::move(pipe->readEnd), process, std::nullopt};
    };
}

// One JSON line in the form the log tool prints. The message is put in without escaping and the
// scripts wrap the line in single quotes, so it must hold no quotes of either kind and no
// backslash. All records have the same time.
std::string record(const std::string& message) {
    return R"({"eventMessage":")" + message +
           R"(","eventType":"logEvent","messageType":"Default","timestamp":"2026-12-16 10:00:00.000000+0000"})";
}

class FileCaptureControllerTest : public ::testing::Test {
protected:
    // Prepares a controller that writes to the window's store by its path, while the test reads
    // the rows through the window. It is not started, so a test can attach a spy or change a file
    // first. If the path is not accepted, the failure is recorded and the result is null.
    std::unique_ptr<FileCaptureController> importFile(const std::string& path, WindowStore& window,
                                                      SourceRegistry::ArchiveOpener opener = {}, WallClock now = {}) {
        auto source = SourceRegistry::importSource(path, std::move(opener), std::move(now));
        EXPECT_TRUE(source) << path;
        if (!source) return nullptr;
        return std::make_unique<FileCaptureController>(window.store.path(), *source,
                                                       std::filesystem::path(path).filename().string());
    }
    // A fresh folder for each test, so files with the same name in different tests do not meet.
    TestSupport::TempDir dir;
    SystemLog::Recorder log;
};

TEST_F(FileCaptureControllerTest, AFileIsReadWholeIntoTheStoreAndEndsComplete) {
    struct Case {
        std::string fixture;
        const SourceDescriptor& descriptor;
        int64_t rows;
    };
    const Case cases[] = {
        {"dlt/daemon-capture.dlt", SourceDescriptor::dlt(), 26},
        {"logcat/threadtime.logcat", SourceDescriptor::logcat(), 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // Each case needs a store of its own, because a store is made for one kind of source.
        WindowStore window(c.descriptor);
        auto controller = importFile(TestSupport::fixturePath(c.fixture), window);
        // Attached before start(), so that an early completion is counted as well.
        QSignalSpy completed(controller.get(), &FileCaptureController::isCompleteChanged);
        controller->start();
        EXPECT_TRUE(controller->isRunning());
        ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
        EXPECT_FALSE(controller->isRunning());
        EXPECT_EQ(controller->error(), std::nullopt);
        EXPECT_EQ(completed.count(), 1);
        ASSERT_TRUE(window.waitForRows(c.rows));
        // Waiting for the rows shows that enough arrived; the total after a refresh shows that
        // there are no more than these.
        window.store.refresh();
        EXPECT_EQ(window.store.totalCount(), c.rows);
        EXPECT_FALSE(log.matching("file import started: " + controller->fileName() + " [").empty());
    }
}

// Every line of a dump with stack traces and no line feed at its end is a row; each stack-trace
// line has the time of the entry it continues, so the rows keep the dump's own day.
TEST_F(FileCaptureControllerTest, EveryLineOfALogcatDumpIsARowDatedWithTheEntryItContinues) {
    const std::string path = TestSupport::fixturePath("logcat/stack-trace-no-final-newline.logcat");
    const std::string text = TestSupport::readFile(path);
    // Guards the fixture: with a line feed at its end the test would no longer cover a last line
    // that lacks one.
    ASSERT_NE(text.back(), '\n');
    // Line feeds separate the lines and the last line has none, hence the 1: three lines hold two
    // line feeds, and 2 + 1 = 3.
    const auto lines = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n') + 1);
    WindowStore window(SourceDescriptor::logcat());
    auto controller = importFile(path, window);
    controller->start();
    ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
    ASSERT_TRUE(window.waitForRows(lines));
    const auto rows = window.rows();
    ASSERT_EQ(static_cast<int64_t>(rows.size()), lines);

    // Keyed by message, so lines can be compared without knowing their row numbers. Of two rows
    // with the same message the later one would count.
    std::map<std::string, double> timeOf;
    for (const auto& row : rows) timeOf[row.message] = row.timestamp;
    const std::string entry = "java.lang.IllegalStateException: binder died during call";
    for (const std::string line : {"\tat com.example.Foo.bar(Foo.java:12)", "\tat com.example.Main.run(Main.java:42)",
                                   "Caused by: android.os.DeadObjectException", "\t... 2 more"}) {
        // Checked first, because operator[] adds a missing key with the time 0 instead of
        // reporting it.
        ASSERT_TRUE(timeOf.contains(line)) << line;
        EXPECT_EQ(timeOf[line], timeOf[entry]) << line;
    }
    EXPECT_EQ(timeOf["\tat android.os.Handler.dispatchMessage(Handler.java:106)"],
              timeOf["Start proc 4321:com.example/u0a12 for activity"])
        << "a line before the first entry takes its time";
    EXPECT_TRUE(timeOf.contains("binder 4321 died, releasing its references")) << "the last line";
}

// The reason is the system's. (Root reads a file without read permission: a directory and a
// vanished file stand for the files that cannot be read.)
TEST_F(FileCaptureControllerTest, AFileThatCannotBeOpenedSaysWhy) {
    std::filesystem::create_directories(dir.file("folder.dlt"));
    TestSupport::writeFile(dir.file("gone.dlt"), "");
    WindowStore window(SourceDescriptor::dlt());
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {{"folder.dlt", "it is a directory"}, {"gone.dlt", "No such file or directory"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = importFile(dir.file(c.name), window);
        std::filesystem::remove(dir.file("gone.dlt"));
        // The open is tried within start(), so the error can be read at once without running the
        // event loop. Nothing was read, so the import ends neither running nor complete.
        controller->start();
        EXPECT_EQ(controller->error(), "Couldn't open " + c.name + ": " + c.reason + ".");
        EXPECT_FALSE(controller->isRunning());
        EXPECT_FALSE(controller->isComplete());
        // The log gets the bare reason once, without the sentence built for the window.
        EXPECT_EQ(log.matching("file import: open failed for " + c.name + ": " + c.reason).size(), 1u);
    }
}

// UTF-16 text, as PowerShell saves `adb logcat > f.txt`, would be rows of replacement characters:
// the import is refused with words that name the encoding and how to convert it.
TEST_F(FileCaptureControllerTest, Utf16TextIsRefusedWithWordsThatNameIt) {
    const std::string utf16 = TestSupport::readFile(TestSupport::fixturePath("logcat/utf16le-bom.logcat"));
    // The same bytes under three names: the refusal goes by the content, whichever extension the
    // file has.
    for (const std::string name : {"dump.logcat", "powershell.txt", "export.ndjson"}) {
        SCOPED_TRACE(name);
        TestSupport::writeFile(dir.file(name), utf16);
        WindowStore window(SourceDescriptor::logcat());
        auto controller = importFile(dir.file(name), window);
        ASSERT_TRUE(controller);
        controller->start();
        // Splits the name at its last dot to form the suggested output: "dump.logcat" becomes
        // "dump-utf8.logcat", which keeps the extension and does not overwrite the input.
        const auto dot = name.rfind('.');
        const std::string words = name +
                                  " is UTF-16 text (little-endian), as Windows PowerShell saves a command's "
                                  "output; Lumivane reads UTF-8. Convert it first, e.g. `iconv -f UTF-16 -t "
                                  "UTF-8 " +
                                  name + " > " + name.substr(0, dot) + "-utf8" + name.substr(dot) +
                                  "`, and open the converted file.";
        EXPECT_EQ(controller->error(), words);
        EXPECT_FALSE(controller->isRunning());
        EXPECT_EQ(log.matching("file import: open failed for " + name + ": " + words).size(), 1u);
    }
}

// A byte-order mark is no row and leaves the first line its tag; a dump from December into
// January, imported on a December day before its own, keeps its order and lies in the past.
TEST_F(FileCaptureControllerTest, ALogcatDumpIsReadAsItsWriterMeantIt) {
    {
        WindowStore window(SourceDescriptor::logcat());
        auto controller = importFile(TestSupport::fixturePath("logcat/bom-threadtime.logcat"), window);
        controller->start();
        ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
        ASSERT_TRUE(window.waitForRows(3));
        // For logcat the tag is in s0. The value stays optional so that a row without a tag can be
        // told from one with an empty tag.
        std::map<std::string, std::optional<std::string>> tagOf;
        for (const auto& row : window.rows()) tagOf[row.message] = row.s0;
        EXPECT_EQ(tagOf.size(), 3u);
        EXPECT_EQ(tagOf["start"], "PowerUI") << "the first line";
    }
    // The dump's lines carry no year. On 18 December 2026, 30 December of that year would still be
    // ahead, so the December lines belong to 2025, and the January lines that follow them to 2026.
    const double importedAt = TestSupport::localMoment(2026, 12, 18, 12);
    WindowStore window(SourceDescriptor::logcat());
    auto controller = importFile(TestSupport::fixturePath("logcat/new-year.logcat"), window, {},
                                 [importedAt] { return importedAt; });
    controller->start();
    ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
    ASSERT_TRUE(window.waitForRows(4));
    std::map<std::string, int> yearOf;
    for (const auto& row : window.rows()) {
        // The year is taken in local time: the last second of December in a zone behind UTC is
        // already January in UTC.
        yearOf[row.message] = TestSupport::localYear(row.timestamp);
        EXPECT_LE(row.timestamp, importedAt) << row.message;
    }
    EXPECT_EQ(yearOf, (std::map<std::string, int>{{"December, day 30", 2025},
                                                  {"the last second of the year", 2025},
                                                  {"January, day 1", 2026},
                                                  {"a new year's morning", 2026}}));
}

// A file that holds nothing of the kind its name says ends with a warning, not as loaded.
TEST_F(FileCaptureControllerTest, AFileOfAnotherKindThanItsNameEndsWithAWarning) {
    // The first loop adds lines of 40 bytes until 4096 is reached, so it stops after 103 lines
    // with 4120 bytes. The warning has to name that size, which is why the case below takes it
    // from text.size().
    std::string text, year;
    while (text.size() < 4096) text += "This is a text file, not a DLT capture.\n";
    // Lines as logcat prints them with -v year: the year in front of the date is what keeps them
    // from being read as threadtime lines.
    for (int i = 0; i < 3; ++i) year += "2024-06-18 09:41:05.123  1234  5678 I Tag: -v year line\n";
    TestSupport::writeFile(dir.file("text.dlt"), text);
    TestSupport::writeFile(dir.file("noise.dlt"), TestSupport::randomBytes(20'000, 7));
    TestSupport::writeFile(dir.file("year.logcat"), year);
    const struct {
        std::string name;
        const SourceDescriptor& descriptor;
        std::string warning;
    } cases[] = {
        {"text.dlt", SourceDescriptor::dlt(),
         "text.dlt holds no DLT message: none of its " + std::to_string(text.size()) +
             " bytes is one — it is no DLT capture, or it is damaged throughout."},
        {"noise.dlt", SourceDescriptor::dlt(),
         "noise.dlt holds no DLT message: none of its 20000 bytes is one — it is no DLT capture, or it is damaged "
         "throughout."},
        {"year.logcat", SourceDescriptor::logcat(),
         "year.logcat holds no logcat threadtime line: none of its 3 lines "
         "reads as one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowStore window(c.descriptor);
        auto controller = importFile(dir.file(c.name), window);
        controller->start();
        // Unlike a file that cannot be opened, such a file is read to its end. The import is
        // therefore complete and has an error as well.
        ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
        ASSERT_TRUE(controller->error());
        // Compared by its beginning only, since the words listed for year.logcat stop in the
        // middle of the sentence.
        EXPECT_TRUE(controller->error()->starts_with(c.warning)) << *controller->error();
    }
}

// A .dlt cut inside its last message (head -c of a capture) shows the whole messages before it
// and says where the file ends; the cut one is no row.
TEST_F(FileCaptureControllerTest, ADltFileCutInsideItsLastMessageEndsWithAWarning) {
    // The fixture holds 20 whole messages and then 85 bytes of another. The count of rows and the
    // number in the warning together show that those bytes were noticed and not shown.
    WindowStore window(SourceDescriptor::dlt());
    auto controller = importFile(TestSupport::fixturePath("dlt/example-user-capture-cut.dlt"), window);
    controller->start();
    ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
    ASSERT_TRUE(window.waitForRows(20));
    EXPECT_EQ(controller->error(), "example-user-capture-cut.dlt ends in a cut DLT message: its last 85 bytes begin "
                                   "a message whose rest is missing (the file was copied or rotated while it was "
                                   "written), so that message is not read.");
    const auto rows = window.rows();
    EXPECT_EQ(rows.size(), 20u);
    for (const auto& row : rows) EXPECT_TRUE(row.s1) << row.message;
}

// A DLT file of the format's later version, or without times of its own, ends with the same
// words as the tool's load_file; the rows of the latter carry the file's time, not the import's.
TEST_F(FileCaptureControllerTest, ADltFileOfVersion2OrWithoutTimesSaysSo) {
    // Works on a copy, because the file's time is changed below and the fixture has to stay as it
    // is.
    TestSupport::writeFile(dir.file("raw-stream.dlt"),
                           TestSupport::readFile(TestSupport::fixturePath("dlt/raw-stream.dlt")));
    // The first entry is the access time and the second the modification time. The latter is the
    // one the rows have to carry: 1600000000 seconds, long before the import.
    const timespec written[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("raw-stream.dlt").c_str(), written, 0), 0);
    const struct {
        std::string path;
        size_t rows;
        std::string warning;
    } cases[] = {
        {TestSupport::fixturePath("dlt/version-2.dlt"), 0,
         "version-2.dlt is DLT version 2, which Lumivane does not read yet (it reads version 1): none of its 217 "
         "bytes was read."},
        {dir.file("raw-stream.dlt"), 28,
         "raw-stream.dlt carries no time of its own: none of its messages has a storage header (it is a stream saved "
         "as it came), so they are dated by the file's modification time, not by when they were logged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WindowStore window(SourceDescriptor::dlt());
        auto controller = importFile(c.path, window);
        controller->start();
        ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
        // The version 2 file gives no rows, so there is nothing to wait for, and the loop over the
        // rows below has nothing to check.
        if (c.rows) {
            ASSERT_TRUE(window.waitForRows(c.rows));
        }
        EXPECT_EQ(controller->error(), c.warning);
        const auto rows = window.rows();
        EXPECT_EQ(rows.size(), c.rows);
        for (const auto& row : rows) EXPECT_EQ(row.timestamp, 1'600'000'000.0) << row.message;
    }
}

// A read that fails part-way shows its rows and says the file is only partly there, and why.
TEST_F(FileCaptureControllerTest, AReadErrorPartWayIsShownAsACut) {
    const std::string rows = "01-15 10:23:45.678  1234  5678 I MyTag: one\n"
                             "01-15 10:23:46.678  1234  5678 I MyTag: two\n"
                             "01-15 10:23:47.678  1234  5678 I MyTag: three\n";
    TestSupport::writeFile(dir.file("cut.logcat"), rows);
    auto source = SourceRegistry::importSource(dir.file("cut.logcat"));
    ASSERT_TRUE(source);
    // Replaces only how the input is opened; the decoder chosen for the file's name stays. The
    // descriptor delivers the three lines and then fails, and with no process beside it the
    // failure can only come from the read.
    source->open = [rows]() -> std::expected<SourceRegistry::OpenedTransport, SourceRegistry::OpenError> {
        return SourceRegistry::OpenedTransport{UniqueFd(TestSupport::inputFailingAfter(rows)), nullptr, std::nullopt};
    };
    WindowStore window(SourceDescriptor::logcat());
    FileCaptureController controller(window.store.path(), *source, "cut.logcat");
    controller.start();
    ASSERT_TRUE(runUntil([&] { return controller.isComplete(); }));
    ASSERT_TRUE(window.waitForRows(3));
    ASSERT_TRUE(controller.error());
    EXPECT_TRUE(controller.error()->starts_with("Only part of cut.logcat is shown: reading it failed (Connection "
                                                "reset by peer) after 3 messages, the last from "))
        << *controller.error();
    // Seconds alone are compared: 47 is from the third line, while the hour and the day in UTC can
    // depend on the time zone of the machine.
    EXPECT_TRUE(controller.error()->ends_with(":47 UTC.")) << *controller.error();
}

// An import whose store cannot be read at its end says so, with the store's cause: a count of
// "0 message(s)" would say the file held none.
TEST_F(FileCaptureControllerTest, AStoreThatCannotBeReadAtTheEndIsShownWithItsCause) {
    const std::string rows = "01-15 10:23:45.678  1234  5678 I MyTag: one\n"
                             "01-15 10:23:46.678  1234  5678 I MyTag: two\n";
    TestSupport::writeFile(dir.file("rows.logcat"), rows);
    // 8192 bytes of "x" lack the header of a SQLite file, so opening the store gives "not a
    // database" and not a missing file.
    TestSupport::writeFile(dir.file("text.sqlite"), std::string(8192, 'x'));
    // Two stores are unusable from the start and one disappears during the read. The code is the
    // SQLite result the message must end with: 14 for a file that cannot be opened, 26 for one
    // that is no database.
    const struct Case {
        const char* name;
        std::string store;
        /// The store goes while the input is read, and the read then fails.
        bool removedDuringACutRead;
        std::string lead;
        int code;
    } cases[] = {
        {"removed", dir.file("none.sqlite"), false, "Couldn't tell what rows.logcat held: ", SQLITE_CANTOPEN},
        {"not a database", dir.file("text.sqlite"), false, "Couldn't tell what rows.logcat held: ", SQLITE_NOTADB},
        {"removed during a cut read", dir.file("gone.sqlite"), true,
         "Only part of rows.logcat may be shown: reading it failed (Connection reset by peer), and ", SQLITE_CANTOPEN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = SourceRegistry::importSource(dir.file("rows.logcat"));
        ASSERT_TRUE(source);
        // Used by the third case alone; pair[0] is the end the controller reads and pair[1] the
        // one the test writes to.
        int pair[2] = {-1, -1};
        if (c.removedDuringACutRead) {
            // Creates the store file, so that the reader can open it before it is taken away.
            ASSERT_TRUE(EventStore::open(c.store, true, SourceDescriptor::logcat()));
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            // The UniqueFd takes over pair[0], so the test closes only pair[1]. The opener may run
            // once: a second call would give the same descriptor to another owner.
            source->open =
                [fd = pair[0]]() -> std::expected<SourceRegistry::OpenedTransport, SourceRegistry::OpenError> {
                return SourceRegistry::OpenedTransport{UniqueFd(fd), nullptr, std::nullopt};
            };
        }
        FileCaptureController controller(c.store, *source, "rows.logcat");
        controller.start();
        if (c.removedDuringACutRead) {
            // The reader opens the store before it reads: once the rows are taken, it is open.
            TestSupport::writeBytes(pair[1], rows);
            // FIONREAD tells how many bytes are still waiting at the controller's end. Zero means
            // that it has taken both lines, and the removal must not come sooner.
            ASSERT_TRUE(runUntil([&] {
                int waiting = -1;
                return ::ioctl(pair[0], FIONREAD, &waiting) == 0 && waiting == 0;
            }));
            // "-wal" and "-shm" are the files SQLite keeps beside a database. An open file can
            // still be used after its name is gone, so the reader goes on, and the look at the
            // end, which needs the path, finds nothing. A file that is not there is simply skipped
            // by remove().
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(c.store + suffix);
            // Bytes left unread when the peer closes make the read fail with a reset.
            TestSupport::writeBytes(pair[0], "unread");
            ::close(pair[1]);
        }
        ASSERT_TRUE(runUntil([&] { return controller.isComplete(); }));
        ASSERT_TRUE(controller.error());
        // The lead differs with what is known: a plain "couldn't tell" when the read itself went
        // well, and "only part may be shown" when the read failed too. The store's cause follows
        // in both.
        EXPECT_TRUE(controller.error()->starts_with(c.lead + "the log store could not be read ("))
            << *controller.error();
        EXPECT_TRUE(controller.error()->ends_with("(SQLite result " + std::to_string(c.code) + ")."))
            << *controller.error();
        EXPECT_EQ(controller.error()->find("message(s)"), std::string::npos) << *controller.error();
    }
}

/// The words the status bar shows for a finished import.
std::vector<std::string> barWords(const FileCaptureController& controller) {
    StatusBarInputs in;
    in.mode = StatusBarInputs::Mode::file;
    in.file = StatusBarInputs::File{controller.error(), controller.isRunning(), controller.formatName()};
    // Keeps the text items and skips the rest. An item's help is taken in preference to its text,
    // so the caller compares the full sentence; an item without help, like "Loaded Android
    // logcat", gives its text.
    std::vector<std::string> words;
    for (const auto& item : statusBarContent(in).segment)
        if (item.kind == StatusItem::Kind::text) words.push_back(item.help.empty() ? item.text : item.help);
    return words;
}

// A dump cut short while it is imported (at a chosen moment of its read) shows the rows read
// before the cut, and the window says it was cut, what it held and holds, and what the rows are
// beside the file as it is now, in place of "Loaded". Removed meanwhile, it is read whole.
TEST_F(FileCaptureControllerTest, AFileCutWhileItIsReadShowsTheRowsReadAndSaysItWasCut) {
    // The unit in which the moments of the change are set. Four chunks are the 262144 bytes named
    // in the first case's message.
    constexpr uint64_t chunk = 65'536;
    std::string text;
    // Fills at least 24 chunks, 1572864 bytes, so that each change at 1 or 4 chunks and the cut
    // just past 16 fall well inside the file. The number in each line keeps the lines apart.
    for (int i = 0; text.size() < 24 * chunk; ++i)
        text += "01-15 10:23:45.678  1234  5678 I Cut: line " + std::to_string(i) + " of the dump\n";
    const std::string path = dir.file("cut.logcat");
    const std::string held = "cut.logcat was cut short while it was read: it held " + std::to_string(text.size()) +
                             " bytes when the import began and holds only ";
    using TestSupport::wholeLines;
    // 16 × 65536 + 5 = 1048581 bytes, a length that is not a whole number of chunks.
    const uint64_t ahead = 16 * chunk + 5;
    // What is shown depends on where the cut falls. Behind the reader, 262144 bytes are read and
    // 1000 are left, so the rows read stay. Ahead of it, the reader goes on to the new end, and
    // the piece of a line left there is one more row, hence the + 1. Removing the name does not
    // touch the open file, so all the lines arrive and there is no error.
    const struct Case {
        const char* name;
        // How many bytes are decoded before the change is made.
        uint64_t after;
        std::function<void()> change;
        int64_t rows;
        std::optional<std::string> error;
    } cases[] = {
        {"cut behind the reader", 4 * chunk, TestSupport::cutTo(path, 1000), wholeLines(text, 4 * chunk),
         held + "1000 bytes now. The " + std::to_string(wholeLines(text, 4 * chunk)) +
             " messages read before the cut are shown, read from its first 262144 bytes: more than the file holds "
             "now."},
        {"cut ahead of the reader", chunk, TestSupport::cutTo(path, ahead), wholeLines(text, ahead) + 1,
         held + std::to_string(ahead) + " bytes now. " + std::to_string(wholeLines(text, chunk)) +
             " messages had been read when the cut was seen; the " + std::to_string(wholeLines(text, ahead) + 1) +
             " messages shown are those of the file as it is now."},
        {"removed", chunk, [&] { std::filesystem::remove(path); }, wholeLines(text, text.size()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, since the one before has cut or removed it.
        TestSupport::writeFile(path, text);
        auto source = SourceRegistry::importSource(path);
        ASSERT_TRUE(source);
        // The change hangs on the decoder and not on a timer, so it falls at the same byte in each
        // run and the counts can be exact.
        source->makeDecoder = TestSupport::changingDecoders(source->makeDecoder, c.after, c.change);
        WindowStore window(SourceDescriptor::logcat());
        FileCaptureController controller(window.store.path(), *source, "cut.logcat");
        controller.start();
        ASSERT_TRUE(runUntil([&] { return controller.isComplete(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(window.waitForRows(c.rows));
        window.store.refresh();
        EXPECT_EQ(window.store.totalCount(), c.rows);
        EXPECT_EQ(controller.error(), c.error);
        // The bar shows exactly one text: the error when there is one, and "Loaded" only without
        // it.
        const auto words = barWords(controller);
        if (c.error) EXPECT_EQ(words, std::vector<std::string>{*c.error});
        else EXPECT_EQ(words, std::vector<std::string>{"Loaded Android logcat"});
    }
}

// A saved journal vacuumed while the real log tool reads it (held at 500 records by its pipe)
// shows what was read as part of the journal, with the files that went, whether the tool then
// failed on a freed file or ended.
TEST_F(FileCaptureControllerTest, ASavedJournalVacuumedWhileItIsReadIsShownAsPartOfIt) {
    if (!std::filesystem::exists(TestSupport::binPath("lumivane-log"))) GTEST_SKIP() << "lumivane-log is not built";
    // Both helpers throw when their program is not on this machine, and the test is then skipped
    // instead of failing. They are called here only for that.
    try {
        JournalFiles::journalRemote();
        JournalFiles::journalctl();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    TestSupport::TempDir tools;
    std::filesystem::create_symlink(TestSupport::fakePath("changing-journal-log"), tools.file("lumivane-log"));
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", tools.path());
    // These settings have to last until the import has completed, so they are named objects that
    // live to the end of the test.
    TestSupport::ScopedEnv bridge("LUMIVANE_REAL_LOG_TOOL", TestSupport::binPath("lumivane-log"));
    TestSupport::ScopedEnv after("LUMIVANE_CHANGE_AFTER", "500");
    const std::string archive = dir.file("saved.logarchive");
    std::filesystem::create_directories(archive);
    // Three files of 3000 entries each, 9000 in all. The vacuum below keeps one archived file, so
    // the first two are the ones the message has to name.
    const auto files = JournalFiles::rotatedJournal(archive, 3, 3000, 1714592096000000);
    // The archive's path is quoted because the whole value is run as a shell command.
    TestSupport::ScopedEnv change("LUMIVANE_CHANGE",
                                  JournalFiles::journalctl() + " --vacuum-files=1 -D '" + archive + "'");

    WindowStore window(SourceDescriptor::console());
    auto controller = importFile(archive, window);
    controller->start();
    ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(window.waitForRows(500));
    window.store.refresh();
    // At least the 500 records from before the vacuum are there, but fewer than 9000, so the loss
    // did reach the rows.
    EXPECT_LT(window.store.totalCount(), 9000);
    const std::string expected = "Only part of saved.logarchive is shown. " +
                                 JournalLoss::sentence({files[0], files[1]});
    EXPECT_EQ(controller->error(), expected);
    EXPECT_EQ(barWords(*controller), std::vector<std::string>{expected});
}

TEST_F(FileCaptureControllerTest, StopDoesNotShortenAPlainFile) {
    WindowStore window(SourceDescriptor::logcat());
    auto controller = importFile(TestSupport::fixturePath("logcat/threadtime.logcat"), window);
    controller->start();
    // Stopping takes back the running state at once, but there is no tool to end and the file is
    // still read to its end: all 27 rows arrive.
    controller->stop();
    EXPECT_FALSE(controller->isRunning());
    ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }));
    ASSERT_TRUE(window.waitForRows(27));
}

TEST_F(FileCaptureControllerTest, StoppingAnArchiveEndsItsLogToolAndKeepsTheRowsReadSoFar) {
    WindowStore window(SourceDescriptor::console());
    // exec puts sleep in the shell's place, so the signal reaches the process that holds the pipe.
    // A sleep started as the shell's child would outlive it and keep the pipe open, and the import
    // would not end.
    const std::string script = "echo '" + record("first") + "'; echo '" + record("second") + "'; exec sleep 300";
    auto controller = importFile(dir.file("saved.logarchive"), window, scriptOpener(script));
    controller->start();
    ASSERT_TRUE(controller->process());
    // Kept here because the controller lets go of its process on stop(), and the exit status is
    // checked after that.
    const auto process = controller->process();
    // The stop has to come after both rows are in; otherwise keeping the rows read so far would
    // not be tested.
    ASSERT_TRUE(window.waitForRows(2));
    EXPECT_TRUE(controller->isRunning());
    EXPECT_FALSE(controller->isComplete());

    controller->stop();
    EXPECT_FALSE(controller->isRunning());
    EXPECT_EQ(controller->process(), nullptr);
    // stop() ends the running state at once, but completion follows only when the tool is gone and
    // its output has been read.
    ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }, std::chrono::seconds(10)));
    // For a process ended by a signal the status is the number of that signal.
    EXPECT_EQ(process->terminationStatus(), SIGTERM);
    EXPECT_EQ(controller->error(), std::nullopt) << "our own SIGTERM is no failure";
    window.store.refresh();
    EXPECT_EQ(window.store.totalCount(), 2);
}

TEST_F(FileCaptureControllerTest, ALogToolThatFailsMarksTheImportUnreadableAndKeepsItsRows) {
    // Both ways a tool can fail, a non-zero exit and a signal. Each script prints one record
    // first, so that there is a row to keep. In the second, $$ is the shell's own pid.
    struct Case {
        std::string script;
        std::string status;
    };
    const Case cases[] = {
        {"echo '" + record("before the damage") + "'; exit 3", "exit status 3"},
        {"echo '" + record("before the damage") + "'; kill -KILL $$", "signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A recorder for this case alone, so the single line expected below cannot come from the
        // other case.
        SystemLog::Recorder caseLog;
        WindowStore window(SourceDescriptor::console());
        auto controller = importFile(dir.file("damaged.logarchive"), window, scriptOpener(c.script));
        controller->start();
        ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }, std::chrono::seconds(10)));
        // The window gets a plain sentence, while the exit status or signal goes to the log only.
        EXPECT_EQ(controller->error(), "Couldn't read damaged.logarchive.");
        const auto lines = caseLog.matching("log show failed for damaged.logarchive: " + c.status);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, SystemLog::Level::error);
        ASSERT_TRUE(window.waitForRows(1));
    }
}

TEST_F(FileCaptureControllerTest, ASavedJournalIsReadByTheRealLogToolAndAMissingOneIsReported) {
    if (!std::filesystem::exists(TestSupport::binPath("lumivane-log"))) GTEST_SKIP() << "lumivane-log is not built";
    std::string journalRemote;
    try {
        journalRemote = JournalFiles::journalRemote();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    TestSupport::TempDir tools;
    // The override folder links to the built tool, so the app finds that one and not an installed
    // copy.
    std::filesystem::create_symlink(TestSupport::binPath("lumivane-log"), tools.file("lumivane-log"));
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", tools.path());

    // The space in the name shows that the path reaches the tool as one argument.
    const std::string archive = dir.file("saved journal.logarchive");
    std::filesystem::create_directories(archive);
    std::string entries;
    // The entries are one microsecond apart, so their order is fixed and "archived 0" has to be
    // the first row.
    for (int i = 0; i < 5; ++i)
        entries += JournalFiles::exportEntry(1714592096000000 + static_cast<uint64_t>(i),
                                             {{"MESSAGE", "archived " + std::to_string(i)},
                                              {"PRIORITY", "6"},
                                              {"SYSLOG_IDENTIFIER", "archiver"},
                                              {"_PID", "4242"}});
    JournalFiles::append(archive + "/system.journal", entries);

    WindowStore window(SourceDescriptor::console());
    auto controller = importFile(archive, window);
    controller->start();
    EXPECT_TRUE(controller->process());
    // Allows more time than the default, since a separate program has to start and read the
    // journal.
    ASSERT_TRUE(runUntil([&] { return controller->isComplete(); }, std::chrono::seconds(20)));
    EXPECT_EQ(controller->error(), std::nullopt);
    ASSERT_TRUE(window.waitForRows(5));
    EXPECT_EQ(window.rows().front().message, "archived 0");

    // A second store, so that the rows of the first import cannot be mixed up with those of the
    // missing one.
    WindowStore other(SourceDescriptor::console());
    auto missing = importFile(dir.file("missing.logarchive"), other);
    missing->start();
    // Said before any tool runs, so the window that asked is left as it was.
    EXPECT_EQ(missing->error(), "Couldn't open missing.logarchive: No such file or directory.");
    EXPECT_FALSE(missing->isRunning());
    EXPECT_FALSE(missing->process());
}

TEST_F(FileCaptureControllerTest, AnArchiveWhoseLogToolCannotStartCannotBeOpened) {
    WindowStore window(SourceDescriptor::console());
    // Fails before there is a process or a pipe, as a tool that is not installed would. The error
    // has to be there right after start().
    auto controller = importFile(
        dir.file("x.logarchive"), window,
        [](const std::string&) -> std::expected<SourceRegistry::OpenedTransport, SourceRegistry::OpenError> {
            return std::unexpected(unreadable("the journal bridge /opt/lumivane/bin/lumivane-log "
                                              "is not there; reinstall Lumivane"));
        });
    controller->start();
    // The opener's reason is passed on word for word, between the archive's name and the full stop
    // that the controller adds.
    EXPECT_EQ(controller->error(), "Couldn't open x.logarchive: the journal bridge /opt/lumivane/bin/lumivane-log is "
                                   "not there; reinstall Lumivane.");
}

}  // namespace

}  // namespace file_capture_controller_test
