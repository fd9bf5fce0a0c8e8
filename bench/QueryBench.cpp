// Search speed on a store of 1,000,000 rows whose full-text entries are spread over all four
// parts: countMatching and the newest 100 of matchingSeqs for a rare word, a common word, a
// field filter, a word with a level filter and an OR of two words; fetch(seqs:) of one page of
// 256 rows. The same counts are taken by ripgrep over the same rows written as text lines,
// in the same run, and the medians are compared at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/EventStore.hpp"
#include "store/LogQuery.hpp"
#include "store/QueryParser.hpp"

extern char** environ;

namespace {

constexpr int64_t totalRows = 1'000'000;
// Rows indexed by events_fts_3, _2 and _1; the rest go into events_fts. Each rotation happens
// while the store is below its target, so no row is deleted on the way.
constexpr int64_t partRows[] = {100'000, 100'000, 250'000};
constexpr int batch = 10'000;

const char* const levelNames[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal"};

struct Search {
    std::string name;
    std::string text;       // in the search language
    std::string rgPattern;  // the same rows as a ripgrep regex over the text lines
};

// Text lines put the level right before the message, so that a pattern for the level and a
// word reads the message only.
const std::vector<Search> searches = {
    {"rare word", "zebracorn", R"(\bzebracorn)"},
    {"common word", "connection", R"(\bconnection)"},
    {"field filter", "process:backupd", "\tprocess=backupd\t"},
    {"word and level", "timeout level:error", "\tlevel=(Error|Fatal)\t.*\\btimeout"},
    {"word or word", "timeout OR refused", R"(\b(timeout|refused))"},
};

std::string scratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lumivane-query-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

int64_t pragma(sqlite3* db, const char* name) {
    sqlite3_stmt* stmt = nullptr;
    int64_t value = 0;
    if (sqlite3_prepare_v2(db, fmt::format("PRAGMA {};", name).c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

int64_t partMaximum(sqlite3* db, const char* part) {
    sqlite3_stmt* stmt = nullptr;
    int64_t value = 0;
    if (sqlite3_prepare_v2(db, fmt::format("SELECT max(id) FROM {}_docsize", part).c_str(), -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return value;
}

/// The byte cap whose trim target makes the newest full-text part close after `rows` rows,
/// given the store's current bytes per row (computed as the store computes it).
int64_t capClosingPartAt(sqlite3* db, int64_t storedRows, int64_t rows) {
    const int64_t used = (pragma(db, "page_count") - pragma(db, "freelist_count")) * pragma(db, "page_size");
    const int64_t perRow = std::max<int64_t>(1, used / storedRows);
    const int64_t target = (3 * rows - 1) * perRow;  // rows per part: one below `rows`
    if (target + 8'000'000 >= 64'000'000) return target + 8'000'000;  // headroom is 8 MB from 64 MB on
    int64_t cap = std::max<int64_t>(target, target * 8 / 7 - 16);
    while (cap - cap / 8 < target) ++cap;  // headroom is an eighth below that
    return cap;
}

class Fixture {
public:
    std::string folder = scratchFolder();
    std::string storePath = folder + "/bench.sqlite";
    std::string textPath = folder + "/bench.log";
    std::shared_ptr<EventStore> store;

    Fixture() {
        auto writer = EventStore::open(storePath, true, SourceDescriptor::console());
        if (!writer) std::abort();
        std::ofstream text(textPath);
        std::mt19937_64 random(20261216);
        const char* processes[] = {"backupd", "Safari", "Finder", "kernel", "launchd",
                                   "MyApp",   "cloudd", "trustd", "mds",    "WindowServer"};
        const char* words[] = {"request", "session", "token", "render", "frame", "cache", "layout", "network",
                               "socket", "closed", "opened", "download", "complete", "failed", "retry", "user",
                               "account", "sync", "queue", "worker", "thread", "started", "stopped", "memory",
                               "payload", "decoded", "volume", "mounted", "scheduled", "page", "loaded", "window"};
        std::vector<LogRow> rows;
        int64_t written = 0;
        size_t nextPart = 0;
        int64_t partEnd = partRows[0];
        while (written < totalRows) {
            rows.clear();
            for (int i = 0; i < batch; ++i, ++written) {
                LogRow row;
                row.timestamp = 1'700'000'000.0 + static_cast<double>(written) * 0.001;
                const auto roll = random() % 100;
                row.level = roll < 10 ? LumivaneLogLevel::Debug
                            : roll < 80 ? LumivaneLogLevel::Info
                            : roll < 88 ? LumivaneLogLevel::Warning
                            : roll < 98 ? LumivaneLogLevel::Error
                                        : LumivaneLogLevel::Fatal;
                row.s0 = processes[random() % std::size(processes)];
                row.s1 = fmt::format("com.example.{}", words[random() % 8]);
                row.s2 = words[8 + random() % 8];
                row.s6 = std::to_string(100 + random() % 400);
                const int length = 5 + static_cast<int>(random() % 10);
                for (int w = 0; w < length; ++w) {
                    if (w) row.message += ' ';
                    row.message += words[random() % std::size(words)];
                }
                if (random() % 100 < 30) row.message += " connection reset";
                if (random() % 100 < 2) row.message += " timeout after 30 s";
                if (random() % 100 < 2) row.message += " refused by peer";
                if (written % 50'000 == 7) row.message += " zebracorn sighted";
                if (random() % 10 == 0) row.ctx = RowContext{{"user", fmt::format("u{}", random() % 50)}};
                text << fmt::format("{:.3f}\tprocess={}\tsubsystem={}\tcategory={}\tpid={}\tlevel={}\t{}\n",
                                    row.timestamp, *row.s0, *row.s1, *row.s2, *row.s6,
                                    levelNames[static_cast<int>(row.level)], row.message);
                rows.push_back(std::move(row));
            }
            writer->insert(rows);
            if (nextPart < std::size(partRows) && written == partEnd) {
                // Close the newest part here: the rotation starts a fresh one.
                writer->trimOldest(capClosingPartAt(writer->db(), written, partRows[nextPart]), 10'000);
                if (++nextPart < std::size(partRows)) partEnd += partRows[nextPart];
            }
        }
        text.close();
        int64_t lower = 0;
        std::string parts;
        for (const char* part : {"events_fts_3", "events_fts_2", "events_fts_1", "events_fts"}) {
            const int64_t upper = partMaximum(writer->db(), part);
            parts += upper > lower ? fmt::format("  {} rows {}-{}", part, lower + 1, upper) : fmt::format("  {} empty", part);
            lower = std::max(lower, upper);
        }
        std::printf("store: %lld rows (%lld deleted); full-text parts:%s\n", static_cast<long long>(writer->count()),
                    static_cast<long long>(totalRows - writer->count()), parts.c_str());
        writer->close();
        store = EventStore::open(storePath, false, SourceDescriptor::console());
        if (!store) std::abort();
    }

    ~Fixture() {
        store.reset();
        std::filesystem::remove_all(folder);
    }
};

/// `rg -c pattern file`: the number of matching lines (0 when ripgrep finds none).
int64_t ripgrepCount(const std::string& pattern, const std::string& file) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"rg", "-c", "--no-filename", "-e", pattern, file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "ripgrep (rg) is not installed: run scripts/setup\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return output.empty() ? 0 : std::atoll(output.c_str());
}

/// Keeps the median of every repeated benchmark, for the comparison printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;  // benchmark name -> milliseconds

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

/// Every figure is the median of several repetitions, in milliseconds.
void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.2);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    EventStore& store = *fixture.store;

    struct Row {
        std::string name, count, newest, rg;
    };
    std::vector<Row> table;
    for (const auto& search : searches) {
        const LogQuery query = QueryParser::parse(search.text, SourceDescriptor::console(), false);
        const auto ours = store.countMatching(query);
        const auto theirs = ripgrepCount(search.rgPattern, fixture.textPath);
        std::printf("%-15s %-22s countMatching %8lld   rg -c %8lld\n", search.name.c_str(), search.text.c_str(),
                    static_cast<long long>(ours), static_cast<long long>(theirs));

        const std::string count = "countMatching/" + search.name;
        repeated(benchmark::RegisterBenchmark(count.c_str(), [&store, query](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(store.countMatching(query));
        }));
        const std::string newest = "matchingSeqs newest 100/" + search.name;
        repeated(benchmark::RegisterBenchmark(newest.c_str(),
                                              [&store, query](benchmark::State& state) {
                                                  for (auto _ : state) {
                                                      auto seqs = store.matchingSeqs(query, 0);
                                                      if (seqs.size() > 100) seqs.erase(seqs.begin(), seqs.end() - 100);
                                                      benchmark::DoNotOptimize(seqs);
                                                  }
                                              }));
        const std::string rg = "rg -c/" + search.name;
        repeated(benchmark::RegisterBenchmark(rg.c_str(), [&fixture, pattern = search.rgPattern](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(ripgrepCount(pattern, fixture.textPath));
        }));
        table.push_back({search.name, count, newest, rg});
    }

    // One page as the log view asks for it: 256 numbers of matching rows from the middle.
    const auto common = store.matchingSeqs(QueryParser::parse("connection", SourceDescriptor::console(), false), 0);
    const std::vector<int64_t> page(common.begin() + static_cast<std::ptrdiff_t>(common.size() / 2),
                                    common.begin() + static_cast<std::ptrdiff_t>(common.size() / 2 + 256));
    repeated(benchmark::RegisterBenchmark("fetch(seqs:)/256 rows", [&store, page](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(store.fetch(page));
    }));

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto median = [&](const std::string& name) {
        const auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? 0.0 : it->second;
    };
    std::printf("\nmedians (ms)     countMatching  newest 100      rg -c  countMatching / rg -c\n");
    for (const auto& row : table) {
        std::printf("%-16s %13.3f %11.3f %10.3f %22.4f\n", row.name.c_str(), median(row.count), median(row.newest),
                    median(row.rg), median(row.count) / median(row.rg));
    }
    std::printf("fetch(seqs:) of 256 rows: %.3f ms\n", median("fetch(seqs:)/256 rows"));
    benchmark::Shutdown();
    return 0;
}
