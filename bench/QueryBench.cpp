// Search speed on a store of 1,000,000 rows whose full-text entries are spread over all four
// parts: countMatching and the newest 100 matches for a rare word, a common word, a field
// filter, a word with a level filter and an OR of two words; fetch(seqs:) of one page of 256
// rows. The same counts are taken by ripgrep over the same rows written as text lines, in the
// same run, and the medians are compared at the end.
//
// The newest 100 are read two ways side by side, on 1,000,000 and then 5,000,000 rows, with
// the time and the peak memory of each: every matching number read in order and the last 100
// kept (the statement search_logs used before), and ORDER BY seq DESC LIMIT 100 (the one it
// uses now); both must give the same rows. Last, the MCP server loads a 1,000,000-line logcat
// dump while a ping is sent every 20 ms, and the time each ping waits for its answer is printed.
// --quick skips the 5,000,000-row and load parts.
#include <benchmark/benchmark.h>
#include <spawn.h>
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <thread>

#include "Platform/MainActor.hpp"
#include "OnMainActor.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "mcp/EngineToolDispatcher.hpp"
#include "mcp/MCPServer.hpp"
#include "store/EventStore.hpp"
#include "store/StoreConnection.hpp"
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

/// A figure of the store's file that the store keeps to itself, read on a connection of its own.
int64_t fileValue(EventStore& store, const std::string& sql) {
    StoreConnection connection;
    if (!connection.open(store.path(), false)) return 0;
    return connection.readValue(sql).value_or(0);
}

int64_t pragma(EventStore& store, const char* name) { return fileValue(store, fmt::format("PRAGMA {};", name)); }

int64_t partMaximum(EventStore& store, const char* part) {
    return fileValue(store, fmt::format("SELECT max(id) FROM {}_docsize", part));
}

/// The byte cap whose trim target makes the newest full-text part close after `rows` rows,
/// given the store's current bytes per row (computed as the store computes it).
int64_t capClosingPartAt(EventStore& store, int64_t storedRows, int64_t rows) {
    const int64_t used = (pragma(store, "page_count") - pragma(store, "freelist_count")) * pragma(store, "page_size");
    const int64_t perRow = std::max<int64_t>(1, used / storedRows);
    const int64_t target = (3 * rows - 1) * perRow;                   // rows per part: one below `rows`
    if (target + 8'000'000 >= 64'000'000) return target + 8'000'000;  // headroom is 8 MB from 64 MB on
    int64_t cap = std::max<int64_t>(target, target * 8 / 7 - 16);
    while (cap - cap / 8 < target) ++cap;  // headroom is an eighth below that
    return cap;
}

const char* const processes[] = {"backupd", "Safari", "Finder", "kernel", "launchd",
                                 "MyApp",   "cloudd", "trustd", "mds",    "WindowServer"};
const char* const words[] = {"request", "session", "token",  "render",   "frame",     "cache",   "layout",  "network",
                             "socket",  "closed",  "opened", "download", "complete",  "failed",  "retry",   "user",
                             "account", "sync",    "queue",  "worker",   "thread",    "started", "stopped", "memory",
                             "payload", "decoded", "volume", "mounted",  "scheduled", "page",    "loaded",  "window"};

/// Row number `written` (from 0) of the fixture's mix.
LogRow fixtureRow(std::mt19937_64& random, int64_t written) {
    LogRow row;
    row.timestamp = 1'700'000'000.0 + static_cast<double>(written) * 0.001;
    const auto roll = random() % 100;
    row.level = roll < 10   ? LumivaneLogLevel::Debug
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
    return row;
}

class Fixture {
public:
    std::string folder = scratchFolder();
    std::string storePath = folder + "/bench.sqlite";
    std::string textPath = folder + "/bench.log";
    std::shared_ptr<EventStore> store;

    Fixture() {
        auto writer = EventStore::open(storePath, true, SourceDescriptor::console()).value_or(nullptr);
        if (!writer) std::abort();
        std::ofstream text(textPath);
        std::mt19937_64 random(20261216);
        std::vector<LogRow> rows;
        int64_t written = 0;
        size_t nextPart = 0;
        int64_t partEnd = partRows[0];
        while (written < totalRows) {
            rows.clear();
            for (int i = 0; i < batch; ++i, ++written) {
                LogRow row = fixtureRow(random, written);
                text << fmt::format("{:.3f}\tprocess={}\tsubsystem={}\tcategory={}\tpid={}\tlevel={}\t{}\n",
                                    row.timestamp, *row.s0, *row.s1, *row.s2, *row.s6,
                                    levelNames[static_cast<int>(row.level)], row.message);
                rows.push_back(std::move(row));
            }
            writer->writer().insert(rows);
            if (nextPart < std::size(partRows) && written == partEnd) {
                // Close the newest part here: the rotation starts a fresh one.
                writer->trimmer().trimOldest(capClosingPartAt(*writer, written, partRows[nextPart]), 10'000);
                if (++nextPart < std::size(partRows)) partEnd += partRows[nextPart];
            }
        }
        text.close();
        int64_t lower = 0;
        std::string parts;
        for (const char* part : {"events_fts_3", "events_fts_2", "events_fts_1", "events_fts"}) {
            const int64_t upper = partMaximum(*writer, part);
            parts += upper > lower ? fmt::format("  {} rows {}-{}", part, lower + 1, upper)
                                   : fmt::format("  {} empty", part);
            lower = std::max(lower, upper);
        }
        std::printf("store: %lld rows (%lld deleted); full-text parts:%s\n",
                    static_cast<long long>(writer->reader().count().value()),
                    static_cast<long long>(totalRows - writer->reader().count().value()), parts.c_str());
        writer->close();
        store = EventStore::open(storePath, false, SourceDescriptor::console()).value_or(nullptr);
        if (!store) std::abort();
        random_ = random;
    }

    /// Appends rows of the same mix until the store holds `rows` rows.
    void growTo(int64_t rows) {
        auto writer = EventStore::open(storePath, false, SourceDescriptor::console()).value_or(nullptr);
        std::vector<LogRow> batchRows;
        for (int64_t written = writer->reader().maxSeq().value(); written < rows;) {
            batchRows.clear();
            for (int i = 0; i < batch && written < rows; ++i, ++written)
                batchRows.push_back(fixtureRow(random_, written));
            writer->writer().insert(batchRows);
        }
        writer->close();
    }

    ~Fixture() {
        store.reset();
        std::filesystem::remove_all(folder);
    }

private:
    std::mt19937_64 random_;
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

// ---- newest 100: the old statement beside the new one, with peak memory --------------------

int64_t statusKilobytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key)) return std::atoll(line.c_str() + key.size());
    return 0;
}

/// The resident high-water mark starts again from the current resident size.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measured {
    double ms = 0;      // median of the runs
    double peakMB = 0;  // the most the process grew above where it stood, over the runs
    std::vector<int64_t> seqs;
};

template <class F>
Measured measure(F read, int runs) {
    Measured out;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        resetPeakMemory();
        const int64_t before = statusKilobytes("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        out.seqs = read();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        out.peakMB = std::max(out.peakMB, static_cast<double>(statusKilobytes("VmHWM:") - before) / 1024.0);
    }
    std::ranges::sort(times);
    out.ms = times[times.size() / 2];
    return out;
}

/// The newest 100 as search_logs read them before: every match in order, the last 100 kept.
std::vector<int64_t> newestByFullRead(EventStore& store, const LogQuery& query) {
    auto seqs = store.reader().matchingSeqs(query, 0).value();
    if (seqs.size() > 100) seqs.erase(seqs.begin(), seqs.end() - 100);
    std::ranges::reverse(seqs);
    return seqs;
}

struct NewestCase {
    std::string name;
    LogQuery query;
};

std::vector<NewestCase> newestCases() {
    std::vector<NewestCase> cases;
    for (const auto& search : searches)
        cases.push_back({search.name, QueryParser::parse(search.text, SourceDescriptor::console(), false)});
    // What a search without arguments asks: every row of a day (here, every row).
    cases.push_back(
        {"whole day", LogQuery{QueryNode::field(FieldPredicate{StoreColumn::timestamp(), FieldOp::greaterOrEqual,
                                                               Bind::int_(1'600'000'000'000'000)})}});
    return cases;
}

void compareNewest(EventStore& store, int runs) {
    std::printf("\nnewest 100 on %lld rows      matches   full read: ms     +MB   DESC LIMIT: ms     +MB  same rows\n",
                static_cast<long long>(store.reader().count().value()));
    for (const auto& c : newestCases()) {
        const int64_t matches = store.reader().countMatching(c.query).value();
        const auto old = measure([&] { return newestByFullRead(store, c.query); }, runs);
        const auto now = measure([&] { return store.reader().newestMatchingSeqs(c.query, 100).value(); }, runs);
        std::printf("%-26s %10lld %15.1f %7.1f %15.1f %7.1f  %s\n", c.name.c_str(), static_cast<long long>(matches),
                    old.ms, old.peakMB, now.ms, now.peakMB, old.seqs == now.seqs ? "yes" : "NO");
    }
}

// ---- ping during a load -----------------------------------------------------------------

asio::awaitable<DeviceSnapshot> noDevices() { co_return DeviceSnapshot{}; }

/// Loads a logcat dump of `lines` lines through the MCP server's stdio loop while a ping goes
/// out every 20 ms, and prints how long the pings waited for their answers.
void pingDuringLoad(const std::string& folder, int64_t lines) {
    const std::string dump = folder + "/load.logcat";
    {
        std::ofstream out(dump);
        for (int64_t i = 0; i < lines; ++i)
            out << fmt::format("01-15 10:{:02}:{:02}.{:03}  1234  5678 I Bench: row {} of the load with some words\n",
                               i / 60'000 % 60, i / 1000 % 60, i % 1000, i);
    }
    std::thread mainActor(BenchSupport::runMainActor);
    auto engine = BenchSupport::onMain(
        [&] { return LogCaptureEngine::make(folder + "/mcp.sqlite", std::nullopt, 10); });
    MCPServer server(std::make_shared<EngineToolDispatcher>(noDevices, engine));
    int toServer[2], fromServer[2];
    if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0) std::abort();
    std::thread loop([&] {
        server.runStdioLoop(toServer[0], fromServer[1]);
        ::close(fromServer[1]);
    });

    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::map<int64_t, Clock::time_point> sent, answered;
    std::atomic<bool> loaded = false;
    std::thread reader([&] {
        std::string pending;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fromServer[0], chunk, sizeof chunk);
            if (n <= 0) return;
            pending.append(chunk, static_cast<size_t>(n));
            for (size_t newline; (newline = pending.find('\n')) != std::string::npos; pending.erase(0, newline + 1)) {
                const auto at = Clock::now();
                const auto idAt = pending.find("\"id\":");
                if (idAt == std::string::npos || idAt > newline) continue;
                const int64_t id = std::atoll(pending.c_str() + idAt + 5);
                std::lock_guard guard(lock);
                answered[id] = at;
                if (id == 1) loaded = true;
            }
        }
    });
    const auto send = [&](const std::string& line) {
        std::string_view bytes = line;
        while (!bytes.empty()) {
            const ssize_t n = ::write(toServer[1], bytes.data(), bytes.size());
            if (n <= 0) std::abort();
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    };
    const auto start = Clock::now();
    send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"load_file","arguments":{"path":")" + dump +
         "\"}}}\n");
    for (int64_t id = 2; !loaded; ++id) {
        {
            std::lock_guard guard(lock);
            sent[id] = Clock::now();
        }
        send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
             R"(,"method":"ping"})"
             "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    double loadMs = 0;
    std::vector<double> waits;
    {
        std::lock_guard guard(lock);
        loadMs = std::chrono::duration<double, std::milli>(answered[1] - start).count();
        for (const auto& [id, at] : sent) {
            if (at > answered[1]) continue;  // sent after the load was answered
            const auto reply = answered.find(id);
            const auto end = reply != answered.end() ? reply->second : Clock::now();
            waits.push_back(std::chrono::duration<double, std::milli>(end - at).count());
        }
    }
    ::close(toServer[1]);
    loop.join();
    reader.join();
    ::close(toServer[0]);
    ::close(fromServer[0]);
    BenchSupport::onMain([&] { engine.reset(); });
    MainActor::context().stop();
    mainActor.join();

    std::ranges::sort(waits);
    const auto at = [&](double q) {
        return waits.empty() ? 0.0 : waits[static_cast<size_t>(q * static_cast<double>(waits.size() - 1))];
    };
    std::printf(
        "\nping during a load of %lld logcat lines (%.0f ms): %zu pings, wait median %.2f ms, p99 %.2f ms, max %.2f ms\n",
        static_cast<long long>(lines), loadMs, waits.size(), at(0.5), at(0.99), waits.empty() ? 0.0 : waits.back());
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
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--quick") quick = true;
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    EventStore& store = *fixture.store;

    struct Row {
        std::string name, count, newest, rg;
    };
    std::vector<Row> table;
    for (const auto& search : searches) {
        const LogQuery query = QueryParser::parse(search.text, SourceDescriptor::console(), false);
        const auto ours = store.reader().countMatching(query).value();
        const auto theirs = ripgrepCount(search.rgPattern, fixture.textPath);
        std::printf("%-15s %-22s countMatching %8lld   rg -c %8lld\n", search.name.c_str(), search.text.c_str(),
                    static_cast<long long>(ours), static_cast<long long>(theirs));

        const std::string count = "countMatching/" + search.name;
        repeated(benchmark::RegisterBenchmark(count.c_str(), [&store, query](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(store.reader().countMatching(query).value());
        }));
        const std::string newest = "newestMatchingSeqs 100/" + search.name;
        repeated(benchmark::RegisterBenchmark(newest.c_str(), [&store, query](benchmark::State& state) {
            for (auto _ : state) benchmark::DoNotOptimize(store.reader().newestMatchingSeqs(query, 100).value());
        }));
        const std::string rg = "rg -c/" + search.name;
        repeated(
            benchmark::RegisterBenchmark(rg.c_str(), [&fixture, pattern = search.rgPattern](benchmark::State& state) {
                for (auto _ : state) benchmark::DoNotOptimize(ripgrepCount(pattern, fixture.textPath));
            }));
        table.push_back({search.name, count, newest, rg});
    }

    // One page as the log view asks for it: 256 numbers of matching rows from the middle.
    const auto common =
        store.reader().matchingSeqs(QueryParser::parse("connection", SourceDescriptor::console(), false), 0).value();
    const std::vector<int64_t> page(common.begin() + static_cast<std::ptrdiff_t>(common.size() / 2),
                                    common.begin() + static_cast<std::ptrdiff_t>(common.size() / 2 + 256));
    repeated(benchmark::RegisterBenchmark("fetch(seqs:)/256 rows", [&store, page](benchmark::State& state) {
        for (auto _ : state) benchmark::DoNotOptimize(store.reader().fetch(page).value());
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

    compareNewest(store, 5);
    if (!quick) {
        fixture.store->close();
        fixture.growTo(5'000'000);
        fixture.store = EventStore::open(fixture.storePath, false, SourceDescriptor::console()).value_or(nullptr);
        compareNewest(*fixture.store, 3);
        pingDuringLoad(fixture.folder, 1'000'000);
    }
    benchmark::Shutdown();
    return 0;
}
