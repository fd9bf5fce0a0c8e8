#pragma once
// The tool's picture of what can be captured right now: this computer, the simulators, the
// iPhones and iPads that are known and those go-ios sees on USB, with notes on what could not
// be looked at. Taken anew for every listing and every device start.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devices/SourceRef.hpp"

struct DeviceSnapshot {
    std::vector<SourceRef> simulators;
    std::vector<SourceRef> devices;
    std::string localName;
    /// The go-ios executable; none when it is missing.
    std::optional<std::string> goIOS;
    std::vector<std::string> attached;
    std::vector<std::string> notes;
    bool operator==(const DeviceSnapshot&) const = default;

    /// What a deviceId resolves to.
    struct Simulator {
        std::string udid;
        std::string name;
        bool operator==(const Simulator&) const = default;
    };
    struct Device {
        std::string udid;
        std::string name;
        std::string goIOS;
        bool operator==(const Device&) const = default;
    };
    using Target = std::variant<Simulator, Device>;
};
