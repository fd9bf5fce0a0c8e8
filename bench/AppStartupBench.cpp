// App: the app's start-up to its first window after crashed launches left their files behind.
// 1,000 session stores of ended processes (each with its -wal and -shm files) and 50 children
// ledgers of ended processes lie in the temporary folder beside 100 files that stay; the
// start-up's clean-up and hand-over (AppStartup::run) and the first main window shown are timed
// together, beside `find -delete` of the same files in the same run. The aim is under 0.3 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <fmt/format.h>

#include "AppMainWindow.hpp"
#include "Platform/Directories.hpp"
#include "Platform/Process.hpp"
#include "Shell/AppStartup.hpp"
#include "Shell/WindowManager.hpp"
#include "Support/FilePicker.hpp"
#include "Support/GuiActor.hpp"
#include "Platform/SystemLog.hpp"

namespace {

using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int storeCount = 1000;
constexpr int ledgerCount = 50;
constexpr int keptCount = 100;
constexpr int runs = 10;
// Far above any pid this machine hands out, so no process holds them.
constexpr int firstDeadPid = 4'100'000;

double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

// The leftovers of crashed launches, and files of others that must stay.
void litter(const fs::path& dir) {
    for (int i = 0; i < storeCount; ++i) {
        const auto base = dir / fmt::format("lumivane-session-{}-{:08X}-0000-4000-8000-000000000000.sqlite",
                                            firstDeadPid + i % 40, i);
        touch(base);
        touch(base.string() + "-wal");
        touch(base.string() + "-shm");
    }
    for (int i = 0; i < ledgerCount; ++i)
        touch(
            dir / fmt::format("lumivane-children-{}.json", firstDeadPid + 100 + i),
            fmt::format(
                R"({{"toolStarted":1,"children":[{{"role":"log stream","pid":{},"command":"/usr/bin/log stream","started":1}}]}})",
                firstDeadPid + 200 + i));
    for (int i = 0; i < keptCount; ++i) touch(dir / fmt::format("notes-{}.txt", i));
}

size_t entries(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    GuiActor::context();
    SystemLog::Recorder quiet;  // the launch lines stay in memory
    const auto temporary = Directories::privateTemporary();
    if (!temporary) {
        std::fprintf(stderr, "no private temporary folder: %s\n", temporary.error().text.c_str());
        return 1;
    }
    const fs::path dir = fs::path(*temporary) / "startup-bench";

    std::vector<double> ours, peer;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        litter(dir);

        const auto start = Steady::now();
        AppStartup::Services services;
        services.temporaryDirectory = dir.string();
        AppStartup::run({"lumivane-app"}, {}, services);
        // The app's own main window, made as the app makes it.
        WindowManager windows([] { return BenchSupport::appMainWindow(); }, {}, FilePicker::system(), {});
        QMainWindow& first = windows.newWindow();
        QApplication::processEvents();
        const auto shown = Steady::now();
        ours.push_back(millis(shown - start));
        if (entries(dir) != keptCount) std::fprintf(stderr, "left %zu entries\n", entries(dir));
        first.close();
        QApplication::processEvents();

        fs::remove_all(dir);
        fs::create_directory(dir);
        litter(dir);
        const auto findStart = Steady::now();
        auto find = Process::make();
        find->setExecutable("/usr/bin/find");
        find->setArguments({dir.string(), "-maxdepth", "1", "(", "-name", "lumivane-session-*", "-o", "-name",
                            "lumivane-children-*.json", ")", "-delete"});
        if (!find->launch()) return 1;
        find->waitUntilExit();
        peer.push_back(millis(Steady::now() - findStart));
    }
    fs::remove_all(dir);

    const double a = median(ours), b = median(peer);
    std::printf(
        "start-up to the first window, %d stale stores (%d files) and %d dead ledgers: median %.1f ms over %d runs\n",
        storeCount, storeCount * 3, ledgerCount, a, runs);
    std::printf("find -delete of the same files:                                          median %.1f ms\n", b);
    std::printf("ratio start-up / find: %.2f   aim: under 300 ms\n", a / b);
    return 0;
}
