#include "LumivaneTool/ToolEndpoint.hpp"

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "LumivaneTool/CommandLine.hpp"
#include "LumivaneTool/LoginService.hpp"
#include "engine/ToolStoreFiles.hpp"
#include "Platform/CaughtException.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/UniqueFd.hpp"
#include "diagnostics/AppLog.hpp"
#include "instance/LocalInstances.hpp"
#include "rows/TimestampParser.hpp"

namespace ToolEndpoint {
namespace {

using Engine = std::shared_ptr<LogCaptureEngine>;

constexpr const char* toolVersion = LUMIVANE_VERSION;

/// Runs `work` on the engine's executor and comes back with its result.
template <class T>
asio::awaitable<T> onEngine(const Engine& engine, asio::awaitable<T> work) {
    auto running = asio::co_spawn(engine->executor(), std::move(work), asio::use_awaitable);
    co_return co_await std::move(running);
}

// The handlers' bodies are plain coroutine functions with their values as parameters: g++ 12
// destroys a capturing coroutine lambda's captures too early.

asio::awaitable<InstanceStatus> readStatus(InstanceStatus base, Engine engine) {
    co_return currentInstanceStatus(base, *engine);
}

asio::awaitable<InstanceStatus> status(InstanceStatus base, Engine engine) {
    auto work = readStatus(std::move(base), engine);
    co_return co_await onEngine(engine, std::move(work));
}

asio::awaitable<InstanceStatus> stopThenRead(InstanceStatus base, Engine engine) {
    auto stopping = engine->stopCapture(std::string("stopped from the Lumivane app"));
    (void)co_await std::move(stopping);
    co_return currentInstanceStatus(base, *engine);
}

asio::awaitable<InstanceStatus> stopCapture(InstanceStatus base, Engine engine) {
    auto work = stopThenRead(std::move(base), engine);
    co_return co_await onEngine(engine, std::move(work));
}

asio::awaitable<bool> deleteStore(Engine engine) {
    (void)engine->deleteStore();
    co_return true;
}

asio::awaitable<void> quit(Engine engine, std::function<void()> action) {
    auto work = deleteStore(engine);
    (void)co_await onEngine(engine, std::move(work));
    if (action) action();
}

asio::awaitable<std::optional<InstanceStore>> readStore(Engine engine) {
    co_return InstanceStore(engine->dbPath(), engine->descriptor());
}

asio::awaitable<std::optional<InstanceStore>> store(Engine engine) {
    auto work = readStore(engine);
    co_return co_await onEngine(engine, std::move(work));
}

asio::awaitable<void> start(std::shared_ptr<InstanceListener> listener) {
    try {
        auto starting = listener->start();
        (void)co_await std::move(starting);
    } catch (...) {
        // mcp mode goes on without viewers.
        AppLog::instance().error("instance endpoint did not start: " + CaughtException::describe());
    }
}

}  // namespace

std::optional<double> dateFromIso(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    size_t at = 19;
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        double scale = 0.1;
        const size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return std::nullopt;
    }
    if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return static_cast<double>(::timegm(&time)) + fraction;
}

void sweepDeadInstances() {
    LocalInstances::sweep([](const LocalInstances::Entry& dead) {
        // Only a name of our own making, in this user's private folder: an entry is a file that
        // names a path, and no path from a file is removed as it stands.
        // Its process id may be another's in another PID namespace: the store's lock has the last word.
        if (!dead.store.empty() && ToolStoreFiles::isStorePath(dead.store, dead.pid) &&
            ToolStoreFiles::ownerGone(dead.store))
            ToolStoreFiles::removeStoreAndLock(dead.store);
    });
}

InstanceStatus currentInstanceStatus(const InstanceStatus& base, LogCaptureEngine& engine) {
    const CaptureStatus capture = engine.status(std::nullopt);
    InstanceStatus s = base;
    if (engine.hostClient()) s.hostApp = *engine.hostClient();
    s.source = engine.descriptor().id;
    s.capturing = capture.capturing;
    s.level = capture.level;
    s.rows = capture.retainedRows;
    s.purgedRows = capture.purgedRows;
    s.purged = capture.purged;
    s.oldestRow = capture.oldestRetained ? dateFromIso(*capture.oldestRetained) : std::nullopt;
    s.newestRow = capture.newestRetained ? dateFromIso(*capture.newestRetained) : std::nullopt;
    s.storeBytes = capture.fileSizeBytes;
    // Viewers are told a device for journal rows only; the other kinds go by `source`.
    if (s.source == SourceDescriptor::console().id) {
        s.deviceId = capture.deviceId;
        s.deviceName = capture.source;
    }
    s.droppedLines = capture.droppedLines;
    s.systemDropped = capture.systemDropped;
    return s;
}

std::shared_ptr<InstanceListener> makeInstanceEndpoint(const InstanceKey& key, Settings settings, Engine engine) {
    const std::string name = InstanceListener::newName();
    InstanceStatus base = InstanceStatus::atStart(name, "console", toolVersion);
    if (settings.hostApp) base.hostApp = *settings.hostApp;
    base.keptAlive = LoginService::isKeptAlive(CommandLine::processEnvironment());

    InstanceListener::Handlers handlers;
    handlers.status = [base, engine] { return status(base, engine); };
    handlers.stopCapture = [base, engine] { return stopCapture(base, engine); };
    handlers.quit = [engine, action = settings.quit] { return quit(engine, action); };
    handlers.store = [engine] { return store(engine); };
    handlers.watching = [engine, level = settings.viewerLevel](int64_t count) {
        asio::post(engine->executor(), [engine, level, count] { engine->setViewers(static_cast<int>(count), level); });
    };
    // This computer's survey and app find the instance through its entry in the runtime folder
    // as well, so that they see it without avahi-daemon.
    // The store is named too, so that whoever finds the entry of a killed instance removes both.
    handlers.listening = [name, store = engine->dbPath()](std::optional<uint16_t> port) {
        if (!port) {
            LocalInstances::remove();
        } else if (auto added = LocalInstances::add(name, *port, store); !added) {
            AppLog::instance().error("instance endpoint not recorded for this computer: " + added.error().text);
        }
    };
    return InstanceListener::make(name, key, settings.options, std::move(handlers));
}

std::shared_ptr<InstanceListener> startInstanceEndpoint(InstanceListener::Options options, const std::string& keyFile,
                                                        std::function<void()> quit, Engine engine) {
    const auto key = InstanceKey::loadOrCreate(keyFile);
    if (!key) {
        AppLog::instance().error("no instance endpoint: " + message(key.error()));
        // The agent host keeps the server's standard error in its log, where the user looks.
        (void)writeAll(STDERR_FILENO, std::string(CommandLine::programWord) +
                                          ": the Lumivane app cannot watch this server, which has no instance "
                                          "endpoint: " +
                                          message(key.error()) + "\n");
        return nullptr;
    }
    Settings settings;
    settings.options = options;
    settings.quit = std::move(quit);
    auto listener = makeInstanceEndpoint(*key, std::move(settings), std::move(engine));
    asio::co_spawn(MainActor::executor(), start(listener), asio::detached);
    return listener;
}

}  // namespace ToolEndpoint
