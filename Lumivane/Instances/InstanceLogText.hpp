#pragma once
// Pieces of the directory's log lines that carry texts from outside: an instance's own words
// must not be able to end a field or a line early, or forge fields that scripts read.
#include <string>
#include <string_view>

namespace InstanceLogText {

/// The text between double quotes, escaped as InstanceError::quoted escapes it.
std::string quoted(std::string_view text);

/// A date as log lines show it: "2026-12-16 16:08:40 +0000" (UTC, whole seconds).
std::string date(double secondsSince1970);

/// The first `count` user-perceived characters of `text`.
std::string prefix(std::string_view text, size_t count);

/// "true" or "false".
inline std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace InstanceLogText
