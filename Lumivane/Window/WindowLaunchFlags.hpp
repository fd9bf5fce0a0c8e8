#pragma once
// The launch flags a main window acts on when it comes on screen at its home screen. Pure
// readers of the process's argument list (the program's path first): a flag is a whole argument,
// matched exactly; only its first occurrence counts; its value is the next argument.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace WindowLaunchFlags {

inline constexpr const char* autostartCapture = "--autostart-capture";
inline constexpr const char* connectDLTFlag = "--connect-dlt";
inline constexpr const char* connectAndroidFlag = "--connect-android";
inline constexpr const char* connectRemoteFlag = "--connect-remote";
inline constexpr const char* openSettingsFlag = "--open-settings";

inline constexpr uint16_t defaultDLTPort = 3490;
inline constexpr uint16_t defaultRelayPort = 21570;

struct HostPort {
    std::string host;
    uint16_t port = 0;
    bool operator==(const HostPort&) const = default;
};

/// True when an argument is exactly `flag`.
bool has(const std::vector<std::string>& arguments, const char* flag);

/// "--connect-dlt host[:port]": the host before the first colon (not empty) and the port after
/// it; a missing, empty or unreadable port is 3490. No bracket form: an IPv6 address is cut at
/// its first colon.
std::optional<HostPort> parseConnectDLT(const std::vector<std::string>& arguments);
/// "--connect-android [serial]": the serial, when one follows that is not empty and not a flag.
std::optional<std::string> parseConnectAndroid(const std::vector<std::string>& arguments);
/// "--connect-remote host[:port]" as --connect-dlt with the port 21570; a host that begins with
/// "--" (the next flag) gives none.
std::optional<HostPort> parseConnectRemote(const std::vector<std::string>& arguments);
/// "--open-settings [tab]": the tab's label, or "" when none follows or the next is a flag.
std::optional<std::string> parseOpenSettings(const std::vector<std::string>& arguments);

}  // namespace WindowLaunchFlags
