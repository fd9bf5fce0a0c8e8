/*
 * Searches the argument list afresh on each call and keeps no state. The parsers share
 * valueAfter() to fetch the argument behind a flag, and the two host parsers share
 * parseHostPort(), differing in flag and default port. An empty optional means there is nothing to
 * act on.
 */
#include "Window/WindowLaunchFlags.hpp"

#include <algorithm>
#include <string_view>

#include "Support/NumberText.hpp"

namespace WindowLaunchFlags {

namespace {

bool isFlag(std::string_view text) { return text.starts_with("--"); }

/// The argument after the first `flag`; none when the flag is missing or last.
std::optional<std::string> valueAfter(const std::vector<std::string>& arguments, const char* flag) {
    const auto at = std::find(arguments.begin(), arguments.end(), flag);
    // The first test has to come first: at + 1 is not valid when at is already the end.
    if (at == arguments.end() || at + 1 == arguments.end()) return std::nullopt;
    return *(at + 1);
}

std::optional<HostPort> parseHostPort(const std::vector<std::string>& arguments, const char* flag,
                                      uint16_t defaultPort) {
    const auto value = valueAfter(arguments, flag);
    if (!value) return std::nullopt;
    const auto colon = value->find(':');
    // Without a colon the position is npos and substr takes the whole value. "box" gives host
    // "box" with the default port, while "::1" gives an empty host and so no result.
    HostPort result{value->substr(0, colon), defaultPort};
    if (result.host.empty()) return std::nullopt;
    if (colon != std::string::npos) {
        if (const auto port = NumberText::parseUInt16(std::string_view(*value).substr(colon + 1))) result.port = *port;
    }
    return result;
}

}  // namespace

bool has(const std::vector<std::string>& arguments, const char* flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

std::optional<HostPort> parseConnectDLT(const std::vector<std::string>& arguments) {
    return parseHostPort(arguments, connectDLTFlag, defaultDLTPort);
}

std::optional<std::string> parseConnectAndroid(const std::vector<std::string>& arguments) {
    auto value = valueAfter(arguments, connectAndroidFlag);
    if (!value || value->empty() || isFlag(*value)) return std::nullopt;
    return value;
}

std::optional<HostPort> parseConnectRemote(const std::vector<std::string>& arguments) {
    auto result = parseHostPort(arguments, connectRemoteFlag, defaultRelayPort);
    if (result && isFlag(result->host)) return std::nullopt;
    return result;
}

std::optional<std::string> parseOpenSettings(const std::vector<std::string>& arguments) {
    if (!has(arguments, openSettingsFlag)) return std::nullopt;
    // The flag is known to be present, so no value here means it came last; that becomes "".
    auto value = valueAfter(arguments, openSettingsFlag).value_or("");
    if (isFlag(value)) return std::string();
    return value;
}

}  // namespace WindowLaunchFlags
