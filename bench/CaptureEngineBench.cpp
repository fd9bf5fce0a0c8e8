// The capture engine under a source that writes console records as fast as it can for 10 s
// (Tests/Fakes/log-source in place of lumivane-log): rows stored per second, lines the drain
// dropped because the store lagged, and the peak memory of this process, which plays the tool.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include "capture/CaptureChildren.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "Platform/MainActor.hpp"
#include "OnMainActor.hpp"

namespace {

using BenchSupport::onMain;

void BM_CaptureEngineFastSource(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("lumivane-engine-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "overrides");
    fs::create_directories(folder / "ledger");
    fs::permissions(folder / "ledger", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_symlink(fs::path(LUMIVANE_FIXTURES_DIR) / ".." / "Fakes" / "log-source",
                       folder / "overrides" / "lumivane-log");
    ::setenv("LUMIVANE_TOOL_OVERRIDES", (folder / "overrides").c_str(), 1);
    ::setenv("LUMIVANE_FAKE_SECONDS", "10", 1);
    CaptureChildren::keepList((folder / "ledger").string());

    std::thread mainActor(BenchSupport::runMainActor);

    for (auto _ : state) {
        auto engine = onMain(
            [&] { return LogCaptureEngine::make((folder / "store.sqlite").string(), std::nullopt, 10); });
        const auto started = std::chrono::steady_clock::now();
        onMain([&] { return engine->startLocalCapture(CaptureLevel::debug, std::nullopt); });
        // The source ends by itself after 10 s; the reader then stores what is left and retires its drain.
        while (onMain([&] { return engine->reading(); })) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const CaptureStatus status = onMain([&] { return engine->status(std::nullopt); });
        const double stored = static_cast<double>(status.retainedRows + status.purgedRows);
        state.SetIterationTime(seconds);
        state.counters["rows_stored"] = stored;
        state.counters["rows_per_s"] = stored / seconds;
        state.counters["dropped_lines"] = static_cast<double>(status.droppedLines);
        state.counters["store_MB"] = static_cast<double>(status.fileSizeBytes) / 1e6;
        onMain([&] { engine.reset(); });
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;

    MainActor::context().stop();
    mainActor.join();
    fs::remove_all(folder);
}

BENCHMARK(BM_CaptureEngineFastSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
