// load_file of large captures into the capture engine's store, until the status shows every
// message stored: a .dlt file of over a million messages (Tests/Fixtures/dlt/daemon-capture.dlt,
// recorded from dlt-daemon, repeated) beside COVESA's `dlt-convert -a` printing the same file as
// text, and a logcat threadtime dump of a million lines. Prints rows/s, the ratio and the peak
// memory of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ToolLoadFile.hpp"

namespace {

constexpr size_t wantedMessages = 1'000'000;

using Files = BenchSupport::LoadInputs;

const Files& files() {
    static const Files made = BenchSupport::makeLoadInputs("LoadFileBench", "load-file-bench", wantedMessages, true);
    return made;
}

using Figures = BenchSupport::LoadFigures;
Figures dltLoad, logcatLoad, convert;

/// One load_file until it answers; the answer comes once the reader has stored the whole file.
void loadInto(benchmark::State& state, const std::string& path, size_t expected, Figures& figures) {
    const auto storeBytes = BenchSupport::toolLoadFile(state, files().folder + "/store.sqlite", path, expected,
                                                       figures);
    if (storeBytes) state.counters["store_MB"] = static_cast<double>(*storeBytes) / 1e6;
}

void BM_LoadFileDLT(benchmark::State& state) { loadInto(state, files().dlt, files().dltMessages, dltLoad); }
BENCHMARK(BM_LoadFileDLT)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DLTConvert(benchmark::State& state) { BenchSupport::dltConvert(state, files(), convert); }
BENCHMARK(BM_DLTConvert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadFileLogcat(benchmark::State& state) { loadInto(state, files().logcat, files().logcatLines, logcatLoad); }
BENCHMARK(BM_LoadFileLogcat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void print(const char* what, const Figures& figures) {
    if (figures.seconds > 0)
        std::printf("%-32s %8.3f s  %10.0f rows/s  peak %.1f MiB\n", what, figures.seconds,
                    figures.rows / figures.seconds, figures.peak);
}

}  // namespace

int main(int argc, char** argv) {
    if (!BenchSupport::runBenchmarks(argc, argv)) return 1;
    const Files& f = files();
    std::printf("DLT file: %zu messages, %.1f MB; logcat dump: %zu lines, %.1f MB\n", f.dltMessages,
                static_cast<double>(f.dltBytes) / 1e6, f.logcatLines, static_cast<double>(f.logcatBytes) / 1e6);
    print("load_file .dlt (decode+store+index)", dltLoad);
    print("dlt-convert -a (decode to text)", convert);
    print("load_file .logcat", logcatLoad);
    if (dltLoad.seconds > 0 && convert.seconds > 0)
        std::printf("ratio: load_file of the .dlt takes %.2fx the time of dlt-convert -a (aim: below 1)\n",
                    dltLoad.seconds / convert.seconds);
    std::error_code ignored;
    std::filesystem::remove_all(f.folder, ignored);
    std::fflush(stdout);
    std::_Exit(0);  // the main actor's thread runs for good
}
