#pragma once
// The answer of list_devices: this computer first, then the booted simulators, then the
// iPhones and iPads, each with whether start_capture can capture it now.
#include <optional>
#include <string>
#include <vector>

#include "engine/DeviceSnapshot.hpp"

namespace ListDevicesTool {

struct Device {
    std::string id;
    std::string name;
    std::string type;
    std::string status;
    bool capturable = false;
    std::optional<std::string> reason;
    bool operator==(const Device&) const = default;
};

struct Listing {
    std::vector<Device> devices;
    std::vector<std::string> notes;
    bool operator==(const Listing&) const = default;
};

Listing listing(const DeviceSnapshot& snapshot);
std::string jsonText(const Listing& listing);

}  // namespace ListDevicesTool
