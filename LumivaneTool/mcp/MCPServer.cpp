#include "mcp/MCPServer.hpp"

#include "engine/QueryNotes.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <vector>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "Platform/CaughtException.hpp"
#include "diagnostics/AppLog.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

#ifndef LUMIVANE_VERSION
#error "LUMIVANE_VERSION must be defined by the build"
#endif

namespace {

/// The first `count` user-perceived characters of `text`.
std::string firstCharacters(std::string_view text, size_t count) {
    if (count == 0) return {};
    const auto characters = Text::graphemes(text);
    if (characters.size() <= count) return std::string(text);
    const std::string_view last = characters[count - 1];
    return std::string(text.substr(0, static_cast<size_t>(last.data() + last.size() - text.data())));
}

asio::awaitable<void> recordHostClient(std::shared_ptr<ToolCallDispatcher> dispatcher, std::string name) {
    dispatcher->setHostClient(std::move(name));
    co_return;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const EmptyObject&) { json = nlohmann::ordered_json::object(); }

void to_json(nlohmann::ordered_json& json, const InitializeResult& result) {
    json = nlohmann::ordered_json::object();
    json["protocolVersion"] = result.protocolVersion;
    json["capabilities"] = nlohmann::ordered_json::object();
    json["capabilities"]["tools"] = result.capabilities.tools;
    json["serverInfo"] = {{"name", result.serverInfo.name}, {"version", result.serverInfo.version}};
    if (result.instructions) json["instructions"] = *result.instructions;
}

const std::string& MCPServer::instructions() {
    static const std::string text =
        std::string("Lumivane captures one log source at a time into an index that search_logs queries: "
                    "start_capture (this computer, or a device from list_devices), connect_dlt_daemon, "
                    "connect_remote_mac, connect_android_logcat and load_file each choose the source, and a new "
                    "source replaces what the index held. ") +
        QueryNotes::rules +
        " Before you trust a count or an absence, check the answer's status: status.purged true means the size cap "
        "removed older rows (status.oldestRetained is the earliest kept), and a `note` says when a query was read "
        "otherwise than it looks or missed a value held in another letter case, a load is still storing, only part "
        "of a file was loaded, or a file's rows were kept as text with the load's time. A logcat threadtime "
        "line carries no year and no time zone: its times are read in this machine's zone and year, and the load's "
        "note names both.";
    return text;
}

MCPServer::MCPServer(std::shared_ptr<ToolCallDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)), lane_(std::make_shared<Lane>()) {}

std::string MCPServer::encode(const nlohmann::ordered_json& json) {
    const std::string compact = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Outside strings compact JSON has no "/", so every one belongs to a string.
    std::string out;
    out.reserve(compact.size() + 16);
    for (const char c : compact) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

nlohmann::ordered_json MCPServer::idJson(const RPCID& id) {
    if (const auto* number = std::get_if<int64_t>(&id.value)) return *number;
    return std::get<std::string>(id.value);
}

std::optional<std::string> MCPServer::errorReplyText(const std::optional<RPCID>& id, int64_t code,
                                                     std::string_view message) {
    try {
        nlohmann::ordered_json json = nlohmann::ordered_json::object();
        json["jsonrpc"] = "2.0";
        if (id) json["id"] = idJson(*id);
        json["error"] = {{"code", code}, {"message", message}};
        return encode(json);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// MARK: - The calls that run in order

/// Lives on the main actor: admission, turns and the end of each call are all posted there, so
/// the queue needs no lock and keeps the order in which the stdio loop admitted the calls.
class MCPServer::Lane {
public:
    struct Turn {
        explicit Turn(std::shared_ptr<Cancellation> cancel)
            : cancel(std::move(cancel)), wake(MainActor::executor(), std::chrono::steady_clock::time_point::max()) {}
        std::shared_ptr<Cancellation> cancel;
        asio::steady_timer wake;
    };

    void admit(const std::shared_ptr<Turn>& turn, CallOrder order) {
        // A stop cancels what runs (or is about to), then takes its place in the queue.
        if (order == CallOrder::stopsRunning && !queue_.empty()) queue_.front()->cancel->cancel();
        queue_.push_back(turn);
    }

    asio::awaitable<void> waitFor(std::shared_ptr<Turn> turn) {
        while (!queue_.empty() && queue_.front() != turn) {
            asio::error_code ignored;
            co_await turn->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    }

    asio::awaitable<void> finish(std::shared_ptr<Turn> turn) {
        std::erase(queue_, turn);
        if (!queue_.empty()) queue_.front()->wake.cancel();
        co_return;
    }

private:
    std::deque<std::shared_ptr<Turn>> queue_;
};

// MARK: - The stdio loop

namespace {

/// One reply line at a time onto the output, from whichever thread finished the request.
class ReplyWriter {
public:
    explicit ReplyWriter(int fd) : fd_(fd) {}
    void write(std::string_view reply) {
        std::string line(reply);
        line += '\n';
        std::lock_guard guard(lock_);
        // A reader that is gone is no error here: the loop ends when the input does.
        (void)writeAll(fd_, line);
    }

private:
    int fd_;
    std::mutex lock_;
};

/// A tool call that runs: its cancellation, and whether the client itself cancelled it (then
/// it gets no reply).
struct RunningCall {
    std::optional<RPCID> id;
    std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>();
    std::atomic<bool> byClient = false;
};

/// The tool calls that run, for cancellation by id and for the wait at the end of input.
class RunningCalls {
public:
    std::shared_ptr<RunningCall> begin(std::optional<RPCID> id) {
        auto call = std::make_shared<RunningCall>();
        call->id = std::move(id);
        std::lock_guard guard(lock_);
        calls_.push_back(call);
        return call;
    }
    void end(const std::shared_ptr<RunningCall>& call) {
        {
            std::lock_guard guard(lock_);
            std::erase(calls_, call);
        }
        changed_.notify_all();
    }
    void cancelByClient(const RPCID& id) {
        for (const auto& call : matching([&](const RunningCall& c) { return c.id == id; })) {
            call->byClient = true;
            call->cancel->cancel();
        }
    }
    void cancelAll() {
        for (const auto& call : matching([](const RunningCall&) { return true; })) call->cancel->cancel();
    }
    bool waitUntilNone(double seconds) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return calls_.empty(); });
    }

private:
    template <class F>
    std::vector<std::shared_ptr<RunningCall>> matching(F predicate) {
        std::vector<std::shared_ptr<RunningCall>> out;
        std::lock_guard guard(lock_);
        for (const auto& call : calls_)
            if (predicate(*call)) out.push_back(call);
        return out;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<RunningCall>> calls_;
};

asio::awaitable<void> admit(std::shared_ptr<MCPServer::Lane> lane, std::shared_ptr<MCPServer::Lane::Turn> turn,
                            CallOrder order) {
    lane->admit(turn, order);
    co_return;
}

}  // namespace

struct MCPServer::Loop {
    std::shared_ptr<ReplyWriter> writer;
    std::shared_ptr<RunningCalls> calls;
};

MCPServer::~MCPServer() = default;

namespace {

/// The agent gets "internal error"; the log keeps what went wrong.
void logFailure(const std::string& method, std::exception_ptr failure) {
    AppLog::lifecycle().error("mcp: " + method + " failed: " + CaughtException::describe(failure));
}

/// Runs one tool call in its turn and hands its reply to `deliver` before the turn ends, so the
/// calls of one lane are answered in their order too; the turn ends whatever the call does.
asio::awaitable<void> runCall(MCPServer& server, std::shared_ptr<MCPServer::Lane> lane,
                              std::shared_ptr<MCPServer::Lane::Turn> turn, RPCRequest request,
                              std::shared_ptr<Cancellation> cancel,
                              std::function<void(const std::optional<std::string>&)> deliver) {
    if (turn) {
        auto waiting = asio::co_spawn(MainActor::executor(), lane->waitFor(turn), asio::use_awaitable);
        co_await std::move(waiting);
    }
    std::optional<std::string> reply;
    bool failed = false;
    const std::string method = request.method;
    try {
        reply = co_await server.respond(std::move(request), std::move(cancel));
    } catch (...) {
        logFailure(method, std::current_exception());
        failed = true;
    }
    deliver(failed ? std::optional<std::string>(MCPServer::internalErrorText) : reply);
    if (turn) {
        auto finishing = asio::co_spawn(MainActor::executor(), lane->finish(turn), asio::use_awaitable);
        co_await std::move(finishing);
    }
}

}  // namespace

void MCPServer::handleLine(Loop& loop, std::string_view line) {
    auto request = RPCRequest::decode(line);
    if (!request) {
        loop.writer->write(parseErrorText);
        return;
    }
    if (request->method == "notifications/cancelled") {
        // Answered by nobody; the call it names stops and is not answered either.
        if (request->params && request->params->requestId) loop.calls->cancelByClient(*request->params->requestId);
        return;
    }
    if (request->method == "tools/call" && !request->invalidParams) {
        auto call = loop.calls->begin(request->id);
        const auto name = request->params ? request->params->name : std::nullopt;
        const CallOrder order = dispatcher_->order(name);
        std::shared_ptr<Lane::Turn> turn;
        if (order != CallOrder::alongside) {
            // Admitted from this thread, so the main actor queues the turns in the order they came.
            turn = std::make_shared<Lane::Turn>(call->cancel);
            asio::co_spawn(MainActor::executor(), admit(lane_, turn, order), asio::detached);
        }
        auto deliver = [writer = loop.writer, call](const std::optional<std::string>& reply) {
            if (reply && !call->byClient) writer->write(*reply);
        };
        asio::co_spawn(UtilityPool::shared(),
                       runCall(*this, lane_, turn, std::move(*request), call->cancel, std::move(deliver)),
                       [calls = loop.calls, call](std::exception_ptr) { calls->end(call); });
        return;
    }
    // Everything else is answered before the next line is read, so such replies keep their order.
    std::optional<std::string> reply;
    std::binary_semaphore done(0);
    const std::string method = request->method;
    asio::co_spawn(UtilityPool::shared(), respond(std::move(*request), nullptr),
                   [&](std::exception_ptr failure, std::optional<std::string> result) {
                       if (failure) logFailure(method, failure);
                       reply = failure ? std::optional<std::string>(internalErrorText) : std::move(result);
                       done.release();
                   });
    done.acquire();
    if (reply) loop.writer->write(*reply);
}

void MCPServer::runStdioLoop(int input, int output) {
    Loop loop{std::make_shared<ReplyWriter>(output), std::make_shared<RunningCalls>()};
    const auto handleText = [&](std::string_view bytes) {
        const std::string text = Text::repairUtf8(bytes);
        const std::string_view line = Text::trimWhitespace(text);
        if (!line.empty()) handleLine(loop, line);
    };
    std::string buffer;
    size_t scanned = 0;     // bytes of `buffer` known to hold no line feed
    bool skipping = false;  // inside a line that was too long, up to its line feed
    std::vector<char> chunk(65536);
    for (;;) {
        const ssize_t n = retryInterrupted([&] { return ::read(input, chunk.data(), chunk.size()); });
        if (n <= 0) break;  // end of input (or a broken one)
        std::string_view bytes(chunk.data(), static_cast<size_t>(n));
        if (skipping) {
            const size_t newline = bytes.find('\n');
            if (newline == std::string_view::npos) continue;
            bytes.remove_prefix(newline + 1);
            skipping = false;
        }
        buffer.append(bytes);
        size_t start = 0;
        for (;;) {
            const size_t newline = buffer.find('\n', std::max(start, scanned));
            if (newline == std::string::npos) break;
            handleText(std::string_view(buffer).substr(start, newline - start));
            start = newline + 1;
        }
        buffer.erase(0, start);
        scanned = buffer.size();
        if (buffer.size() > maxLineBytes) {
            // The line's id is somewhere in bytes that are not kept: the error cannot name it.
            loop.writer->write(lineTooLongText);
            buffer = std::string();
            scanned = 0;
            skipping = true;
        }
    }
    // A last request without a line feed is still a request.
    if (!skipping) handleText(buffer);
    loop.calls->cancelAll();
    (void)loop.calls->waitUntilNone(endOfInputPatience);
}

asio::awaitable<std::optional<std::string>> MCPServer::handle(std::string line) {
    auto request = RPCRequest::decode(line);
    if (!request) co_return std::string(parseErrorText);
    co_return co_await respond(std::move(*request), nullptr);
}

asio::awaitable<std::optional<std::string>> MCPServer::respond(RPCRequest request,
                                                               std::shared_ptr<Cancellation> cancel) {
    const auto& method = request.method;
    const bool known = method == "initialize" || method == "notifications/initialized" || method == "tools/list" ||
                       method == "tools/call" || method == "ping";
    if (request.invalidParams) {
        // A notification gets no reply, whatever is wrong with it.
        if (!request.id || method == "notifications/initialized") co_return std::nullopt;
        auto reply = known ? errorReplyText(request.id, -32602, "Invalid params: " + *request.invalidParams)
                           : errorReplyText(request.id, -32601, "Method not found");
        co_return reply ? std::move(reply) : std::optional<std::string>(internalErrorText);
    }

    std::optional<std::string> reply;
    if (method == "initialize") {
        const auto& params = request.params;
        if (params && params->clientInfo && params->clientInfo->name && dispatcher_->hasEngine()) {
            const std::string name = firstCharacters(*params->clientInfo->name, hostClientLimit);
            if (!name.empty()) {
                // Named first: g++ 12 destroys a capturing lambda temporary inside co_await twice.
                auto onMainActor = asio::co_spawn(MainActor::executor(), recordHostClient(dispatcher_, name),
                                                  asio::use_awaitable);
                co_await std::move(onMainActor);
            }
        }
        reply = replyText(request.id, InitializeResult{std::string(protocolVersion),
                                                       {},
                                                       {std::string(serverName), LUMIVANE_VERSION},
                                                       instructions()});
    } else if (method == "notifications/initialized") {
        co_return std::nullopt;
    } else if (method == "tools/list") {
        const auto tools = toolTable();
        reply = replyText(request.id, ToolsListResult{{tools.begin(), tools.end()}});
    } else if (method == "tools/call") {
        std::string text = co_await callTool(request, std::move(cancel));
        if (!request.id) co_return std::nullopt;
        co_return text;
    } else if (method == "ping") {
        reply = replyText(request.id, EmptyObject{});
    } else {
        if (!request.id) co_return std::nullopt;
        reply = errorReplyText(request.id, -32601, "Method not found");
    }
    if (!request.id) co_return std::nullopt;  // a notification runs but is not answered
    if (!reply) co_return std::string(internalErrorText);
    co_return reply;
}

asio::awaitable<std::string> MCPServer::callTool(const RPCRequest& request, std::shared_ptr<Cancellation> cancel) {
    const ToolsCallResult result = co_await dispatcher_->callTool(request, std::move(cancel));
    auto text = replyText(request.id, result);
    co_return text ? std::move(*text) : std::string(internalErrorText);
}
