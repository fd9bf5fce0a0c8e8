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
    bool operator==(const InitializeResult&) const = default;
};

void to_json(nlohmann::ordered_json& json, const EmptyObject&);
void to_json(nlohmann::ordered_json& json, const InitializeResult& result);

class MCPServer {
public:
    static constexpr std::string_view protocolVersion = "2025-06-18";
    static constexpr std::string_view serverName = "Lumivane";
    static constexpr std::string_view parseErrorText =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    static constexpr std::string_view internalErrorText =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"Internal error"}})";
    /// The longest agent-host name kept, in user-perceived characters.
    static constexpr size_t hostClientLimit = 64;

    explicit MCPServer(std::shared_ptr<ToolCallDispatcher> dispatcher);

    /// Reads request lines from `input` and writes replies to `output` (both descriptors) until
    /// the input ends. Each request runs as a task on the utility pool while this thread waits.
    void runStdioLoop(int input, int output);

    /// The reply to one request line (already trimmed), without a line end; nothing for a line
    /// that gets no reply.
    asio::awaitable<std::optional<std::string>> handle(std::string line);

    /// The whole reply text of a tools/call; never absent.
    asio::awaitable<std::string> callTool(const RPCRequest& request);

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

private:
    static nlohmann::ordered_json idJson(const RPCID& id);
    std::shared_ptr<ToolCallDispatcher> dispatcher_;
};
