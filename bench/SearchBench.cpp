// App: the search bar over a window store of 1,000,000 console rows.
// Per keystroke: refreshSuggestions through the store's distinct values (8, by a typed prefix),
// beside the same SQL on the raw SQLite API. Per apply: FilterStore::query handed to
// LogStore::setFilter for a word, a field, a context key and a combination (the GUI thread
// stalls that long), beside counting the same matches through raw SQLite; and the memory of
// the matches the store then holds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <fmt/format.h>
#include <sqlite3.h>

#include "Platform/Directories.hpp"
#include "LogView/LogStore.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBar.hpp"
#include "Search/SearchBarModel.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/Settings.hpp"
#include "store/EventStore.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Must stay a multiple of the 10,000 rows that main batches up: only full batches are inserted
// there, so a remainder would never reach the store.
constexpr int rowCount = 1'000'000;

double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

// Takes its samples by value, so sorting leaves the caller's vector in its order. For an even
// count the median is the upper of the two middle values. Below 100 samples the p99 index lands on
// the last one: 80 keystrokes give 80 * 99 / 100 = 79, so p99 equals the maximum.
Stats stats(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// Resident memory as the kernel reports it in kB. std::stod skips the blanks after the label and
// stops at the unit; dividing by 1024 gives binary megabytes. Answers 0 where the line can't be
// found.
double rssMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// SQLite keeps a write-ahead log and a shared index beside the database under these suffixes. A
// name that doesn't exist is passed over, as the result of std::remove is not looked at.
void removeStore(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Each row follows from its number alone, so every run searches the same data. Row 7 reads "retry
// request #7 for user7", from daemon7 and com.example.app7. The moduli set how selective a search
// is: 40 processes, 60 subsystems, 101 users.
LogRow makeRow(int i) {
    static const char* words[] = {"request", "finished", "cache", "miss", "socket",
                                  "closed",  "frame",    "retry", "token"};
    LogRow row;
    // Rows lie one millisecond apart, so the million rows span 1000 seconds.
    row.timestamp = 1.7e9 + i * 0.001;
    row.level = static_cast<LumivaneLogLevel>(i % 6);
    row.message = fmt::format("{} {} #{} for user{}", words[i % 9], words[(i / 9) % 9], i, i % 101);
    row.s0 = fmt::format("daemon{}", i % 40);
    row.s1 = fmt::format("com.example.app{}", i % 60);
    row.s2 = i % 2 ? "network" : "ui";
    row.s6 = std::to_string(400 + i % 50);
    // Only each tenth row carries a context, which keeps matches of a context key rare. user42
    // needs i % 10 == 0 and i % 101 == 42, first met at row 850 and then once every 1010 rows, 990
    // rows in all.
    if (i % 10 == 0)
        row.ctx = RowContext{{"user", fmt::format("user{}", i % 101)}, {"request", std::to_string(i % 977)}};
    return row;
}

/// The suggestion query as distinctValues runs it, on a separate raw connection.
double rawDistinct(sqlite3* db, const std::string& prefix) {
    // The clock starts before the statement is prepared, so compiling the SQL counts as part of
    // the keystroke.
    const auto t = Steady::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT s1 FROM events WHERE s1 IS NOT NULL AND s1 <> '' AND s1 LIKE ? ESCAPE '\\' "
                       "GROUP BY s1 ORDER BY count(*) DESC, s1 ASC LIMIT 8",
                       -1, &stmt, nullptr);
    // The prefix goes into the pattern unescaped, so it must hold no %, _ or backslash; the text
    // typed in main has only letters, dots and a digit.
    const std::string pattern = prefix + "%";
    sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    // Rows are stepped through without reading them. Ordering by count needs every group complete
    // first, so nearly all the work falls into the first step.
    while (sqlite3_step(stmt) == SQLITE_ROW) {}
    sqlite3_finalize(stmt);
    return millis(Steady::now() - t);
}

/// The matching sequence numbers of a compiled query, read through raw SQLite.
double rawMatches(sqlite3* db, const LogQuery& query, int64_t& count) {
    // Compiled before the clock starts: the raw figure covers preparing, binding and reading, but
    // not turning the query into SQL.
    const auto compiled = query.compile();
    const auto t = Steady::now();
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT seq FROM events WHERE " + compiled.clause + " ORDER BY seq";
    // On failure count keeps its former value and the time is 0, which main turns into a ratio of
    // 0 rather than dividing by it.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        fmt::print("  raw SQL did not prepare: {}\n", sqlite3_errmsg(db));
        return 0;
    }
    int index = 1;
    for (const Bind& value : compiled.binds) {
        if (const auto* text = value.asText()) sqlite3_bind_text(stmt, index, text->c_str(), -1, SQLITE_TRANSIENT);
        else if (const auto* number = value.asInt()) sqlite3_bind_int64(stmt, index, *number);
        // Advances for every value, also one that is neither text nor integer; that parameter
        // stays unbound, which SQLite reads as NULL, and the later ones keep their places.
        ++index;
    }
    // The numbers are collected, not just counted, so that the raw side also pays for holding its
    // matches in memory.
    std::vector<int64_t> seqs;
    while (sqlite3_step(stmt) == SQLITE_ROW) seqs.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    count = static_cast<int64_t>(seqs.size());
    return millis(Steady::now() - t);
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering lets each result appear as soon as it is printed, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const auto tmp = Directories::privateTemporary();
    if (!tmp) return 1;
    const std::string path = *tmp + "search-bench.sqlite";
    fmt::print("SearchBench: {} console rows\n", rowCount);

    // The window's store; filled through a second connection, as a capture writes it.
    LogStore store(path, 1h, SourceDescriptor::console());
    {
        auto writer = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
        std::vector<LogRow> batch;
        for (int i = 0; i < rowCount; ++i) {
            batch.push_back(makeRow(i));
            if (batch.size() == 10'000) {
                writer->writer().insert(batch);
                batch.clear();
            }
        }
    }
    // The rows came in through another connection, so the store is brought up to date before its
    // count is printed and anything is timed.
    store.refresh();
    fmt::print("store: {} rows, RSS {:.0f} MB\n", store.rowCount(), rssMegabytes());

    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);

    // Per keystroke: typing "subsystem:com.example.app1" one character at a time after the colon.
    SearchBarModel model;
    const auto values = SearchBar::storeValues(store);
    std::vector<double> ours, theirs;
    const std::string typed = "com.example.app1";
    // Five rounds over the 16 prefixes give 80 samples for each side. The last prefix fits app1
    // and app10 to app19, 11 values, so there the limit of 8 really cuts.
    for (int round = 0; round < 5; ++round) {
        for (size_t n = 1; n <= typed.size(); ++n) {
            // Set before the clock starts, so only the refresh itself is measured.
            model.setEditing("subsystem:" + typed.substr(0, n));
            const auto t = Steady::now();
            model.refreshSuggestions(values);
            ours.push_back(millis(Steady::now() - t));
            theirs.push_back(rawDistinct(raw, typed.substr(0, n)));
        }
    }
    const auto o = stats(ours), r = stats(theirs);
    fmt::print("refreshSuggestions (limit 8, prefix): median {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms; {} keystrokes\n",
               o.median, o.p99, o.max, ours.size());
    fmt::print("raw SQLite, same SQL:                 median {:.1f} ms, p99 {:.1f} ms; ratio {:.2f}x (median)\n",
               r.median, r.p99, r.median > 0 ? o.median / r.median : 0);
    fmt::print("  aim 16 ms per keystroke: {}\n", o.p99 <= 16 ? "met" : "NOT met");

    // Per apply: the filter store's query handed to the store, as the window does on the GUI thread.
    Settings settings("");
    FilterStore filters(settings, FilterStore::PickPolicy::local(AppCatalog::empty()));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"a word", "retry"},
        {"a field", "process:daemon7"},
        {"a ctx. key", "ctx.user:user42"},
        {"a combination", "level:error (process:daemon7 OR process:daemon9) NOT cache"},
    };
    for (const auto& c : cases) {
        filters.setSearchText(c.text);
        const auto query = filters.query();
        std::vector<double> applies;
        for (int i = 0; i < 5; ++i) {
            // Clearing the filter off the clock makes each of the five applies start from the
            // unfiltered store instead of from the same filter already set.
            store.setFilter(std::nullopt);
            const auto t = Steady::now();
            // The query is built anew inside the timed span, so its cost counts towards the apply;
            // the copy taken above serves the raw side.
            store.setFilter(filters.query());
            applies.push_back(millis(Steady::now() - t));
        }
        const double before = rssMegabytes();
        int64_t rawCount = 0;
        std::vector<double> rawTimes;
        for (int i = 0; i < 5; ++i) rawTimes.push_back(rawMatches(raw, *query, rawCount));
        const auto a = stats(applies), b = stats(rawTimes);
        // With the filter still set, rowCount is the number of matches and should agree with the
        // raw row count. The size of visibleSeqs is worked out from it at 8 bytes a match, not
        // measured: 25,000 matches make 0.2 MB.
        fmt::print("apply {:<14} {:>8} matches: median {:7.1f} ms, max {:7.1f} ms{}; raw SQLite {:7.1f} ms ({} rows), "
                   "ratio {:.2f}x; visibleSeqs {:.1f} MB\n",
                   c.name, store.rowCount(), a.median, a.max, a.max > 100 ? " (GUI stall over 100 ms)" : "", b.median,
                   rawCount, b.median > 0 ? a.median / b.median : 0,
                   static_cast<double>(store.rowCount()) * sizeof(int64_t) / 1e6);
        (void)before;
    }
    fmt::print("RSS at the end: {:.0f} MB\n", rssMegabytes());

    // The raw connection closes and the store is discarded before the files are removed, so that
    // removeStore comes last and clears whatever is left under the three names.
    sqlite3_close(raw);
    store.discard();
    removeStore(path);
    return 0;
}
