/*
 * Converts levels and contexts from their stored, typed or JSON forms, and gives rows access by
 * column index and a hash. Unusable input comes back as no value, except in the JSON level
 * decoder, which throws because the library's from_json hook returns nothing. Both slot accessors
 * share one index switch, and the hash reads the free columns through them, so it covers the same
 * fields as the row's equality.
 */
#include "rows/LogRow.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Json.hpp"
#include "Platform/Text.hpp"

namespace LogLevel {

std::optional<LumivaneLogLevel> fromRaw(long long raw) {
    // Checked before the cast, while the number is still wide, so a huge value is refused and not
    // cut down: 5 gives Fatal, 6 and -1 give nothing.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<LumivaneLogLevel>(raw);
}

std::string_view name(LumivaneLogLevel level) {
    switch (level) {
    case LumivaneLogLevel::Trace: return "Trace";
    case LumivaneLogLevel::Debug: return "Debug";
    case LumivaneLogLevel::Info: return "Info";
    case LumivaneLogLevel::Warning: return "Warning";
    case LumivaneLogLevel::Error: return "Error";
    case LumivaneLogLevel::Fatal: return "Fatal";
    }
    return "Info";
}

std::optional<LumivaneLogLevel> named(std::string_view word) {
    using enum LumivaneLogLevel;
    // Several words may share a level, but the whole word must match: "WARN" gives Warning,
    // "warnin" gives nothing.
    static constexpr std::pair<std::string_view, LumivaneLogLevel> names[] = {
        {"trace", Trace}, {"debug", Debug}, {"info", Info},   {"warning", Warning}, {"warn", Warning},
        {"error", Error}, {"err", Error},   {"fatal", Fatal}, {"fault", Fatal},     {"critical", Fatal},
    };
    for (const auto& [name, level] : names)
        if (Text::equalsIgnoringAsciiCase(word, name)) return level;
    return std::nullopt;
}

}  // namespace LogLevel

void to_json(nlohmann::json& j, LumivaneLogLevel level) { j = LogLevel::rawValue(level); }

void from_json(const nlohmann::json& j, LumivaneLogLevel& level) {
    // A number written as 2.0 is a float to the library, so it is refused here and not truncated
    // to 2.
    if (!j.is_number_integer()) throw nlohmann::json::type_error::create(302, "level is not an integer", &j);
    const auto parsed = LogLevel::fromRaw(j.get<long long>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "level is not 0 to 5", &j);
    level = *parsed;
}

namespace CaptureLevels {

std::optional<CaptureLevel> fromRaw(std::string_view raw) {
    if (raw == "default") return CaptureLevel::default_;
    if (raw == "info") return CaptureLevel::info;
    if (raw == "debug") return CaptureLevel::debug;
    return std::nullopt;
}

std::string_view rawValue(CaptureLevel level) {
    switch (level) {
    case CaptureLevel::default_: return "default";
    case CaptureLevel::info: return "info";
    case CaptureLevel::debug: return "debug";
    }
    return "default";
}

}  // namespace CaptureLevels

namespace RowContexts {

std::optional<RowContext> parse(std::string_view json) {
    const auto value = Json::parse(json);
    if (!value || !value->is_object()) return std::nullopt;
    RowContext ctx;
    for (auto it = value->begin(); it != value->end(); ++it) {
        // One value that is not a text rejects the whole context: {"a":"x","b":1} gives nothing,
        // not a map with just "a". An empty object gives an empty map, which differs from no
        // context.
        if (!it.value().is_string()) return std::nullopt;
        ctx.emplace(it.key(), it.value().get<std::string>());
    }
    return ctx;
}

}  // namespace RowContexts

namespace {
// The const accessor returns a reference, so an absent index needs an object that outlives the
// call.
const std::optional<std::string> noSlot;

// Row is deduced as const or not, and the returned pointer follows it, so one switch serves both
// accessors.
template <class Row>
auto slotOf(Row& row, int index) -> decltype(&row.s0) {
    switch (index) {
    case 0: return &row.s0;
    case 1: return &row.s1;
    case 2: return &row.s2;
    case 3: return &row.s3;
    case 4: return &row.s4;
    case 5: return &row.s5;
    case 6: return &row.s6;
    case 7: return &row.s7;
    default: return nullptr;
    }
}

// Mixing in the shifted seed makes the order count, so the same text in s0 or in s1 normally gives
// different hashes.
void combine(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
}  // namespace

const std::optional<std::string>& LogRow::slot(int index) const {
    const auto* p = slotOf(*this, index);
    return p ? *p : noSlot;
}

std::optional<std::string>& LogRow::slot(int index) {
    // Writing through an index outside 0...7 is a programming error; give a scratch value.
    thread_local std::optional<std::string> scratch;
    auto* p = slotOf(*this, index);
    if (!p) {
        // Emptied each time, so a value written through an earlier bad index is not read back.
        scratch.reset();
        return scratch;
    }
    return *p;
}

// Equal rows must hash equal, so a field taken out of the equality has to leave this function too.
size_t std::hash<LogRow>::operator()(const LogRow& row) const noexcept {
    size_t seed = std::hash<double>{}(row.timestamp);
    combine(seed, static_cast<size_t>(row.level));
    combine(seed, std::hash<std::string>{}(row.message));
    const std::hash<std::string> text;
    // Presence is mixed in by itself because an absent context and an empty one are unequal but
    // both add no pairs.
    combine(seed, row.ctx.has_value());
    if (row.ctx)
        for (const auto& [k, v] : *row.ctx) {  // std::map iterates in key order, whatever the insertion order
            combine(seed, text(k));
            combine(seed, text(v));
        }
    for (int i = 0; i < 8; ++i) {
        const auto& s = row.slot(i);
        // The added 1 normally keeps an empty text apart from an absent column, which counts as 0.
        combine(seed, s ? text(*s) + 1 : 0);
    }
    return seed;
}
