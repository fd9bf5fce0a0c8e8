#pragma once
// The look a row of the instances list takes from its tone: the symbol and its tint.
#include <string_view>

#include "Instances/InstanceRowText.hpp"

namespace InstanceRowLook {

enum class Tint { accent, secondary, orange };

struct Look {
    std::string_view symbol;
    Tint tint;
    bool operator==(const Look&) const = default;
};

/// capturing: antenna, accent; idle: pause, secondary; waiting: ellipsis, secondary; locked:
/// lock, secondary; trouble: warning triangle, orange.
Look forTone(InstanceRowText::Tone tone);

}  // namespace InstanceRowLook
