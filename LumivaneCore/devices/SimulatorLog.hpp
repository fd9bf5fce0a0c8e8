#pragma once
// The command that reads a simulator's unified log: the log tool run inside the simulator.
#include <string>
#include <string_view>
#include <vector>

namespace SimulatorLog {

/// "/usr/bin/xcrun" (or the override folder's xcrun).
std::string xcrun();

/// "simctl", "spawn", <udid>, "log", "stream"; callers append the stream's style and level.
std::vector<std::string> streamPrefix(std::string_view udid);

}  // namespace SimulatorLog
