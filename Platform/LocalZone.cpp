/*
 * Describes the local zone from two sources: the name comes from the environment and system files,
 * the offset and year from the C library's conversion of the given moment.
 */
#include "LocalZone.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace LocalZone {

namespace {

// tzset() comes first because localtime_r need not reread TZ itself. Rounding down keeps -0.5 in
// the last second of 1969.
std::tm localParts(double at) {
    ::tzset();
    const auto seconds = static_cast<time_t>(std::floor(at));
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

std::string name() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? std::string(tz + 1) : std::string(tz);
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/etc/localtime", error).string();
    if (!error) {
        // Skips the 9 characters of "zoneinfo/", leaving "Europe/Berlin".
        if (const auto at = target.find("zoneinfo/"); at != std::string::npos) return target.substr(at + 9);
    }
    std::ifstream named("/etc/timezone");
    std::string line;
    if (named && std::getline(named, line) && !line.empty()) return line;
    return "UTC";
}

std::string offsetAt(double at) {
    const long offset = localParts(at).tm_gmtoff;
    // The sign is printed separately: -12600 seconds gives 210 minutes, so "UTC-03:30".
    const int minutes = static_cast<int>(std::labs(offset) / 60 % (24 * 60));  // zones lie within a day
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}

int yearAt(double at) { return localParts(at).tm_year + 1900; }

}  // namespace LocalZone
