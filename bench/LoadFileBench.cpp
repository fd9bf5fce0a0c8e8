// load_file of large captures into the capture engine's store, until the status shows every
// message stored: a .dlt file of over a million messages (Tests/Fixtures/dlt/daemon-capture.dlt,
// recorded from dlt-daemon, repeated) beside COVESA's `dlt-convert -a` printing the same file as
// text, and a logcat threadtime dump of a million lines. Prints rows/s, the ratio and the peak
// memory of each.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "capture/CaptureChildren.hpp"
#include "Platform/Directories.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "Platform/MainActor.hpp"
#include "OnMainActor.hpp"
#include "RepeatedDLTFile.hpp"

extern char** environ;

namespace {

constexpr size_t wantedMessages = 1'000'000;

struct Files {
    std::string folder;
    std::string dlt, logcat;
    size_t dltMessages = 0, logcatLines = 0;
    size_t dltBytes = 0, logcatBytes = 0;
};

Files& files() {
    static Files made = [] {
        auto temporary = Directories::privateTemporary();
        if (!temporary) {
            std::fprintf(stderr, "LoadFileBench: no private temporary folder\n");
            std::exit(1);
        }
        Files f;
        f.folder = *temporary + "load-file-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(f.folder + "/ledger");
        const auto dlt = BenchSupport::writeRepeatedDLTFile(f.folder + "/repeated.dlt", wantedMessages, "LoadFileBench");
        f.dlt = dlt.path;
        f.dltMessages = dlt.messages;
        f.dltBytes = dlt.bytes;
        f.logcat = f.folder + "/dump.logcat";
        {
            std::ofstream out(f.logcat, std::ios::binary | std::ios::trunc);
            out << "--------- beginning of main\n";
            const char levels[] = "VDIWEF";
            std::string line;
            for (size_t i = 0; i < wantedMessages; ++i) {
                line = fmt::format("03-{:02} {:02}:{:02}:{:02}.{:03} {:5} {:5} {} {:<8}: request {} finished in {} ms\n",
                                   1 + i / 86'400'000 % 28, i / 3'600'000 % 24, i / 60'000 % 60, i / 1000 % 60, i % 1000,
                                   1000 + i % 97, 2000 + i % 13, levels[i % 6], i % 3 ? "Network" : "ActivityManager",
                                   i, i % 500);
                out << line;
                f.logcatBytes += line.size();
            }
            f.logcatLines = wantedMessages;
        }
        CaptureChildren::keepList(f.folder + "/ledger");
        std::thread([] {
            auto guard = asio::make_work_guard(MainActor::context());
            MainActor::context().run();
        }).detach();
        return f;
    }();
    return made;
}

using BenchSupport::onMain;

/// Peak resident memory since the last reset, in MiB (VmHWM).
double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Figures {
    double seconds = 0;
    double rows = 0;
    double peak = 0;
};
Figures dltLoad, logcatLoad, convert;

/// One load_file until it answers; the answer comes once the reader has stored the whole file.
void loadInto(benchmark::State& state, const std::string& path, size_t expected, Figures& figures) {
    const Files& f = files();
    for (auto _ : state) {
        const std::string store = f.folder + "/store.sqlite";
        auto engine = onMain([&] { return LogCaptureEngine::make(store, std::nullopt, 10); });
        onMain([&] { engine->capBytes = 0; });  // every message stays: the count proves the whole load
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
        state.counters["store_MB"] = static_cast<double>(status.fileSizeBytes) / 1e6;
        onMain([&] { engine->deleteStore(); engine.reset(); });
    }
}

void BM_LoadFileDLT(benchmark::State& state) { loadInto(state, files().dlt, files().dltMessages, dltLoad); }
BENCHMARK(BM_LoadFileDLT)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Peak resident memory of process `pid` in MiB (VmHWM of its current program), 0 once it is gone.
double peakMiBOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

/// `dlt-convert -a file > /dev/null`: decoding to text only, nothing stored. Its peak memory is
/// read from /proc while it runs: the rusage of a child also counts the memory it had before exec.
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
        convert = {seconds, static_cast<double>(f.dltMessages), peak};
        state.counters["rows_per_s"] = convert.rows / seconds;
        state.counters["peak_MiB"] = convert.peak;
    }
}
BENCHMARK(BM_DLTConvert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadFileLogcat(benchmark::State& state) { loadInto(state, files().logcat, files().logcatLines, logcatLoad); }
BENCHMARK(BM_LoadFileLogcat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void print(const char* what, const Figures& figures) {
    if (figures.seconds > 0)
        std::printf("%-32s %8.3f s  %10.0f rows/s  peak %.1f MiB\n", what, figures.seconds, figures.rows / figures.seconds,
                    figures.peak);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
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
