/*
 * Collects the build's version values and the computer's system details in one pass, storing an
 * empty build value as absent.
 */
#include "Tallyhawk/AppInfo.hpp"

#include <sys/utsname.h>

#include "Platform/Machine.hpp"
#include "Platform/Text.hpp"

namespace {

std::optional<std::string> buildValue(const char* value) {
    if (!value || !*value) return std::nullopt;
    return value;
}

}  // namespace

AppInfo AppInfo::current() {
    AppInfo info;
    info.shortVersion = buildValue(TALLYHAWK_APP_VERSION);
    info.buildNumber = buildValue(TALLYHAWK_BUILD_NUMBER);
    info.osReleaseText = Machine::osReleaseText();
    utsname names{};
    // When uname fails, both fields stay empty and the rest is still returned.
    if (::uname(&names) == 0) {
        info.kernelRelease = Text::repairUtf8(names.release);
        info.machine = Text::repairUtf8(names.machine);
    }
    return info;
}
