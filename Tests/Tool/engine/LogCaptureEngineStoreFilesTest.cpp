// ctest-labels: threaded
// The capture engine's store when its files are removed or replaced by hand or by another
// program while the tool runs: a write-ahead log deleted under the capture's writer, a folder or
// a file that no longer opens in the store's place, a file where the store's folder belongs, and
// a clear of a live capture past its cap. Each time the lines fed afterwards are counted, so
// that what was kept, lost and found again is known.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Platform/UniqueFd.hpp"
#include "Support/EngineHarness.hpp"
#include "store/EventStore.hpp"

namespace log_capture_engine_store_files_test {

using namespace EngineHarness;
using TestSupport::ScopedEnv;

namespace {

/// The fake log program reads its lines from a named pipe the test writes, one record a line.
class Feed {
public:
    Feed() : feeding_("LUMIVANE_FAKE_FEED", path_) {}
    void open() {
        ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        // Held open for writing and reading, so that neither side waits for the other to open it.
        lines_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(lines_);
    }
    /// `count` lines "<word> <n>".
    void write(const std::string& word, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += fmt::format("{} {}\n", word, i);
        TestSupport::writeBytes(lines_.get(), text);
    }

private:
    TestSupport::TempDir dir_;
    const std::string path_ = dir_.file("feed");
    ScopedEnv feeding_;
    UniqueFd lines_;
};

class LogCaptureEngineStoreFilesTest : public ::testing::Test {
protected:
    void SetUp() override { feed.open(); }
    void TearDown() override {
        if (engine) dropEngine(engine);
    }
    /// A new engine capturing this computer (the feed), its store under `capMB` when given.
    void startCapturing(std::optional<int64_t> capMB = std::nullopt) {
        engine = makeEngine(store);
        const CaptureStatus started = onMain(
            engine->startCapture(std::nullopt, CaptureLevel::info, capMB,
                                 []() -> asio::awaitable<DeviceSnapshot> { co_return DeviceSnapshot{}; }));
        ASSERT_TRUE(started.capturing) << started.note.value_or("");
    }
    /// The matches of `word`, or the search's refusal.
    std::expected<int64_t, std::string> found(const std::string& word) {
        const auto search = onMainSync([&] { return engine->search({.query = word}); });
        if (!search) return std::unexpected(search.error().text);
        return search->matched;
    }
    CaptureStatus clear() {
        return onMainSync([&] { return engine->clearLogs(); });
    }
    /// Waits until the store holds `rows` rows; false when it does not within the limit.
    bool holds(int64_t rows) {
        return eventually([&] { return statusOf(engine).retainedRows == rows; });
    }
    void removeStoreFiles(std::initializer_list<const char*> suffixes) {
        onMainSync([&] {
            for (const char* suffix : suffixes) std::filesystem::remove(store + suffix);
        });
    }

    FakeLogTools fakes;
    Feed feed;
    const std::string store = fakes.storePath();
    std::shared_ptr<LogCaptureEngine> engine;
};

/// What an answer must never ask: to repeat a call that did not work.
void asksNoRepeat(const std::optional<std::string>& note) {
    EXPECT_EQ(note.value_or("").find("again"), std::string::npos) << *note;
}

// MARK: - The write-ahead log

// Another program, or a hand, deletes the store's write-ahead log (with its shared index, or
// alone) while the capture runs. The capture's writer writes on into the log it has, which no
// connection opened since finds: every read of the store would fail ("disk I/O error"), and a
// write would damage it. The answers say so without a statement; the writer copies its log back
// into the store with its next rows (nothing is lost), or clear_logs makes a new store, which
// the capture goes on into.
TEST_F(LogCaptureEngineStoreFilesTest, ALogDeletedUnderTheCaptureIsCopiedBackOrClearLogsMakesANewStore) {
    constexpr int before = 700, after = 10;
    const struct {
        const char* name;
        std::initializer_list<const char*> removed;
        bool clears;  // clear_logs, instead of more lines
    } cases[] = {
        {"-wal and -shm, then more lines", {"-wal", "-shm"}, false},
        {"-wal alone, then more lines", {"-wal"}, false},
        {"-wal and -shm, then clear_logs", {"-wal", "-shm"}, true},
        {"-wal alone, then clear_logs", {"-wal"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCapturing();
        feed.write("before", before);
        ASSERT_TRUE(holds(before));

        removeStoreFiles(c.removed);
        const CaptureStatus lost = statusOf(engine);
        EXPECT_TRUE(lost.capturing);
        ASSERT_TRUE(lost.note.has_value());
        EXPECT_NE(lost.note->find("write-ahead log (" + store + "-wal) was deleted"), std::string::npos) << *lost.note;
        EXPECT_NE(lost.note->find("the rows are kept until then"), std::string::npos) << *lost.note;
        EXPECT_EQ(lost.storeFailure, std::nullopt) << *lost.storeFailure;
        const auto search = found("before");
        ASSERT_FALSE(search.has_value());
        EXPECT_NE(search.error().find("was deleted under the tool's writer"), std::string::npos) << search.error();

        if (c.clears) {
            const CaptureStatus cleared = clear();
            EXPECT_TRUE(cleared.capturing);
            EXPECT_EQ(cleared.note, std::nullopt) << *cleared.note;
            EXPECT_EQ(cleared.retainedRows, 0);
            feed.write("after", after);
            EXPECT_TRUE(holds(after)) << statusOf(engine).note.value_or("");
            EXPECT_EQ(found("before"), 0);
        } else {
            // The writer finds its log gone before its next batch, copies it back, and writes on
            // into a log that every connection finds.
            feed.write("after", after);
            EXPECT_TRUE(holds(before + after)) << statusOf(engine).note.value_or("");
            EXPECT_EQ(found("before"), before);
        }
        EXPECT_EQ(found("after"), after);
        const CaptureStatus now = statusOf(engine);
        EXPECT_TRUE(now.capturing);
        EXPECT_EQ(now.note, std::nullopt) << *now.note;
        // Another connection reads what this tool reads: one log and one index for all of them.
        const auto other = EventStore::open(store, false, SourceDescriptor::console());
        ASSERT_TRUE(other) << other.error().message();
        EXPECT_EQ((*other)->reader().count(), now.retainedRows);
        EXPECT_TRUE(std::filesystem::exists(store + "-wal"));
        EXPECT_TRUE(std::filesystem::exists(store + "-shm"));
        dropEngine(engine);
    }
}

// A capture stopped while its log is deleted keeps its rows: its writer copies them back as it
// ends, and the store answers again.
TEST_F(LogCaptureEngineStoreFilesTest, ACaptureStoppedAfterItsLogWasDeletedKeepsItsRows) {
    startCapturing();
    feed.write("kept", 300);
    ASSERT_TRUE(holds(300));
    removeStoreFiles({"-wal", "-shm"});
    ASSERT_TRUE(statusOf(engine).note.has_value());
    const CaptureStatus stopped = onMain(engine->stopCapture(std::nullopt));
    EXPECT_FALSE(stopped.capturing);
    EXPECT_EQ(stopped.retainedRows, 300) << stopped.note.value_or("");
    EXPECT_EQ(stopped.note, std::nullopt) << *stopped.note;
    EXPECT_EQ(found("kept"), 300);
}

// MARK: - What stands in the store's place

// A folder, or a file that does not open, stands where the store's file belongs. While it stands
// every answer says what is in the way and that clear_logs makes a store once it is gone (no
// answer asks to repeat a call that cannot work); once it is gone the first clear_logs makes a
// working store, which the running capture goes on into.
TEST_F(LogCaptureEngineStoreFilesTest, OnceWhatStoodInTheStoresPlaceIsGoneClearLogsMakesItAgain) {
    const auto folder = [](const std::string& path) { std::filesystem::create_directory(path); };
    const auto garbage = [](const std::string& path) {
        TestSupport::writeFile(path, TestSupport::randomBytes(64 * 1024, 7));
    };
    const auto noFolder = [](const std::string& path) { std::filesystem::remove(path); };
    const struct {
        const char* name;
        std::function<void(const std::string&)> standIn;
        std::optional<std::string> said;  // what the answers say stands in the way, while it stands
        std::function<void(const std::string&)> goAway;
    } cases[] = {
        {"a folder, removed later", folder, "a folder is in its place", noFolder},
        {"a folder, removed later, then a file that is no store", folder, "a folder is in its place",
         [&](const std::string& path) {
             noFolder(path);
             garbage(path);
         }},
        {"a file that is no store", garbage, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCapturing();
        feed.write("before", 5);
        ASSERT_TRUE(holds(5));
        removeStoreFiles({"", "-wal", "-shm"});
        onMainSync([&] { c.standIn(store); });

        const auto says = [&](const std::optional<std::string>& note) {
            ASSERT_TRUE(note.has_value());
            EXPECT_NE(note->find(*c.said), std::string::npos) << *note;
            EXPECT_NE(note->find("Once that is put right, call clear_logs"), std::string::npos) << *note;
            asksNoRepeat(note);
        };
        if (c.said) {
            says(statusOf(engine).note);
            const CaptureStatus refused = clear();
            EXPECT_TRUE(refused.capturing);
            says(refused.note);
            says(statusOf(engine).note);
            onMainSync([&] { c.goAway(store); });
        }
        const CaptureStatus cleared = clear();
        EXPECT_TRUE(cleared.capturing);
        EXPECT_EQ(cleared.note, std::nullopt) << *cleared.note;
        EXPECT_EQ(cleared.storeFailure, std::nullopt) << *cleared.storeFailure;
        feed.write("after", 25);
        EXPECT_TRUE(holds(25)) << statusOf(engine).note.value_or("");
        EXPECT_EQ(found("after"), 25);
        EXPECT_EQ(statusOf(engine).note, std::nullopt);
        dropEngine(engine);
    }
}

// A regular file where the store's folder belongs: the answers say so (as root, a permission
// check of that file passes or fails for reasons that are not the cause), from the status, a
// clear, a start and a load alike.
TEST_F(LogCaptureEngineStoreFilesTest, AFileWhereTheStoresFolderBelongsIsToldAsSuch) {
    TestSupport::TempDir dir;
    const std::string folder = dir.file("stores");
    std::filesystem::create_directory(folder);
    engine = makeEngine(folder + "/store.sqlite");
    onMainSync([&] {
        std::filesystem::remove_all(folder);
        TestSupport::writeFile(folder, "not a folder");
    });
    const std::string said = "folder, " + folder + ", is a file, not a folder";
    const struct {
        const char* name;
        std::function<CaptureStatus()> answer;
    } answers[] = {
        {"capture_status", [&] { return statusOf(engine); }},
        {"clear_logs", [&] { return clear(); }},
        {"start_capture",
         [&] {
             return onMain(
                 engine->startCapture(std::nullopt, CaptureLevel::info, std::nullopt,
                                      []() -> asio::awaitable<DeviceSnapshot> { co_return DeviceSnapshot{}; }));
         }},
        {"load_file", [&] { return onMain(engine->loadFile(TestSupport::fixturePath("dlt/daemon-capture.dlt"))); }},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        const CaptureStatus s = a.answer();
        EXPECT_FALSE(s.capturing);
        ASSERT_TRUE(s.note.has_value());
        EXPECT_NE(s.note->find(said), std::string::npos) << *s.note;
        asksNoRepeat(s.note);
        // A load tells why its store could not be emptied beside the note.
        const std::string failure = s.storeFailure.value_or("");
        if (std::string_view(a.name) == "load_file") {
            EXPECT_NE(failure.find(said), std::string::npos) << failure;
        }
        EXPECT_EQ((*s.note + failure).find("Permission denied"), std::string::npos) << *s.note << " " << failure;
    }
    // Once the folder is a folder again, a clear makes the store.
    onMainSync([&] {
        std::filesystem::remove(folder);
        std::filesystem::create_directory(folder);
    });
    const CaptureStatus made = clear();
    EXPECT_EQ(made.note, std::nullopt) << *made.note;
    EXPECT_TRUE(std::filesystem::exists(folder + "/store.sqlite"));
}

// MARK: - The cap after a clear

// A clear of a live capture whose store is at its cap deletes every row: the pages they took
// stay in the file, and the clear writes about as many again into the write-ahead log. With the
// feed idle no batch follows to copy the log back; the clear gives both back itself, so its own
// answer is within the cap, and no note blames a program that is not there.
TEST_F(LogCaptureEngineStoreFilesTest, AClearOfALiveCaptureAtItsCapIsWithinTheCapAtOnce) {
    constexpr int64_t capMB = 2;
    startCapturing(capMB);
    constexpr int fed = 40'000;
    feed.write("a message with a few words alpha beta gamma delta epsilon", fed);
    // All of it stored, the oldest purged by the cap; then nothing more comes.
    ASSERT_TRUE(eventually([&] {
        const CaptureStatus s = statusOf(engine);
        return s.purgedRows + s.retainedRows == fed;
    }));
    ASSERT_GT(statusOf(engine).purgedRows, 0);

    const CaptureStatus cleared = clear();
    EXPECT_TRUE(cleared.capturing);
    EXPECT_EQ(cleared.retainedRows, 0);
    EXPECT_LE(cleared.fileSizeBytes, capMB * 1'000'000);
    EXPECT_EQ(cleared.note, std::nullopt) << *cleared.note;
    struct stat log {};
    EXPECT_TRUE(::stat((store + "-wal").c_str(), &log) != 0 || log.st_size < capMB * 1'000'000 / 4) << log.st_size;
    // The capture goes on into the cleared store.
    feed.write("after", 20);
    EXPECT_TRUE(holds(20));
}

}  // namespace

}  // namespace log_capture_engine_store_files_test
