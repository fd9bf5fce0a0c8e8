#pragma once
// Where a viewer finds an instance: a host and port typed or resolved, or a DNS-SD service as
// discovery found it (resolved to a host and port by discovery before connecting).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "instance/InstanceWire.hpp"

struct InstanceEndpoint {
    /// A host (name or address text; an IPv6 address may carry a "%scope") and a port.
    struct Address {
        // A constructor, not an aggregate: g++ 12 destroys an aggregate built inside a
        // co_await expression twice, and addresses are often written as {host, port} there.
        Address() = default;
        Address(std::string host, uint16_t port) : host(std::move(host)), port(port) {}
        std::string host;
        uint16_t port = 0;
        bool operator==(const Address&) const = default;
    };
    /// A DNS-SD service instance: its name, type and domain, and the interface it was seen on
    /// when known (no value: any interface).
    struct Service {
        std::string name;
        std::string type{InstanceWire::serviceType};
        std::string domain{InstanceWire::serviceDomain};
        std::optional<uint32_t> interfaceIndex;
        bool operator==(const Service&) const = default;
    };

    std::variant<Address, Service> place;

    bool operator==(const InstanceEndpoint&) const = default;

    static InstanceEndpoint address(std::string host, uint16_t port) { return {Address{std::move(host), port}}; }
    static InstanceEndpoint service(std::string name, std::optional<uint32_t> interfaceIndex = std::nullopt) {
        Service s;
        s.name = std::move(name);
        s.interfaceIndex = interfaceIndex;
        return {std::move(s)};
    }

    const Address* asAddress() const { return std::get_if<Address>(&place); }
    const Service* asService() const { return std::get_if<Service>(&place); }

    /// For log lines: "host:port" ("[v6]:port" for an IPv6 address) or "name.type.domain".
    std::string description() const;
};
