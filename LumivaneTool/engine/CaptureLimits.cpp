/*
 * Turns environment text and an optional argument into limits in seconds or bytes. Text that does
 * not parse as a whole number of its kind counts as absent, so the argument or the default holds.
 * Products too large for 64 bits become the largest count instead of overflowing.
 */
#include "engine/CaptureLimits.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "Platform/IntegerText.hpp"

namespace CaptureLimits {
namespace {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

/// The whole text as a floating-point number: an optional sign, no white space around it.
std::optional<double> wholeDouble(std::string_view text) {
    // std::from_chars accepts no leading plus, so one is removed here; a second sign after it is
    // refused, or "+-5" would read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

double idleSecondsFromEnvironment(double idleMinutes) {
    double minutes = idleMinutes;
    if (const auto text = environmentValue("LUMIVANE_MCP_IDLE_MINUTES"))
        if (const auto value = wholeDouble(*text)) minutes = *value;
    // Written as a negation so that NaN, which from_chars can read from "nan", also ends as no
    // idle check, along with zero and negative minutes.
    if (!(minutes > 0)) return std::numeric_limits<double>::infinity();
    return 60.0 * minutes;
}

int64_t bufferLimitFromEnvironment() {
    const auto text = environmentValue("LUMIVANE_BUFFER_MB");
    if (!text || text->empty()) return defaultBufferLimit;
    const auto megabytes = IntegerText::parse<int64_t>(*text, {IntegerText::Signs::plusOrMinus});
    if (!megabytes || *megabytes < 1) return defaultBufferLimit;
    constexpr int64_t mebibyte = 1'048'576;
    // Checked by division, before the product can overflow: 64 passes and gives 67,108,864 bytes.
    if (*megabytes > std::numeric_limits<int64_t>::max() / mebibyte) return std::numeric_limits<int64_t>::max();
    return *megabytes * mebibyte;
}

int64_t capBytesFor(std::optional<int64_t> maxSizeMB) {
    const int64_t megabytes = !maxSizeMB ? 1000 : (*maxSizeMB <= 0 ? 0 : *maxSizeMB);
    constexpr int64_t megabyte = 1'000'000;
    if (megabytes > std::numeric_limits<int64_t>::max() / megabyte) return std::numeric_limits<int64_t>::max();
    return megabytes * megabyte;
}

}  // namespace CaptureLimits
