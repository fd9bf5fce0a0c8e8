// App: the toolbar pickers' work at each opening.
// FileAppPickerModel::load() (the app column's 12 most frequent values with their counts, run at
// every opening of the file app picker) on a store of 1,000,000 rows, beside the same GROUP BY on
// the raw SQLite API in the same run; and the watched-app picker's catalogue: a scan of 500
// desktop entries written by the benchmark, and the running apps read from /proc against them.
// The aim is an opening within 50 ms: the list is counted on the utility pool, so an opening
// is timed both to the popover and to its list.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <fmt/format.h>
#include <sqlite3.h>

#include "Platform/Directories.hpp"
#include "LogView/LogStore.hpp"
#include "Search/FileAppPickerModel.hpp"
#include "Search/FilterStore.hpp"
#include "Search/RunningAppsProvider.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/DesktopAppCatalog.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "store/EventStore.hpp"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int rowCount = 1'000'000;
constexpr int appCount = 200;
constexpr int entryCount = 500;
constexpr int runs = 25;

double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median = 0, p90 = 0, max = 0;
};

Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.back()};
}

template <class F>
Stats timeRuns(F&& body) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto start = Steady::now();
        body();
        samples.push_back(millis(Steady::now() - start));
    }
    return stats(std::move(samples));
}

/// Rows whose processes follow a skewed spread, as a real log's do: a few apps write most rows.
void fill(EventStore& db) {
    std::mt19937 random(11);
    std::geometric_distribution<int> spread(0.05);
    std::vector<LogRow> batch;
    batch.reserve(10'000);
    for (int i = 0; i < rowCount; ++i) {
        LogRow row;
        row.timestamp = 1'700'000'000.0 + i * 0.001;
        row.level = LumivaneLogLevel::Info;
        row.message = fmt::format("request {} finished after {} ms", i, i % 997);
        // One row in fifty has no process, as some archive rows do.
        if (i % 50 != 0) row.s0 = fmt::format("process{:03}", std::min(spread(random), appCount - 1));
        row.s1 = fmt::format("com.example.app{}", i % 7);
        batch.push_back(std::move(row));
        if (batch.size() == batch.capacity()) {
            db.writer().insert(batch);
            batch.clear();
        }
    }
    if (!batch.empty()) db.writer().insert(batch);
}

Stats rawGroupBy(const std::string& path, std::vector<std::pair<std::string, int64_t>>& out) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char* sql =
        "SELECT s0, count(*) FROM events WHERE s0 IS NOT NULL AND s0 <> '' GROUP BY s0 ORDER BY count(*) DESC, s0 ASC "
        "LIMIT 12";
    const Stats result = timeRuns([&] {
        out.clear();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                             sqlite3_column_int64(stmt, 1));
        sqlite3_finalize(stmt);
    });
    sqlite3_close(db);
    return result;
}

void writeEntries(const fs::path& applications) {
    fs::create_directories(applications / "vendor");
    for (int i = 0; i < entryCount; ++i) {
        const fs::path file = i % 10 == 0 ? applications / "vendor" / fmt::format("tool{}.desktop", i)
                                          : applications / fmt::format("org.example.App{}.desktop", i);
        std::ofstream(file) << fmt::format(
            "[Desktop Entry]\nType=Application\nName=App {0}\nName[de]=Anwendung {0}\nComment=Example app {0}\n"
            "Exec=\"/opt/example/bin/app{0}\" --new-window %U\nIcon=org.example.App{0}\nCategories=Utility;\n"
            "{1}\n[Desktop Action new]\nName=New\nExec=app{0} --new\n",
            i, i % 25 == 0 ? "NoDisplay=true" : "");
    }
    // The bench's own executable is one entry's program, so something is found running.
    std::ofstream(applications / "org.example.Bench.desktop")
        << "[Desktop Entry]\nType=Application\nName=Picker Bench\nExec=PickerBench\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    GuiActor::context();
    const auto tmp = Directories::privateTemporary();
    if (!tmp) return 1;
    const std::string path = *tmp + "picker-bench.sqlite";
    fmt::print("PickerBench: {} console rows over {} processes; {} desktop entries\n", rowCount, appCount, entryCount);

    // 1. The file app picker's list, at every opening.
    {
        LogStore store(path, std::chrono::hours(1), SourceDescriptor::console());
        const auto fillStart = Steady::now();
        fill(store.db());
        fmt::print("filled in {:.1f} s\n", millis(Steady::now() - fillStart) / 1000);
        Settings settings("");
        FilterStore filters(settings, FilterStore::PickPolicy::local(AppCatalog::empty()));
        FileAppPickerModel model(store, filters);
        const Stats ours = timeRuns([&] { model.load(); });
        std::vector<std::pair<std::string, int64_t>> rawList;
        const Stats raw = rawGroupBy(path, rawList);
        bool same = rawList.size() == model.apps().size();
        for (size_t i = 0; same && i < rawList.size(); ++i)
            same = rawList[i].first == model.apps()[i].name && rawList[i].second == model.apps()[i].count;
        fmt::print(
            "FileAppPickerModel::load:   median {:7.2f} ms, p90 {:7.2f} ms, max {:7.2f} ms ({} apps, top {} with {})\n",
            ours.median, ours.p90, ours.max, model.apps().size(), model.apps().front().name,
            model.apps().front().count);
        fmt::print(
            "raw SQLite, same GROUP BY:  median {:7.2f} ms, p90 {:7.2f} ms; ratio {:.2f}x (median); same list: {}\n",
            raw.median, raw.p90, ours.median / raw.median, same ? "yes" : "NO");
        // An opening: the flag turns on and the popover can show at once; the list follows from
        // the utility pool.
        std::vector<double> openings, lists;
        for (int i = 0; i < runs; ++i) {
            bool done = false;
            auto connection = QObject::connect(&model, &FileAppPickerModel::loaded, [&] { done = true; });
            const auto start = Steady::now();
            model.setPresented(true);
            openings.push_back(millis(Steady::now() - start));
            while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            lists.push_back(millis(Steady::now() - start));
            QObject::disconnect(connection);
            model.setPresented(false);
        }
        const Stats opening = stats(openings);
        const Stats list = stats(lists);
        fmt::print("opening (flag to popover):  median {:7.2f} ms, p90 {:7.2f} ms, max {:7.2f} ms\n", opening.median,
                   opening.p90, opening.max);
        fmt::print("opening to its list:        median {:7.2f} ms, p90 {:7.2f} ms, max {:7.2f} ms\n", list.median,
                   list.p90, list.max);
        fmt::print("opening within 50 ms: {}; list within 50 ms: {}\n", opening.p90 <= 50 ? "yes" : "no",
                   list.p90 <= 50 ? "yes" : "no");
        store.discard();
    }

    // 2. The watched-app picker's catalogue and running apps.
    const fs::path data = fs::path(*tmp) / "picker-bench-data";
    fs::remove_all(data);
    writeEntries(data / "applications");
    size_t entries = 0;
    const Stats scan = timeRuns([&] {
        DesktopAppCatalog catalog({data}, "de_DE.UTF-8");
        entries = catalog.entries().size();
    });
    DesktopAppCatalog catalog({data}, "de_DE.UTF-8");
    size_t runningCount = 0;
    const Stats running = timeRuns(
        [&] { runningCount = RunningAppsProvider::apps(RunningAppsProvider::rawApps(catalog)).size(); });
    fmt::print("catalogue scan:             median {:7.2f} ms, p90 {:7.2f} ms ({} shown entries)\n", scan.median,
               scan.p90, entries);
    fmt::print("running apps from /proc:    median {:7.2f} ms, p90 {:7.2f} ms ({} running)\n", running.median,
               running.p90, runningCount);
    fs::remove_all(data);
    return 0;
}
