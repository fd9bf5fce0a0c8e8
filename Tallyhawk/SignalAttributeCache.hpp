#pragma once
// The attributes of every signal that do not change while the program runs.
#include <string>

#include "Tallyhawk/AppInfo.hpp"

struct SignalAttributeCache {
    std::string appVersion;
    std::string buildNumber;
    std::string osName;
    std::string osVersion;
    std::string deviceModel;
    std::string deviceType;
    bool operator==(const SignalAttributeCache&) const = default;
};

/// Missing build values become "unknown"; the OS version is "<VERSION_ID> (build <kernel
/// release>)", with "unknown" for a system whose os-release has no VERSION_ID.
SignalAttributeCache makeSignalAttributeCache(const AppInfo& info);
