// Store write throughput: the store writer's insert in batches of 1024 rows with full-text entries,
// against plain SQLite writing the same rows into the same schema with the same pragmas, and the
// cost of one trimOldest call on a store that is held at its cap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "store/EventStore.hpp"

namespace {

// Compares EventStore's inserts with a hand-written SQLite writer on identical rows, and times
// trimming on a store kept near its size cap. Sample rows come from a seeded generator and are
// built before any clock starts. Both benchmarks put their databases in one scratch folder, which
// main removes at the end. The insert rates reach main through a reporter that copies the counters
// as the results are printed.
constexpr int batchSize = 1024;
// One run is 32 * 1024 = 32768 rows.
constexpr int batchesPerRun = 32;

// mkdtemp replaces the X's in the string itself, so the pattern becomes the real folder name. The
// static makes one folder per process, and later calls only append a name.
std::string scratchPath(const std::string& name) {
    static const std::string folder = [] {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/lumivane-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder + "/" + name;
}

// In WAL mode a database may have two side files, which must go with it so that a fresh store does
// not meet an old log. A missing file is no error here. Call it only when no connection to the
// store is open.
void removeStore(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// Rows shaped like a busy console capture: a few subsystems and processes, messages of varied
// words and lengths, a context map on one row in four.
std::vector<LogRow> sampleRows(int count, int seed) {
    static const std::vector<std::string> words = {
        "connection", "request",  "timeout", "refresh", "session", "token",   "render",  "frame",
        "cache",      "miss",     "hit",     "layout",  "network", "socket",  "closed",  "opened",
        "download",   "complete", "failed",  "retry",   "user",    "account", "sync",    "queue",
        "worker",     "thread",   "started", "stopped", "memory",  "warning", "payload", "decoded"};
    // The standard fixes the sequence of mt19937 for a given seed, and plain remainders replace
    // the library's distributions, whose results may vary. A seed therefore gives the same rows on
    // each run.
    std::mt19937 random(seed);
    std::vector<LogRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        LogRow row;
        // Timestamps rise by 731 microseconds per row, so row 1000 lies 0.731 s after the first.
        row.timestamp = 1'700'000'000.0 + i * 0.000731;
        row.level = static_cast<LumivaneLogLevel>(random() % 6);
        std::string message;
        // Messages have 4 to 21 words, and about one word in five gets a number attached, which
        // widens the vocabulary the full-text index has to hold.
        const int length = 4 + static_cast<int>(random() % 18);
        for (int w = 0; w < length; ++w) {
            if (w) message += ' ';
            message += words[random() % words.size()];
            if (random() % 5 == 0) message += fmt::format("={}", random() % 100000);
        }
        row.message = std::move(message);
        row.s0 = fmt::format("com.example.subsystem{}", random() % 12);
        row.s1 = fmt::format("category{}", random() % 9);
        row.s2 = fmt::format("Process{}", random() % 20);
        row.s3 = std::to_string(100 + random() % 400);
        row.s4 = std::to_string(random() % 100000);
        if (i % 4 == 0) row.ctx = RowContext{{"request", std::to_string(i)}, {"user", "ann"}};
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::vector<LogRow>& benchRows() {
    static const std::vector<LogRow> rows = sampleRows(batchSize * batchesPerRun, 7);
    return rows;
}

// The same rows written by hand with SQLite's C API: same statements, pragmas and binding.
class RawWriter {
public:
    explicit RawWriter(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db_, 5000);
        run("PRAGMA journal_mode=WAL;");
        // Commits do not wait for the disk, so the figures reflect SQLite's own work more than the
        // drive's sync speed.
        run("PRAGMA synchronous=OFF;");
        run("PRAGMA temp_store=MEMORY;");
        run("CREATE TABLE IF NOT EXISTS events(\n  seq INTEGER PRIMARY KEY,\n  ts INTEGER NOT NULL, level INTEGER "
            "NOT NULL,\n  s0 TEXT, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, s6 TEXT, s7 TEXT,\n  message TEXT, "
            "ctx TEXT\n);");
        // Each inserted row also updates these three indexes, which is part of the measured cost.
        // For s0 the text becomes i_s0 ON events(s0, seq).
        for (const char* column : {"s0", "s1", "level"}) {
            run(fmt::format("CREATE INDEX IF NOT EXISTS i_{0} ON events({0}, seq);", column));
        }
        // These tables hold only the index and refer to events for the text, with seq as the
        // shared key. No trigger fills them, so insert has to add each entry itself. It writes to
        // events_fts alone; the other three stay empty here.
        for (const char* part : {"events_fts", "events_fts_1", "events_fts_2", "events_fts_3"}) {
            run(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5(message, content='events', "
                            "content_rowid='seq', tokenize='unicode61');",
                            part));
        }
        // The column seq is left out, so SQLite assigns it; insert reads it back for the full-text
        // entry.
        sqlite3_prepare_v2(db_,
                           "INSERT INTO events(ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx) "
                           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO events_fts(rowid, message) VALUES(?,?)", -1, &ftsInsert_, nullptr);
    }
    // Statements are finalized before the connection they belong to is closed.
    ~RawWriter() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(ftsInsert_);
        sqlite3_close_v2(db_);
    }

    // One call is one transaction. Without BEGIN and COMMIT each statement would commit by itself
    // and the batch size would mean nothing. Any failing step aborts the process, so no rate comes
    // from a partly written batch.
    void insert(const LogRow* rows, int count) {
        run("BEGIN;");
        for (int i = 0; i < count; ++i) {
            const LogRow& row = rows[i];
            // A statement that has been stepped must be reset before new values can be bound; on
            // the first row this does nothing.
            sqlite3_reset(insert_);
            // Seconds become whole microseconds: 1700000000.000731 is stored as 1700000000000731.
            // Near 1.7 billion a double is only exact to about a quarter of a microsecond, so
            // cutting off the fraction instead of rounding could lose one.
            sqlite3_bind_int64(insert_, 1, std::llround(row.timestamp * 1'000'000.0));
            sqlite3_bind_int(insert_, 2, static_cast<int>(row.level));
            // Slots 0 to 7 fill parameters 3 to 10, between the level at 2 and the message at 11.
            // An absent slot is bound to NULL explicitly, since a reset keeps the previous row's
            // bindings.
            for (int slot = 0; slot < 8; ++slot) {
                const auto& text = row.slot(slot);
                if (text) sqlite3_bind_text(insert_, 3 + slot, text->c_str(), -1, SQLITE_TRANSIENT);
                else sqlite3_bind_null(insert_, 3 + slot);
            }
            sqlite3_bind_text(insert_, 11, row.message.c_str(), -1, SQLITE_TRANSIENT);
            if (row.ctx && !row.ctx->empty()) {
                // This string is gone before the statement is stepped, so SQLite must take its own
                // copy, which SQLITE_TRANSIENT asks for.
                const std::string json = nlohmann::json(*row.ctx).dump();
                sqlite3_bind_text(insert_, 12, json.c_str(), -1, SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(insert_, 12);
            }
            if (sqlite3_step(insert_) != SQLITE_DONE) std::abort();
            sqlite3_reset(ftsInsert_);
            // The full-text entry must carry the row's own seq. It is read before the second step,
            // because that insert can itself change the last rowid.
            sqlite3_bind_int64(ftsInsert_, 1, sqlite3_last_insert_rowid(db_));
            sqlite3_bind_text(ftsInsert_, 2, row.message.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(ftsInsert_) != SQLITE_DONE) std::abort();
        }
        run("COMMIT;");
    }

private:
    void run(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* ftsInsert_ = nullptr;
};

// Each iteration writes 32 batches of 1024 rows into a fresh EventStore and the same rows into a
// fresh raw store, alternating which goes first, so that both see the same machine load. The
// benchmark's time is EventStore's; both rates and their ratio are counters.
void BM_InsertEventStoreVsRawSQLite(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto& rows = benchRows();
    const std::string oursPath = scratchPath("ours.sqlite");
    const std::string rawPath = scratchPath("raw.sqlite");
    Clock::duration oursTotal{}, rawTotal{};
    bool oursFirst = true;
    for (auto _ : state) {
        Clock::duration ours{}, raw{};
        auto runOurs = [&] {
            // Deleting, opening and the row count check all lie outside the clock; only the 32
            // inserts are timed.
            removeStore(oursPath);
            auto store = EventStore::open(oursPath, true, SourceDescriptor::console()).value_or(nullptr);
            if (!store) std::abort();
            const auto start = Clock::now();
            for (int b = 0; b < batchesPerRun; ++b) {
                store->writer().insert(std::span(rows).subspan(static_cast<size_t>(b) * batchSize, batchSize));
            }
            ours = Clock::now() - start;
            if (store->reader().count().value() != static_cast<int64_t>(rows.size())) std::abort();
        };
        auto runRaw = [&] {
            removeStore(rawPath);
            // The raw time is taken before the writer goes out of scope, so closing the database
            // is not counted.
            RawWriter writer(rawPath);
            const auto start = Clock::now();
            for (int b = 0; b < batchesPerRun; ++b) {
                writer.insert(rows.data() + static_cast<size_t>(b) * batchSize, batchSize);
            }
            raw = Clock::now() - start;
        };
        if (oursFirst) {
            runOurs();
            runRaw();
        } else {
            runRaw();
            runOurs();
        }
        // Flipping the order each time keeps one side from always gaining or losing by going
        // second.
        oursFirst = !oursFirst;
        oursTotal += ours;
        rawTotal += raw;
        // Only this time counts towards the benchmark's minimum, so the raw runs make the real
        // duration longer than the time reported.
        state.SetIterationTime(std::chrono::duration<double>(ours).count());
    }
    const double total = static_cast<double>(rows.size()) * static_cast<double>(state.iterations());
    const double oursRate = total / std::chrono::duration<double>(oursTotal).count();
    const double rawRate = total / std::chrono::duration<double>(rawTotal).count();
    state.counters["eventstore_rows_per_s"] = oursRate;
    state.counters["raw_rows_per_s"] = rawRate;
    // 270000 rows/s against 300000 gives 90.
    state.counters["ratio_percent"] = 100.0 * oursRate / rawRate;
}

// A capture held at a 32 MB cap: each iteration inserts one batch (not timed) and times the
// trimOldest call the reader makes after it, with its chunk of 10000 rows.
void BM_TrimOldestAtSteadyState(benchmark::State& state) {
    constexpr int64_t cap = 32'000'000;
    const std::string path = scratchPath("trim.sqlite");
    removeStore(path);
    auto store = EventStore::open(path, true, SourceDescriptor::console()).value_or(nullptr);
    const auto rows = sampleRows(batchSize * 64, 11);
    size_t next = 0;
    auto insertBatch = [&] {
        store->writer().insert(std::span(rows).subspan(next, batchSize));
        // The row count is a multiple of the batch size, so a batch never runs past the end: after
        // the 64th, 64512 + 1024 wraps to 0.
        next = (next + batchSize) % rows.size();
    };
    // Write until trimming has run for a while: the cap holds several full-text parts' worth.
    int trims = 0;
    // Warm-up stops after 50 calls that trimmed something, or after 2000 batches if trimming is
    // rarer than that.
    for (int i = 0; i < 2000 && trims < 50; ++i) {
        insertBatch();
        if (store->trimmer().trimOldest(cap, 10000).value()) ++trims;
    }
    int64_t deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        insertBatch();
        // Read before the trim, because the difference to the returned seq gives the rows deleted:
        // from 5001 to 15001 counts 10000. This relies on seq having no gaps.
        const int64_t before = store->reader().minSeq().value();
        state.ResumeTiming();
        const auto oldest = store->trimmer().trimOldest(cap, 10000).value();
        state.PauseTiming();
        if (oldest) deleted += *oldest - before;
        // The timer must be running again when the turn ends, since both the next pause and the
        // end of the loop expect to stop it.
        state.ResumeTiming();
    }
    state.counters["rows_deleted_per_call"] = benchmark::Counter(static_cast<double>(deleted) /
                                                                 static_cast<double>(state.iterations()));
    state.counters["store_rows"] = benchmark::Counter(static_cast<double>(store->reader().count().value()));
    // The store is closed before its files are deleted.
    store.reset();
    removeStore(path);
}

BENCHMARK(BM_InsertEventStoreVsRawSQLite)->Unit(benchmark::kMillisecond)->MinTime(4.0)->UseManualTime();
BENCHMARK(BM_TrimOldestAtSteadyState)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// Keeps the paired insert run's counters so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Results arrive in groups, so the counters are copied only from a run that has the ratio; the
    // trim benchmark has none and cannot overwrite them. The base class still prints everything.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.counters.contains("ratio_percent")) counters = run.counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    benchmark::UserCounters counters;
};

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv, so whatever is left afterwards is reported
    // as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Empty when a filter left out the insert benchmark; then there is no ratio to print.
    if (!reporter.counters.empty()) {
        std::printf("EventStore::insert: %.0f rows/s, raw SQLite: %.0f rows/s, ratio: %.1f%% (aim: at least 90%%)\n",
                    reporter.counters["eventstore_rows_per_s"].value, reporter.counters["raw_rows_per_s"].value,
                    reporter.counters["ratio_percent"].value);
    }
    // No file named x is needed: its path only serves to find the scratch folder.
    std::filesystem::remove_all(std::filesystem::path(scratchPath("x")).parent_path());
    benchmark::Shutdown();
    return 0;
}
