#pragma once
// How the app came to know an instance, and so its identity in the instance directory: found by
// the DNS-SD search under a service name, or reached at an address. A found origin never equals
// an address origin, even for the same instance: they are two entries with two lines.
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "Instances/InstanceAddress.hpp"

class InstanceOrigin {
public:
    /// An empty found name; only for containers that need a default value.
    InstanceOrigin() = default;

    static InstanceOrigin found(std::string serviceName) { return InstanceOrigin(Found{std::move(serviceName)}); }
    static InstanceOrigin address(InstanceAddress address) { return InstanceOrigin(std::move(address)); }

    bool isFound() const { return std::holds_alternative<Found>(value_); }
    /// The service name of a found origin; none for an address.
    const std::string* foundName() const {
        const auto* f = std::get_if<Found>(&value_);
        return f ? &f->name : nullptr;
    }
    /// The address of an address origin; none for a found one.
    const InstanceAddress* addressValue() const { return std::get_if<InstanceAddress>(&value_); }

    /// Names the instance in log lines: "name=<service> via=bonjour" or
    /// "address=<host:port> via=address".
    std::string logText() const;

    bool operator==(const InstanceOrigin&) const = default;

private:
    struct Found {
        std::string name;
        bool operator==(const Found&) const = default;
    };
    explicit InstanceOrigin(Found found) : value_(std::move(found)) {}
    explicit InstanceOrigin(InstanceAddress address) : value_(std::move(address)) {}

    std::variant<Found, InstanceAddress> value_;

    friend struct std::hash<InstanceOrigin>;
};

template <>
struct std::hash<InstanceOrigin> {
    size_t operator()(const InstanceOrigin& origin) const noexcept {
        if (const auto* name = origin.foundName()) return std::hash<std::string>{}(*name) * 2;
        return std::hash<InstanceAddress>{}(*origin.addressValue()) * 2 + 1;
    }
};
