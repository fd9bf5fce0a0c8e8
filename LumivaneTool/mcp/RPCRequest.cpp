#include "mcp/RPCRequest.hpp"

namespace {

using Json::Value;

RPCRequest::Params::Arguments readArguments(const Value& json) {
    RPCRequest::Params::Arguments a;
    a.query = Json::optional<std::string>(json, "query");
    a.deviceId = Json::optional<std::string>(json, "deviceId");
    a.level = Json::optional<std::string>(json, "level");
    a.subsystem = Json::optional<std::string>(json, "subsystem");
    a.since = Json::optional<std::string>(json, "since");
    a.until = Json::optional<std::string>(json, "until");
    a.limit = Json::optional<int64_t>(json, "limit");
    a.maxSizeMB = Json::optional<int64_t>(json, "maxSizeMB");
    a.host = Json::optional<std::string>(json, "host");
    a.port = Json::optional<int64_t>(json, "port");
    a.path = Json::optional<std::string>(json, "path");
    a.serial = Json::optional<std::string>(json, "serial");
    a.token = Json::optional<std::string>(json, "token");
    return a;
}

RPCRequest::Params readParams(const Value& json) {
    RPCRequest::Params p;
    p.name = Json::optional<std::string>(json, "name");
    p.protocolVersion = Json::optional<std::string>(json, "protocolVersion");
    const auto info = json.find("clientInfo");
    if (info != json.end() && !info->is_null()) {
        RPCRequest::Params::ClientInfo clientInfo;
        if (info->is_object()) {
            const auto name = info->find("name");
            if (name != info->end() && name->is_string()) clientInfo.name = name->get<std::string>();
        }
        p.clientInfo = std::move(clientInfo);
    }
    const auto arguments = json.find("arguments");
    if (arguments != json.end() && !arguments->is_null()) {
        if (!arguments->is_object()) Json::detail::fail("arguments", "has the wrong type");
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
        if (id != json->end() && !id->is_null()) {
            auto decoded = RPCID::decode(*id);
            if (!decoded) throw Json::DecodeFailure{decoded.error()};
            request.id = std::move(*decoded);
        }
        request.method = Json::required<std::string>(*json, "method");
        const auto params = json->find("params");
        if (params != json->end() && !params->is_null()) {
            if (!params->is_object()) Json::detail::fail("params", "has the wrong type");
            request.params = readParams(*params);
        }
        return request;
    });
}
