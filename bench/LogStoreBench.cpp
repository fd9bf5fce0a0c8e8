// App: the window's store over a capture of 1,000,000 rows.
// How many rows per second refresh() sees while a CaptureSession writes as fast as it can, beside
// the same capture unpolled; row(at:) page misses (median, p99) beside raw SQLite reading the same
// 256-row ranges, a jump from the top to the end, rows(_:) of 100,000 rows; refresh() under a
// 50,000 rows/s writer; and the process's memory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <fmt/format.h>
#include <sqlite3.h>

#include "BenchSupport.hpp"
#include "ConsoleRows.hpp"
#include "Platform/Directories.hpp"
#include "LogView/LogStore.hpp"
#include "Platform/Signals.hpp"
#include "capture/CaptureSession.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "store/EventStore.hpp"
#include "store/QueryParser.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The index lists in main reach row 999,990 and the polling loop waits for exactly this many rows,
// so a smaller value needs those lists changed too.
constexpr int rowCount = 1'000'000;

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }
double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using BenchSupport::consoleLine;

void removeStore(const std::string& path) {
    // The suffixes cover the database and the two side files SQLite keeps beside it in WAL mode. A
    // file that does not exist is no error here, as the result of std::remove is dropped.
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

/// Writes `count` console records into a pipe as fast as the reader takes them.
std::thread startWriter(int fd, int count) {
    // The lambda takes copies, as the thread outlives this call. The thread owns the descriptor
    // and closes it at the end, which is how the reader learns that the input is over.
    return std::thread([fd, count] {
        std::string chunk;
        for (int i = 0; i < count; ++i) {
            chunk += consoleLine(i);
            // Lines go out in chunks of just over 64 KiB, to keep system calls few. The second
            // condition sends the last, partly filled chunk, which would otherwise be lost.
            if (chunk.size() > (1 << 16) || i + 1 == count) {
                const char* data = chunk.data();
                size_t left = chunk.size();
                while (left > 0) {
                    // A pipe may take only part of the chunk, so the pointer and the remaining
                    // length move on by what was accepted.
                    const ssize_t n = ::write(fd, data, left);
                    if (n <= 0) break;
                    data += n;
                    left -= static_cast<size_t>(n);
                }
                chunk.clear();
            }
        }
        ::close(fd);
    });
}

// Times of one run, both counted from just before the session starts. Without a store to poll,
// seenSeconds and refreshes stay 0.
struct Capture {
    double writerSeconds = 0;
    double seenSeconds = 0;
    int refreshes = 0;
};

/// One capture of `rowCount` records into `path` (created first, as the window's store does);
/// with `store` set, the GUI thread's poll loop runs beside it as the app runs it.
Capture capture(const std::string& path, LogStore* store) {
    // Only the unpolled run starts by deleting the files. In the polled run the caller's store
    // already works on this path, so they must stay.
    if (!store) {
        removeStore(path);
        EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
    CaptureSession session(path, SourceDescriptor::console());
    // Set by the session's end callback and read by this thread. The callback writes writerEnd
    // before it sets the flag, so once the flag reads true, writerEnd can be read without a lock.
    std::atomic<bool> finished{false};
    Capture result;
    const auto start = Steady::now();
    Steady::time_point writerEnd;
    // The session has to be reading before the writer starts, because a pipe holds little and the
    // writer blocks once it is full. The session gets the read end, the writer thread the write
    // end.
    session.run(
        ends[0], [] { return std::make_unique<ConsoleDecoder>(); },
        [&] {
            writerEnd = Steady::now();
            finished = true;
        });
    auto writer = startWriter(ends[1], rowCount);
    if (store) {
        // Multiplying by 1.0 turns the whole milliseconds into a floating-point duration; without
        // it the fractional result of std::max below could not be assigned.
        auto delay = 50ms * 1.0;
        while (store->totalCount() < rowCount) {
            std::this_thread::sleep_for(delay);
            const auto t = Steady::now();
            store->refresh();
            const auto elapsed = Steady::now() - t;
            // The pause is four times the last refresh but at least 50 ms, so refreshing takes at
            // most about a fifth of the loop's time. A 10 ms refresh gives 50 ms, a 20 ms refresh
            // gives 80 ms.
            delay = std::max<std::chrono::duration<double>>(50ms, 4 * elapsed);
            ++result.refreshes;
        }
        result.seenSeconds = seconds(Steady::now() - start);
    }
    // The join only shows that the pipe took all bytes; the session may still be storing them. The
    // wait after it also keeps the locals alive that the callback refers to.
    writer.join();
    while (!finished) std::this_thread::sleep_for(1ms);
    result.writerSeconds = seconds(writerEnd - start);
    return result;
}

using BenchSupport::Stats;
using BenchSupport::stats;

/// Page misses: the time of row(at:) for rows on pages that are not cached.
std::vector<double> pageMisses(LogStore& store, int samples, std::mt19937& random, std::vector<int64_t>* pages) {
    std::vector<double> times;
    // Rounds up so that a partly filled last page counts: 1,000,000 rows in pages of 256 make
    // 3,907 pages. The store must hold rows, since zero pages would give the distribution an
    // invalid range.
    const int64_t pageCount = (store.rowCount() + LogStore::pageSize - 1) / LogStore::pageSize;
    std::uniform_int_distribution<int64_t> pick(0, pageCount - 1);
    while (static_cast<int>(times.size()) < samples) {
        const int64_t page = pick(random);
        // Cached pages are drawn again without counting as a sample. The loop therefore needs the
        // store to have more pages than its cache keeps, or at least as many uncached ones as
        // samples asked for.
        if (store.pageCached(page)) continue;
        const auto t = Steady::now();
        const auto* entry = store.row(page * LogStore::pageSize + 7);
        times.push_back(millis(Steady::now() - t));
        if (!entry) std::abort();
        // Pages are noted in the order they were read, so that rawRanges can repeat the same
        // sequence. A page that was dropped from the cache and drawn again appears twice.
        if (pages) pages->push_back(page);
    }
    return times;
}

/// The same 256-row ranges read straight through SQLite with one prepared statement, each row's
/// columns copied out as the store's reader copies them.
std::vector<double> rawRanges(const std::string& path, int64_t baseSeq, const std::vector<int64_t>& pages) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT seq,ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx FROM events WHERE seq BETWEEN ? AND ? ORDER BY seq",
        -1, &stmt, nullptr);
    std::vector<double> times;
    for (const int64_t page : pages) {
        const auto t = Steady::now();
        // Turns a page number into sequence numbers, which works only while rows are unfiltered
        // and numbered without gaps. With baseSeq 1, page 2 covers 513 to 768; BETWEEN includes
        // both ends, hence the - 1 below.
        const int64_t first = baseSeq + page * LogStore::pageSize;
        sqlite3_bind_int64(stmt, 1, first);
        sqlite3_bind_int64(stmt, 2, first + LogStore::pageSize - 1);
        std::vector<LogRow> rows;
        rows.reserve(LogStore::pageSize);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            LogRow row;
            // The column holds microseconds and the row holds seconds: 1,500,000 becomes 1.5.
            row.timestamp = static_cast<double>(sqlite3_column_int64(stmt, 1)) / 1e6;
            row.level = static_cast<LumivaneLogLevel>(sqlite3_column_int(stmt, 2));
            // Slots s0 to s7 are result columns 3 to 10, and the message follows at 11. A NULL
            // slot leaves the row's field as it was constructed.
            for (int slot = 0; slot < 8; ++slot)
                if (const auto* text = sqlite3_column_text(stmt, 3 + slot))
                    row.slot(slot) = std::string(reinterpret_cast<const char*>(text),
                                                 sqlite3_column_bytes(stmt, 3 + slot));
            row.message.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 11)),
                               sqlite3_column_bytes(stmt, 11));
            rows.push_back(std::move(row));
        }
        // The statement must be reset before the next pass can bind new values to it.
        sqlite3_reset(stmt);
        times.push_back(millis(Steady::now() - t));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return times;
}

double rssMegabytes() {
    // The line reads like "VmRSS:  204800 kB". Cutting six characters removes the label, std::stod
    // skips the blanks and stops at the unit, and the division gives 200.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double peakRssMegabytes() {
    // Linux reports ru_maxrss in KiB. It is the highest value since the process began, so it never
    // falls after memory is released.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// refresh() while a writer adds 50,000 rows a second in batches every 20 ms, for `duration`.
Stats refreshUnderWriter(const std::string& path, LogStore& store, std::chrono::seconds duration, int& longWaits) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        auto db = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
        ConsoleDecoder decoder;
        int next = 0;
        // Deadlines advance by a fixed 20 ms from the start, not from the end of each batch. A
        // slow batch is thus followed by shorter sleeps or none, which holds the average at 1,000
        // rows × 50 = 50,000 a second.
        auto due = Steady::now();
        while (!stop) {
            std::string bytes;
            for (int i = 0; i < 1000; ++i) bytes += consoleLine(next++);
            const auto rows = decoder.consume(bytes);
            db->writer().insert(rows);
            due += 20ms;
            std::this_thread::sleep_until(due);
        }
    });
    std::vector<double> times;
    longWaits = 0;
    const auto end = Steady::now() + duration;
    while (Steady::now() < end) {
        std::this_thread::sleep_for(50ms);
        const auto t = Steady::now();
        store.refresh();
        const double ms = millis(Steady::now() - t);
        times.push_back(ms);
        // Applies the pause rule of the capture loop: a refresh above 12.5 ms would stretch the
        // pause beyond 50 ms. Here it is only counted, and the pause itself stays fixed.
        if (4 * ms > 50) ++longWaits;
    }
    stop = true;
    writer.join();
    return stats(times);
}

}  // namespace

// The sections share one database and one store, so their order matters: the reads need the polled
// capture's rows, and the last refresh runs add more rows, which would shift the earlier figures.
int main(int argc, char** argv) {
    // Line buffering makes each result appear as soon as it is printed, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    Signals::ignoreBrokenPipe();
    const auto tmp = Directories::privateTemporary();
    if (!tmp) return 1;
    // The name is appended directly, so the directory string has to end with a slash.
    const std::string path = *tmp + "logstore-bench.sqlite";
    fmt::print("LogStoreBench: {} console rows\n", rowCount);

    // 1. Capture flat out, unpolled and polled.
    const auto unpolled = capture(path, nullptr);
    fmt::print("capture, unpolled:            {:9.0f} rows/s inserted ({:.2f} s)\n", rowCount / unpolled.writerSeconds,
               unpolled.writerSeconds);
    // Built only after the unpolled capture, which deletes and recreates the files at this path.
    LogStore store(path, std::chrono::hours(1), SourceDescriptor::console());
    const auto polled = capture(path, &store);
    // The percentage compares rates by dividing times the other way round: 2.0 s unpolled against
    // 2.5 s polled is 80%.
    fmt::print("capture, polled:              {:9.0f} rows/s inserted ({:.2f} s), {:.0f}% of unpolled\n",
               rowCount / polled.writerSeconds, polled.writerSeconds,
               100 * unpolled.writerSeconds / polled.writerSeconds);
    fmt::print("refresh() saw                 {:9.0f} rows/s (all rows after {:.2f} s, {} refreshes)\n",
               rowCount / polled.seenSeconds, polled.seenSeconds, polled.refreshes);
    const double rssAfterCapture = rssMegabytes();

    // 2. Page misses, unfiltered and filtered, beside raw SQLite on the same ranges.
    std::mt19937 random(7);
    std::vector<int64_t> pages;
    const auto ours = stats(pageMisses(store, 2000, random, &pages));
    // Sequence number of the first row, the base for turning page numbers into ranges. It is read
    // after the misses were timed, so this read does not put the first page into the cache
    // beforehand.
    const int64_t baseSeq = store.row(0)->index;
    const auto raw = stats(rawRanges(path, baseSeq, pages));
    fmt::print("row(at:) page miss:           median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms\n", ours.median, ours.p99,
               ours.max);
    fmt::print("raw SQLite, same 256 rows:    median {:.3f} ms, p99 {:.3f} ms; ratio {:.2f}x (median), {:.2f}x (p99)\n",
               raw.median, raw.p99, ours.median / raw.median, ours.p99 / raw.p99);

    store.setFilter(QueryParser::parse("process:daemon3", SourceDescriptor::console(), false));
    // No pages are collected, because positions among the matches do not correspond to consecutive
    // sequence numbers.
    const auto filtered = stats(pageMisses(store, 500, random, nullptr));
    fmt::print("row(at:) page miss, filtered: median {:.3f} ms, p99 {:.3f} ms ({} matches)\n", filtered.median,
               filtered.p99, store.rowCount());
    store.setFilter(std::nullopt);

    // 3. A jump from the top to the end, on an empty cache.
    auto t = Steady::now();
    store.row(0);
    const double top = millis(Steady::now() - t);
    t = Steady::now();
    store.row(store.rowCount() - 1);
    fmt::print("top-to-end jump:              {:.3f} ms for the top, {:.3f} ms for the end\n", top,
               millis(Steady::now() - t));

    // Taken before the large copies below, so that they do not count towards the page reads'
    // memory.
    const double rssAfterReads = rssMegabytes();
    const size_t pagesAfterReads = store.cachedPages();

    // 4. rows(_:) of 100,000 rows, contiguous and every tenth row (the copies' own memory comes
    // and goes with them).
    std::vector<int64_t> contiguous(100'000), spread(100'000);
    for (int64_t i = 0; i < 100'000; ++i) {
        // Covers rows 200,000 to 299,999 in one block, while the other list takes rows 0, 10, 20
        // up to 999,990 across the whole capture.
        contiguous[static_cast<size_t>(i)] = 200'000 + i;
        spread[static_cast<size_t>(i)] = i * 10;
    }
    t = Steady::now();
    const auto copied = store.rows(contiguous);
    const double contiguousMs = millis(Steady::now() - t);
    t = Steady::now();
    const auto spreadCopied = store.rows(spread);
    fmt::print("rows(_:) of 100,000:          {:.0f} ms contiguous, {:.0f} ms every tenth row ({} and {} rows)\n",
               contiguousMs, millis(Steady::now() - t), copied.size(), spreadCopied.size());

    // 5. refresh() under a 50,000 rows/s writer, unfiltered and filtered.
    int longWaits = 0;
    const auto plain = refreshUnderWriter(path, store, 5s, longWaits);
    fmt::print("refresh() at 50,000 rows/s:   median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms; waits above 50 ms: {}\n",
               plain.median, plain.p99, plain.max, longWaits);
    // This filter stays set to the end, so the row count in the memory section is the number of
    // matches.
    store.setFilter(QueryParser::parse("process:daemon3", SourceDescriptor::console(), false));
    const auto narrowed = refreshUnderWriter(path, store, 5s, longWaits);
    fmt::print("  filtered (1 in 13 rows):    median {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms; waits above 50 ms: {}\n",
               narrowed.median, narrowed.p99, narrowed.max, longWaits);

    // 6. Memory.
    fmt::print("cache after the page reads: {} pages ({} rows at most); {} matches held now = {:.1f} MB\n",
               pagesAfterReads, LogStore::maxCachedPages * LogStore::pageSize, store.rowCount(),
               store.rowCount() * 8 / 1e6);
    fmt::print(
        "RSS: {:.0f} MB after the capture, {:.0f} MB after the page reads, peak {:.0f} MB (with the 100,000-row copies)\n",
        rssAfterCapture, rssAfterReads, peakRssMegabytes());
    store.discard();
    removeStore(path);
    return 0;
}
