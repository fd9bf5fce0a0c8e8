#pragma once
// One report of an instance search: the current list of instances, or the news that the
// system does not allow this program to search.
#include <vector>

#include "instance/DiscoveredInstance.hpp"

struct InstanceSearchUpdate {
    enum class Kind { instances, notPermitted };
    Kind kind = Kind::instances;
    /// `instances`: sorted by name.
    std::vector<DiscoveredInstance> instances;

    static InstanceSearchUpdate list(std::vector<DiscoveredInstance> found) { return {Kind::instances, std::move(found)}; }
    static InstanceSearchUpdate notPermitted() { return {Kind::notPermitted, {}}; }
    bool operator==(const InstanceSearchUpdate&) const = default;
};
