/*
 * Resolves xcrun's path and builds the arguments that run the log tool inside one simulator.
 */
#include "devices/SimulatorLog.hpp"

#include "Platform/ExternalTools.hpp"

namespace SimulatorLog {

std::string xcrun() { return ExternalTools::resolve("/usr/bin/xcrun"); }

std::vector<std::string> streamPrefix(std::string_view udid) {
    return {"simctl", "spawn", std::string(udid), "log", "stream"};
}

}  // namespace SimulatorLog
