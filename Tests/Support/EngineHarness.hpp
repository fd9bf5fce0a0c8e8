#pragma once
// What the capture engine's suites share: the main actor running on a thread of its own (as
// the tool's main thread runs it), calls onto it, and the fake log programs put in place of
// lumivane-log and xcrun through the override folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <asio.hpp>

#include "capture/CaptureChildren.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "Platform/MainActor.hpp"
#include "Support/TestSupport.hpp"

namespace EngineHarness {

/// Starts the main actor's thread once; it runs until the test program ends.
inline void runMainActor() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            auto guard = asio::make_work_guard(MainActor::context());
            MainActor::context().run();
        }).detach();
    });
}

/// Runs `work` on the main actor and waits for its result.
template <class T>
T onMain(asio::awaitable<T> work) {
    runMainActor();
    return asio::co_spawn(MainActor::executor(), std::move(work), asio::use_future).get();
}

/// Runs `work` on the main actor and waits for its result.
template <class F>
auto onMainSync(F work) -> std::invoke_result_t<F> {
    runMainActor();
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto result = task.get_future();
    asio::post(MainActor::executor(), [&task] { task(); });
    return result.get();
}

/// TestSupport::eventually with the engine suites' longer limit.
inline bool eventually(const std::function<bool()>& condition, double seconds = 30) {
    return TestSupport::eventually(condition, seconds);
}

/// An override folder whose lumivane-log and xcrun are Tests/Fakes/log-source, a private ledger
/// folder, and the fake's settings; everything goes back when the object does.
class FakeLogTools {
public:
    FakeLogTools()
        : overrides_("LUMIVANE_TOOL_OVERRIDES", folder_.path()),
          argsFile_("LUMIVANE_FAKE_ARGS", folder_.file("arguments")) {
        for (const char* name : {"lumivane-log", "xcrun"})
            std::filesystem::create_symlink(TestSupport::fakePath("log-source"), folder_.file(name));
        CaptureChildren::keepList(ledger_.path());
    }
    ~FakeLogTools() {
        CaptureChildren::stopAll();
        CaptureChildren::keepList(ledger_.path() + "-gone");
    }

    /// The arguments the fake was last started with, one per line.
    std::string arguments() const {
        std::ifstream file(folder_.file("arguments"));
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    std::string storePath() const { return store_.file("store.sqlite"); }
    const std::string& ledgerFolder() const { return ledger_.path(); }

private:
    TestSupport::TempDir folder_, ledger_, store_;
    TestSupport::ScopedEnv overrides_, argsFile_;
};

/// The engine's waits for suites: what ends at an event (a first row, a child's end, a drop
/// report) may wait long, since only a failure waits it out, so a loaded machine changes no
/// answer; the fixed pause before a drop report is short.
inline LogCaptureEngine::Timing suiteTiming() {
    LogCaptureEngine::Timing timing;
    timing.firstRowWatch = 60;
    timing.dropReportPause = 0.05;
    timing.stopPatience = 60;
    timing.writersPatience = 30;
    timing.childrenPatience = 30;
    return timing;
}

/// A new engine on the main actor, with the suites' timing; dropped there too.
inline std::shared_ptr<LogCaptureEngine> makeEngine(const std::string& path, double idleMinutes = 10) {
    return onMainSync([&] {
        auto engine = LogCaptureEngine::make(path, std::nullopt, idleMinutes);
        engine->timing = suiteTiming();
        return engine;
    });
}

/// Stops the capture and waits for its drop reports, so that nothing of the engine still runs
/// (and reads the environment) when the next test changes it; then drops the engine.
inline void dropEngine(std::shared_ptr<LogCaptureEngine>& engine) {
    // A reader with a long backlog may end after stopCapture stopped waiting for it; its drop
    // report starts then.
    do {
        onMain(engine->stopCapture(std::nullopt));
    } while (!onMainSync([&] { return engine->drains.empty() && engine->reports.empty(); }));
    onMainSync([&] { engine.reset(); });
}

inline CaptureStatus statusOf(const std::shared_ptr<LogCaptureEngine>& engine) {
    return onMainSync([&] { return engine->status(std::nullopt); });
}

}  // namespace EngineHarness
