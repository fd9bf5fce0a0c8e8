#pragma once
// go-ios, the outside tool that reads iPhones and iPads over USB: what its error output
// means, in one line for people and agents, and advice for the usual pairing and lock problems.
#include <optional>
#include <string>
#include <string_view>

namespace GoIOS {

/// The complaint in go-ios' standard error: going from the last line back, the first plain
/// text line, or the "msg" (with ": " and "err" or "error") of the first JSON line of level
/// "ERROR" or "WARN" that is not the notice that go-ios' agent is not running.
std::optional<std::string> complaint(std::string_view errorText);

/// Advice for a locked or untrusting device, or one not on USB, found in `text`; `retry`
/// completes the first two sentences.
std::optional<std::string> advice(std::string_view text, std::string_view retry);

}  // namespace GoIOS
