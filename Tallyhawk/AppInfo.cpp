#include "AppInfo.hpp"

#include <fstream>
#include <sstream>
#include <sys/utsname.h>

#include "Text.hpp"

namespace {

std::optional<std::string> buildValue(const char* value) {
    if (!value || !*value) return std::nullopt;
    return value;
}

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

AppInfo AppInfo::current() {
    AppInfo info;
    info.shortVersion = buildValue(TALLYHAWK_APP_VERSION);
    info.buildNumber = buildValue(TALLYHAWK_BUILD_NUMBER);
    info.osReleaseText = readAll("/etc/os-release");
    if (info.osReleaseText.empty()) info.osReleaseText = readAll("/usr/lib/os-release");
    utsname names{};
    if (::uname(&names) == 0) {
        info.kernelRelease = Text::repairUtf8(names.release);
        info.machine = Text::repairUtf8(names.machine);
    }
    return info;
}
