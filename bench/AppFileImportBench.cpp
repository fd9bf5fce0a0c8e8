// App: importing large log files into a window's store.
// A .dlt file of over a million messages (the capture recorded from dlt-daemon, repeated) and a
// logcat threadtime dump of a million lines, each imported by FileCaptureController until it is
// complete, beside the tool's load_file of the same files and COVESA's `dlt-convert -a` printing
// the .dlt as text, in the same run. Prints rows/s, peak memory and the ratios (aim: the app
// within 10 % of the tool).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>
#include <fmt/format.h>

#include "Sources/FileCaptureController.hpp"
#include "Sources/SourceRegistry.hpp"
#include "ToolLoadFile.hpp"
#include "store/EventStore.hpp"

namespace {

constexpr size_t wantedMessages = 1'000'000;

using Files = BenchSupport::LoadInputs;

const Files& files() {
    static const Files made = BenchSupport::makeLoadInputs("AppFileImportBench", "app-file-import-bench",
                                                           wantedMessages, false);
    return made;
}

using BenchSupport::removeStore;
using BenchSupport::resetPeak;

using Figures = BenchSupport::LoadFigures;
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
        if (!EventStore::open(store, true, source->descriptor).value_or(nullptr)) {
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
        const auto rows =
            EventStore::open(store, false, source->descriptor).value_or(nullptr)->reader().count().value();
        state.SetIterationTime(seconds);
        if (static_cast<size_t>(rows) != expected) {
            state.SkipWithError(fmt::format("stored {} of {} messages", rows, expected).c_str());
            break;
        }
        figures = {seconds, static_cast<double>(rows), BenchSupport::statusMiB("VmHWM")};
        state.counters["rows_per_s"] = figures.rows / seconds;
        state.counters["peak_MiB"] = figures.peak;
    }
    removeStore(store);
}

/// The tool's load_file of the same file, every row kept.
void loadInto(benchmark::State& state, const std::string& path, size_t expected, Figures& figures) {
    BenchSupport::toolLoadFile(state, files().folder + "/tool.sqlite", path, expected, figures);
}

void BM_AppImportDLT(benchmark::State& state) { importInto(state, files().dlt, files().dltMessages, appDLT); }
BENCHMARK(BM_AppImportDLT)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ToolLoadFileDLT(benchmark::State& state) { loadInto(state, files().dlt, files().dltMessages, toolDLT); }
BENCHMARK(BM_ToolLoadFileDLT)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// `dlt-convert -a file > /dev/null`: decoding to text only, nothing stored.
void BM_DLTConvert(benchmark::State& state) { BenchSupport::dltConvert(state, files(), convertDLT); }
BENCHMARK(BM_DLTConvert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AppImportLogcat(benchmark::State& state) { importInto(state, files().logcat, files().logcatLines, appLogcat); }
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
    if (!BenchSupport::runBenchmarks(argc, argv)) return 1;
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
