// Loading and searching as a user meets them, side by side with the tools of the field, in one
// run: a generated logcat threadtime dump (1M and 5M lines by default, words of known frequency,
// bench/LogcatCorpus.hpp) loaded by load_file beside lnav indexing it with the format in
// bench/lnav/ and beside a plain SQLite program writing the same rows into the same schema; a
// .dlt of a million generated messages and two repeated dlt-daemon captures (--dlt-messages=N)
// each loaded beside `dlt-convert -a` printing it and beside its field indexes alone, built by
// plain SQLite on the indexed columns (what no load with them can beat); and search_logs
// beside `rg -c` over the text for an absent word, a rare one (1 in 50,000 lines), a common one
// (15% of lines) and level:error. Each pair runs alternately, several rounds; the medians and
// their ratios are printed, with the store's size against the text and the load's peak memory.
// The dump is then also loaded under a small cap (start_capture's maxSizeMB, 20 by default): its
// time beside the uncapped load's, the rows kept (the newest, or a MISMATCH) and the store's
// bytes on disk with its write-ahead log.
//
//   FieldPeersBench [--lines=1000000,5000000] [--rounds=3] [--search-rounds=5] [--cap-mb=20] [--no-dlt]
//                   [--no-plain] [--dlt-messages=1000000]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "BenchSupport.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "LogcatCorpus.hpp"
#include "OnMainActor.hpp"
#include "PeerProcess.hpp"
#include "rows/SourceDescriptor.hpp"
#include "GeneratedDLTFile.hpp"
#include "RepeatedDLTFile.hpp"
#include "ToolLoadFile.hpp"

namespace {

using BenchSupport::LogcatCorpus;
using BenchSupport::onMain;
using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

double median(std::vector<double> values) { return BenchSupport::stats(std::move(values)).median; }

struct PeerRun {
    double seconds = -1;  // below 0: it failed
    std::string output;
};

/// Runs a peer with its standard output into a file, and reads that back.
PeerRun runPeer(std::vector<std::string> args, const std::string& outPath) {
    BenchSupport::PeerOptions options;
    options.stdoutPath = outPath;
    options.quietStderr = true;
    const auto ended = BenchSupport::runPeer(std::move(args), options);
    PeerRun run;
    run.seconds = ended.seconds;
    // rg answers 1 when it finds nothing: that is a count of 0, not a failure.
    if (ended.exitCode < 0 || ended.exitCode > 1) run.seconds = -1;
    std::ifstream in(outPath);
    std::getline(in, run.output, '\0');
    return run;
}

/// The number in a peer's answer (lnav's and rg's counts), 0 when none.
long long countIn(const std::string& text) {
    const auto digit = text.find_first_of("0123456789");
    return digit == std::string::npos ? 0 : std::atoll(text.c_str() + digit);
}

struct Load {
    double seconds = -1;
    int64_t rows = 0;
    int64_t storeBytes = 0;
    double peak = 0;
    int64_t purgedRows = 0;
};

/// One load_file into a fresh engine, under `capBytes` (0: every row kept); the engine stays for
/// searches when `keep` is given.
Load loadFile(const std::string& folder, const std::string& path, std::shared_ptr<LogCaptureEngine>* keep = nullptr,
              int64_t capBytes = 0) {
    auto timed = BenchSupport::timedLoadFile(folder + "/store.sqlite", path, capBytes);
    Load load{timed.seconds, timed.status.retainedRows, timed.status.fileSizeBytes, timed.peakMiB,
              timed.status.purgedRows};
    if (keep) *keep = timed.engine;
    else onMain([&] { timed.engine->deleteStore(); });
    return load;
}

/// The plain SQLite program: the dump's lines split at their fixed columns and written into the
/// same schema (table, the three logcat indexes, four full-text parts) with the same two
/// statements per row, in transactions of `perTransaction` rows.
double plainSQLite(const std::string& folder, const std::string& path, size_t perTransaction) {
    const std::string store = folder + "/plain.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((store + suffix).c_str());
    const auto start = Steady::now();
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    const auto exec = [&](const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA temp_store=MEMORY;");
    exec("CREATE TABLE events(seq INTEGER PRIMARY KEY, ts INTEGER NOT NULL, level INTEGER NOT NULL, s0 TEXT, s1 TEXT, "
         "s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, s6 TEXT, s7 TEXT, message TEXT, ctx TEXT);");
    for (const char* column : {"s0", "s1", "level"})
        exec(fmt::format("CREATE INDEX i_{0} ON events({0}, seq);", column));
    for (const char* part : {"events_fts", "events_fts_1", "events_fts_2", "events_fts_3"})
        exec(fmt::format("CREATE VIRTUAL TABLE {} USING fts5(message, content='events', content_rowid='seq', "
                         "tokenize='unicode61');",
                         part));
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* fts = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO events(ts,level,s0,s1,s2,message) VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO events_fts(rowid, message) VALUES(?,?)", -1, &fts, nullptr);
    std::ifstream in(path);
    std::string line;
    size_t inTransaction = 0;
    int64_t ts = 0;
    exec("BEGIN;");
    while (std::getline(in, line)) {
        if (line.size() < 34) continue;
        const auto colon = line.find(": ", 33);
        if (colon == std::string::npos) continue;
        const std::string_view text(line);
        const auto message = text.substr(colon + 2);
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, ts += 1000);
        sqlite3_bind_int(insert, 2, line[31] == 'E' ? 4 : 2);
        sqlite3_bind_text(insert, 3, line.data() + 33, static_cast<int>(colon - 33), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, line.data() + 19, 5, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, line.data() + 25, 5, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, message.data(), static_cast<int>(message.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(fts);
        sqlite3_bind_int64(fts, 1, sqlite3_last_insert_rowid(db));
        sqlite3_bind_text(fts, 2, message.data(), static_cast<int>(message.size()), SQLITE_STATIC);
        sqlite3_step(fts);
        if (++inTransaction == perTransaction) {
            exec("COMMIT; BEGIN;");
            inTransaction = 0;
        }
    }
    exec("COMMIT;");
    sqlite3_finalize(insert);
    sqlite3_finalize(fts);
    sqlite3_close(db);
    const double seconds = secondsSince(start);
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((store + suffix).c_str());
    return seconds;
}

/// The cheapest plan of a .dlt load's field indexes: each built by plain SQLite, with the load's
/// settings, on a table of the indexed column and the row number alone, copied from the loaded
/// `store` first (the copy is not timed). Below this no load with those indexes can go.
double fieldIndexesAlone(const std::string& folder, const std::string& store) {
    const std::string scratch = folder + "/indexes.sqlite";
    std::remove(scratch.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(scratch.c_str(), &db);
    const auto exec = [&](const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    exec("PRAGMA page_size=16384; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    bool sound = exec(fmt::format("ATTACH '{}' AS loaded;", store));
    double seconds = 0;
    for (const StoreColumn& column : SourceDescriptor::dlt().indexedColumns()) {
        const std::string name = column.sql();
        sound = sound && exec(fmt::format("CREATE TABLE f_{0}(seq INTEGER PRIMARY KEY, {0}); INSERT INTO f_{0} "
                                          "SELECT seq, {0} FROM loaded.events;",
                                          name));
        exec("PRAGMA temp_store=FILE; PRAGMA threads=2;");
        const auto start = Steady::now();
        sound = sound && exec(fmt::format("CREATE INDEX i_{0} ON f_{0}({0}, seq);", name));
        seconds += secondsSince(start);
    }
    sqlite3_close(db);
    std::remove(scratch.c_str());
    return sound ? seconds : -1;
}

struct Options {
    std::vector<size_t> lines = {1'000'000, 5'000'000};
    int rounds = 3;
    int searchRounds = 5;
    int64_t capMB = 20;
    bool dlt = true;
    bool plain = true;
    size_t dltMessages = 1'000'000;
};

Options options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--lines=")) {
            o.lines = BenchSupport::numberList(arg.substr(8));
        } else if (arg.starts_with("--rounds=")) {
            o.rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.starts_with("--search-rounds=")) {
            o.searchRounds = std::max(1, std::atoi(arg.c_str() + 16));
        } else if (arg.starts_with("--cap-mb=")) {
            o.capMB = std::max<int64_t>(0, std::atoll(arg.c_str() + 9));
        } else if (arg == "--no-dlt") {
            o.dlt = false;
        } else if (arg.starts_with("--dlt-messages=")) {
            o.dltMessages = std::stoul(arg.substr(15));
        } else if (arg == "--no-plain") {
            o.plain = false;
        }
    }
    return o;
}

struct Probe {
    const char* name;
    SearchArgs args;
    std::vector<std::string> rg;  // pattern and flags
    size_t expected;
};

void searchFigures(const std::string& folder, const LogcatCorpus& corpus, std::shared_ptr<LogCaptureEngine> engine,
                   int rounds) {
    const std::vector<Probe> probes = {
        {"absent word", SearchArgs{.query = LogcatCorpus::absent}, {LogcatCorpus::absent}, 0},
        {"rare word (1/50,000)", SearchArgs{.query = LogcatCorpus::rare}, {LogcatCorpus::rare}, corpus.rareLines},
        {"common word (15%)", SearchArgs{.query = LogcatCorpus::common}, {LogcatCorpus::common}, corpus.commonLines},
        {"level:error", SearchArgs{.query = "level:error"}, {" E "}, corpus.errorLines},
    };
    std::printf("  %-22s %10s %10s %8s %9s\n", "search", "ours ms", "rg -c ms", "rg/ours", "matches");
    for (const auto& probe : probes) {
        std::vector<double> ours, peer;
        long long ourCount = -1, peerCount = -1;
        for (int round = 0; round < rounds; ++round) {
            const auto start = Steady::now();
            const auto answer = onMain([&] { return engine->search(probe.args); });
            ours.push_back(secondsSince(start) * 1000);
            ourCount = answer ? answer->matched : -1;
            std::vector<std::string> args = {"rg", "-c"};
            args.insert(args.end(), probe.rg.begin(), probe.rg.end());
            args.push_back(corpus.path);
            const auto run = runPeer(args, folder + "/rg.out");
            peer.push_back(run.seconds * 1000);
            peerCount = run.seconds < 0 ? -1 : countIn(run.output);
        }
        const double o = median(ours), p = median(peer);
        std::printf("  %-22s %10.1f %10.1f %8.1fx %9lld%s\n", probe.name, o, p, p / o, ourCount,
                    ourCount == static_cast<long long>(probe.expected) && peerCount == ourCount
                        ? ""
                        : fmt::format("  MISMATCH (expected {}, rg {})", probe.expected, peerCount).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = options(argc, argv);
    const std::string folder = BenchSupport::makeEngineFolder("FieldPeersBench", "field-peers-bench");
    const std::string lnavConfig = std::string(LUMIVANE_FIXTURES_DIR) + "/../../bench/lnav";

    for (const size_t lines : o.lines) {
        LogcatCorpus corpus;
        if (!BenchSupport::writeLogcatCorpus(corpus, folder + "/dump.logcat", lines)) {
            std::fprintf(stderr, "FieldPeersBench: cannot write the corpus\n");
            return 1;
        }
        std::printf("\nlogcat dump: %zu lines, %.1f MB (%zu with \"%s\", %zu with \"%s\", %zu at E)\n", corpus.lines,
                    static_cast<double>(corpus.bytes) / 1e6, corpus.commonLines, LogcatCorpus::common, corpus.rareLines,
                    LogcatCorpus::rare, corpus.errorLines);
        std::vector<double> ours, lnav, plain, capped;
        Load last, lastCapped;  // the last load, and the last one under the cap
        long long lnavRows = 0;
        for (int round = 0; round < o.rounds; ++round) {
            const auto peer = runPeer(
                {"lnav", "-n", "-I", lnavConfig, "-c", ";SELECT count(*) FROM logcat_threadtime", corpus.path},
                folder + "/lnav.out");
            if (peer.seconds >= 0) lnav.push_back(peer.seconds);
            lnavRows = countIn(peer.output);
            last = loadFile(folder, corpus.path);
            ours.push_back(last.seconds);
            if (o.plain) plain.push_back(plainSQLite(folder, corpus.path, 65'536));
        }
        std::printf("  load_file             %8.2f s  (%lld rows, store %.1f MB = %.2fx the text, peak %.1f MiB)\n",
                    median(ours), static_cast<long long>(last.rows), static_cast<double>(last.storeBytes) / 1e6,
                    static_cast<double>(last.storeBytes) / static_cast<double>(corpus.bytes), last.peak);
        if (!lnav.empty())
            std::printf("  lnav (format file)    %8.2f s  (%lld rows)  load_file / lnav = %.2fx\n", median(lnav),
                        lnavRows, median(ours) / median(lnav));
        if (!plain.empty())
            std::printf("  plain SQLite (64k/tx) %8.2f s  load_file / plain = %.2fx\n", median(plain),
                        median(ours) / median(plain));

        std::shared_ptr<LogCaptureEngine> engine;
        const Load kept = loadFile(folder, corpus.path, &engine);
        if (kept.rows != static_cast<int64_t>(corpus.lines))
            std::printf("  MISMATCH: stored %lld of %zu lines\n", static_cast<long long>(kept.rows), corpus.lines);
        searchFigures(folder, corpus, engine, o.searchRounds);
        onMain([&] { engine->deleteStore(); });
        // After the pairs, so that its different writes do not fall into their timing.
        if (o.capMB > 0) {
            for (int round = 0; round < o.rounds; ++round) {
                lastCapped = loadFile(folder, corpus.path, nullptr, o.capMB * 1'000'000);
                capped.push_back(lastCapped.seconds);
            }
            const bool newest = lastCapped.purgedRows + lastCapped.rows == static_cast<int64_t>(corpus.lines);
            std::printf("  load_file, %lld MB cap %6.2f s  (%lld rows kept%s, store and log %.1f MB)  capped / "
                        "uncapped = %.2fx\n",
                        static_cast<long long>(o.capMB), median(capped), static_cast<long long>(lastCapped.rows),
                        newest ? ", the newest" : ": MISMATCH, not the newest",
                        static_cast<double>(lastCapped.storeBytes) / 1e6, median(capped) / median(ours));
        }
    }

    if (o.dlt) {
        // Generated messages of varied words, and the two captures recorded through dlt-daemon
        // (its own messages, and dlt-example-user's), each repeated.
        struct DLTCorpus {
            const char* name;
            std::string path;
            size_t messages = 0, bytes = 0;
        };
        std::vector<DLTCorpus> corpora;
        BenchSupport::GeneratedDLTFile generated;
        if (BenchSupport::writeGeneratedDLTFile(generated, folder + "/generated.dlt", o.dltMessages))
            corpora.push_back({"generated", generated.path, generated.messages, generated.bytes});
        for (const char* capture : {"daemon-capture.dlt", "example-user-capture.dlt"}) {
            const auto dlt = BenchSupport::writeRepeatedDLTFile(folder + "/" + capture, o.dltMessages,
                                                                "FieldPeersBench", capture);
            corpora.push_back({capture, dlt.path, dlt.messages, dlt.bytes});
        }
        for (const auto& dlt : corpora) {
            std::printf("\nDLT file (%s): %zu messages, %.1f MB\n", dlt.name, dlt.messages,
                        static_cast<double>(dlt.bytes) / 1e6);
            std::vector<double> ours, convert, indexes;
            Load last;
            for (int round = 0; round < o.rounds; ++round) {
                const auto peer = runPeer({"dlt-convert", "-a", dlt.path}, "/dev/null");
                if (peer.seconds >= 0) convert.push_back(peer.seconds);
                std::shared_ptr<LogCaptureEngine> engine;
                last = loadFile(folder, dlt.path, &engine);
                ours.push_back(last.seconds);
                if (const double alone = fieldIndexesAlone(folder, folder + "/store.sqlite"); alone >= 0)
                    indexes.push_back(alone);
                onMain([&] { engine->deleteStore(); });
            }
            std::printf("  load_file .dlt        %8.2f s  (%lld rows%s, peak %.1f MiB)\n", median(ours),
                        static_cast<long long>(last.rows),
                        last.rows == static_cast<int64_t>(dlt.messages) ? "" : ": MISMATCH", last.peak);
            if (!convert.empty())
                std::printf("  dlt-convert -a        %8.2f s  dlt-convert / load_file = %.2fx\n", median(convert),
                            median(convert) / median(ours));
            // What 3x dlt-convert would leave for a whole load, beside what its indexes alone cost.
            if (!indexes.empty())
                std::printf("  field indexes alone   %8.2f s  (plain SQLite; a load at 3x dlt-convert: %.2f s)\n",
                            median(indexes), convert.empty() ? 0.0 : median(convert) / 3);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::fflush(stdout);
    std::_Exit(0);  // the main actor's thread runs for good
}
