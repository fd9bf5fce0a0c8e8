#pragma once
// What a row of the instances list draws besides its buttons: the row's words, and the symbol
// and tint its tone gives. The words come from a maker the list is handed, so the views do not
// depend on how they are written.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Instances/InstanceDirectory.hpp"

/// The words of one row.
struct InstanceRowTexts {
    enum class Tone { capturing, idle, waiting, locked, trouble };

    /// What the instance is.
    std::string title;
    /// The project folder, home shortened; none without a status.
    std::optional<std::string> folder;
    /// The link and capture state in a short sentence.
    std::string state;
    /// Facts joined by " · "; may be empty.
    std::string facts;
    Tone tone = Tone::waiting;
    /// The start time, or why the instance cannot be reached.
    std::optional<std::string> hint;

    bool operator==(const InstanceRowTexts&) const = default;
};

/// Writes a row's words from its entry, the user's home folder and the current time (seconds
/// since 1970).
using InstanceRowTextMaker =
    std::function<InstanceRowTexts(const InstanceDirectory::Entry& entry, const std::string& home, double now)>;

namespace InstanceRowLook {

enum class Tint { accent, secondary, orange };

struct Look {
    std::string_view symbol;
    Tint tint;
    bool operator==(const Look&) const = default;
};

/// capturing: antenna, accent; idle: pause, secondary; waiting: ellipsis, secondary; locked:
/// lock, secondary; trouble: warning triangle, orange.
Look forTone(InstanceRowTexts::Tone tone);

}  // namespace InstanceRowLook
