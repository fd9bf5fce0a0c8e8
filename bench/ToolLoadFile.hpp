#pragma once
// For benchmarks that load large files: a .dlt file and a logcat threadtime dump of numbered
// requests made for the run, the tool's load_file of a file into a store of its own, timed
// until it answers, and COVESA's `dlt-convert -a` printing the .dlt as text beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <optional>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "BenchSupport.hpp"
#include "OnMainActor.hpp"
#include "PeerProcess.hpp"
#include "Platform/MainActor.hpp"
#include "RepeatedDLTFile.hpp"
#include "capture/CaptureChildren.hpp"
#include "engine/LogCaptureEngine.hpp"

namespace BenchSupport {

/// Writes `lines` threadtime lines, "request <n> finished in <ms> ms", one a millisecond;
/// answers the bytes written.
inline size_t writeRequestLogcat(std::ostream& out, size_t lines) {
    const char levels[] = "VDIWEF";
    size_t bytes = 0;
    std::string line;
    for (size_t i = 0; i < lines; ++i) {
        line = fmt::format("03-{:02} {:02}:{:02}:{:02}.{:03} {:5} {:5} {} {:<8}: request {} finished in {} ms\n",
                           1 + i / 86'400'000 % 28, i / 3'600'000 % 24, i / 60'000 % 60, i / 1000 % 60, i % 1000,
                           1000 + i % 97, 2000 + i % 13, levels[i % 6], i % 3 ? "Network" : "ActivityManager", i,
                           i % 500);
        out << line;
        bytes += line.size();
    }
    return bytes;
}

struct LoadInputs {
    std::string folder;
    std::string dlt, logcat;
    size_t dltMessages = 0, logcatLines = 0;
    size_t dltBytes = 0, logcatBytes = 0;
};

/// A new folder "<name>-<pid>" with the ledger of the captures' children, for a benchmark that
/// drives the capture engine; the main actor then runs on a thread of its own for good.
inline std::string makeEngineFolder(const char* who, const std::string& name) {
    const std::string folder = makeBenchFolder(who, name);
    std::filesystem::create_directories(folder + "/ledger");
    CaptureChildren::keepList(folder + "/ledger");
    std::thread(runMainActor).detach();
    return folder;
}

/// An engine folder (above) holding a .dlt file of at least `messages` messages and a logcat
/// dump of as many lines, after a "beginning of main" marker when `marker`.
inline LoadInputs makeLoadInputs(const char* who, const std::string& name, size_t messages, bool marker) {
    LoadInputs made;
    made.folder = makeEngineFolder(who, name);
    const auto dlt = writeRepeatedDLTFile(made.folder + "/repeated.dlt", messages, who);
    made.dlt = dlt.path;
    made.dltMessages = dlt.messages;
    made.dltBytes = dlt.bytes;
    made.logcat = made.folder + "/dump.logcat";
    std::ofstream out(made.logcat, std::ios::binary | std::ios::trunc);
    if (marker) out << "--------- beginning of main\n";
    made.logcatBytes = writeRequestLogcat(out, messages);
    made.logcatLines = messages;
    return made;
}

struct TimedLoad {
    std::shared_ptr<LogCaptureEngine> engine;
    CaptureStatus status;
    double seconds = 0;
    double peakMiB = 0;
};

/// load_file of `path` by a new engine on `store` that keeps every row (so the count proves the
/// whole load), or under a cap of `capBytes`, timed until it answers: the answer comes once the
/// reader has stored the whole file. The peak memory counts from the start of the load.
inline TimedLoad timedLoadFile(const std::string& store, const std::string& path, int64_t capBytes = 0) {
    TimedLoad load;
    LogCaptureEngine::Options options;
    options.startingCapBytes = capBytes;
    load.engine = onMain([&] { return LogCaptureEngine::make(store, std::nullopt, 10, options); });
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    load.status = asio::co_spawn(MainActor::executor(), load.engine->loadFile(path), asio::use_future).get();
    load.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    load.peakMiB = statusMiB("VmHWM");
    return load;
}

struct LoadFigures {
    double seconds = 0;
    double rows = 0;
    double peak = 0;
};

/// The tool's load_file of `path` into a new store at `store`, every row kept. Counts rows/s
/// and the peak memory; answers the store's size in bytes, none when the load stored other than
/// `expected` rows.
inline std::optional<int64_t> toolLoadFile(benchmark::State& state, const std::string& store, const std::string& path,
                                           size_t expected, LoadFigures& figures) {
    std::optional<int64_t> storeBytes;
    for (auto _ : state) {
        auto load = timedLoadFile(store, path);
        state.SetIterationTime(load.seconds);
        if (static_cast<size_t>(load.status.retainedRows) != expected) {
            state.SkipWithError(fmt::format("stored {} of {} messages", load.status.retainedRows, expected).c_str());
            return std::nullopt;
        }
        figures = {load.seconds, static_cast<double>(load.status.retainedRows), load.peakMiB};
        state.counters["rows_per_s"] = figures.rows / load.seconds;
        state.counters["peak_MiB"] = figures.peak;
        storeBytes = load.status.fileSizeBytes;
        onMain([&] {
            load.engine->deleteStore();
            load.engine.reset();
        });
    }
    return storeBytes;
}

/// `dlt-convert -a file > /dev/null`: decoding to text only, nothing stored. Its peak memory is
/// read from /proc while it runs.
inline void dltConvert(benchmark::State& state, const LoadInputs& inputs, LoadFigures& figures) {
    for (auto _ : state) {
        PeerOptions options;
        options.followPeak = true;
        const auto peer = runPeer({"dlt-convert", "-a", inputs.dlt}, options);
        if (peer.exitCode != 0) {
            state.SkipWithError("dlt-convert failed (is dlt-tools installed?)");
            break;
        }
        state.SetIterationTime(peer.seconds);
        figures = {peer.seconds, static_cast<double>(inputs.dltMessages), peer.peakMiB};
        state.counters["rows_per_s"] = figures.rows / peer.seconds;
        state.counters["peak_MiB"] = figures.peak;
    }
}

}  // namespace BenchSupport
