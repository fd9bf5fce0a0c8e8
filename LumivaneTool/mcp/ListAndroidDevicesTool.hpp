#pragma once
// The answer of list_android_devices: the devices and emulators the local adb server knows,
// in its order, each with its serial, state and the identity the server reported.
#include <optional>
#include <string>
#include <vector>

#include "transports/ADBTransport.hpp"

namespace ListAndroidDevicesTool {

struct AndroidDevice {
    std::string serial;
    /// The server's state word; "device" means ready to stream.
    std::string state;
    std::optional<std::string> product;
    std::optional<std::string> model;
    std::optional<std::string> device;
    bool isEmulator = false;
    bool operator==(const AndroidDevice&) const = default;
};

std::vector<AndroidDevice> devices(const std::vector<ADBTransport::Device>& from);

/// A compact JSON array, one object per device; absent identity keys are left out. "[]" for
/// no device, and when the encoding fails.
std::string jsonText(const std::vector<AndroidDevice>& devices);

}  // namespace ListAndroidDevicesTool
