/*
 * Picks the one telling line out of a tool's error output, and matches known fragments of a text
 * to a sentence for the user. The two public functions do not call each other, and both give no
 * value when nothing fits.
 */
#include "GoIOS.hpp"

#include <array>

#include "Json.hpp"
#include "Text.hpp"

namespace GoIOS {
namespace {

// One line of go-ios' standard error as JSON; no value for a plain-text line.
struct Line {
    std::optional<std::string> level, msg, err, error;
};

std::optional<Line> readLine(std::string_view text) {
    const auto json = Json::parse(text);
    // Valid JSON that is not an object, such as a bare 42, counts as plain text too.
    if (!json || !json->is_object()) return std::nullopt;
    auto line = Json::decode([&] {
        return Line{Json::optional<std::string>(*json, "level"), Json::optional<std::string>(*json, "msg"),
                    Json::optional<std::string>(*json, "err"), Json::optional<std::string>(*json, "error")};
    });
    if (!line) return std::nullopt;
    return *line;
}

}  // namespace

std::optional<std::string> complaint(std::string_view errorText) {
    const auto lines = Text::splitLines(errorText);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = readLine(*it);
        if (!line) return std::string(*it);
        // An absent level equals neither word, so such a line is passed over like one of another
        // level. Level "ERROR" with msg "failed" and err "timeout" gives "failed: timeout"; err
        // goes before error when both are there.
        if ((line->level == "ERROR" || line->level == "WARN") && line->msg &&
            !line->msg->starts_with("go-ios agent is not running")) {
            const auto& detail = line->err ? line->err : line->error;
            return detail ? *line->msg + ": " + *detail : *line->msg;
        }
    }
    return std::nullopt;
}

std::optional<std::string> advice(std::string_view text, std::string_view retry) {
    // The search is case-sensitive and the first match wins: a text with both this fragment and
    // InvalidHostID gets the advice for a locked device.
    if (text.find("PasswordProtected") != std::string_view::npos)
        return "the device is locked \u2014 unlock it and " + std::string(retry);
    constexpr std::array untrusted{"is the device paired", "InvalidHostID", "PairingDialogResponsePending", "UserDeniedPairing"};
    for (const auto* fragment : untrusted)
        if (text.find(fragment) != std::string_view::npos)
            return "the device does not trust this Mac \u2014 unlock it, tap Trust on it and " + std::string(retry);
    if (text.find("Is it attached") != std::string_view::npos) return "the device is not connected by USB";
    return std::nullopt;
}

}  // namespace GoIOS
