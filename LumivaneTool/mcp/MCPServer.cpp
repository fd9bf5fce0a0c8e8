#include "mcp/MCPServer.hpp"

#include <cerrno>
#include <semaphore>

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "MainActor.hpp"
#include "Text.hpp"
#include "UniqueFd.hpp"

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
}

MCPServer::MCPServer(std::shared_ptr<ToolCallDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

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

void MCPServer::runStdioLoop(int input, int output) {
    std::string buffer;
    size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(input, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // end of input (or a broken one); an unterminated last line is dropped
        buffer.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (;;) {
            const size_t newline = buffer.find('\n', std::max(start, scanned));
            if (newline == std::string::npos) break;
            const std::string text = Text::repairUtf8(std::string_view(buffer).substr(start, newline - start));
            start = newline + 1;
            const std::string_view line = Text::trimWhitespace(text);
            if (line.empty()) continue;
            // The request runs as a task on the pool; this thread waits for its reply, so requests
            // are handled one at a time and answered in order.
            std::optional<std::string> reply;
            std::binary_semaphore done(0);
            asio::co_spawn(UtilityPool::shared(), handle(std::string(line)),
                           [&](std::exception_ptr failure, std::optional<std::string> result) {
                               reply = failure ? std::optional<std::string>(internalErrorText) : std::move(result);
                               done.release();
                           });
            done.acquire();
            // A reader that is gone is no error here: the loop ends when the input does.
            if (reply) (void)writeAll(output, *reply + "\n");
        }
        buffer.erase(0, start);
        scanned = buffer.size();
    }
}

asio::awaitable<std::optional<std::string>> MCPServer::handle(std::string line) {
    auto request = RPCRequest::decode(line);
    if (!request) co_return std::string(parseErrorText);
    const auto& method = request->method;

    std::optional<std::string> reply;
    if (method == "initialize") {
        const auto& params = request->params;
        if (params && params->clientInfo && params->clientInfo->name && dispatcher_->hasEngine()) {
            const std::string name = firstCharacters(*params->clientInfo->name, hostClientLimit);
            if (!name.empty()) {
                // Named first: g++ 12 destroys a capturing lambda temporary inside co_await twice.
                auto onMainActor =
                    asio::co_spawn(MainActor::executor(), recordHostClient(dispatcher_, name), asio::use_awaitable);
                co_await std::move(onMainActor);
            }
        }
        reply = replyText(request->id, InitializeResult{std::string(protocolVersion),
                                                        {},
                                                        {std::string(serverName), LUMIVANE_VERSION}});
    } else if (method == "notifications/initialized") {
        co_return std::nullopt;
    } else if (method == "tools/list") {
        const auto tools = toolTable();
        reply = replyText(request->id, ToolsListResult{{tools.begin(), tools.end()}});
    } else if (method == "tools/call") {
        std::string text = co_await callTool(*request);
        if (!request->id) co_return std::nullopt;
        co_return text;
    } else if (method == "ping") {
        reply = replyText(request->id, EmptyObject{});
    } else {
        if (!request->id) co_return std::nullopt;
        reply = errorReplyText(request->id, -32601, "Method not found");
    }
    if (!request->id) co_return std::nullopt;  // a notification runs but is not answered
    if (!reply) co_return std::string(internalErrorText);
    co_return reply;
}

asio::awaitable<std::string> MCPServer::callTool(const RPCRequest& request) {
    const ToolsCallResult result = co_await dispatcher_->callTool(request);
    auto text = replyText(request.id, result);
    co_return text ? std::move(*text) : std::string(internalErrorText);
}
