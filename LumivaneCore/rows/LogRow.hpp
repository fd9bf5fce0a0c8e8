#pragma once
// The one row model every source is decoded into, and the two level enumerations.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

/// Severity of a row; the raw value is what the store keeps and level filters compare.
enum class LumivaneLogLevel : int { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5 };

namespace LogLevel {
/// The case for 0 to 5; no value for any other integer.
std::optional<LumivaneLogLevel> fromRaw(long long raw);
constexpr int rawValue(LumivaneLogLevel level) { return static_cast<int>(level); }
/// The case name: "Trace" ... "Fatal".
std::string_view name(LumivaneLogLevel level);
/// The level a word names, without regard to case: trace ... fatal, with the aliases warn, err,
/// fault and critical; no value for any other word.
std::optional<LumivaneLogLevel> named(std::string_view word);
}  // namespace LogLevel

/// Encoded and decoded as the bare integer; decoding anything but 0...5 throws.
void to_json(nlohmann::json& j, LumivaneLogLevel level);
void from_json(const nlohmann::json& j, LumivaneLogLevel& level);

/// The lowest level a unified-log capture asks its capture tool for. Never stored in a row.
/// (`default` is a C++ keyword, hence the trailing underscore.)
enum class CaptureLevel { default_, info, debug };

namespace CaptureLevels {
/// Exact, case-sensitive: "default", "info" or "debug".
std::optional<CaptureLevel> fromRaw(std::string_view raw);
std::string_view rawValue(CaptureLevel level);
}  // namespace CaptureLevels

using RowContext = std::map<std::string, std::string>;

namespace RowContexts {
/// A context read back from its JSON text (a store's `ctx` column, an instance row batch): a map
/// only for a JSON object whose values are all texts; nothing for anything else.
std::optional<RowContext> parse(std::string_view json);
}  // namespace RowContexts

/// One log entry. `ctx` compares as a map; an absent column differs from an empty text.
struct LogRow {
    double timestamp = 0;  // seconds since 1970
    LumivaneLogLevel level = LumivaneLogLevel::Info;
    std::string message;
    std::optional<RowContext> ctx;
    std::optional<std::string> s0, s1, s2, s3, s4, s5, s6, s7;

    /// The free column with that index (0...7); no value for any other index.
    const std::optional<std::string>& slot(int index) const;
    std::optional<std::string>& slot(int index);

    bool operator==(const LogRow&) const = default;
};

template <>
struct std::hash<LogRow> {
    size_t operator()(const LogRow& row) const noexcept;
};
