#pragma once
// One JSON-RPC 2.0 request line of the MCP stdio transport, decoded strictly: a member of the
// wrong JSON type makes the whole line undecodable; null and a missing key both mean absent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Json.hpp"

/// A request id: a JSON integer or a JSON string, echoed back as it came.
struct RPCID {
    std::variant<int64_t, std::string> value;
    bool operator==(const RPCID&) const = default;

    /// An integer first, then a string; anything else fails with "id must be an integer or string".
    static std::expected<RPCID, Json::DecodeError> decode(const Json::Value& json);
};

struct RPCRequest {
    struct Params {
        struct ClientInfo {
            /// Absent when the name is missing, null or not a string.
            std::optional<std::string> name;
            bool operator==(const ClientInfo&) const = default;
        };
        /// The arguments of a tools/call; every tool reads the fields it knows.
        struct Arguments {
            std::optional<std::string> query, deviceId, level, subsystem, since, until;
            std::optional<int64_t> limit, maxSizeMB;
            std::optional<std::string> host;
            std::optional<int64_t> port;
            std::optional<std::string> path, serial, token;
            bool operator==(const Arguments&) const = default;
        };

        /// The tool name of a tools/call.
        std::optional<std::string> name;
        /// The request that notifications/cancelled cancels; absent when it is not a usable id.
        std::optional<RPCID> requestId;
        /// Read and never used: the server answers with its own version.
        std::optional<std::string> protocolVersion;
        /// Never makes the line fail: a clientInfo that is not an object gives no name.
        std::optional<ClientInfo> clientInfo;
        std::optional<Arguments> arguments;
        bool operator==(const Params&) const = default;
    };

    std::optional<RPCID> id;
    std::string method;
    std::optional<Params> params;
    /// Set when `params` has a member of the wrong JSON type: what is wrong, as a sentence. The
    /// request keeps its id and method, so that it can be answered "Invalid params"; `params`
    /// is then absent.
    std::optional<std::string> invalidParams;
    bool operator==(const RPCRequest&) const = default;

    /// Decodes one line (UTF-8 text). Fails for text that is not one JSON object, a batch array,
    /// a missing or non-string method or an unusable id.
    static std::expected<RPCRequest, Json::DecodeError> decode(std::string_view line);
};
