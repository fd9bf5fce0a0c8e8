#include "Instances/InstanceLogText.hpp"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "Text.hpp"

namespace InstanceLogText {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:X}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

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
