#pragma once
// The app's one reader of numbers that people type (ports, sizes). The whole text must be the
// number: white space is the caller's to trim, so what a field shows is what gets judged.
#include <cstdint>
#include <optional>
#include <string_view>

namespace NumberText {

/// Decimal digits with an optional leading '+' or '-', 0 to 65535 ("-0" is 0); nothing else.
std::optional<uint16_t> parseUInt16(std::string_view text);

/// A decimal number with an optional sign, fraction and exponent, or "inf"/"infinity"/"nan" in
/// any case. A value too large for a double reads as infinity, one too small as zero, as the
/// C library reads them. No white space, no hexadecimal form, independent of the locale.
std::optional<double> parseDouble(std::string_view text);

}  // namespace NumberText
