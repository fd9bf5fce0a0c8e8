// An Android bugreport's logcat sections as their headers name them (headers as dumpstate of
// Android 2.3, 5.1 and 14 writes them, in hand-made fixtures of a few lines per section), read
// from the whole file, not its first bytes; the refusal that says what they are, and its command,
// run as written on paths a shell would split, cutting a section that decodes as threadtime.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UniqueFd.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"
#include "capture/Bugreport.hpp"
#include "decoders/LogcatDecoder.hpp"

namespace bugreport_test {

using Bugreport::Logs;
using Bugreport::LogSection;
using Reader = FileKind::Reader;

std::string fixture(const std::string& name) {
    return TestSupport::readFile(TestSupport::fixturePath("other-formats/" + name));
}

// Goes through a file descriptor, the way that stops at a limit, where Bugreport::logsOf takes
// bytes already in memory. The check is an EXPECT because a fatal ASSERT cannot be used in a
// function that returns a value. The descriptor closes when the function returns.
Logs logsOfPath(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return Bugreport::logsOfFile(fd.get());
}

// Builds an expected section. The words keep the options as the header spells them, while format
// and modifiers hold what was parsed from them: UTC in the words becomes utc among the modifiers.
// linesThreadtime is true in these tables just where the header names no format and the lines
// below it had to tell.
LogSection section(std::string title, std::string format, std::vector<std::string> modifiers, std::string words,
                   bool linesThreadtime = false) {
    return {std::move(title), std::move(format), std::move(modifiers), std::move(words), linesThreadtime};
}

/// The command a refusal gives, as written between its backticks.
std::string commandOf(const std::string& refusal) {
    // The search starts at the awk word because a refusal has other text in backticks before the
    // command, such as `-v threadtime`. The end is found by the words after the closing backtick,
    // not by the next backtick, since a quoted path inside the command may hold backticks of its
    // own.
    const size_t start = refusal.find("`awk ");
    const size_t end = refusal.find("` cuts the ", start);
    // A refusal without a command gives an empty string, which the caller has to check before
    // running it.
    if (start == std::string::npos || end == std::string::npos) return {};
    // Leaves out both backticks: with start at 10 and end at 50 it takes the 39 characters from 11
    // to 49.
    return refusal.substr(start + 1, end - start - 1);
}

/// The command run as written by a shell, in `dir`; its exit code.
int runShell(const std::string& command, const TestSupport::TempDir& dir) {
    // The whole command is one argument to sh, so the quoting in the refusal is what the shell has
    // to take apart. The output file lies in the same folder, where the caller reads it to explain
    // a failed run.
    return TestSupport::runToEnd({"/bin/sh", "-c", command}, {}, dir.file("shell-output.txt"));
}

// The part of a decoded row that the tests compare. A line that the decoder keeps as plain text
// has no tag, pid or tid, which is why these three are optional.
struct Row {
    std::optional<std::string> tag, pid, tid;
    LumivaneLogLevel level;
    std::string message;
    bool operator==(const Row&) const = default;
};

/// The rows a logcat dump's bytes decode to, as a loaded file's are.
std::vector<Row> rowsOf(const std::string& dump) {
    // The clock is a constant, so decoding does not depend on when the test runs.
    LogcatDecoder decoder([] { return 1'700'000'000.0; }, DecoderInput::file);
    std::vector<LogRow> rows = decoder.consume(dump);
    // Rows the decoder still holds after consume come out of finish; without this loop they would
    // be missing from the end of the result.
    for (LogRow& row : decoder.finish()) rows.push_back(std::move(row));
    std::vector<Row> out;
    // The decoder's generic columns s0, s1 and s2 are tag, pid and tid for logcat, in the order
    // Row declares them.
    for (const LogRow& row : rows) out.push_back({row.s0, row.s1, row.s2, row.level, row.message});
    return out;
}

// A header needs a title, a logcat command in parentheses and the closing dashes; without one of
// these there is no section. Of several formats the last one wins, so `-v threadtime -v long` is
// long, yet the words keep both. printable and uid are modifiers and leave the format as it was. A
// logcat command without -v still names a section, with an empty format, but one with -S or -g
// does not.
TEST(BugreportTest, AHeaderNamesItsLogcatSectionAndLayout) {
    const struct {
        std::string line;
        std::optional<LogSection> section;
    } cases[] = {
        // Android 5.1, also with the carriage return of a file that went through Windows.
        {"------ SYSTEM LOG (logcat -v threadtime -d *:v) ------",
         section("SYSTEM LOG", "threadtime", {}, "-v threadtime")},
        {"------ EVENT LOG (logcat -b events -v threadtime -d *:v) ------\r",
         section("EVENT LOG", "threadtime", {}, "-v threadtime")},
        // Android 9 on.
        {"------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------",
         section("SYSTEM LOG", "threadtime", {"printable", "uid"}, "-v threadtime -v printable -v uid")},
        {"------ LAST LOGCAT (logcat -L -b all -v threadtime -v printable -v uid -d *:v) ------",
         section("LAST LOGCAT", "threadtime", {"printable", "uid"}, "-v threadtime -v printable -v uid")},
        // Android 2.3, and other layouts written the ways logcat takes them.
        {"------ SYSTEM LOG (logcat -v time -d *:v) ------", section("SYSTEM LOG", "time", {}, "-v time")},
        {"------ SYSTEM LOG (/system/bin/logcat -v long -d) ------", section("SYSTEM LOG", "long", {}, "-v long")},
        {"------ SYSTEM LOG (logcat -vbrief -d) ------", section("SYSTEM LOG", "brief", {}, "-vbrief")},
        {"------ SYSTEM LOG (logcat --format=threadtime,UTC,usec -d) ------",
         section("SYSTEM LOG", "threadtime", {"utc", "usec"}, "--format=threadtime,UTC,usec")},
        {"------ SYSTEM LOG (logcat -v threadtime -v long -d) ------",
         section("SYSTEM LOG", "long", {}, "-v threadtime -v long")},
        {"------ SYSTEM LOG (logcat -d *:v) ------", section("SYSTEM LOG", "", {}, "")},
        // No log lines: statistics, buffer sizes; other commands; dumpstate's other lines.
        {"------ LOG STATISTICS (logcat -b all -S) ------", std::nullopt},
        {"------ BUFFER SIZES (logcat -g) ------", std::nullopt},
        {"------ KERNEL LOG (dmesg) ------", std::nullopt},
        {"------ 0.034s was the duration of 'SYSTEM LOG' ------", std::nullopt},
        {"------ SYSTEM PROPERTIES ------", std::nullopt},
        {"--------- beginning of main", std::nullopt},
        {"------ SYSTEM LOG (logcat -v threadtime -d *:v)", std::nullopt},
        {"------ (logcat -v threadtime) ------", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Bugreport::sectionOf(c.line), c.section) << c.line;
}

TEST(BugreportTest, TheSectionsAreReadFromTheWholeFile) {
    TestSupport::TempDir dir;
    // Real bugreports hold megabytes before their logs: the sections lie far past the first bytes
    // and across reads, after a line longer than any header.
    std::string big = fixture("bugreport-5.1.txt").substr(0, 200);
    // The header of another command, which must not show up among the sections found.
    big += "------ DUMPSYS CRITICAL (/system/bin/dumpsys) ------\n";
    // A line has 44 characters besides its number, so the 80,000 lines come to about 3.9 million
    // bytes.
    for (int i = 0; i < 80'000; ++i) big += "  Proc #" + std::to_string(i) + ": fg  T/A/TOP  trm: 0 4242:app/u0a1\n";
    // The SYSTEM LOG header follows this line directly, so a reader that loses its place in a long
    // line, or swallows its newline, would miss that section.
    big += std::string(100'000, 'x') + "\n";
    big += "------ SYSTEM LOG (logcat -v threadtime -d *:v) ------\n"
           "01-15 10:23:45.678  1234  5678 I MyTag: hello\n"
           // No format named: the lines tell, also those of a uid column.
           "------ LAST LOGCAT (logcat -L -d) ------\n"
           "--------- beginning of main\n"
           "01-15 10:23:45.678  1234  5678 I MyTag: hello\n"
           "------ OLD LOG (logcat -d) ------\n"
           "01-15 10:23:45.678 I/MyTag( 1234): hello\n"
           "------ UID LOG (logcat -v uid -d) ------\r\n"
           "01-15 10:23:45.678  1000  1234  5678 I MyTag: hello\r\n"
           "------ 0.034s was the duration of 'UID LOG' ------\n";
    TestSupport::writeFile(dir.file("big.txt"), big);
    // Keeps the test meaningful if the filler is changed: 3 MiB is 3,145,728 bytes, and a small
    // file would no longer put the headers far from the start.
    ASSERT_GT(big.size(), size_t{3} << 20);
    // SYSTEM LOG has threadtime lines but keeps linesThreadtime false, because its header already
    // names the format. In LAST LOGCAT the `beginning of main` line does not settle the layout;
    // the log line after it does. OLD LOG has level and tag before the pid, so it is not
    // threadtime. UID LOG still counts with an extra column and carriage returns, and the duration
    // line after it opens no section. The last member, false here, tells whether reading stopped
    // at the limit.
    const Logs bigLogs{{section("SYSTEM LOG", "threadtime", {}, "-v threadtime"),
                        section("LAST LOGCAT", "", {}, "", true), section("OLD LOG", "", {}, "", false),
                        section("UID LOG", "", {"uid"}, "-v uid", true)},
                       false};

    const struct {
        std::string path;
        Logs logs;
    } cases[] = {
        {TestSupport::fixturePath("other-formats/bugreport-5.1.txt"),
         {{section("SYSTEM LOG", "threadtime", {}, "-v threadtime"),
           section("EVENT LOG", "threadtime", {}, "-v threadtime"),
           section("RADIO LOG", "threadtime", {}, "-v threadtime")},
          false}},
        {TestSupport::fixturePath("other-formats/bugreport.txt"),
         {{section("SYSTEM LOG", "threadtime", {"printable", "uid"}, "-v threadtime -v printable -v uid"),
           section("EVENT LOG", "threadtime", {"printable", "uid"}, "-v threadtime -v printable -v uid")},
          false}},
        {TestSupport::fixturePath("other-formats/bugreport-2.3.txt"),
         {{section("SYSTEM LOG", "time", {}, "-v time"), section("EVENT LOG", "time", {}, "-v time"),
           section("RADIO LOG", "time", {}, "-v time")},
          false}},
        {dir.file("big.txt"), bigLogs},
    };
    // Both ways of reading must agree on the same file: in pieces through a descriptor, and as one
    // string in memory.
    for (const auto& c : cases) {
        EXPECT_EQ(logsOfPath(c.path), c.logs) << c.path;
        EXPECT_EQ(Bugreport::logsOf(TestSupport::readFile(c.path)), c.logs) << c.path;
    }
}

// A header beyond the limit must be left out, and both the result and the refusal must say that
// the file was read in part.
TEST(BugreportTest, AFileLargerThanTheLookIsReadAsFarAsIt) {
    TestSupport::TempDir dir;
    const std::string header = "------ SYSTEM LOG (logcat -v threadtime -d *:v) ------\n";
    const std::string last = "------ LAST LOGCAT (logcat -L -v threadtime -d *:v) ------\n";
    {
        // Sparse: the blocks between are never written.
        const UniqueFd fd(::open(dir.file("huge.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        // pwrite may write fewer bytes than asked, so the count is compared with the full length
        // and not just checked for an error.
        ASSERT_EQ(::pwrite(fd.get(), header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
        // Puts the second header wholly beyond the limit. With the 256 MiB that the refusal names,
        // it starts at byte 268,439,552.
        const off_t past = static_cast<off_t>(Bugreport::lookLimit) + 4096;
        ASSERT_EQ(::pwrite(fd.get(), last.data(), last.size(), past), static_cast<ssize_t>(last.size()));
    }
    // The gap reads back as zero bytes without a newline, so after the first header the reader
    // meets one unfinished line that runs up to the limit.
    const Logs logs = logsOfPath(dir.file("huge.txt"));
    EXPECT_EQ(logs, (Logs{{section("SYSTEM LOG", "threadtime", {}, "-v threadtime")}, true}));
    // Looks just for the remark about the partial read; the full wording is compared in the test
    // of the refusals.
    EXPECT_NE(Bugreport::refusal(dir.file("huge.txt"), logs, Reader::tool)
                  .find(" Its logcat sections, as their headers name them (its first 256 MiB read): SYSTEM LOG "),
              std::string::npos);
}

TEST(BugreportTest, TheRefusalSaysWhatLayoutEachSectionIsInAndWhatWorksOnTheFile) {
    // A line starting with six dashes and a space switches printing on if it is the SYSTEM LOG
    // header and off otherwise, and next drops that line itself. Logcat's own `--------- beginning
    // of main` has a dash in seventh place, so it stays in the cut. Lines such as `[... elapsed]`
    // are dropped. The output goes beside the input, with .logcat in place of .txt.
    const std::string threadtimeCut =
        "awk '/^------ /{on=/^------ SYSTEM LOG \\(/;next} on&&!/^\\[.* elapsed\\]/' /srv/logs/bugreport-5.1.txt > "
        "/srv/logs/bugreport-5.1.logcat";
    // For `01-15 10:23:45.678  1000  1234  5678 I MyTag: hello`, t is the 18 characters of date
    // and time and r the rest. The fifth field is 5678, not a single capital letter, so a uid is
    // present and sub removes `  1000` from r. In a line without a uid the fifth field is the
    // level, and r stays as it is. Emptying a field instead would make awk rejoin the line with
    // single spaces and change the message. The path has no extension, so .logcat is appended, and
    // its space calls for quotes.
    const std::string uidCut = "awk '/^------ /{on=/^------ SYSTEM LOG \\(/;next} on&&!/^\\[.* elapsed\\]/"
                               "{if(/^[0-9]/){t=$1\" \"$2;r=substr($0,length(t)+1);if($5!~/^[A-Z]$/)"
                               "sub(/^ +[^ ]+/,\"\",r);$0=$1\" \"$2 r}print}' 'From Bob/bugreport' > "
                               "'From Bob/bugreport.logcat'";
    // The command is written for DEBUG LOG although it comes third: the long layout, zone and the
    // default layout cannot be loaded, while a uid and microseconds can be taken out. The awk text
    // for it also shortens the time with substr($2,1,12), which turns 10:23:45.678901 into
    // 10:23:45.678.
    const Logs mixed{{section("SYSTEM LOG", "long", {}, "-v long"),
                      section("EVENT LOG", "threadtime", {"zone"}, "-v threadtime -v zone"),
                      section("DEBUG LOG", "threadtime", {"usec", "uid"}, "-v threadtime,usec,uid"),
                      section("OLD LOG", "", {}, "", false)},
                     false};
    // Sections with the same options are named together, followed by what the reader can do with
    // them. The command takes the first section that can be loaded; if none can, as in the 2.3
    // report, it still cuts the first one and adds how to record a new log. The reader changes the
    // verbs and the name of what opens the file, not the command. With no section at all there is
    // no awk command, just the way to record a log.
    const struct {
        std::string path;
        Logs logs;
        Reader reader;
        std::string words;
    } cases[] = {
        {"/srv/logs/bugreport-5.1.txt", logsOfPath(TestSupport::fixturePath("other-formats/bugreport-5.1.txt")),
         Reader::tool,
         "bugreport-5.1.txt is an Android bugreport (dumpstate's text), which load_file does not read as it is: it "
         "reads a logcat dump alone. Its logcat sections, as their headers name them: SYSTEM LOG, EVENT LOG and "
         "RADIO LOG (`-v threadtime`) in the threadtime layout, which load_file reads. `" +
             threadtimeCut +
             "` cuts the SYSTEM LOG section into a file of its own; load /srv/logs/bugreport-5.1.logcat. For EVENT "
             "LOG or RADIO LOG, put its title in place of SYSTEM LOG and another file name after >."},
        {"From Bob/bugreport", logsOfPath(TestSupport::fixturePath("other-formats/bugreport.txt")), Reader::app,
         "bugreport is an Android bugreport (dumpstate's text), which Lumivane does not open as it is: it opens a "
         "logcat dump alone. Its logcat sections, as their headers name them: SYSTEM LOG and EVENT LOG (`-v "
         "threadtime -v printable -v uid`) in the threadtime layout with each line's uid before its pid, which "
         "Lumivane opens once the uids are taken out. `" +
             uidCut +
             "` cuts the SYSTEM LOG section into a file of its own without its uids; open From Bob/bugreport.logcat. "
             "For EVENT LOG, put its title in place of SYSTEM LOG and another file name after >."},
        {"bugreport-2.3.txt", logsOfPath(TestSupport::fixturePath("other-formats/bugreport-2.3.txt")), Reader::tool,
         "bugreport-2.3.txt is an Android bugreport (dumpstate's text), which load_file does not read as it is: it "
         "reads a logcat dump alone. Its logcat sections, as their headers name them: SYSTEM LOG, EVENT LOG and "
         "RADIO LOG (`-v time`) in logcat's time layout, which load_file does not read. `awk '/^------ /{on=/^------ "
         "SYSTEM LOG \\(/;next} on&&!/^\\[.* elapsed\\]/' bugreport-2.3.txt > bugreport-2.3.logcat` cuts the SYSTEM "
         "LOG section into a file of its own, bugreport-2.3.logcat, whose lines load_file keeps whole as rows of "
         "text, found by their words but not by their times, levels or tags. For those, `adb logcat -d -v threadtime "
         "> bugreport-2.3.logcat` on the device the bugreport was taken on writes its log in the threadtime layout."},
        {"/srv/mixed.txt", mixed, Reader::tool,
         "mixed.txt is an Android bugreport (dumpstate's text), which load_file does not read as it is: it reads a "
         "logcat dump alone. Its logcat sections, as their headers name them: SYSTEM LOG (`-v long`) in logcat's "
         "long layout, which load_file does not read; EVENT LOG (`-v threadtime -v zone`) in the threadtime layout "
         "as -v zone changes it, which load_file does not read; DEBUG LOG (`-v threadtime,usec,uid`) in the "
         "threadtime layout with each line's uid before its pid and times in microseconds, which load_file reads "
         "once the uids are taken out and the times cut to milliseconds; OLD LOG (no -v: logcat's default) in "
         "logcat's default layout, not threadtime as its lines show, which load_file does not read. `awk "
         "'/^------ /{on=/^------ DEBUG LOG \\(/;next} on&&!/^\\[.* elapsed\\]/{if(/^[0-9]/){t=$1\" \"$2;"
         "r=substr($0,length(t)+1);if($5!~/^[A-Z]$/)sub(/^ +[^ ]+/,\"\",r);$0=$1\" \"substr($2,1,12) r}print}' "
         "/srv/mixed.txt > /srv/mixed.logcat` cuts the DEBUG LOG section into a file of its own without its uids "
         "and with its times in milliseconds; load /srv/mixed.logcat."},
        {"/srv/empty-report.txt", Logs{}, Reader::app,
         "empty-report.txt is an Android bugreport (dumpstate's text), which Lumivane does not open as it is: it "
         "opens a logcat dump alone. It holds no logcat section (a header such as `------ SYSTEM LOG (logcat -v "
         "threadtime -d *:v) ------`), so nothing in it is a log: `adb logcat -d -v threadtime > "
         "empty-report.logcat` on the device the bugreport was taken on writes one; open that."},
    };
    // Compares whole texts, so a change to the wording or to the awk program has to be made in
    // this table too.
    for (const auto& c : cases) EXPECT_EQ(Bugreport::refusal(c.path, c.logs, c.reader), c.words) << c.path;
}

// The command as the refusal writes it, run by a shell on paths with spaces, quotes and a dollar:
// it cuts the section whole, without dumpstate's lines, into rows a threadtime dump decodes to.
TEST(BugreportTest, TheCommandRunAsWrittenCutsASectionThatDecodesAsThreadtime) {
    TestSupport::TempDir dir;
    const auto row = [](const char* tag, const char* pid, const char* tid, LumivaneLogLevel level,
                        const char* message) {
        return Row{tag, pid, tid, level, message};
    };
    using L = LumivaneLogLevel;
    // These rows hold no dumpstate line and nothing of the sections that follow, so a cut that
    // runs on too far fails the comparison.
    const std::vector<Row> system51 = {
        row("vold", "198", "198", L::Info, "Vold 2.1 (the revenge) firing up"),
        row("CamX", "812", "830", L::Error, "sensor timeout"),
        row("ActivityManager", "744", "761", L::Info,
            "Start proc 4242:com.example.camera/u0a123 for activity com.example.camera/.Main"),
        row("AndroidRuntime", "4242", "4242", L::Error, "FATAL EXCEPTION: main"),
        row("AndroidRuntime", "4242", "4242", L::Error, "Process: com.example.camera, PID: 4242"),
    };
    // This report's header asks for uids. The numbers here are pid and tid, so a uid left in the
    // cut would shift the columns and fail the comparison.
    const std::vector<Row> system14 = {
        row("logd", "574", "574", L::Info, "logd reinit"),
        row("CamX", "812", "830", L::Error, "sensor timeout"),
        row("ActivityManager", "1432", "1460", L::Info, "Start proc 4242:com.example.camera/u0a123"),
        row("AndroidRuntime", "4242", "4242", L::Error, "FATAL EXCEPTION: main"),
    };
    // The time layout is not decoded: the line stays whole as the message, without tag, pid or tid
    // and at level Info, even where the text itself says E.
    const auto plain = [](const char* line) { return Row{std::nullopt, std::nullopt, std::nullopt, L::Info, line}; };
    const std::vector<Row> system23 = {
        plain("03-04 09:15:30.101 I/vold    (   75): Vold 2.1 (the revenge) firing up"),
        plain("03-04 09:15:31.518 E/CamX    (  812): sensor timeout"),
        plain("03-04 09:15:40.002 E/AndroidRuntime( 4242): FATAL EXCEPTION: main"),
    };
    // The folder names hold a space, an apostrophe, a dollar, an ampersand and backticks.
    // Unquoted, the shell would split the path, expand $HOME or try to run `this`.
    const struct {
        const char* fixture;
        std::string folder;
        std::vector<Row> rows;
    } cases[] = {
        {"bugreport-5.1.txt", "plain", system51},
        {"bugreport-5.1.txt", "From Bob's phone", system51},
        {"bugreport.txt", "it's $HOME & `this`", system14},
        {"bugreport-2.3.txt", "old one", system23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + "/" + c.fixture);
        std::filesystem::create_directories(dir.file(c.folder));
        const std::string path = dir.file(c.folder + "/" + c.fixture);
        // The report is copied into the temporary folder because the command writes its result
        // beside its input.
        TestSupport::writeFile(path, fixture(c.fixture));
        const std::string command = commandOf(Bugreport::refusal(path, logsOfPath(path), Reader::tool));
        // A shell given an empty command exits with 0, so without this check a refusal that lost
        // its command would pass the next line.
        ASSERT_FALSE(command.empty());
        ASSERT_EQ(runShell(command, dir), 0) << command << "\n" << TestSupport::readFile(dir.file("shell-output.txt"));
        // Repeats the naming rule of the refusal: just the last extension is replaced, so
        // bugreport-5.1.txt gives bugreport-5.1.logcat and the dot in 5.1 stays.
        const std::string cut = path.substr(0, path.rfind('.')) + ".logcat";
        EXPECT_EQ(rowsOf(TestSupport::readFile(cut)), c.rows);
        std::filesystem::remove(cut);
    }
}

}  // namespace bugreport_test
