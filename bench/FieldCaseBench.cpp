// What a search_logs miss costs once it looks for the field value in another letter case: on a
// store of generated console rows (1M by default; 200 process names in mixed case, indexed; 50
// categories, not indexed), `process:camx` and `category:network` (held as CamX and Network) as
// search_logs answers them (the count, the rows, the note), beside the same miss without a
// look-up (a value without a letter, which has no other case: "bare"), beside the look-up alone
// (StoreReader::spellings), and beside the plain SQLite peer of the look-up: one pass with
// COLLATE NOCASE over every row. Also a value held in no letter case, whose look-up finds
// nothing. Medians of several rounds, with the ratios; MISMATCH where the look-up and the peer
// disagree.
//
//   FieldCaseBench [--rows=1000000] [--rounds=7]
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "BenchSupport.hpp"
#include "engine/SearchLogsTool.hpp"
#include "store/EventStore.hpp"

namespace {

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) { return BenchSupport::stats(std::move(values)).median; }

/// "CamX", "AndroidRuntime", …: names of mixed case, so that a lower-cased one misses.
std::string processName(size_t i) {
    static const char* stems[] = {"CamX",       "AndroidRuntime", "SurfaceFlinger", "NetworkManager", "Xorg",
                                  "PulseAudio", "GnomeShell",     "DBus",           "WirePlumber",    "ModemManager"};
    return i < 10 ? stems[i] : std::string(stems[i % 10]) + std::to_string(i / 10);
}

std::string categoryName(size_t i) { return i == 0 ? std::string("Network") : "Category" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
    size_t rowCount = 1'000'000;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--rows=")) rowCount = std::stoul(arg.substr(7));
        else if (arg.starts_with("--rounds=")) rounds = std::stoi(arg.substr(9));
    }
    const std::string folder = BenchSupport::makeBenchFolder("FieldCaseBench", "field-case");
    const std::string path = folder + "/store.sqlite";
    const SourceDescriptor& descriptor = SourceDescriptor::console();
    {
        auto store = EventStore::open(path, true, descriptor).value();
        std::vector<LogRow> batch;
        for (size_t i = 0; i < rowCount; ++i) {
            LogRow row;
            row.timestamp = 1'700'000'000.0 + static_cast<double>(i) / 1000.0;
            row.level = i % 50 == 0 ? LumivaneLogLevel::Error : LumivaneLogLevel::Info;
            row.message = fmt::format("request {} finished in {} ms", i, i % 977);
            row.s0 = processName(i % 200);
            row.s2 = categoryName(i % 50);
            row.s6 = std::to_string(1000 + i % 200);
            batch.push_back(std::move(row));
            if (batch.size() == 65'536 || i + 1 == rowCount) {
                store->writer().insert(batch);
                batch.clear();
            }
        }
        store->close();
    }

    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::string sourceID = "local", sourceName = "this computer";
    const SearchLogsTool::Capture capture{descriptor, path, sourceID, sourceName, true};
    const auto noStatus = [](EventStore&) { return CaptureStatus{}; };

    struct Kind {
        const char* name;
        std::string query;
        std::string bare;  // the same miss, of a value without a letter
        StoreColumn column;
        std::string value;
    };
    const Kind kinds[] = {
        {"process:camx (indexed)", "process:camx", "process:0000", StoreColumn::slot(0), "camx"},
        {"category:network (no index)", "category:network", "category:0000", StoreColumn::slot(2), "network"},
        {"process:nobody (held in no case)", "process:nobody", "process:0000", StoreColumn::slot(0), "nobody"},
    };
    std::printf("%zu console rows; %d rounds, medians\n", rowCount, rounds);
    std::printf("  %-34s %10s %10s %10s %10s %9s %9s\n", "query", "search ms", "bare ms", "look-up", "NOCASE ms",
                "look/pass", "srch/bare");
    auto store = EventStore::open(path, false, descriptor).value();
    for (const Kind& kind : kinds) {
        std::vector<double> search, bare, lookUp, pass;
        std::string note, check;
        int64_t ours = -1, peer = -1;
        for (int round = 0; round < rounds; ++round) {
            auto start = Steady::now();
            const auto answer = SearchLogsTool::search({.query = kind.query}, capture, 0, noStatus);
            search.push_back(msSince(start));
            note = answer && answer->note ? *answer->note : "";

            start = Steady::now();
            (void)SearchLogsTool::search({.query = kind.bare}, capture, 0, noStatus);
            bare.push_back(msSince(start));

            start = Steady::now();
            const auto spellings = store->reader().spellings(kind.column, kind.value, 4, 100'000);
            lookUp.push_back(msSince(start));
            ours = spellings && !spellings->empty() ? spellings->front().count : 0;

            start = Steady::now();
            sqlite3_stmt* stmt = nullptr;
            const std::string sql = "SELECT count(*) FROM events WHERE " + kind.column.sql() +
                                    " = ?1 COLLATE NOCASE GROUP BY " + kind.column.sql() + " ORDER BY 1 DESC LIMIT 1";
            peer = 0;
            if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(stmt, 1, kind.value.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(stmt) == SQLITE_ROW) peer = sqlite3_column_int64(stmt, 0);
            }
            sqlite3_finalize(stmt);
            pass.push_back(msSince(start));
        }
        if (ours != std::min<int64_t>(peer, 100'000))
            check = fmt::format("  MISMATCH (look-up {}, peer {})", ours, peer);
        const double s = median(search), b = median(bare), l = median(lookUp), p = median(pass);
        std::printf("  %-34s %10.2f %10.2f %10.2f %10.2f %8.3fx %8.2fx%s\n", kind.name, s, b, l, p, l / p, s / b,
                    check.c_str());
        std::printf("    note: %s\n", note.empty() ? "(none)" : note.c_str());
        std::fflush(stdout);
    }
    store->close();
    sqlite3_close(raw);
    BenchSupport::removeStore(path);
    std::filesystem::remove_all(folder);
    return 0;
}
