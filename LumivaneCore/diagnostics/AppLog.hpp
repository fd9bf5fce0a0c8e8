#pragma once
// The product's own diagnostics channels: one subsystem, five categories.
#include <string_view>

#include "Platform/SystemLog.hpp"

namespace AppLog {

inline constexpr std::string_view subsystem = "io.sarnwick.Lumivane";

/// The capture machinery.
const SystemLog::Logger& lifecycle();
/// The app's user interface.
const SystemLog::Logger& ui();
/// The store and the instance row follower.
const SystemLog::Logger& store();
/// The instance protocol.
const SystemLog::Logger& instance();
/// The app's device sources (captures of iPhones, iPads and simulators).
const SystemLog::Logger& device();

}  // namespace AppLog
