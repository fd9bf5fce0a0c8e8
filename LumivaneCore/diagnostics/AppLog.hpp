#pragma once
// The product's own diagnostics channels: one subsystem, four categories.
#include <string_view>

#include "SystemLog.hpp"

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

}  // namespace AppLog
