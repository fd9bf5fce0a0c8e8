#include "Support/StorageLimit.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "Support/NumberText.hpp"
#include "Support/Settings.hpp"

namespace {

constexpr const char* storageKey = "lumivane.storage.maxSizeGB";
constexpr double defaultGigabytes = 10;
constexpr double bytesPerGigabyte = 1000000000;

// The setting as a number: a JSON number, or a text that is one whole number ("0.5").
std::optional<double> storedGigabytes(const Settings& settings) {
    if (!settings.contains(storageKey)) return std::nullopt;
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    // A JSON number is never NaN, so NaN here means the value is of another type.
    if (const double number = settings.real(storageKey, quiet); !std::isnan(number)) return number;
    const std::string text = settings.text(storageKey, {});
    return text.empty() ? std::nullopt : NumberText::parseDouble(text);
}

}  // namespace

int64_t storageLimitBytes(const Settings& settings) { return storageLimitBytes(storageLimitGigabytes(settings)); }

double storageLimitGigabytes(const Settings& settings) { return storedGigabytes(settings).value_or(defaultGigabytes); }

int64_t storageLimitBytes(double gigabytes) {
    if (!(gigabytes > 0)) return 0;  // NaN too
    const double bytes = gigabytes * bytesPerGigabyte;
    // 2^63 is exactly representable; converting it or anything larger (or infinity) to int64_t
    // is undefined, so those saturate.
    if (bytes >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(bytes);
}
