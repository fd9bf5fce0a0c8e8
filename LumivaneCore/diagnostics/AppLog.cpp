#include "diagnostics/AppLog.hpp"

#include <string>

namespace AppLog {
namespace {
const SystemLog::Logger& channel(const char* category) {
    // Never destroyed, so threads still logging while the process exits find their channel.
    return *new SystemLog::Logger(std::string(subsystem), category);
}
}  // namespace

const SystemLog::Logger& lifecycle() {
    static const auto& logger = channel("lifecycle");
    return logger;
}
const SystemLog::Logger& ui() {
    static const auto& logger = channel("ui");
    return logger;
}
const SystemLog::Logger& store() {
    static const auto& logger = channel("store");
    return logger;
}
const SystemLog::Logger& instance() {
    static const auto& logger = channel("instance");
    return logger;
}
const SystemLog::Logger& device() {
    static const auto& logger = channel("device");
    return logger;
}

}  // namespace AppLog
