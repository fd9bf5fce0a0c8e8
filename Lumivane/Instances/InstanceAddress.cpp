#include "Instances/InstanceAddress.hpp"

#include "Support/NumberText.hpp"
#include "Platform/Text.hpp"

std::optional<InstanceAddress> InstanceAddress::parse(std::string_view text) {
    text = Text::trimSpaces(text);
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto portText = text.substr(colon + 1);
    // The port may carry a '+' but never a '-': "-0" would otherwise read as 0 and is refused
    // below anyway, but say so plainly.
    if (portText.empty() || portText.front() == '-') return std::nullopt;
    const auto port = NumberText::parseUInt16(portText);
    if (!port || *port == 0) return std::nullopt;
    auto host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // an IPv6 literal must be bracketed
    }
    if (host.empty() || host.front() == '-') return std::nullopt;
    return InstanceAddress{std::string(host), *port};
}

std::string InstanceAddress::text() const {
    // Brackets also keep a host that `parse` would otherwise change on the way back: one that
    // is itself bracketed ("[[a]]:1" gives "[a]") or has spaces at an end ("[ a]:1").
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (host.find(':') != std::string::npos || bracketed || Text::trimSpaces(host).size() != host.size())
        return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

Json::Value InstanceAddress::toJson() const {
    Json::Value json = Json::Value::object();
    json["host"] = host;
    json["port"] = port;
    return json;
}

InstanceAddress InstanceAddress::fromJson(const Json::Value& json) {
    return {Json::required<std::string>(json, "host"), Json::required<uint16_t>(json, "port")};
}
