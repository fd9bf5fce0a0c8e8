#pragma once
// Takes the picture of what can be captured, and turns an agent's deviceId into a target or a
// refusal that says what to do.
#include <expected>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "engine/DeviceSnapshot.hpp"
#include "engine/ToolError.hpp"

namespace LiveDeviceEnumerator {

/// This computer, the simulators, the known devices and go-ios' USB list, with notes on what
/// could not be looked at. Never fails.
asio::awaitable<DeviceSnapshot> snapshot();

/// Simulators first (shut-down ones refused), then devices by their USB reach. Pure.
std::expected<DeviceSnapshot::Target, ToolError> resolve(std::string_view deviceId, const DeviceSnapshot& snapshot);

/// "iPhones and iPads cannot be captured: go-ios is missing. ...", formed once.
const std::string& goIOSMissingNote();

}  // namespace LiveDeviceEnumerator
