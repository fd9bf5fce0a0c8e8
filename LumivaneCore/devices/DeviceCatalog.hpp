#pragma once
// The simulators and devices this machine can capture besides itself: Xcode's tools list them
// (`xcrun simctl`, `xcrun devicectl`), go-ios decides which devices are on USB. Where Xcode's
// tools are missing (as on Linux) every listing is simply empty.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "devices/SourceRef.hpp"

namespace DeviceCatalog {

/// True when `xcode-select -p` succeeds and `xcrun --find <tool>` finds the tool.
asio::awaitable<bool> toolExists(std::string tool);
bool toolExistsNow(const std::string& tool);

/// How long one run of Xcode's tools may take, in seconds; then it is stopped, logged, and
/// counts as failed.
inline constexpr double listingLimit = 10;

/// The standard output of `xcrun <arguments>` when it exits with status 0 within `limit`.
asio::awaitable<std::optional<std::string>> runJSON(std::vector<std::string> arguments, double limit = listingLimit);
std::optional<std::string> runJSONNow(const std::vector<std::string>& arguments, double limit = listingLimit);

/// Simulators from `xcrun simctl list devices --json`; shut-down ones only when asked.
asio::awaitable<std::vector<SourceRef>> discoverSimulators(bool enabled, bool includingShutDown);
/// Devices this machine knows, from `xcrun devicectl list devices`; none streamable yet.
asio::awaitable<std::vector<SourceRef>> discoverDevices(bool enabled);

std::vector<SourceRef> parseSimulators(std::string_view bytes, bool includingShutDown);
std::vector<SourceRef> parseDevices(std::string_view bytes);

/// "iOS 18.2" from a key ending in ".SimRuntime.iOS-18-2".
std::string osLabel(std::string_view runtimeKey);
/// "visionOS" for "xrOS"; every other name as it is.
std::string displayPlatform(std::string_view platform);

/// The known devices, streamable when go-ios lists them, followed by the USB devices nobody
/// knew, as "iPhone or iPad".
std::vector<SourceRef> devices(const std::vector<SourceRef>& known, const std::vector<std::string>& onUSB);

}  // namespace DeviceCatalog
