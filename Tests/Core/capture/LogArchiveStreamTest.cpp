// ctest-labels: peers
// Archives read through the built log tool: a saved journal (written by systemd-journal-remote)
// in a folder whose name holds blanks and quotes, a path that names no archive, an early stop,
// and a log tool that cannot be started.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "capture/LogArchiveStream.hpp"
#include "Platform/ExternalTools.hpp"
#include "Platform/SystemLog.hpp"

namespace log_archive_stream_test {

using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Counts newlines, so a last record cut off before its line end is not counted: "a\nb" gives 1.
size_t linesOf(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

/// The whole stream, or what arrived within 20 s (the writer is then terminated).
std::string readAll(LogArchiveStream& stream) {
    // Takes the descriptor out of the stream, which makes this function the one that must close
    // it; a stream can therefore be read this way only once.
    const int fd = stream.fd.release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string bytes = readToEnd(fd, deadline, [&] { stream.process->terminate(); });
    ::close(fd);
    return bytes;
}

// Points the tool lookup at a private folder holding a link named lumivane-log. A test changes
// which tool runs, or takes it away, by changing that link before it calls openLogArchive.
class LogArchiveStreamTest : public ::testing::Test {
protected:
    LogArchiveStreamTest() : overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()) {
        std::filesystem::create_symlink(TestSupport::binPath("lumivane-log"), tools_.file("lumivane-log"));
    }

    /// A saved journal of `count` entries in the folder `name` under the test's folder.
    std::string saveJournal(const std::string& name, int count) {
        const std::string archive = dir_.file(name);
        std::filesystem::create_directories(archive);
        constexpr uint64_t t0 = 1714592096000000;
        std::string entries;
        // Syslog priority 7 is debug and 6 is info. With five entries only i = 2 is debug, so a
        // count of five also shows that debug records are printed. Adding i keeps the times
        // distinct and rising.
        for (int i = 0; i < count; ++i)
            entries += JournalFiles::exportEntry(t0 + static_cast<uint64_t>(i),
                                                 {{"MESSAGE", "archived " + std::to_string(i)},
                                                  {"PRIORITY", i % 3 == 2 ? "7" : "6"},
                                                  {"SYSLOG_IDENTIFIER", "archiver"},
                                                  {"_PID", "4242"}});
        JournalFiles::append(archive + "/system.journal", entries);
        return archive;
    }

    // The order matters: overrides_ is built from tools_.path(), so tools_ must be declared before
    // it. Destruction runs the other way, so the override ends before its folder object does.
    TestSupport::TempDir tools_, dir_;
    TestSupport::ScopedEnv overrides_;
    SystemLog::Recorder log_;
};

TEST_F(LogArchiveStreamTest, ReadsEveryRecordOfASavedJournalWhoseNameHoldsBlanksAndQuotes) {
    // Stops the test here if the journal writer cannot be had, before saveJournal depends on it.
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    const std::string archive = saveJournal("a saved \"log\" 'archive'.logarchive", 5);

    auto stream = openLogArchive(archive);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(stream->fd);
    const std::string out = readAll(*stream);
    ASSERT_EQ(linesOf(out), 5u) << out;
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(out.find("\"eventMessage\":\"archived " + std::to_string(i) + "\""), std::string::npos) << out;
    stream->process->waitUntilExit(5);
    EXPECT_EQ(stream->process->terminationStatus(), 0);
    // Comparing the whole list requires exactly one such entry, with the path logged as given, its
    // quotes unescaped.
    EXPECT_EQ(log_.matching("LogArchiveTransport opened "),
              (std::vector<SystemLog::Entry>{{"io.sarnwick.Lumivane", "lifecycle", SystemLog::Level::info,
                                              "LogArchiveTransport opened " + archive}}));
}

TEST_F(LogArchiveStreamTest, PassesThePathAsOneUnchangedArgument) {
    // The old link has to go first, since create_symlink fails on a name that exists.
    std::filesystem::remove(tools_.file("lumivane-log"));
    std::filesystem::create_symlink(TestSupport::fakePath("lumivane-log"), tools_.file("lumivane-log"));
    const TestSupport::ScopedEnv args("LUMIVANE_FAKE_ARGS", dir_.file("args"));
    // If a shell ever expanded this path, `touch pwned` would leave a file in the working
    // directory, which the last check looks for.
    const std::string path = dir_.file("x $(touch pwned) `id` ; \"q\" 'r'.logarchive");
    auto stream = openLogArchive(path);
    ASSERT_TRUE(stream);
    EXPECT_EQ(readAll(*stream), "");
    stream->process->waitUntilExit(5);
    // The fake tool puts each argument on its own line, so a path split at its blanks would show
    // up as several lines.
    EXPECT_EQ(readFile(dir_.file("args")), "show\n--style\nndjson\n--info\n--debug\n--archive\n" + path + "\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// The tool's standard error is kept: what it says in its own name tells the reader why it read
// nothing, and a clean read says nothing.
TEST_F(LogArchiveStreamTest, APathThatNamesNoArchiveStillStartsAndEndsWithoutRecordsAndTheToolSaysWhy) {
    const std::string missing = dir_.file("missing.logarchive");
    auto stream = openLogArchive(missing);
    ASSERT_TRUE(stream);
    // The output is read to its end before the wait, so the tool cannot be stuck on a full pipe
    // while the test waits for its exit.
    EXPECT_EQ(readAll(*stream), "");
    ASSERT_TRUE(stream->process->waitUntilExit(5));
    ASSERT_NE(stream->errors, nullptr);
    EXPECT_EQ(archiveToolSaid(*stream->process, *stream->errors),
              "Cannot read the log archive " + missing + ": No such file or directory.");

    ASSERT_NO_THROW(JournalFiles::journalRemote());
    auto whole = openLogArchive(saveJournal("whole", 2));
    ASSERT_TRUE(whole);
    EXPECT_EQ(linesOf(readAll(*whole)), 2u);
    ASSERT_TRUE(whole->process->waitUntilExit(5));
    EXPECT_EQ(archiveToolSaid(*whole->process, *whole->errors), std::nullopt);
}

TEST_F(LogArchiveStreamTest, TerminatingTheChildEndsTheStreamEarly) {
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    // Each record holds at least the 27 bytes of "eventMessage":"archived 0" with its quotes, so
    // 20000 come to over 540,000 bytes, far more than Linux's default pipe of 64 KiB.
    constexpr int total = 20000;
    const std::string archive = saveJournal("big.logarchive", total);
    auto stream = openLogArchive(archive);
    ASSERT_TRUE(stream);
    // Some output, then the stop; the pipe fills meanwhile and holds the writer back.
    char first[4096];
    // Borrows the descriptor with get(), leaving it in the stream for readAll to take later.
    ASSERT_GT(::read(stream->fd.get(), first, sizeof first), 0);
    stream->process->terminate();
    const std::string rest = readAll(*stream);
    EXPECT_LT(linesOf(rest), static_cast<size_t>(total)) << "the whole archive was printed";
    EXPECT_TRUE(stream->process->waitUntilExit(5));
}

TEST_F(LogArchiveStreamTest, ALogToolThatCannotStartGivesNothingAndSaysWhy) {
    std::filesystem::remove(tools_.file("lumivane-log"));  // none beside the test program either
    const auto missing = openLogArchive(dir_.file("any.logarchive"));
    ASSERT_FALSE(missing);
    const std::string expected = "the journal bridge lumivane-log is not at " + ExternalTools::executableDirectory() +
                                 "/lumivane-log; reinstall Lumivane";
    EXPECT_EQ(missing.error().text, expected);
    const auto said = log_.matching("the journal bridge could not show a saved journal: ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].level, SystemLog::Level::error);
    EXPECT_EQ(said[0].message, "the journal bridge could not show a saved journal: " + expected);
    // The "opened" line belongs to a tool that started, so none may be logged here.
    EXPECT_EQ(log_.matching("LogArchiveTransport").size(), 0u);

    // The explicit length keeps the text after the NUL, where a plain literal would stop at "a".
    // The tool is still absent, so this error also shows that the path is refused ahead of the
    // missing tool.
    const auto withNul = openLogArchive(std::string("a\0b.logarchive", 15));
    ASSERT_FALSE(withNul);
    EXPECT_EQ(withNul.error().text, "the path holds a NUL character");
}

}  // namespace

}  // namespace log_archive_stream_test
