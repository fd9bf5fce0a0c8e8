#pragma once
// An instance's address as people type it: a host (name or IP literal, without brackets) and a
// TCP port. One text form for showing and logging, one parser for what people type, and the
// JSON object of the saved address list.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Json.hpp"
#include "instance/InstanceEndpoint.hpp"

struct InstanceAddress {
    // A constructor, not an aggregate: g++ 12 destroys an aggregate built inside a co_await
    // expression twice.
    InstanceAddress() = default;
    InstanceAddress(std::string host, uint16_t port) : host(std::move(host)), port(port) {}

    /// Never empty and never starting with "-" when made by `parse`.
    std::string host;
    /// 1 to 65535 when made by `parse`.
    uint16_t port = 0;

    bool operator==(const InstanceAddress&) const = default;

    /// What people type: "host:port", or "[v6]:port" for an IPv6 literal, with spaces and tabs
    /// around it ignored. The host keeps its case and inner spaces; nothing is looked up. No
    /// value for a missing, zero or out-of-range port, an unbracketed IPv6 literal, an empty
    /// host or one starting with "-" (a flag is never taken for a host).
    static std::optional<InstanceAddress> parse(std::string_view text);

    /// "host:port", or "[host]:port" when the host holds a ":" (or would not survive `parse`
    /// unbracketed); `parse` reads it back.
    std::string text() const;

    /// Where a connection goes: this host and port.
    InstanceEndpoint endpoint() const { return InstanceEndpoint::address(host, port); }

    /// {"host": ..., "port": ...}
    Json::Value toJson() const;
    /// Requires a text "host" and a "port" that fits 16 bits; checks nothing else. Throws
    /// Json::DecodeFailure otherwise.
    static InstanceAddress fromJson(const Json::Value& json);
};

template <>
struct std::hash<InstanceAddress> {
    size_t operator()(const InstanceAddress& address) const noexcept {
        return std::hash<std::string>{}(address.host) * 31 + address.port;
    }
};
