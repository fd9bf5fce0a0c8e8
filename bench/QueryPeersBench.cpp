// Every kind of query the search language has, timed as search_logs answers it on an open store
// (the count and the newest 100 rows) beside `rg -c` over the same text and beside the cheapest
// plan of the same answer written by hand as raw SQL (the full-text parts alone, or one field
// index alone: the count, and where one statement can, the newest 100 row numbers, whose rows it
// then reads as search_logs does; "index ms" is the plan without them), on
// generated logcat threadtime dumps (bench/LogcatCorpus.hpp) of 1M and 10M lines. Also the first
// page alone (the newest 100 matching rows, fetched), which a view shows before any count.
// Prints the medians and the ratios, and MISMATCH where the three counts disagree or the newest
// 100 rows differ.
//
// Loading 10M lines takes minutes, so each dump and its store are kept between runs in the build
// folder (bench-cache/query-peers-<lines>/); --rebuild makes them again (after a change to what
// a load writes).
//
//   QueryPeersBench [--lines=1000000,10000000] [--rounds=3] [--rebuild]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "BenchSupport.hpp"
#include "LogcatCorpus.hpp"
#include "OnMainActor.hpp"
#include "PeerProcess.hpp"
#include "ToolLoadFile.hpp"
#include "engine/SearchLogsTool.hpp"
#include "store/EventStore.hpp"

namespace {

using BenchSupport::LogcatCorpus;
using BenchSupport::onMain;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) { return BenchSupport::stats(std::move(values)).median; }

struct Options {
    std::vector<size_t> lines = {1'000'000, 10'000'000};
    int rounds = 3;
    bool rebuild = false;
};

Options options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--lines=")) {
            o.lines = BenchSupport::numberList(arg.substr(8));
        } else if (arg.starts_with("--rounds=")) {
            o.rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg == "--rebuild") {
            o.rebuild = true;
        }
    }
    return o;
}

/// The cached dump and its store: made when missing (or asked for), else read back with the
/// corpus's counts from the file beside them.
struct Cached {
    LogcatCorpus corpus;
    std::string store;
};

std::optional<Cached> cached(const std::string& root, size_t lines, bool rebuild) {
    const std::string folder = fmt::format("{}/query-peers-{}", root, lines);
    Cached made{LogcatCorpus{folder + "/dump.logcat"}, folder + "/store.sqlite"};
    const std::string stamp = folder + "/complete";
    if (!rebuild) {
        std::ifstream in(stamp);
        if (in >> made.corpus.lines >> made.corpus.bytes >> made.corpus.rareLines >> made.corpus.commonLines >>
            made.corpus.errorLines)
            return made;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    if (!BenchSupport::writeLogcatCorpus(made.corpus, made.corpus.path, lines)) return std::nullopt;
    std::printf("building the store of %zu lines in %s ...\n", lines, folder.c_str());
    std::fflush(stdout);
    auto load = BenchSupport::timedLoadFile(made.store, made.corpus.path);
    std::printf("  load_file %.1f s, %lld rows\n", load.seconds, static_cast<long long>(load.status.retainedRows));
    if (load.status.retainedRows != static_cast<int64_t>(lines)) return std::nullopt;
    onMain([&] { load.engine.reset(); });
    std::ofstream(stamp) << made.corpus.lines << ' ' << made.corpus.bytes << ' ' << made.corpus.rareLines << ' '
                         << made.corpus.commonLines << ' ' << made.corpus.errorLines << '\n';
    return made;
}

struct Kind {
    const char* name;
    std::string query;            // as typed into search_logs
    std::vector<std::string> rg;  // rg's flags and pattern, counting the same lines
    std::string cheapest;         // raw SQL giving the same count
    std::string page = {};        // and the newest 100 matching row numbers, where one statement can
};

/// The sum of a word expression's counts over the four full-text parts.
std::string partsCount(const std::string& match) {
    std::string sql = "SELECT 0";
    for (const char* part : LogQuery::fullTextParts)
        sql += fmt::format(" + (SELECT count(*) FROM {0} WHERE {0} MATCH '{1}')", part, match);
    return sql;
}

std::string partsRowids(const std::string& match) {
    std::string sql;
    for (const char* part : LogQuery::fullTextParts)
        sql += fmt::format("{0}SELECT rowid FROM {1} WHERE {1} MATCH '{2}'", sql.empty() ? "" : " UNION ALL ", part,
                           match);
    return sql;
}

/// The newest 100 entries of a word expression: each part's newest 100, and the newest 100 of
/// those (a large load spreads its rows over the four parts).
std::string newestEntries(const std::string& match) {
    std::string sql;
    for (const char* part : LogQuery::fullTextParts)
        sql += fmt::format(
            "{0}SELECT * FROM (SELECT rowid FROM {1} WHERE {1} MATCH '{2}' ORDER BY rowid DESC LIMIT 100)",
            sql.empty() ? "" : " UNION ALL ", part, match);
    return "SELECT rowid FROM (" + sql + ") ORDER BY rowid DESC LIMIT 100";
}

/// The newest 100 rows of a condition on `events`.
std::string newestRows(const std::string& condition) {
    return "SELECT seq FROM events WHERE " + condition + " ORDER BY seq DESC LIMIT 100";
}

std::vector<Kind> kinds() {
    // A tag line reads "<date> <time> <pid> <tid> <level> <tag padded to 8>: <message>".
    const std::string tagged = R"(^\S+ \S+ +\d+ +\d+ [VDIWEF] Network +: )";
    const std::string five = "timeout OR quokka OR xylophone OR bafo OR cedi";
    const std::string orFive = "\"timeout\"* OR \"quokka\"* OR \"xylophone\"* OR \"bafo\"* OR \"cedi\"*";
    const std::string orNot = "(\"quokka\"* OR \"xylophone\"*) NOT \"timeout\"*";
    const std::string tagWord = "s0 = 'Network' AND +seq IN (" + partsRowids("\"timeout\"*") + ")";
    const std::string ctx = "ctx IS NOT NULL AND json_extract(ctx, '$.\"user\"') = 'ann'";
    return {
        {"absent word", "xylophone", {"xylophone"}, partsCount("\"xylophone\"*"), newestEntries("\"xylophone\"*")},
        {"rare word", "quokka", {"quokka"}, partsCount("\"quokka\"*"), newestEntries("\"quokka\"*")},
        {"common word (15%)", "timeout", {"timeout"}, partsCount("\"timeout\"*"), newestEntries("\"timeout\"*")},
        {"level:error",
         "level:error",
         {" E "},
         "SELECT count(*) FROM events WHERE level >= 4",
         newestRows("level >= 4")},
        {"tag:Network timeout",
         "tag:Network timeout",
         {tagged + ".*timeout"},
         "SELECT count(*) FROM events WHERE " + tagWord,
         newestRows(tagWord)},
        {"NOT timeout",
         "NOT timeout",
         {"-v", "timeout"},
         "SELECT (SELECT count(*) FROM events) - (" + partsCount("\"timeout\"*") + ")"},
        {"five words OR'd",
         five,
         {R"(timeout|quokka|xylophone|\bbafo|\bcedi)"},
         partsCount(orFive),
         newestEntries(orFive)},
        {"(a OR b) NOT c",
         "(quokka OR xylophone) NOT timeout",
         {"-P", "^(?!.*timeout).*(quokka|xylophone)"},
         partsCount(orNot),
         newestEntries(orNot)},
        {"quoted value",
         "tag:\"WindowManager\"",
         {R"(^\S+ \S+ +\d+ +\d+ [VDIWEF] WindowManager *: )"},
         "SELECT count(*) FROM events WHERE s0 = 'WindowManager'",
         newestRows("s0 = 'WindowManager'")},
        {"ctx. key", "ctx.user:ann", {R"("user":"ann")"}, "SELECT count(*) FROM events WHERE " + ctx, newestRows(ctx)},
    };
}

/// Reads the rows numbered `seqs`, every column, by one plain statement; how many it read.
size_t readRows(sqlite3* db, const std::vector<int64_t>& seqs) {
    if (seqs.empty()) return 0;
    std::string sql = "SELECT seq,ts,level,s0,s1,s2,s3,s4,s5,s6,s7,message,ctx FROM events WHERE seq IN (";
    for (size_t i = 0; i < seqs.size(); ++i) sql += i ? ",?" : "?";
    sql += ") ORDER BY seq";
    sqlite3_stmt* stmt = nullptr;
    size_t read = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        for (size_t i = 0; i < seqs.size(); ++i) sqlite3_bind_int64(stmt, static_cast<int>(i + 1), seqs[i]);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int column = 3; column < 13; ++column) (void)sqlite3_column_text(stmt, column);
            ++read;
        }
    }
    sqlite3_finalize(stmt);
    return read;
}

/// rg -c with the kind's flags and pattern; its count, and -1 when it failed.
long long rgCount(const Kind& kind, const std::string& path, const std::string& outPath, double& ms) {
    std::vector<std::string> args = {"rg", "-c"};
    args.insert(args.end(), kind.rg.begin(), kind.rg.end());
    args.push_back(path);
    BenchSupport::PeerOptions peer;
    peer.stdoutPath = outPath;
    peer.quietStderr = true;
    const auto ended = BenchSupport::runPeer(std::move(args), peer);
    ms = ended.seconds * 1000;
    if (ended.exitCode < 0 || ended.exitCode > 1) return -1;  // 1: nothing found
    std::ifstream in(outPath);
    long long count = 0;
    in >> count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = options(argc, argv);
    const std::string folder = BenchSupport::makeEngineFolder("QueryPeersBench", "query-peers-bench");
    const std::string cacheRoot = QUERY_PEERS_CACHE_DIR;
    const SourceDescriptor& descriptor = SourceDescriptor::logcat();
    bool allMatch = true;

    for (const size_t lines : o.lines) {
        const auto made = cached(cacheRoot, lines, o.rebuild);
        if (!made) {
            std::fprintf(stderr, "QueryPeersBench: cannot make the store of %zu lines\n", lines);
            return 1;
        }
        // The kinds that the corpus's own counts check beside rg and the plan.
        const std::map<std::string, size_t> known = {{"absent word", 0},
                                                     {"rare word", made->corpus.rareLines},
                                                     {"common word (15%)", made->corpus.commonLines},
                                                     {"level:error", made->corpus.errorLines},
                                                     {"NOT timeout", lines - made->corpus.commonLines},
                                                     {"ctx. key", 0}};
        std::printf("\nlogcat dump: %zu lines, %.1f MB; %d rounds, medians\n", made->corpus.lines,
                    static_cast<double>(made->corpus.bytes) / 1e6, o.rounds);
        std::printf("  %-22s %9s %9s %9s %9s %8s %8s %9s %10s\n", "query", "ours ms", "rg -c ms", "plan ms", "index ms",
                    "ours/rg", "ours/pl", "page ms", "matches");
        sqlite3* raw = nullptr;
        sqlite3_open_v2(made->store.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
        for (const Kind& kind : kinds()) {
            std::vector<double> ours, peer, plan, index, page;
            size_t planRows = 0;
            long long ourCount = -1, peerCount = -1, planCount = -1, pageRows = -1;
            // The newest 100 row numbers as search_logs, the first page and the plan (where one
            // statement gives them) find them: the same rows in the same order.
            std::vector<int64_t> ourNewest, pageNewest, planNewest;
            // Each on a store opened beforehand, as a plan on an open connection: what is timed is
            // the query, not the opening.
            auto opened = EventStore::open(made->store, false, descriptor);
            if (!opened) {
                std::fprintf(stderr, "QueryPeersBench: cannot open %s\n", made->store.c_str());
                return 1;
            }
            EventStore& store = **opened;
            const auto query = searchQuery(SearchArgs{.query = kind.query}, descriptor, std::nullopt,
                                           store.reader().oldestTimestampBound().value_or(std::nullopt));
            for (int round = 0; round < o.rounds && query; ++round) {
                // As search_logs answers: the count and the newest 100 rows, read.
                auto start = Steady::now();
                const auto answer = store.reader().countAndNewest(*query, 100);
                if (answer) (void)store.reader().fetch(answer->newest);
                ours.push_back(msSince(start));
                ourCount = answer ? answer->count : -1;
                if (answer) ourNewest = answer->newest;

                double rgMs = 0;
                peerCount = rgCount(kind, made->corpus.path, folder + "/rg.out", rgMs);
                peer.push_back(rgMs);

                start = Steady::now();
                sqlite3_stmt* stmt = nullptr;
                planCount = -1;
                if (sqlite3_prepare_v2(raw, kind.cheapest.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                    sqlite3_step(stmt) == SQLITE_ROW)
                    planCount = sqlite3_column_int64(stmt, 0);
                sqlite3_finalize(stmt);
                stmt = nullptr;
                planNewest.clear();
                if (!kind.page.empty() && sqlite3_prepare_v2(raw, kind.page.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
                    while (sqlite3_step(stmt) == SQLITE_ROW) planNewest.push_back(sqlite3_column_int64(stmt, 0));
                }
                sqlite3_finalize(stmt);
                index.push_back(msSince(start));
                planRows = readRows(raw, planNewest);
                plan.push_back(msSince(start));

                // The first page as a view asks for it: the newest 100 matching rows, read.
                start = Steady::now();
                pageRows = -1;
                if (const auto newest = store.reader().newestMatchingSeqs(*query, 100)) {
                    pageNewest = *newest;
                    const auto rows = store.reader().fetch(*newest);
                    pageRows = rows ? static_cast<long long>(rows->size()) : -1;
                }
                page.push_back(msSince(start));
            }
            store.close();
            const double om = median(ours), pm = median(peer), lm = median(plan), im = median(index), gm = median(page);
            std::string check;
            const auto expected = known.find(kind.name);
            const bool newestAgree = pageNewest == ourNewest &&
                                     (kind.page.empty() || (planNewest == ourNewest && planRows == planNewest.size()));
            if (ourCount != peerCount || ourCount != planCount ||
                (expected != known.end() && ourCount != static_cast<long long>(expected->second)) ||
                pageRows != std::min<long long>(ourCount, 100) || !newestAgree)
                check = fmt::format("  MISMATCH (rg {}, plan {}, page {}, newest rows {})", peerCount, planCount,
                                    pageRows, newestAgree ? "agree" : "differ");
            allMatch = allMatch && check.empty();
            std::printf("  %-22s %9.1f %9.1f %9.1f %9.1f %7.2fx %7.2fx %9.1f %10lld%s\n", kind.name, om, pm, lm, im,
                        om / pm, om / lm, gm, ourCount, check.c_str());
            std::fflush(stdout);
        }
        sqlite3_close(raw);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::printf("\ngoals: ours/rg at most 0.50x, ours/plan at most 2x, a page within 50 ms at 10M rows%s\n",
                allMatch ? "" : "; some counts MISMATCH");
    std::fflush(stdout);
    std::_Exit(allMatch ? 0 : 1);  // the main actor's thread runs for good
}
