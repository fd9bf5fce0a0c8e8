/*
 * Answers a tool call by name: a missing or unknown name is refused, the rest goes to the capture
 * engine, and what the engine returns becomes JSON text or an error text. Engine work passes
 * through onEngine, which runs it on the engine's executor and then resumes the caller with the
 * result. The order method says which calls may overlap, so its names must stay in step with the
 * branches of callTool. The engine pointer may be null; list_devices still works then, as it needs
 * the enumerator alone.
 */
#include "mcp/EngineToolDispatcher.hpp"

#include "mcp/ListAndroidDevicesTool.hpp"
#include "mcp/ListDevicesTool.hpp"
#include "mcp/MCPServer.hpp"
#include "Platform/Text.hpp"
#include "rows/TimestampParser.hpp"

namespace {

using Arguments = RPCRequest::Params::Arguments;
using Engine = std::shared_ptr<LogCaptureEngine>;

// Each runs on the engine's executor. Free functions with parameters by value, so that nothing
// the coroutine uses lives in a temporary of the caller.
asio::awaitable<void> stamp(Engine engine) {
    engine->noteActivity();
    co_return;
}
// The engine's method here is a plain call, but an asio coroutine does not start until it is
// spawned or awaited, so the body runs on the engine's executor and not where callTool creates it.
asio::awaitable<CaptureStatus> currentStatus(Engine engine) { co_return engine->status(std::nullopt); }
asio::awaitable<CaptureStatus> clearLogs(Engine engine) { co_return engine->clearLogs(); }
asio::awaitable<CaptureStatus> deleteStore(Engine engine) { co_return engine->deleteStore(); }
asio::awaitable<CaptureStatus> startCapture(Engine engine, std::optional<std::string> deviceId, CaptureLevel level,
                                            std::optional<int64_t> maxSizeMB, LogCaptureEngine::Enumerate enumerate) {
    co_return co_await engine->startCapture(std::move(deviceId), level, maxSizeMB, std::move(enumerate));
}
asio::awaitable<CaptureStatus> stopCapture(Engine engine) { co_return co_await engine->stopCapture(std::nullopt); }
asio::awaitable<CaptureStatus> connectDLT(Engine engine, std::string host, uint16_t port) {
    co_return co_await engine->connectDLT(std::move(host), port);
}
asio::awaitable<CaptureStatus> connectRemoteMac(Engine engine, std::string host, uint16_t port,
                                                std::optional<std::string> token, CaptureLevel level) {
    co_return co_await engine->connectRemoteMac(std::move(host), port, std::move(token), level);
}
asio::awaitable<CaptureStatus> loadFile(Engine engine, std::string path, std::shared_ptr<Cancellation> cancel) {
    co_return co_await engine->loadFile(std::move(path), std::move(cancel));
}
// Gives the device list or the transport's error instead of a CaptureStatus, so callTool words
// both outcomes itself.
asio::awaitable<std::expected<std::vector<ADBTransport::Device>, ADBTransport::ADBError>> androidDevices(
    Engine engine) {
    co_return co_await engine->androidDevices();
}
asio::awaitable<CaptureStatus> connectAndroid(Engine engine, std::optional<std::string> serial) {
    co_return co_await engine->connectAndroid(std::move(serial));
}
asio::awaitable<std::expected<SearchResponse, ToolError>> search(Engine engine, SearchArgs args) {
    co_return engine->search(args);
}

/// Runs `work` on the engine's executor and comes back with its result.
template <class T>
asio::awaitable<T> onEngine(const Engine& engine, asio::awaitable<T> work) {
    // The work has not begun yet: co_spawn starts it on the engine's executor, and use_awaitable
    // resumes this coroutine on its own. An exception thrown by the work comes out of the co_await
    // below.
    auto running = asio::co_spawn(engine->executor(), std::move(work), asio::use_awaitable);
    co_return co_await std::move(running);
}

}  // namespace

EngineToolDispatcher::EngineToolDispatcher(LogCaptureEngine::Enumerate enumerate,
                                           std::shared_ptr<LogCaptureEngine> engine)
    : enumerate_(std::move(enumerate)), engine_(std::move(engine)) {}

// Without an engine the name is dropped.
void EngineToolDispatcher::setHostClient(std::string name) {
    if (engine_) engine_->setHostClient(std::move(name));
}

// A false result guarantees that the optional holds a value, which callTool relies on when it
// dereferences host and path. The text is only tested: it is passed on untrimmed.
bool EngineToolDispatcher::isBlank(const std::optional<std::string>& text) {
    return !text || Text::trimSpaces(*text).empty();
}

uint16_t EngineToolDispatcher::port(std::optional<int64_t> value, uint16_t fallback) {
    if (!value) return fallback;
    // Clamped while still 64 bits wide, so that the cast cannot wrap: 70000 becomes 65535 instead
    // of 4464, and -1 becomes 0.
    return static_cast<uint16_t>(std::clamp<int64_t>(*value, 0, 65535));
}

CaptureLevel EngineToolDispatcher::level(const std::optional<std::string>& text, CaptureLevel fallback) {
    if (!text) return fallback;
    // A level that fromRaw does not know is treated like a missing one: the call goes on with the
    // fallback and is not refused.
    return CaptureLevels::fromRaw(*text).value_or(fallback);
}

namespace {

template <class Record>
ToolsCallResult jsonResult(const Record& record) {
    // The try covers both the conversion and the encoding, so a JSON exception from either becomes
    // an error result. Other exceptions pass through to the caller.
    try {
        nlohmann::ordered_json json = record;
        return ToolsCallResult::text(MCPServer::encode(json), false);
    } catch (const nlohmann::json::exception&) {
        return ToolsCallResult::text(std::string(EngineToolDispatcher::encodeFailureText), true);
    }
}

}  // namespace

// A store failure gives an error text, followed by a space and the note if there is one. A note
// alone is no error: it stays part of the JSON.
ToolsCallResult EngineToolDispatcher::statusResult(const CaptureStatus& status) {
    // Counts from a store that could not be read would pass for an empty capture.
    if (status.storeFailure)
        return ToolsCallResult::text(*status.storeFailure + (status.note ? " " + *status.note : std::string()), true);
    return jsonResult(status);
}

ToolsCallResult EngineToolDispatcher::searchResult(const std::expected<SearchResponse, ToolError>& search) {
    if (!search) return ToolsCallResult::text(search.error().text, true);
    return jsonResult(*search);
}

CallOrder EngineToolDispatcher::order(const std::optional<std::string>& name) const {
    // Reads and listings run whenever they come; what changes the capture runs in the order it
    // came, and a stop first cancels what runs (a long load ends there, keeping its rows).
    if (!name) return CallOrder::alongside;
    if (*name == "stop_capture") return CallOrder::stopsRunning;
    // A name missing from this list runs alongside the others, so a new tool that changes the
    // capture has to be added here as well as in callTool.
    for (const char* tool : {"start_capture", "clear_logs", "delete_store", "connect_dlt_daemon", "connect_remote_mac",
                             "load_file", "connect_android_logcat"})
        if (*name == tool) return CallOrder::inOrder;
    return CallOrder::alongside;
}

// The request is taken by reference and must outlive the first suspension; arguments and name are
// copied into the coroutine.
asio::awaitable<ToolsCallResult> EngineToolDispatcher::callTool(const RPCRequest& request,
                                                                std::shared_ptr<Cancellation> cancel) {
    // Missing params or arguments become an empty set, so the checks for required values further
    // down answer for them too.
    const Arguments args = request.params && request.params->arguments ? *request.params->arguments : Arguments{};
    // This copy of the shared pointer keeps the engine alive across every co_await below.
    const Engine engine = engine_;
    // Awaited before the name is checked, so a refused call counts as activity too, and the stamp
    // precedes the tool's own work.
    if (engine) co_await onEngine(engine, stamp(engine));

    const std::optional<std::string> name = request.params ? request.params->name : std::nullopt;
    if (!name) co_return ToolsCallResult::text("Unknown tool: (none)", true);
    const std::string& tool = *name;
    if (!findTool(tool)) co_return ToolsCallResult::text("Unknown tool: " + tool, true);

    // Placed ahead of the null check because it never touches the engine.
    if (tool == "list_devices") {
        const DeviceSnapshot snapshot = co_await enumerate_();
        co_return ToolsCallResult::text(ListDevicesTool::jsonText(ListDevicesTool::listing(snapshot)), false);
    }
    // Past this point the engine is not null.
    if (!engine) co_return ToolsCallResult::text(std::string(noEngineText), true);

    if (tool == "start_capture")
        co_return statusResult(
            co_await onEngine(engine, startCapture(engine, args.deviceId, level(args.level, CaptureLevel::info),
                                                   args.maxSizeMB, enumerate_)));
    if (tool == "stop_capture") co_return statusResult(co_await onEngine(engine, stopCapture(engine)));
    if (tool == "clear_logs") co_return statusResult(co_await onEngine(engine, clearLogs(engine)));
    if (tool == "delete_store") co_return statusResult(co_await onEngine(engine, deleteStore(engine)));
    if (tool == "capture_status") co_return statusResult(co_await onEngine(engine, currentStatus(engine)));
    if (tool == "search_logs") {
        // Filled by position, so the order must match the members of SearchArgs. The level goes on
        // as sent, without the fallback that level() applies.
        const SearchArgs searchArgs{args.query, args.deviceId, args.level, args.subsystem,
                                    args.since, args.until,    args.limit};
        co_return searchResult(co_await onEngine(engine, search(engine, searchArgs)));
    }
    if (tool == "connect_dlt_daemon") {
        if (isBlank(args.host))
            co_return ToolsCallResult::text("connect_dlt_daemon requires a 'host' (an IP or hostname).", true);
        co_return statusResult(co_await onEngine(engine, connectDLT(engine, *args.host, port(args.port, 3490))));
    }
    if (tool == "connect_remote_mac") {
        if (isBlank(args.host))
            co_return ToolsCallResult::text("connect_remote_mac requires a 'host' (an IP or hostname).", true);
        co_return statusResult(
            co_await onEngine(engine, connectRemoteMac(engine, *args.host, port(args.port, 21570), args.token,
                                                       level(args.level, CaptureLevel::default_))));
    }
    if (tool == "load_file") {
        if (isBlank(args.path))
            co_return ToolsCallResult::text("load_file requires a 'path' to a .logarchive, .dlt, or .logcat file.",
                                            true);
        // The one branch that passes the cancellation on; the other tools run without it.
        co_return statusResult(co_await onEngine(engine, loadFile(engine, *args.path, cancel)));
    }
    if (tool == "list_android_devices") {
        const auto listed = co_await onEngine(engine, androidDevices(engine));
        if (!listed) co_return ToolsCallResult::text(listed.error().message(), true);
        co_return ToolsCallResult::text(ListAndroidDevicesTool::jsonText(ListAndroidDevicesTool::devices(*listed)),
                                        false);
    }
    // The serial is optional, unlike host and path above: an absent one reaches the engine as
    // nullopt.
    if (tool == "connect_android_logcat")
        co_return statusResult(co_await onEngine(engine, connectAndroid(engine, args.serial)));
    // Every tool of the table is answered above.
    co_return ToolsCallResult::text("Unknown tool: " + tool, true);
}
