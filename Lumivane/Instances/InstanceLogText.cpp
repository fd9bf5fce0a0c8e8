#include "Instances/InstanceLogText.hpp"

#include <cmath>
#include <ctime>

#include "Platform/Text.hpp"
#include "instance/InstanceError.hpp"

namespace InstanceLogText {

std::string quoted(std::string_view text) { return InstanceError::quoted(text); }

std::string date(double seconds) {
    // Clamped to years 1 to 9999, which gmtime and the format take.
    if (!(seconds > -62135596800.0)) seconds = -62135596800.0;
    if (seconds > 253402300799.0) seconds = 253402300799.0;
    const auto t = static_cast<std::time_t>(std::floor(seconds));
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[48];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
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
