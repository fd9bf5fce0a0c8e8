// App: a main window opening a 1M-line logcat dump, until its status bar shows every row.
// The dump is the one of bench/LogcatCorpus.hpp. A window made as the app makes it (offscreen,
// 1280x800) opens the file as the Open dialog does; it is timed from the open until the status
// bar reads "Loaded" with every line counted, and its first rows until the counts first show
// any. Beside it, in the same rounds and alternating the order, the tool's load_file of the same
// file until it answers, and lnav indexing it with the format in bench/lnav/. Prints the medians
// and the window's time over the tool's (aim: at most 1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QTimer>
#include <fmt/format.h>

#include "AppMainWindow.hpp"
#include "BenchSupport.hpp"
#include "LogcatCorpus.hpp"
#include "OnMainActor.hpp"
#include "PeerProcess.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "ToolLoadFile.hpp"
#include "engine/CaptureLimits.hpp"
#include "Window/LogColumn.hpp"
#include "Window/MainWindow.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Window/WindowLog.hpp"
#include "Window/StatusBar.hpp"
#include "Window/WindowModel.hpp"

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Options {
    size_t lines = 1'000'000;
    int rounds = 3;
    bool lnav = true;
    /// "window" or "tool" times that one alone (for a profiler); empty for both.
    std::string only;
};

Options options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--lines=")) o.lines = std::stoul(arg.substr(8));
        else if (arg.starts_with("--rounds=")) o.rounds = std::max(1, std::stoi(arg.substr(9)));
        else if (arg == "--no-lnav") o.lnav = false;
        else if (arg == "--only=window" || arg == "--only=tool") o.only = arg.substr(7);
        else {
            std::fprintf(stderr,
                         "usage: AppWindowLoadBench [--lines=N] [--rounds=N] [--no-lnav] [--only=window|tool]\n");
            std::exit(2);
        }
    }
    return o;
}

/// CPU seconds used so far by the whole process, or by the calling thread alone.
double cpuSeconds(int who) {
    rusage used{};
    ::getrusage(who, &used);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

struct WindowLoad {
    double firstRows = -1;
    double whole = -1;
    double peakMiB = 0;
    /// CPU seconds of the whole process and of the GUI thread during the load.
    double cpu = 0, guiCpu = 0;
};

/// Whether the status bar reads the import as done, every one of `lines` rows counted.
bool showsWhole(const StatusBarContent& content, size_t lines) {
    const std::string every = fmt::format("{} / {}", lines, lines);
    if (!content.counts || !content.counts->starts_with(every)) return false;
    return std::ranges::any_of(content.segment,
                               [](const StatusItem& item) { return item.text.starts_with("Loaded "); });
}

bool showsRows(const StatusBarContent& content) { return content.counts && !content.counts->starts_with("0 /"); }

/// A new main window opens `path` and is watched, every millisecond of the event loop's, until
/// its status bar shows the whole file in.
WindowLoad windowLoad(Settings& settings, const std::string& path, size_t lines) {
    WindowParts parts = WindowParts::standard();
    parts.settings = &settings;
    auto window = BenchSupport::appMainWindow(std::move(parts));
    window->resize(1280, 800);
    window->show();
    QApplication::processEvents();
    WindowLoad load;
    BenchSupport::resetPeak();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF), guiBefore = cpuSeconds(RUSAGE_THREAD);
    const auto start = Steady::now();
    window->model().openFile(path);
    QEventLoop loop;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const StatusBarContent& content = window->logColumn().statusBar().content();
        if (load.firstRows < 0 && showsRows(content)) load.firstRows = secondsSince(start);
        // An import that ends in an error shows no "Loaded": the run says so and stops.
        if (const FileCaptureController* file = window->model().log().fileController(); file && file->error()) {
            std::fprintf(stderr, "the import failed: %s\n", file->error()->c_str());
            std::_Exit(1);
        }
        if (showsWhole(content, lines)) {
            load.whole = secondsSince(start);
            load.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
            load.guiCpu = cpuSeconds(RUSAGE_THREAD) - guiBefore;
            watch.stop();
            loop.quit();
        }
    });
    watch.start();
    loop.exec();
    load.peakMiB = BenchSupport::statusMiB("VmHWM");
    window->close();
    window.reset();
    QApplication::processEvents();
    return load;
}

/// `lnav -n` counting the dump's rows with the logcat format: the time, or -1 when it failed.
double lnavLoad(const std::string& folder, const std::string& path) {
    const std::string config = std::string(LUMIVANE_FIXTURES_DIR) + "/../../bench/lnav";
    BenchSupport::PeerOptions peer;
    peer.stdoutPath = folder + "/lnav.out";
    peer.quietStderr = true;
    const auto ran = BenchSupport::runPeer(
        {"lnav", "-n", "-I", config, "-c", ";SELECT count(*) FROM logcat_threadtime", path}, peer);
    return ran.exitCode == 0 ? ran.seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = options(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    GuiActor::context();
    SystemLog::Recorder quiet;  // the app's and the tool's lines stay in memory
    const std::string folder = BenchSupport::makeEngineFolder("AppWindowLoadBench", "app-window-load-bench");
    // The window's recent files go into a settings file of the run's own.
    Settings settings(folder + "/settings.json");

    BenchSupport::LogcatCorpus corpus;
    if (!BenchSupport::writeLogcatCorpus(corpus, folder + "/dump.logcat", o.lines)) {
        std::fprintf(stderr, "AppWindowLoadBench: cannot write the dump\n");
        return 1;
    }
    std::printf("logcat dump: %zu lines, %.1f MB; %d rounds, the order alternating\n", corpus.lines,
                static_cast<double>(corpus.bytes) / 1e6, o.rounds);

    std::vector<double> window, first, tool, lnav, ratios, windowCpu, guiCpu, toolCpu;
    double windowPeak = 0, toolPeak = 0;
    for (int round = 0; round < o.rounds; ++round) {
        double toolSeconds = -1, windowSeconds = -1, toolCpuSeconds = 0;
        WindowLoad shown;
        const auto timeTool = [&] {
            const double cpuBefore = cpuSeconds(RUSAGE_SELF);
            // The tool as it starts, under its default cap, which a 1M-line dump does not fill.
            auto load = BenchSupport::timedLoadFile(folder + "/tool.sqlite", corpus.path,
                                                    CaptureLimits::defaultCapBytes);
            toolCpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuBefore;
            if (static_cast<size_t>(load.status.retainedRows) != corpus.lines) {
                std::fprintf(stderr, "load_file stored %lld of %zu lines\n",
                             static_cast<long long>(load.status.retainedRows), corpus.lines);
                std::_Exit(1);
            }
            toolSeconds = load.seconds;
            toolPeak = std::max(toolPeak, load.peakMiB);
            BenchSupport::onMain([&] {
                load.engine->deleteStore();
                load.engine.reset();
            });
        };
        const auto timeWindow = [&] {
            shown = windowLoad(settings, corpus.path, corpus.lines);
            windowSeconds = shown.whole;
            first.push_back(shown.firstRows);
            windowPeak = std::max(windowPeak, shown.peakMiB);
        };
        if (o.only == "window") timeWindow();
        else if (o.only == "tool") timeTool();
        else if (round % 2 == 0) {
            timeTool();
            timeWindow();
        } else {
            timeWindow();
            timeTool();
        }
        tool.push_back(toolSeconds);
        window.push_back(windowSeconds);
        ratios.push_back(windowSeconds / toolSeconds);
        if (o.lnav)
            if (const double seconds = lnavLoad(folder, corpus.path); seconds > 0) lnav.push_back(seconds);
        windowCpu.push_back(shown.cpu);
        guiCpu.push_back(shown.guiCpu);
        toolCpu.push_back(toolCpuSeconds);
        std::printf("  round %d: window %.2f s (first rows %.0f ms; CPU %.2f s, %.2f s of it the GUI thread), "
                    "load_file %.2f s (CPU %.2f s): %.2fx%s\n",
                    round + 1, windowSeconds, first.empty() ? -1.0 : first.back() * 1000, shown.cpu, shown.guiCpu,
                    toolSeconds, toolCpuSeconds, ratios.back(),
                    lnav.size() == static_cast<size_t>(round + 1) ? fmt::format(", lnav {:.2f} s", lnav.back()).c_str()
                                                                  : "");
        std::fflush(stdout);
    }
    std::printf("window, whole file in  %8.2f s  (CPU %.2f s, the GUI thread %.2f s; peak %.1f MiB)\n", median(window),
                median(windowCpu), median(guiCpu), windowPeak);
    std::printf("window, first rows     %8.0f ms\n", median(first) * 1000);
    std::printf("tool load_file         %8.2f s  (CPU %.2f s; peak %.1f MiB)\n", median(tool), median(toolCpu),
                toolPeak);
    if (!lnav.empty()) std::printf("lnav (format file)     %8.2f s\n", median(lnav));
    std::printf("ratio window / load_file, median of the rounds' ratios (aim: at most 1.00): %.2fx\n", median(ratios));
    if (!lnav.empty()) std::printf("ratio window / lnav: %.2fx\n", median(window) / median(lnav));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::fflush(stdout);
    std::_Exit(0);  // the main actor's thread runs for good
}
