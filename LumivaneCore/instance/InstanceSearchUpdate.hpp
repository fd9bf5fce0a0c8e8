#pragma once
// One report of an instance search: the current list of instances, the news that the system
// does not allow this program to search, or that DNS-SD cannot search at all (no avahi-daemon)
// with the instances known without it.
#include <string>
#include <vector>

#include "instance/DiscoveredInstance.hpp"

struct InstanceSearchUpdate {
    enum class Kind { instances, notPermitted, unavailable };
    Kind kind = Kind::instances;
    /// `instances` and `unavailable`: sorted by name.
    std::vector<DiscoveredInstance> instances;
    /// `unavailable`: why DNS-SD cannot search, in Avahi's words.
    std::string reason;
    /// `unavailable`: the same in plain words for a window, without Avahi's number.
    std::string words;

    static InstanceSearchUpdate list(std::vector<DiscoveredInstance> found) {
        return {Kind::instances, std::move(found), {}, {}};
    }
    static InstanceSearchUpdate notPermitted() { return {Kind::notPermitted, {}, {}, {}}; }
    static InstanceSearchUpdate unavailable(std::vector<DiscoveredInstance> known, std::string reason,
                                            std::string words = {}) {
        return {Kind::unavailable, std::move(known), std::move(reason), std::move(words)};
    }
    bool operator==(const InstanceSearchUpdate&) const = default;
};
