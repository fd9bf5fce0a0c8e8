#pragma once
// Where each found instance is seen right now. Avahi reports a service once per interface and
// protocol, so a service seen over IPv4 and IPv6 on one interface is two sightings; it stays
// listed while any sighting lasts and goes when the last is removed.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DnsSd.hpp"
#include "instance/DiscoveredInstance.hpp"

class InstanceSightings {
public:
    struct Service {
        std::string name;
        std::string domain;
        auto operator<=>(const Service&) const = default;
    };
    struct Sighting {
        int interface = DnsSd::anyInterface;
        DnsSd::Protocol protocol = DnsSd::Protocol::any;
        auto operator<=>(const Sighting&) const = default;
    };

    /// Added: records the sighting and whether this machine published the service (`local`).
    /// Removed: forgets it; a service or sighting that is not known changes nothing.
    void update(const std::string& name, const std::string& domain, Sighting sighting, bool added, bool local);

    /// The instances, sorted by name (then domain). An instance's endpoint is its service
    /// bound to the loopback interface when `loopbackOnly` or when every sighting is local
    /// (this machine's own instance: its listener may accept only loopback), and bound to no
    /// interface otherwise. Without a loopback interface it is bound to none.
    std::vector<DiscoveredInstance> instances(bool loopbackOnly, std::optional<uint32_t> loopbackInterface) const;

    bool empty() const { return interfaces_.empty(); }

private:
    std::map<Service, std::map<Sighting, bool>> interfaces_;
};
