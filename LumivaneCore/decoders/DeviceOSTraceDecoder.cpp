/*
 * Turns a stream of JSON trace records into log rows. Bytes pass through `lines_`, which both
 * `consume` and `finish` use, so input split across calls depends on that shared state; the
 * `jsonField` overloads map keys to record members, and `makeRow` converts each record or drops
 * it.
 */
#include "decoders/DeviceOSTraceDecoder.hpp"

#include "decoders/ConsoleBridge.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "rows/TimestampParser.hpp"
#include "Platform/Paths.hpp"

namespace {
constexpr TimestampParser traceTime{'T', true};
}  // namespace

JsonRecord::Field jsonField(OSTraceRecord& r, std::string_view key) {
    if (key == "timestamp") return {&r.timestamp};
    if (key == "levelName") return {&r.levelName};
    if (key == "filename") return {&r.filename};
    if (key == "pid") return {&r.pid};
    if (key == "label") return JsonRecord::nested(r.label);
    if (key == "message") return {&r.message};
    // A key not listed here gets an empty field, so it has no member to be stored in.
    return {};
}

JsonRecord::Field jsonField(OSTraceRecord::Label& label, std::string_view key) {
    if (key == "subsystem") return {&label.subsystem};
    if (key == "category") return {&label.category};
    return {};
}

std::optional<LogRow> DeviceOSTraceDecoder::makeRow(OSTraceRecord&& r) {
    // The filename is the only member a row cannot do without; a record lacking its message still
    // gives a row, with empty text.
    if (!r.filename) return std::nullopt;
    // Both stay unset when the record has no label, which differs from a label holding empty
    // strings.
    std::optional<std::string> subsystem, category;
    if (r.label) {
        subsystem = std::move(r.label->subsystem);
        category = std::move(r.label->category);
    }
    return ConsoleBridge::logRow(traceTime.parseOrNow(r.timestamp), unifiedLogLevel(r.levelName), std::move(subsystem),
                                 std::move(category), std::string(Paths::baseName(*r.filename)), r.pid,
                                 r.message ? std::move(*r.message) : std::string());
}

std::vector<LogRow> DeviceOSTraceDecoder::consume(std::string_view bytes) {
    return lines_.consume<OSTraceRecord>(bytes, &DeviceOSTraceDecoder::makeRow);
}

std::vector<LogRow> DeviceOSTraceDecoder::finish() {
    return lines_.finish<OSTraceRecord>(&DeviceOSTraceDecoder::makeRow);
}
