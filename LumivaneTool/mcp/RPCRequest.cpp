/*
 * Decodes one line of JSON into a request in two layers. A broken envelope (not JSON, not an
 * object, a bad id, no method) fails the whole decode, while a broken params member is kept as
 * text in invalidParams beside the id and method, so the server can still answer that id. The
 * helpers report a wrong type by throwing, and the nearest enclosing Json::decode turns that into
 * an error value.
 */
#include "mcp/RPCRequest.hpp"

namespace {

using Json::Value;

/// Throws with a sentence that names the member and the JSON type it must have.
[[noreturn]] void wrongType(std::string_view where, std::string_view type) {
    throw Json::DecodeFailure{Json::DecodeError{std::string(where) + " must be " + std::string(type)}};
}

// Absent and null both give nothing; only a present value of another type throws.
std::optional<std::string> text(const Value& json, std::string_view key, std::string_view where) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) wrongType(where, "a JSON string");
    return it->get<std::string>();
}

std::optional<int64_t> wholeNumber(const Value& json, std::string_view key, std::string_view where) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    int64_t value = 0;
    if (!Json::detail::convert(*it, value)) wrongType(where, "a whole JSON number");
    return value;
}

RPCRequest::Params::Arguments readArguments(const Value& json) {
    RPCRequest::Params::Arguments a;
    // Pairs of target field and key. The first wrong type throws out of the loop and the
    // half-filled arguments are dropped: a query of 5 gives "arguments.query must be a JSON
    // string".
    const auto texts = {
        std::pair{&a.query, "query"}, {&a.deviceId, "deviceId"}, {&a.level, "level"}, {&a.subsystem, "subsystem"},
        {&a.since, "since"},          {&a.until, "until"},       {&a.host, "host"},   {&a.path, "path"},
        {&a.serial, "serial"},        {&a.token, "token"}};
    for (const auto& [field, key] : texts) *field = text(json, key, std::string("arguments.") + key);
    const auto numbers = {std::pair{&a.limit, "limit"}, {&a.maxSizeMB, "maxSizeMB"}, {&a.port, "port"}};
    for (const auto& [field, key] : numbers) *field = wholeNumber(json, key, std::string("arguments.") + key);
    return a;
}

RPCRequest::Params readParams(const Value& json) {
    RPCRequest::Params p;
    p.name = text(json, "name", "params.name");
    p.protocolVersion = text(json, "protocolVersion", "params.protocolVersion");
    // A requestId that is neither integer nor string is dropped without an error, which leaves a
    // cancellation that names no call.
    if (const auto id = json.find("requestId"); id != json.end() && !id->is_null())
        if (auto decoded = RPCID::decode(*id)) p.requestId = std::move(*decoded);
    const auto info = json.find("clientInfo");
    if (info != json.end() && !info->is_null()) {
        // A clientInfo of the wrong shape does not fail the request: it ends up present without a
        // name, and initialize then records no host.
        RPCRequest::Params::ClientInfo clientInfo;
        if (info->is_object()) {
            const auto name = info->find("name");
            if (name != info->end() && name->is_string()) clientInfo.name = name->get<std::string>();
        }
        p.clientInfo = std::move(clientInfo);
    }
    const auto arguments = json.find("arguments");
    if (arguments != json.end() && !arguments->is_null()) {
        if (!arguments->is_object()) wrongType("params.arguments", "a JSON object");
        p.arguments = readArguments(*arguments);
    }
    return p;
}

}  // namespace

std::expected<RPCID, Json::DecodeError> RPCID::decode(const Value& json) {
    int64_t number = 0;
    if (Json::detail::convert(json, number)) return RPCID{number};
    if (json.is_string()) return RPCID{json.get<std::string>()};
    return std::unexpected(Json::DecodeError{"id must be an integer or string"});
}

std::expected<RPCRequest, Json::DecodeError> RPCRequest::decode(std::string_view line) {
    const auto json = Json::parse(line);
    if (!json) return std::unexpected(Json::DecodeError{"the line is not JSON"});
    if (!json->is_object()) return std::unexpected(Json::DecodeError{"the request is not a JSON object"});
    return Json::decode([&]() {
        RPCRequest request;
        const auto id = json->find("id");
        // A null id counts as absent, which makes the request a notification without a reply.
        if (id != json->end() && !id->is_null()) {
            auto decoded = RPCID::decode(*id);
            if (!decoded) throw Json::DecodeFailure{decoded.error()};
            request.id = std::move(*decoded);
        }
        request.method = Json::required<std::string>(*json, "method");
        const auto params = json->find("params");
        if (params != json->end() && !params->is_null()) {
            // A decode of its own, so a failure in params stays here. For a known method with id 7
            // and params [], the outer decode succeeds with invalidParams "params must be a JSON
            // object", and the server answers id 7 with -32602.
            auto read = Json::decode([&] {
                if (!params->is_object()) wrongType("params", "a JSON object");
                return readParams(*params);
            });
            if (read) request.params = std::move(*read);
            else request.invalidParams = read.error().text;
        }
        return request;
    });
}
