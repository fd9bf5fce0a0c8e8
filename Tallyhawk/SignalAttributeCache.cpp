/*
 * Works out the fixed build and system values once, for copying into each signal: VERSION_ID 24.04
 * and kernel 6.8.0 give "24.04 (build 6.8.0)".
 */
#include "Tallyhawk/SignalAttributeCache.hpp"

#include "Platform/Machine.hpp"

SignalAttributeCache makeSignalAttributeCache(const AppInfo& info) {
    std::string versionId = Machine::assignmentValue(info.osReleaseText, "VERSION_ID");
    if (versionId.empty()) versionId = "unknown";
    return SignalAttributeCache{
        .appVersion = info.shortVersion.value_or("unknown"),
        .buildNumber = info.buildNumber.value_or("unknown"),
        .osName = "Linux",
        .osVersion = versionId + " (build " + info.kernelRelease + ")",
        .deviceModel = info.machine,
        .deviceType = "desktop",
    };
}
