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

#include <fcntl.h>
#include <unistd.h>

#include <asio.hpp>

#include "capture/CaptureChildren.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/UniqueFd.hpp"
#include "Support/PrivateMount.hpp"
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

/// A tmpfs of the test's own on `folder` with mount(8)'s `options`, made on the main actor, so
/// that the engine and the readers and children it starts see it; why there is none, when the
/// machine gives none. `disk` must be reset on the main actor too.
inline std::optional<std::string> mountForEngine(std::optional<TestSupport::PrivateMount>& disk,
                                                 const std::string& folder, const std::string& options) {
    return onMainSync([&] {
        disk.emplace(folder, options);
        auto why = disk->refused();
        if (why) disk.reset();
        return why;
    });
}

/// Takes the rest of the disk with the file `filler`, as the engine's threads see the disk.
inline void fillDisk(const std::string& filler) {
    onMainSync([&] {
        std::ofstream file(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (file.write(block.data(), block.size()) && file.flush()) {}
    });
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
    timing.stalledReadPatience = 30;
    return timing;
}

/// The engine's settings for suites: the tool's own, with the suites' timing.
inline LogCaptureEngine::Options suiteOptions() {
    LogCaptureEngine::Options options;
    options.timing = suiteTiming();
    return options;
}

/// A new engine on the main actor, with `options`; dropped there too.
inline std::shared_ptr<LogCaptureEngine> makeEngine(const std::string& path, double idleMinutes = 10,
                                                    LogCaptureEngine::Options options = suiteOptions()) {
    return onMainSync([&] { return LogCaptureEngine::make(path, std::nullopt, idleMinutes, std::move(options)); });
}

/// Changes the settings of `engine` as `change` says, on the main actor.
inline void changeOptions(const std::shared_ptr<LogCaptureEngine>& engine,
                          const std::function<void(LogCaptureEngine::Options&)>& change) {
    onMainSync([&] {
        auto options = engine->options();
        change(options);
        engine->setOptions(std::move(options));
    });
}

/// What the suites set up or look at in an engine where no tool call makes or shows it; on the
/// main actor, like every use of the engine.
struct Probe {
    /// Nothing captures, for `reason`.
    static void setStoppedReason(LogCaptureEngine& engine, std::string reason) {
        engine.state_ = CaptureState::Stopped{std::move(reason)};
    }
    /// A socket source counted as connected, over a descriptor that is no socket; not connected,
    /// nothing captures and no reason is given.
    static void setStreamConnected(LogCaptureEngine& engine, bool connected) {
        if (!connected) {
            engine.state_ = CaptureState::Stopped{};
            return;
        }
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        engine.state_ = CaptureState::Capturing{Source(SourceKind::Socket(std::move(fd)), "disconnected"),
                                                std::nullopt};
    }
    static void resetStore(LogCaptureEngine& engine, const SourceDescriptor& descriptor) {
        engine.resetStore(descriptor);
    }
    static StreamDrains& drains(LogCaptureEngine& engine) { return engine.drains; }
    /// Retires `drain` as the end of a reader of no child would.
    static void retireDrain(LogCaptureEngine& engine, const std::shared_ptr<StreamDrains::Drain>& drain) {
        engine.retireDrain(drain, nullptr, false);
    }
    static void checkIdle(LogCaptureEngine& engine, double at) { engine.checkIdle(at); }
    static double lastActivityAt(const LogCaptureEngine& engine) { return engine.lastActivityAt; }
    static void setLastActivityAt(LogCaptureEngine& engine, double at) { engine.lastActivityAt = at; }
    static bool childEndedOnItsOwn(const LogCaptureEngine& engine) {
        return std::holds_alternative<CaptureState::EndedOnItsOwn>(engine.state_);
    }
    /// A device's tunnel is held, while it opens or while the device is read through it.
    static bool holdsTunnel(const LogCaptureEngine& engine) {
        if (const auto* ended = std::get_if<CaptureState::EndedOnItsOwn>(&engine.state_)) return bool(ended->tunnel);
        const Source* running = CaptureState::source(engine.state_);
        return running && running->tunnel();
    }
    static bool holdsStream(const LogCaptureEngine& engine) {
        const Source* running = CaptureState::source(engine.state_);
        return running && running->socket();
    }
    /// No reader stores rows any more.
    static bool writersDone(const LogCaptureEngine& engine) { return engine.writing->waitUntilNone(0); }
    /// The first drop report, if one was asked for, has come.
    static bool firstReportDone(const LogCaptureEngine& engine) {
        return engine.reports.empty() || engine.reports.front()->done();
    }
    /// No drain and no drop report is left.
    static bool drained(const LogCaptureEngine& engine) { return engine.drains.empty() && engine.reports.empty(); }
};

/// Stops the capture and waits for its drop reports, so that nothing of the engine still runs
/// (and reads the environment) when the next test changes it; then drops the engine.
inline void dropEngine(std::shared_ptr<LogCaptureEngine>& engine) {
    // A reader with a long backlog may end after stopCapture stopped waiting for it; its drop
    // report starts then.
    do {
        onMain(engine->stopCapture(std::nullopt));
    } while (!onMainSync([&] { return Probe::drained(*engine); }));
    onMainSync([&] { engine.reset(); });
}

inline CaptureStatus statusOf(const std::shared_ptr<LogCaptureEngine>& engine) {
    return onMainSync([&] { return engine->status(std::nullopt); });
}

}  // namespace EngineHarness
