#pragma once
// The MCP server over standard input and output: one JSON-RPC 2.0 message per line in, at most
// one reply line out, requests handled one at a time and in order. Nothing but protocol lines
// is ever written to the output.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/RPCRequest.hpp"
#include "mcp/ToolCallDispatcher.hpp"
#include "mcp/ToolTable.hpp"

/// The `result` of a ping: {}.
struct EmptyObject {
    bool operator==(const EmptyObject&) const = default;
};

struct InitializeResult {
    struct Capabilities {
        EmptyObject tools;
        bool operator==(const Capabilities&) const = default;
    };
    struct ServerInfo {
        std::string name;
        std::string version;
        bool operator==(const ServerInfo&) const = default;
    };
    std::string protocolVersion;
    Capabilities capabilities;
    ServerInfo serverInfo;
    /// What an agent host hands its model about using these tools.
    std::optional<std::string> instructions = {};
    bool operator==(const InitializeResult&) const = default;
};

void to_json(nlohmann::ordered_json& json, const EmptyObject&);
void to_json(nlohmann::ordered_json& json, const InitializeResult& result);

class MCPServer {
public:
    static constexpr std::string_view protocolVersion = "2025-06-18";
    static constexpr std::string_view serverName = "Lumivane";
    /// The `instructions` of the initialize answer: one source at a time, the query rules, and
    /// how to tell that an answer is complete.
    static const std::string& instructions();
    static constexpr std::string_view parseErrorText =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    static constexpr std::string_view internalErrorText =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})";
    /// The longest request line read; a longer one is answered with `lineTooLongText` and
    /// skipped up to its line feed.
    static constexpr size_t maxLineBytes = 64u << 20;
    static constexpr std::string_view lineTooLongText =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a request line may hold at most 64 MiB"}})";
    /// The longest agent-host name kept, in user-perceived characters.
    static constexpr size_t hostClientLimit = 64;
    /// How long the end of input waits for the calls that still run, once they were cancelled.
    static constexpr double endOfInputPatience = 10.0;

    explicit MCPServer(std::shared_ptr<ToolCallDispatcher> dispatcher);
    ~MCPServer();

    /// Reads request lines from `input` and writes replies to `output` (both descriptors) until
    /// the input ends. Protocol requests are answered in the order they come; each tool call
    /// runs as a task of its own, beside the others or in order as the dispatcher says, and is
    /// answered when it is done. notifications/cancelled cancels the call it names, which is then
    /// not answered. At the end of input a last line without a line feed is handled too, every
    /// call that still runs is cancelled (it answers what it did) and the loop returns once they
    /// are done, or after `endOfInputPatience`.
    void runStdioLoop(int input, int output);

    /// The reply to one request line (already trimmed), without a line end; nothing for a line
    /// that gets no reply.
    asio::awaitable<std::optional<std::string>> handle(std::string line);

    /// The reply to one decoded request; `cancel` reaches a tool call's work.
    asio::awaitable<std::optional<std::string>> respond(RPCRequest request, std::shared_ptr<Cancellation> cancel);

    /// The whole reply text of a tools/call; never absent.
    asio::awaitable<std::string> callTool(const RPCRequest& request, std::shared_ptr<Cancellation> cancel = nullptr);

    /// A success reply with `result`; nothing when it cannot be encoded.
    template <class Result>
    static std::optional<std::string> replyText(const std::optional<RPCID>& id, const Result& result) {
        try {
            nlohmann::ordered_json json = nlohmann::ordered_json::object();
            json["jsonrpc"] = "2.0";
            if (id) json["id"] = idJson(*id);
            json["result"] = result;
            return encode(json);
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }

    /// An error reply; nothing when it cannot be encoded.
    static std::optional<std::string> errorReplyText(const std::optional<RPCID>& id, int64_t code,
                                                     std::string_view message);

    /// Compact JSON, non-ASCII as UTF-8, every "/" escaped as "\/".
    static std::string encode(const nlohmann::ordered_json& json);

    /// The calls that run in order, kept on the main actor (defined in the source).
    class Lane;

private:
    struct Loop;
    static nlohmann::ordered_json idJson(const RPCID& id);
    /// One trimmed, non-empty line of the stdio loop.
    void handleLine(Loop& loop, std::string_view line);
    std::shared_ptr<ToolCallDispatcher> dispatcher_;
    std::shared_ptr<Lane> lane_;
};
