// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <future>
#include <spawn.h>
#include <system_error>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "capture/CaptureSession.hpp"
#include "store/EventStore.hpp"
#include "Platform/Signals.hpp"
#include "capture/SourceDrain.hpp"
#include "decoders/LogcatDecoder.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/ChangingFile.hpp"
#include "Support/TestSupport.hpp"
#include "Support/EventStoreTesting.hpp"

extern char** environ;

namespace capture_session_test {

namespace {

using namespace std::chrono_literals;
using TestSupport::Pipe;
using TestSupport::readUntilEnd;
using TestSupport::writeBytes;

// Bytes written into a pipe that its reader has not taken yet (either end answers).
int unread(int fd) {
    int count = -1;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

/// A raw connection to the store, beside the session's: to hold its write lock or a snapshot.
struct RawConnection {
    explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~RawConnection() { sqlite3_close(db); }
    bool exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* db = nullptr;
};

/// The commits in the store's log. While another connection holds a snapshot that reads the
/// log, the log is not started again, so every commit made since is still in it.
int logCommits(const std::string& path) {
    std::ifstream in(path + "-wal", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto be32 = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(log[at + i]);
        return value;
    };
    if (log.size() < 32) return 0;
    const uint32_t header = be32(8);
    const size_t page = header == 1 ? 65'536 : header;
    int commits = 0;
    // A frame: page number, the file's size in pages after a commit (0 inside one), the salts.
    for (size_t at = 32; at + 24 + page <= log.size(); at += 24 + page)
        if (be32(at + 4) != 0 && be32(at + 8) == be32(16) && be32(at + 12) == be32(20)) ++commits;
    return commits;
}

/// One row per line, the line as its message.
class LineDecoder : public RowDecoder {
public:
    explicit LineDecoder(DecoderInput input = DecoderInput::live) : lines_(input) {}
    std::vector<LogRow> consume(std::string_view bytes) override {
        std::vector<LogRow> rows;
        lines_.consume(bytes, [&](std::string_view line) { rows.push_back(row(line, rows.size())); });
        return rows;
    }
    std::vector<LogRow> finish() override {
        std::vector<LogRow> rows;
        lines_.finish([&](std::string_view line) { rows.push_back(row(line, rows.size())); });
        return rows;
    }

private:
    static LogRow row(std::string_view line, size_t index) {
        LogRow made;
        made.timestamp = 1'700'000'000.0 + static_cast<double>(index);
        made.message = std::string(line);
        return made;
    }
    LineSplitter lines_;
};

RowDecoderFactory lineDecoders() {
    return [] { return std::make_unique<LineDecoder>(); };
}

std::string lines(std::string_view prefix, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += std::string(prefix) + std::to_string(i) + "\n";
    return out;
}

class CaptureSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Signals::ignoreBrokenPipe();
        path = dir.file("capture.sqlite");
        owner = EventStore::open(path, /*create=*/true, SourceDescriptor::console()).value_or(nullptr);
        ASSERT_TRUE(owner);
    }

    int64_t rowCount() { return readValueOf(*owner, "SELECT count(*) FROM events").value(); }

    /// Waits (bounded) until the store holds `count` rows; a second connection reads.
    bool eventuallyHolds(int64_t count) {
        return TestSupport::eventually([&] { return rowCount() == count; });
    }

    TestSupport::TempDir dir;
    std::string path;
    std::shared_ptr<EventStore> owner;
};

TEST_F(CaptureSessionTest, GeneratorChildThroughDrainIntoStoreKeepsEveryRow) {
    Pipe out;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    char* argv[] = {const_cast<char*>("seq"), const_cast<char*>("1"), const_cast<char*>("100000"), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, "seq", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out.write);

    auto drain = std::make_shared<SourceDrain>(SourceDrain::defaultLimit);
    CaptureSession session(path, SourceDescriptor::console());
    std::atomic<int> finished{0};
    std::promise<void> done;
    session.run(drain->start(out.read), lineDecoders(), [&] {
        if (finished++ == 0) done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(rowCount(), 100000);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(DISTINCT message) FROM events").value(), 100000);
    EXPECT_EQ(readValueOf(*owner, "SELECT max(CAST(message AS INTEGER)) FROM events").value(), 100000);
    EXPECT_EQ(drain->stats().droppedLines, 0);
}

TEST_F(CaptureSessionTest, PendingRowsOfAQuietSourceArriveWithoutEndOfInput) {
    Pipe source;
    CaptureSession session(path, SourceDescriptor::console());
    std::promise<void> done;
    session.run(source.read, lineDecoders(), [&] { done.set_value(); });
    writeBytes(source.write, lines("quiet ", 1023));
    EXPECT_TRUE(eventuallyHolds(1023));  // flushed by the timed wait, the input still open
    writeBytes(source.write, lines("burst ", 5000) + "no line feed");
    ::close(source.write);
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(rowCount(), 6023);  // the unterminated rest is dropped with the decoder
}

TEST_F(CaptureSessionTest, SecondRunWaitsForThePreviousReader) {
    Pipe first, second;
    CaptureSession session(path, SourceDescriptor::console());
    std::promise<void> firstDone, secondDone;
    session.run(first.read, lineDecoders(), [&] { firstDone.set_value(); });
    writeBytes(first.write, lines("first ", 10));
    ASSERT_TRUE(eventuallyHolds(10));
    const auto firstReader = TestSupport::threadsNamed("lumivane.log-reader");
    ASSERT_EQ(firstReader.size(), 1u);
    session.run(second.read, lineDecoders(), [&] { secondDone.set_value(); });
    const std::string secondLines = lines("second ", 5);
    writeBytes(second.write, secondLines);
    // The second reader's thread runs and has gone to sleep with its input untouched: it waits.
    ASSERT_TRUE(TestSupport::eventually([&] {
        for (const pid_t reader : TestSupport::threadsNamed("lumivane.log-reader"))
            if (reader != firstReader.front() && TestSupport::threadState(reader) == 'S') return true;
        return false;
    }));
    EXPECT_EQ(unread(second.write), static_cast<int>(secondLines.size()));
    EXPECT_EQ(rowCount(), 10);  // the second reader has not started reading
    ::close(first.write);
    ASSERT_EQ(firstDone.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(eventuallyHolds(15));
    ::close(second.write);
    ASSERT_EQ(secondDone.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events WHERE message LIKE 'second %'").value(), 5);
}

// The store deleted under a live reader and made anew at its path by its owner: the rows that
// come after that go to the new file, none to the deleted one.
TEST_F(CaptureSessionTest, ALiveReaderGoesOnIntoAStoreMadeAnewAtItsPath) {
    Pipe source;
    CaptureSession session(path, SourceDescriptor::console());
    std::promise<void> done;
    session.run(source.read, lineDecoders(), [&] { done.set_value(); });
    writeBytes(source.write, lines("old ", 10));
    ASSERT_TRUE(eventuallyHolds(10));
    owner.reset();
    EventStore::removeFiles(path);
    owner = EventStore::open(path, /*create=*/true, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(owner);
    // The reader sees the new file after its next batch (which went to the old one).
    SystemLog::Recorder log;
    writeBytes(source.write, "last of the old\n");
    ASSERT_TRUE(TestSupport::eventually([&] { return !log.matching("was made anew").empty(); }));
    writeBytes(source.write, lines("after ", 7));
    ::close(source.write);
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events WHERE message LIKE 'after %'").value(), 7);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events WHERE message LIKE 'old %'").value(), 0);
}

TEST_F(CaptureSessionTest, CapTrimsTheOldestRowsFromTheNextBatchOn) {
    Pipe source;
    CaptureSession session(path, SourceDescriptor::console());
    session.setMaxBytes(0);  // no cap
    std::promise<void> done;
    session.run(source.read, lineDecoders(), [&] { done.set_value(); });
    const std::string padding(200, 'p');
    writeBytes(source.write, lines("uncapped " + padding + " ", 3000));
    ASSERT_TRUE(eventuallyHolds(3000));
    session.setMaxBytes(256 * 1024);
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) writeBytes(source.write, lines("capped " + padding + " ", 2000));
        ::close(source.write);
    });
    writer.join();
    ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_LT(rowCount(), 43000);
    EXPECT_GT(readValueOf(*owner, "SELECT min(seq) FROM events").value(), 1);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events WHERE message LIKE 'uncapped %'").value(), 0);
}

// A backlog that waits while the store is busy is written in a few large transactions, not one
// per batch; a row that comes once the writer has caught up is written on its own, without
// waiting for more rows or for the end of input.
TEST_F(CaptureSessionTest, ABacklogIsWrittenInFewTransactionsAndALateRowAlone) {
    // A snapshot that reads the log keeps every commit frame in it (see logCommits).
    owner->writer().insert(std::vector<LogRow>(1));
    RawConnection pin(path), lock(path);
    ASSERT_TRUE(pin.exec("BEGIN; SELECT count(*) FROM events;"));
    Pipe source;
    CaptureSession session(path, SourceDescriptor::console());
    std::promise<void> done;
    session.run(source.read, lineDecoders(), [&] { done.set_value(); });
    writeBytes(source.write, "first\n");
    ASSERT_TRUE(eventuallyHolds(2));
    const int before = logCommits(path);

    // The store's write lock is held while the backlog comes: its batches wait for the writer.
    ASSERT_TRUE(lock.exec("BEGIN IMMEDIATE;"));
    constexpr int backlog = 10 * 1024;
    const std::string text = lines("backlog ", backlog);
    writeBytes(source.write, text);
    ASSERT_TRUE(TestSupport::eventually([&] { return unread(source.write) == 0; }));
    // The reader has decoded it all and sleeps in its next read (or in the wait for the last rows).
    ASSERT_TRUE(TestSupport::eventually([&] {
        const auto readers = TestSupport::threadsNamed("lumivane.log-reader");
        return readers.size() == 1 && TestSupport::threadState(readers.front()) == 'S';
    }));
    ASSERT_TRUE(lock.exec("COMMIT;"));
    ASSERT_TRUE(eventuallyHolds(2 + backlog));
    const int backlogCommits = logCommits(path) - before;
    EXPECT_GE(backlogCommits, 1);
    EXPECT_LE(backlogCommits, 4) << "a backlog of 10 batches";

    // Caught up: one quiet row is stored with the input still open, in one commit of its own.
    writeBytes(source.write, "quiet\n");
    ASSERT_TRUE(eventuallyHolds(3 + backlog));
    EXPECT_EQ(logCommits(path) - before, backlogCommits + 1);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events_fts WHERE events_fts MATCH 'backlog'").value(), backlog);
    ::close(source.write);
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    // Every row, in the order written.
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events a JOIN events b ON b.seq = a.seq + 1 WHERE "
                                  "a.message LIKE 'backlog %' AND b.message LIKE 'backlog %' AND "
                                  "CAST(substr(b.message, 9) AS INTEGER) != CAST(substr(a.message, 9) AS INTEGER) + 1")
                  .value(),
              0);
    EXPECT_EQ(readValueOf(*owner, "SELECT message = 'quiet' FROM events ORDER BY seq DESC LIMIT 1").value(), 1);
    EXPECT_EQ(session.losses().unwrittenRows, 0u);
}

// A store that holds the writer back long enough for the drain to drop: every line written is
// a stored row or a counted drop, and the rows keep their order.
TEST_F(CaptureSessionTest, LinesDroppedWhileTheStoreLagsAreCountedExactly) {
    RawConnection lock(path);
    Pipe source;
    auto drain = std::make_shared<SourceDrain>(200'000);
    CaptureSession session(path, SourceDescriptor::console());
    std::promise<void> done;
    session.run(drain->start(source.read), lineDecoders(), [&] { done.set_value(); });
    ASSERT_TRUE(lock.exec("BEGIN IMMEDIATE;"));
    constexpr int written = 300'000;
    std::thread writer([&] {
        writeBytes(source.write, lines("line ", written));
        ::close(source.write);
    });
    ASSERT_TRUE(TestSupport::eventually([&] { return drain->stats().droppedLines > 0; }));
    ASSERT_TRUE(lock.exec("COMMIT;"));
    writer.join();
    ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(session.losses().unwrittenRows, 0u);
    const int64_t stored = rowCount();
    EXPECT_GT(stored, 0);
    EXPECT_EQ(stored + drain->stats().droppedLines, written);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events a JOIN events b ON b.seq = a.seq + 1 WHERE "
                                  "CAST(substr(b.message, 6) AS INTEGER) <= CAST(substr(a.message, 6) AS INTEGER)")
                  .value(),
              0);
}

// A file load decodes and writes on two threads, many thousand rows a transaction: every row
// arrives with its full-text entry, in order, and a cap still trims the oldest.
TEST_F(CaptureSessionTest, AFileLoadStoresEveryRowInOrderAndACapStillTrims) {
    const std::string padding(200, 'p');
    const struct {
        const char* name;
        int64_t cap;
        int lines;
    } cases[] = {{"no cap", 0, 150'000}, {"capped", 1024 * 1024, 40'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner->writer().clear();
        Pipe source;
        CaptureSession session(path, SourceDescriptor::console());
        session.setFileLoad(true);
        session.setMaxBytes(c.cap);
        std::atomic<int> finished{0};
        std::promise<void> done;
        session.run(source.read, lineDecoders(), [&] {
            if (finished++ == 0) done.set_value();
        });
        std::thread writer([&] {
            writeBytes(source.write, lines("load " + (c.cap ? padding + " " : std::string()), c.lines));
            ::close(source.write);
        });
        writer.join();
        ASSERT_EQ(done.get_future().wait_for(120s), std::future_status::ready);
        EXPECT_EQ(finished.load(), 1);
        EXPECT_EQ(session.losses(), CaptureSession::Losses{});
        const int64_t kept = rowCount();
        const int64_t first = owner->reader().minSeq().value();
        EXPECT_EQ(owner->reader().maxSeq().value() - first + 1, kept);
        std::string entries = "SELECT 0";
        for (const char* part : {"events_fts", "events_fts_1", "events_fts_2", "events_fts_3"})
            entries += fmt::format(" + (SELECT count(*) FROM {0} WHERE {0} MATCH 'load' AND rowid >= ?1)", part);
        EXPECT_EQ(readValueOf(*owner, entries, std::vector<Bind>{Bind::int_(first)}).value(), kept);
        // Row n holds line n - 1: nothing reordered between the two threads.
        EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events WHERE message <> 'load ' || ? || (seq - 1)",
                              std::vector<Bind>{Bind::text(c.cap ? padding + " " : "")})
                      .value(),
                  0);
        EXPECT_EQ(owner->reader().newestTimestamp().value(), readValueOf(*owner, "SELECT max(ts) FROM events").value());
        if (c.cap) {
            EXPECT_GT(first, 1);
            EXPECT_EQ(owner->reader().maxSeq().value(), c.lines);
        } else {
            EXPECT_EQ(kept, c.lines);
        }
    }
}

// A file whose full-text entries are made beside the store: the load ends with every row found by
// its words, in order, spread over several parts, and no scratch file left beside the store.
TEST_F(CaptureSessionTest, AFileLoadWithItsEntriesMadeAsideFindsEveryRowByItsWords) {
    constexpr int lineCount = 300'000;
    const std::string file = dir.file("rows.txt");
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string text = lines("load ", lineCount);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
        std::fclose(out);
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CaptureSession session(path, SourceDescriptor::console());
    session.setFileLoad(true);
    session.setFullTextAsideFrom(0);
    std::promise<CaptureSession::End> ended;
    session.run(fd, lineDecoders(), [&](const CaptureSession::End& end) { ended.set_value(end); });
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
    EXPECT_FALSE(future.get().indexFailure);
    EXPECT_EQ(rowCount(), lineCount);
    std::string matched = "SELECT 0";
    for (const char* part : LogQuery::fullTextParts)
        matched += fmt::format(" + (SELECT count(*) FROM {0} WHERE {0} MATCH 'load')", part);
    EXPECT_EQ(readValueOf(*owner, matched).value(), lineCount);
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM events WHERE message <> 'load ' || (seq - 1)").value(), 0);
    EXPECT_GE(readValueOf(*owner, "SELECT count(*) FROM fts_part_rows").value(), 2);
    // The parts' rows follow one another, the oldest in the highest part.
    EXPECT_EQ(readValueOf(*owner, "SELECT count(*) FROM fts_part_rows a JOIN fts_part_rows b ON b.part = a.part + 1 "
                                  "WHERE b.last >= a.first")
                  .value(),
              0);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("fulltext"), std::string::npos) << entry.path();
}

// A logcat dump many times the cap, loaded as a file: after every transaction the store is
// trimmed back under the cap, so the file never grows past the cap by more than one transaction,
// the rows kept are the newest (the last line is found, the first is gone), and the field indexes
// made at the end still fit under the cap.
TEST_F(CaptureSessionTest, AFileLoadUnderACapKeepsTheNewestRowsAndStaysUnderIt) {
    constexpr int lineCount = 400'000;
    constexpr int64_t cap = 20'000'000;
    constexpr int64_t mostRowsInATransaction = 65'536;
    const std::string dump = dir.file("dump.logcat");
    {
        std::FILE* out = std::fopen(dump.c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < lineCount; ++i) {
            const int second = i / 20;
            std::fprintf(out, "12-17 %02d:%02d:%02d.%03d %5d %5d %c Tag%d: line%d request id=%08x took %d ms\n",
                         second / 3600 % 24, second / 60 % 60, second % 60, i % 20 * 50, 1000 + i % 50, 2000 + i % 300,
                         i % 20 == 0 ? 'E' : 'I', i % 40, i, static_cast<unsigned>(i) * 2654435761u, i % 1000);
        }
        ASSERT_EQ(std::fclose(out), 0);
    }
    const std::string storePath = dir.file("loaded.sqlite");
    auto loaded = EventStore::open(storePath, /*create=*/true, SourceDescriptor::logcat()).value_or(nullptr);
    ASSERT_TRUE(loaded);

    CaptureSession session(storePath, SourceDescriptor::logcat());
    session.setFileLoad(true);
    session.setMaxBytes(cap);
    const int fd = ::open(dump.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::promise<void> done;
    session.run(
        fd, [] { return std::make_unique<LogcatDecoder>([] { return 1'765'000'000.0; }); }, [&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(300s), std::future_status::ready);
    EXPECT_EQ(session.losses(), CaptureSession::Losses{});

    // Every line was read, and the rows kept are the newest ones, without a gap.
    const int64_t first = loaded->reader().minSeq().value();
    EXPECT_EQ(loaded->reader().maxSeq().value(), lineCount);
    EXPECT_GT(first, 1);
    EXPECT_EQ(loaded->reader().count().value(), lineCount - first + 1);
    std::string found = "SELECT 0";
    for (const char* part : {"events_fts", "events_fts_1", "events_fts_2", "events_fts_3"})
        found += fmt::format(" + (SELECT count(*) FROM {0} WHERE {0} MATCH ?1 AND rowid >= ?2)", part);
    const auto hits = [&](const std::string& word) {
        return readValueOf(*loaded, found, std::vector<Bind>{Bind::text(word), Bind::int_(first)}).value();
    };
    EXPECT_EQ(hits(fmt::format("line{}", lineCount - 1)), 1);
    EXPECT_EQ(hits("line0"), 0);
    EXPECT_EQ(readValueOf(*loaded, "SELECT count(*) FROM events WHERE message LIKE 'line0 %'").value(), 0);

    // Under the cap at the end, with the field indexes made; near it, not emptied.
    const int64_t pageSize = readValueOf(*loaded, "PRAGMA page_size").value();
    const int64_t used = (readValueOf(*loaded, "PRAGMA page_count").value() -
                          readValueOf(*loaded, "PRAGMA freelist_count").value()) *
                         pageSize;
    EXPECT_LE(used, cap);
    EXPECT_GE(used, cap / 2);
    EXPECT_EQ(
        readValueOf(*loaded, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name GLOB 'i_*'").value(),
        std::ssize(SourceDescriptor::logcat().indexedColumns()));
    // The file only grows when no freed page is left, so its size is the most the store ever
    // used; the write-ahead log beside it stays below one transaction's rows.
    const int64_t perRow = used / (lineCount - first + 1);
    EXPECT_LE(readValueOf(*loaded, "PRAGMA page_count").value() * pageSize, cap + mostRowsInATransaction * perRow);
    std::error_code unread;
    EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(storePath + "-wal", unread)),
              mostRowsInATransaction * perRow);
    EXPECT_FALSE(unread);
}

/// LineDecoder that sets `stop` once the input has ended, as an owner that stops a load during
/// its last commit would.
class StoppingAtEnd : public LineDecoder {
public:
    explicit StoppingAtEnd(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
    std::vector<LogRow> finish() override {
        stop_->store(true);
        return {};
    }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
};

// The reader tells its owner how it ended: a read error is no end of input, and its cause
// (the system's words for errno) reaches the end action; the rows before it stay. An input read
// to its end is whole even when a stop comes after it; a stop before the end cuts it.
TEST_F(CaptureSessionTest, TheEndActionIsToldHowTheReaderEnded) {
    SystemLog::Recorder log;
    enum class Input { lines, directory, resetAfterLines, linesAndACutLine, resetInALine };
    enum class Stop { never, beforeRun, afterEnd };
    struct Case {
        const char* name;
        Input input;
        bool fileLoad;
        Stop stop;
        std::optional<std::string> readFailure;
        bool reachedEnd;
        int64_t rows;
    } cases[] = {
        {"end of input", Input::lines, false, Stop::never, std::nullopt, true, 3},
        {"end of input in a file load", Input::lines, true, Stop::never, std::nullopt, true, 3},
        {"read error", Input::directory, false, Stop::never, "Is a directory", false, 0},
        {"read error in a file load", Input::directory, true, Stop::never, "Is a directory", false, 0},
        {"read error part-way in a file load", Input::resetAfterLines, true, Stop::never, "Connection reset by peer",
         false, 3},
        // The end of a file completes its last line; a read error cuts it, so the cut line is no row.
        {"a last line without a line feed", Input::linesAndACutLine, true, Stop::never, std::nullopt, true, 4},
        {"read error in the middle of a line", Input::resetInALine, true, Stop::never, "Connection reset by peer",
         false, 3},
        {"stopped before reading", Input::lines, true, Stop::beforeRun, std::nullopt, false, 0},
        {"stopped after the end", Input::lines, true, Stop::afterEnd, std::nullopt, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner->writer().clear();
        CaptureSession session(path, SourceDescriptor::console());
        session.setFileLoad(c.fileLoad);
        std::promise<CaptureSession::End> ended;
        int fd = -1;
        switch (c.input) {
        case Input::directory: fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); break;
        case Input::lines: {
            Pipe source;
            writeBytes(source.write, lines("row ", 3));
            ::close(source.write);
            fd = source.read;
            break;
        }
        case Input::resetAfterLines: fd = TestSupport::inputFailingAfter(lines("row ", 3)); break;
        case Input::linesAndACutLine: {
            Pipe source;
            writeBytes(source.write, lines("row ", 3) + "row 3, cut");
            ::close(source.write);
            fd = source.read;
            break;
        }
        case Input::resetInALine: fd = TestSupport::inputFailingAfter(lines("row ", 3) + "row 3, cut"); break;
        }
        ASSERT_GE(fd, 0);
        auto stop = std::make_shared<std::atomic<bool>>(c.stop == Stop::beforeRun);
        const RowDecoderFactory decoders =
            c.stop == Stop::afterEnd
                ? RowDecoderFactory([stop] { return std::make_unique<StoppingAtEnd>(stop); })
                : RowDecoderFactory([] { return std::make_unique<LineDecoder>(DecoderInput::file); });
        session.run(
            fd, decoders, [&](const CaptureSession::End& end) { ended.set_value(end); }, stop);
        auto future = ended.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        const CaptureSession::End end = future.get();
        EXPECT_EQ(end.readFailure, c.readFailure);
        // The errno comes with its words.
        if (c.readFailure) EXPECT_EQ(std::system_category().message(end.readFailureCode), *c.readFailure);
        else EXPECT_EQ(end.readFailureCode, 0);
        EXPECT_EQ(end.reachedEnd, c.reachedEnd);
        EXPECT_EQ(end.indexFailure, std::nullopt);
        EXPECT_EQ(end.storeFailure, std::nullopt);
        EXPECT_EQ(rowCount(), c.rows);
    }
    // The end carries the failure to its owner, who tells it: the reader does not log it too.
    EXPECT_TRUE(log.matching("reader: reading the source for " + path).empty());
}

// Field indexes that cannot be made after a load are told to the end action with SQLite's
// words and code; the rows are all there.
TEST_F(CaptureSessionTest, AFileLoadWhoseIndexesCannotBeMadeSaysWhy) {
    // A table in the place of an index: its CREATE INDEX fails, as a full disk's would.
    const std::string name = "i_" + SourceDescriptor::console().indexedColumns().front().sql();
    ASSERT_TRUE(readValueOf(*owner, "DROP INDEX " + name));
    ASSERT_TRUE(readValueOf(*owner, "CREATE TABLE " + name + "(x)"));
    CaptureSession session(path, SourceDescriptor::console());
    session.setFileLoad(true);
    Pipe source;
    writeBytes(source.write, lines("row ", 5));
    ::close(source.write);
    std::promise<CaptureSession::End> ended;
    session.run(source.read, lineDecoders(), [&](const CaptureSession::End& end) { ended.set_value(end); });
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const CaptureSession::End end = future.get();
    EXPECT_EQ(end.indexFailure, "there is already a table named " + name);
    // SQLITE_ERROR: neither a full disk nor a damaged file.
    EXPECT_EQ(end.indexFailureKind, StoreError::Kind::other);
    EXPECT_TRUE(end.reachedEnd);
    EXPECT_EQ(rowCount(), 5);
}

// A file cut short while it is loaded ends with the cut, told by the sizes the reader saw: what
// the file held, what it holds now, and how far the reader had read, with the rows decoded by
// then. Every row read stays. A cut behind the reader leaves the line it stopped in unfinished:
// no row. A cut ahead of it is read to its new end. A file removed, renamed or grown meanwhile is
// no cut: the reader reads what its descriptor holds.
TEST_F(CaptureSessionTest, AFileCutWhileItIsLoadedEndsWithTheCutAndKeepsEveryRowRead) {
    constexpr uint64_t chunk = 65'536;
    std::string text;
    for (int i = 0; text.size() < 24 * chunk; ++i) text += "row " + std::to_string(i) + " of the file\n";
    const uint64_t size = text.size();
    const std::string file = dir.file("changing.log");
    struct Case {
        const char* name;
        uint64_t after;
        /// Changes the file; none for the file cut to `cutTo`.
        std::function<void()> change;
        uint64_t cutTo;
        std::optional<FileCut> cut;
        int64_t rows;
    };
    using TestSupport::wholeLines;
    const uint64_t ahead = 10 * chunk + 7;  // inside a line: the file's new last line has no line feed
    const Case cases[] = {
        {"cut behind the reader",
         4 * chunk,
         {},
         100'000,
         FileCut{size, 100'000, 4 * chunk, static_cast<uint64_t>(wholeLines(text, 4 * chunk))},
         wholeLines(text, 4 * chunk)},
        {"cut to nothing after its first read",
         chunk,
         {},
         0,
         FileCut{size, 0, chunk, static_cast<uint64_t>(wholeLines(text, chunk))},
         wholeLines(text, chunk)},
        {"cut ahead of the reader",
         chunk,
         {},
         ahead,
         FileCut{size, ahead, chunk, static_cast<uint64_t>(wholeLines(text, chunk))},
         wholeLines(text, ahead) + 1},
        {"removed", chunk, [&] { std::filesystem::remove(file); }, 0, std::nullopt, wholeLines(text, size)},
        {"renamed", chunk, [&] { std::filesystem::rename(file, file + ".1"); }, 0, std::nullopt,
         wholeLines(text, size)},
        {"grown", chunk, [&] { std::ofstream(file, std::ios::app) << "one more\n"; }, 0, std::nullopt,
         wholeLines(text, size) + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        owner->writer().clear();
        TestSupport::writeFile(file, text);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        CaptureSession session(path, SourceDescriptor::console());
        session.setFileLoad(true);
        std::promise<CaptureSession::End> ended;
        session.run(fd,
                    TestSupport::changingDecoders([] { return std::make_unique<LineDecoder>(DecoderInput::file); },
                                                  c.after, c.change ? c.change : TestSupport::cutTo(file, c.cutTo)),
                    [&](const CaptureSession::End& end) { ended.set_value(end); });
        auto future = ended.get_future();
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        const CaptureSession::End end = future.get();
        EXPECT_EQ(end.fileCut, c.cut);
        EXPECT_TRUE(end.reachedEnd);
        EXPECT_EQ(end.readFailure, std::nullopt);
        EXPECT_EQ(rowCount(), c.rows);
        std::filesystem::remove(file + ".1");
    }
}

TEST_F(CaptureSessionTest, BadDescriptorOrMissingStoreStillFinishesOnce) {
    SystemLog::Recorder log;
    {
        CaptureSession session(path, SourceDescriptor::console());
        std::promise<void> done;
        session.run(-1, lineDecoders(), [&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(log.matching("reader got an invalid descriptor; not starting").size(), 1u);
    }
    {
        const std::string missing = dir.file("gone.sqlite");
        CaptureSession session(missing, SourceDescriptor::console());
        Pipe source;
        std::promise<CaptureSession::End> done;
        session.run(source.read, lineDecoders(), [&](const CaptureSession::End& end) { done.set_value(end); });
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        // The end carries why to its owner, who tells it: the reader does not log it too.
        EXPECT_TRUE(log.matching("reader could not open store at " + missing).empty());
        // The end says why, in SQLite's words and code, rather than nothing.
        const CaptureSession::End end = future.get();
        ASSERT_TRUE(end.storeFailure.has_value());
        EXPECT_EQ(end.storeFailure->code & 0xff, SQLITE_CANTOPEN);
        EXPECT_EQ(end.storeFailure->reading, "opening " + missing);
        EXPECT_EQ(end.storeFailure->text, "unable to open database file");
        EXPECT_EQ(end.readFailure, std::nullopt);
        // The reader closed its end: writing now fails instead of blocking.
        EXPECT_EQ(::write(source.write, "x\n", 2), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(source.write);
    }
}

}  // namespace

}  // namespace capture_session_test
