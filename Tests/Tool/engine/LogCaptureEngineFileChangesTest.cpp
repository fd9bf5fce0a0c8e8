// ctest-labels: threaded
// load_file on a file that changes while it is read: a logcat dump cut short at chosen moments of
// its load and by another writer during it, removed or renamed meanwhile, and a saved journal
// whose files journald's vacuum takes while the journal bridge reads them.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "Platform/JournalLoss.hpp"
#include "Support/ChangingFile.hpp"
#include "Support/EngineHarness.hpp"
#include "Support/LocalDates.hpp"
#include "engine/FileRecipe.hpp"

namespace log_capture_engine_file_changes_test {

using namespace EngineHarness;
using TestSupport::wholeLines;

namespace {

constexpr uint64_t chunk = 65'536;
constexpr const char* logcatFields = " Query them with search_logs (fields: tag, pid, tid, level).";
constexpr const char* journalFields = "process, subsystem, category, file, function, pid, level";

/// A threadtime dump of at least `bytes`, one line a millisecond.
std::string logcatDump(uint64_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "01-15 10:%02d:%02d.%03d  1234  5678 I Changing: line %d of the dump\n",
                      i / 60'000 % 60, i / 1000 % 60, i % 1000, i);
        text += line;
    }
    return text;
}

class LogCaptureEngineFileChangesTest : public ::testing::Test {
protected:
    LogCaptureEngineFileChangesTest() : overrides_("LUMIVANE_TOOL_OVERRIDES", tools_.path()) {
        CaptureChildren::keepList(ledger_.path());
        engine = makeEngine(store_.file("store.sqlite"));
    }
    ~LogCaptureEngineFileChangesTest() override {
        dropEngine(engine);
        CaptureChildren::keepList(ledger_.path() + "-gone");
    }

    CaptureStatus load(const std::string& path) { return onMain(engine->loadFile(path)); }
    /// Files are read with their own recipe, whose decoder makes `change` once it was given `after` bytes.
    void changeAfter(uint64_t after, std::function<void()> change) {
        changeOptions(engine, [&](LogCaptureEngine::Options& options) {
            options.recipeFor = [after, change](const std::string& path) {
                auto recipe = FileRecipe::forPath(path);
                if (recipe) recipe->makeDecoder = TestSupport::changingDecoders(recipe->makeDecoder, after, change);
                return recipe;
            };
        });
    }

    TestSupport::ScopedTimeZone zone_{"UTC"};
    TestSupport::TempDir tools_, ledger_, store_;
    TestSupport::ScopedEnv overrides_;

public:
    TestSupport::TempDir dir;
    std::shared_ptr<LogCaptureEngine> engine;
};

// A dump cut short at a few moments of its load: the answer says it was cut, what it held and
// holds, how many rows were read before the cut, and that those stay; a cut behind the reader
// leaves more rows than the file holds now, one ahead of it the rows of the file as it is now.
// Every later status says so too. Removed or renamed meanwhile, the file is read whole, as it was.
TEST_F(LogCaptureEngineFileChangesTest, ADumpCutWhileItLoadsSaysSoAndKeepsTheRowsRead) {
    const std::string text = logcatDump(40 * chunk);
    const uint64_t size = text.size();
    const std::string path = dir.file("cut.logcat");
    const std::string file = "cut.logcat (Android logcat dump)";
    const std::string held = std::to_string(size) + " bytes";
    const uint64_t ahead = 30 * chunk + 11;  // inside a line, which is the new last line
    const struct Case {
        const char* name;
        uint64_t after;
        std::function<void()> change;
        int64_t rows;
        std::optional<std::string> answer;
        std::optional<std::string> status;
    } cases[] = {
        {"cut behind the reader", 8 * chunk, TestSupport::cutTo(path, 100'000), wholeLines(text, 8 * chunk),
         file + " was cut short while it was loaded: it held " + held +
             " when the load began and holds only 100000 bytes now. The " +
             std::to_string(wholeLines(text, 8 * chunk)) +
             " message(s) read before the cut stay in the index, read from its first 524288 bytes: more than the "
             "file holds now. Call load_file again to read the file as it is now.",
         "The index holds the " + std::to_string(wholeLines(text, 8 * chunk)) + " message(s) read from " + file +
             " before it was cut short while it was loaded (from " + held +
             " to 100000 bytes): more than the file holds now. Call load_file again to read the file as it is now."},
        {"cut to nothing after the first read", chunk, TestSupport::cutTo(path, 0), wholeLines(text, chunk),
         file + " was cut short while it was loaded: it held " + held +
             " when the load began and holds only 0 bytes now. The " + std::to_string(wholeLines(text, chunk)) +
             " message(s) read before the cut stay in the index, read from its first 65536 bytes: more than the file "
             "holds now. Call load_file again to read the file as it is now.",
         std::nullopt},
        {"cut ahead of the reader", 2 * chunk, TestSupport::cutTo(path, ahead), wholeLines(text, ahead) + 1,
         file + " was cut short while it was loaded: it held " + held + " when the load began and holds only " +
             std::to_string(ahead) + " bytes now. " + std::to_string(wholeLines(text, 2 * chunk)) +
             " message(s) had been read when the cut was seen, 131072 bytes into it; the load then read on to its "
             "new end, and the " +
             std::to_string(wholeLines(text, ahead) + 1) +
             " message(s) in the index are those of the file as it is now.",
         "The index holds the " + std::to_string(wholeLines(text, ahead) + 1) + " message(s) of " + file +
             " as it is now: it was cut short while it was loaded, from " + held + " to " + std::to_string(ahead) +
             " bytes."},
        {"removed", chunk, [&] { std::filesystem::remove(path); }, wholeLines(text, size),
         "Loaded " + file + " — " + std::to_string(wholeLines(text, size)) + " message(s).", std::nullopt},
        {"renamed", chunk, [&] { std::filesystem::rename(path, path + ".1"); }, wholeLines(text, size),
         "Loaded " + file + " — " + std::to_string(wholeLines(text, size)) + " message(s).", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(path, text);
        changeAfter(c.after, c.change);
        const CaptureStatus loaded = load(path);
        EXPECT_EQ(loaded.retainedRows, c.rows);
        ASSERT_TRUE(loaded.note);
        EXPECT_TRUE(loaded.note->starts_with(*c.answer + logcatFields)) << *loaded.note;
        const std::string status = statusOf(engine).note.value_or("");
        if (c.status) {
            EXPECT_EQ(status, *c.status);
        } else if (!c.answer->starts_with("Loaded ")) {
            EXPECT_TRUE(status.starts_with("The index holds the ")) << status;
        } else {
            EXPECT_EQ(status, "");
        }
        std::filesystem::remove(path + ".1");
    }
    // A clear ends what it said, as the rows go.
    TestSupport::writeFile(path, text);
    changeAfter(chunk, TestSupport::cutTo(path, 0));
    load(path);
    EXPECT_NE(statusOf(engine).note, std::nullopt);
    onMainSync([&] { return engine->clearLogs(); });
    EXPECT_EQ(statusOf(engine).note, std::nullopt);
}

// Another writer cuts the dump down while it loads, once the index holds some of its rows: the
// answer tells the cut, whichever side of the reader it fell, and the rows read stay.
TEST_F(LogCaptureEngineFileChangesTest, ADumpCutByAnotherWriterWhileItLoadsSaysSo) {
    const std::string text = logcatDump(48u << 20);
    const std::string path = dir.file("big.logcat");
    TestSupport::writeFile(path, text);
    auto loading = std::async(std::launch::async, [&] { return load(path); });
    int64_t rowsBeforeTheCut = 0;
    ASSERT_TRUE(eventually([&] { return (rowsBeforeTheCut = statusOf(engine).retainedRows) >= 1; }));
    ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const CaptureStatus loaded = loading.get();
    ASSERT_TRUE(loaded.note);
    EXPECT_TRUE(loaded.note->starts_with(
        "big.logcat (Android logcat dump) was cut short while it was loaded: it held " + std::to_string(text.size()) +
        " bytes when the load began and holds only 1048576 bytes now."))
        << *loaded.note << "\nthe load may have ended before the cut: it had stored " << rowsBeforeTheCut << " rows";
    EXPECT_GE(loaded.retainedRows, rowsBeforeTheCut);
    EXPECT_TRUE(statusOf(engine).note.value_or("").starts_with("The index holds the ")) << *statusOf(engine).note;
}

// A saved journal vacuumed while the journal bridge reads it (held at 500 records by its pipe):
// the answer names the files that went and says the rows are only part of the journal, and so
// does every status after; left alone, the same journal loads whole.
TEST_F(LogCaptureEngineFileChangesTest, AJournalVacuumedWhileItLoadsIsToldAsPartOfIt) {
    ASSERT_NO_THROW(JournalFiles::journalRemote());
    ASSERT_NO_THROW(JournalFiles::journalctl());
    std::filesystem::create_symlink(TestSupport::fakePath("changing-journal-log"), tools_.file("lumivane-log"));
    TestSupport::ScopedEnv bridge("LUMIVANE_REAL_LOG_TOOL", TestSupport::binPath("lumivane-log"));
    TestSupport::ScopedEnv after("LUMIVANE_CHANGE_AFTER", "500");
    const std::string archive = dir.file("saved.logarchive");
    std::filesystem::create_directories(archive);
    const auto files = JournalFiles::rotatedJournal(archive, 3, 3000, 1714592096000000);

    TestSupport::ScopedEnv change("LUMIVANE_CHANGE",
                                  JournalFiles::journalctl() + " --vacuum-files=1 -D '" + archive + "'");
    const CaptureStatus loaded = load(archive);
    const std::string said = JournalLoss::sentence({files[0], files[1]});
    EXPECT_GE(loaded.retainedRows, 500);
    EXPECT_LT(loaded.retainedRows, 9000);
    EXPECT_EQ(loaded.note, "Read only part of saved.logarchive (saved journal): " + said + " The " +
                               std::to_string(loaded.retainedRows) +
                               " message(s) read stay in the index, and only those. Query them with search_logs "
                               "(fields: " +
                               journalFields + "), or call load_file again to read the journal as it is now.");
    const std::string status = statusOf(engine).note.value_or("");
    EXPECT_TRUE(status.starts_with("The index holds only PART of saved.logarchive (saved journal): " + said + " " +
                                   std::to_string(loaded.retainedRows) +
                                   " message(s) were read, the last of them from "))
        << status;
    EXPECT_TRUE(status.ends_with(". Call load_file again to read the journal as it is now.")) << status;

    std::filesystem::remove_all(archive);
    std::filesystem::create_directories(archive);
    JournalFiles::rotatedJournal(archive, 3, 3000, 1714592096000000);
    TestSupport::ScopedEnv unchanged("LUMIVANE_CHANGE", "");
    const CaptureStatus whole = load(archive);
    EXPECT_EQ(whole.retainedRows, 9000);
    EXPECT_EQ(whole.note, "Loaded saved.logarchive (saved journal) — 9000 message(s). Query them with search_logs "
                          "(fields: " +
                              std::string(journalFields) + ").");
    EXPECT_EQ(statusOf(engine).note, std::nullopt);
}

}  // namespace

}  // namespace log_capture_engine_file_changes_test
