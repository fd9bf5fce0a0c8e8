#include "Instances/InstanceLogText.hpp"

#include <cmath>
#include <chrono>

#include "Platform/Text.hpp"
#include "Platform/UnixTime.hpp"
#include "instance/InstanceError.hpp"

namespace InstanceLogText {

std::string quoted(std::string_view text) { return InstanceError::quoted(text); }

std::string date(double seconds) {
    // Whole seconds, cut towards the past, within the years 1 to 9999 that the writer takes.
    if (!(seconds > -62135596800.0)) seconds = -62135596800.0;
    if (seconds > 253402300799.0) seconds = 253402300799.0;
    const UnixMicros whole{std::chrono::seconds{static_cast<int64_t>(std::floor(seconds))}};
    return UnixTime::utcText(whole, {.separator = ' ', .fractionDigits = 0, .zone = " +0000"});
}

std::string prefix(std::string_view text, size_t count) {
    if (text.size() <= count) return std::string(text);  // fewer bytes than characters asked for
    std::string out;
    size_t taken = 0;
    for (const auto character : Text::graphemes(text)) {
        if (taken++ == count) break;
        out += character;
    }
    return out;
}

}  // namespace InstanceLogText
