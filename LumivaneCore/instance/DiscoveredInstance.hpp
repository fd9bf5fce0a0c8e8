#pragma once
// An instance found by DNS-SD: its name (the service name it announced) and where to find it.
#include <string>

#include "instance/InstanceEndpoint.hpp"

struct DiscoveredInstance {
    std::string name;
    InstanceEndpoint endpoint;

    /// Records with one name but different endpoints are different records with the same id.
    const std::string& id() const { return name; }
    bool operator==(const DiscoveredInstance&) const = default;
};
