// App: importing large log files into a window's store.
// A .dlt file of over a million messages (the capture recorded from dlt-daemon, repeated) and a
// logcat threadtime dump of a million lines, each imported by FileCaptureController until it is
// complete, beside the tool's load_file of the same files and COVESA's `dlt-convert -a` printing
// the .dlt as text, in the same run. Prints rows/s, peak memory and the ratios (aim: the app
// within 10 % of the tool).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <fmt/format.h>

#include "Platform/Directories.hpp"
#include "Platform/MainActor.hpp"
#include "OnMainActor.hpp"
#include "RepeatedDLTFile.hpp"
#include "Sources/FileCaptureController.hpp"
#include "Sources/SourceRegistry.hpp"
#include "capture/CaptureChildren.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "store/EventStore.hpp"

extern char** environ;

namespace {

constexpr size_t wantedMessages = 1'000'000;

struct Files {
    std::string folder;
    std::string dlt, logcat;
    size_t dltMessages = 0, logcatLines = 0;
};

Files& files() {
    static Files made = [] {
        auto temporary = Directories::privateTemporary();
        if (!temporary) {
            std::fprintf(stderr, "AppFileImportBench: no private temporary folder\n");
            std::exit(1);
        }
        Files f;
        f.folder = *temporary + "app-file-import-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(f.folder + "/ledger");
        const auto dlt =
            BenchSupport::writeRepeatedDLTFile(f.folder + "/repeated.dlt", wantedMessages, "AppFileImportBench");
        f.dlt = dlt.path;
        f.dltMessages = dlt.messages;
        f.logcat = f.folder + "/dump.logcat";
        std::ofstream out(f.logcat, std::ios::binary | std::ios::trunc);
        const char levels[] = "VDIWEF";
        for (size_t i = 0; i < wantedMessages; ++i)
            out << fmt::format("03-{:02} {:02}:{:02}:{:02}.{:03} {:5} {:5} {} {:<8}: request {} finished in {} ms\n",
                               1 + i / 86'400'000 % 28, i / 3'600'000 % 24, i / 60'000 % 60, i / 1000 % 60, i % 1000,
                               1000 + i % 97, 2000 + i % 13, levels[i % 6], i % 3 ? "Network" : "ActivityManager", i,
                               i % 500);
        f.logcatLines = wantedMessages;
        CaptureChildren::keepList(f.folder + "/ledger");
        std::thread([] {
            auto guard = asio::make_work_guard(MainActor::context());
            MainActor::context().run();
        }).detach();
        return f;
    }();
    return made;
}

double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void removeStore(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

struct Figures {
    double seconds = 0;
    double rows = 0;
    double peak = 0;
};
Figures appDLT, toolDLT, convertDLT, appLogcat, toolLogcat;

/// The app's import: the window's store made as the window makes it, then the controller until
/// it reports the file complete.
void importInto(benchmark::State& state, const std::string& path, size_t expected, Figures& figures) {
    const std::string store = files().folder + "/app.sqlite";
    for (auto _ : state) {
        removeStore(store);
        auto source = SourceRegistry::importSource(path);
        if (!source) {
            state.SkipWithError("the file is not recognised");
            break;
        }
        if (!EventStore::open(store, true, source->descriptor)) {
            state.SkipWithError("no store");
            break;
        }
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        FileCaptureController controller(store, *source, std::filesystem::path(path).filename().string());
        controller.start();
        while (!controller.isComplete() && !controller.error())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto rows = EventStore::open(store, false, source->descriptor)->count().value();
        state.SetIterationTime(seconds);
        if (static_cast<size_t>(rows) != expected) {
            state.SkipWithError(fmt::format("stored {} of {} messages", rows, expected).c_str());
            break;
        }
        figures = {seconds, static_cast<double>(rows), peakMiB()};
        state.counters["rows_per_s"] = figures.rows / seconds;
        state.counters["peak_MiB"] = figures.peak;
    }
    removeStore(store);
}

/// The tool's load_file of the same file, every row kept.
void loadInto(benchmark::State& state, const std::string& path, size_t expected, Figures& figures) {
    using BenchSupport::onMain;
    for (auto _ : state) {
        const std::string store = files().folder + "/tool.sqlite";
        auto engine = onMain([&] { return LogCaptureEngine::make(store, std::nullopt, 10); });
        onMain([&] { engine->capBytes = 0; });
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        const CaptureStatus status =
            asio::co_spawn(MainActor::executor(), engine->loadFile(path), asio::use_future).get();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (static_cast<size_t>(status.retainedRows) != expected) {
            state.SkipWithError(fmt::format("stored {} of {} messages", status.retainedRows, expected).c_str());
            break;
        }
        figures = {seconds, static_cast<double>(status.retainedRows), peakMiB()};
        state.counters["rows_per_s"] = figures.rows / seconds;
        state.counters["peak_MiB"] = figures.peak;
        onMain([&] {
            engine->deleteStore();
            engine.reset();
        });
    }
}

double peakMiBOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

void BM_AppImportDLT(benchmark::State& state) { importInto(state, files().dlt, files().dltMessages, appDLT); }
BENCHMARK(BM_AppImportDLT)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ToolLoadFileDLT(benchmark::State& state) { loadInto(state, files().dlt, files().dltMessages, toolDLT); }
BENCHMARK(BM_ToolLoadFileDLT)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// `dlt-convert -a file > /dev/null`: decoding to text only, nothing stored.
void BM_DLTConvert(benchmark::State& state) {
    const Files& f = files();
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::string program = "dlt-convert", flag = "-a", path = f.dlt;
        char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
        pid_t pid = 0;
        const auto start = std::chrono::steady_clock::now();
        const int spawned = ::posix_spawnp(&pid, "dlt-convert", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        double peak = 0;
        int status = 0;
        while (spawned == 0) {
            peak = std::max(peak, peakMiBOf(pid));
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("dlt-convert failed (is dlt-tools installed?)");
            break;
        }
        state.SetIterationTime(seconds);
        convertDLT = {seconds, static_cast<double>(f.dltMessages), peak};
        state.counters["rows_per_s"] = convertDLT.rows / seconds;
        state.counters["peak_MiB"] = peak;
    }
}
BENCHMARK(BM_DLTConvert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AppImportLogcat(benchmark::State& state) {
    importInto(state, files().logcat, files().logcatLines, appLogcat);
}
BENCHMARK(BM_AppImportLogcat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ToolLoadFileLogcat(benchmark::State& state) {
    loadInto(state, files().logcat, files().logcatLines, toolLogcat);
}
BENCHMARK(BM_ToolLoadFileLogcat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void print(const char* what, const Figures& figures) {
    if (figures.seconds > 0)
        std::printf("%-34s %8.3f s  %10.0f rows/s  peak %.1f MiB\n", what, figures.seconds,
                    figures.rows / figures.seconds, figures.peak);
}

void ratio(const char* what, const Figures& app, const Figures& other) {
    if (app.seconds > 0 && other.seconds > 0) std::printf("%-44s %.2fx\n", what, app.seconds / other.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Files& f = files();
    std::printf("DLT file: %zu messages; logcat dump: %zu lines\n", f.dltMessages, f.logcatLines);
    print("app import .dlt", appDLT);
    print("tool load_file .dlt", toolDLT);
    print("dlt-convert -a (decode to text)", convertDLT);
    print("app import .logcat", appLogcat);
    print("tool load_file .logcat", toolLogcat);
    ratio("ratio app / tool, .dlt (aim: at most 1.10)", appDLT, toolDLT);
    ratio("ratio app / dlt-convert -a, .dlt", appDLT, convertDLT);
    ratio("ratio app / tool, .logcat (aim: at most 1.10)", appLogcat, toolLogcat);
    std::error_code ignored;
    std::filesystem::remove_all(f.folder, ignored);
    return 0;
}
