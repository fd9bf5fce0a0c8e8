#pragma once
// LumivaneKit, the logging library for apps, writes each message as the readable text, a
// marker and a JSON object (the tail) that carries the logging call's location, its context
// and the event's kind. Console records, device traces, export files and the app's own events
// all carry it; the row keeps the text and spreads the tail over its columns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoders/JsonRecord.hpp"
#include "rows/LogRow.hpp"

/// "⟦lv1⟧": U+27E6, "lv1", U+27E7.
inline constexpr std::string_view tailMarker = "\xE2\x9F\xA6lv1\xE2\x9F\xA7";

struct LumivaneTail {
    std::optional<std::string> f = {};              // source file of the logging call
    std::optional<std::string> fn = {};             // function of the logging call
    std::optional<int64_t> ln = {};                 // line of the logging call
    std::optional<RowContext> ctx = {};             // context pairs
    std::optional<std::string> kind = {};           // "appStart" marks an app start
    std::optional<std::string> app = {}, ver = {};  // copied into the context

    bool operator==(const LumivaneTail&) const = default;

    /// `ctx` with "app" and then "ver" set from the fields of that name; no value when empty.
    std::optional<RowContext> mergedContext() const&;
    std::optional<RowContext> mergedContext() &&;
};

JsonRecord::Field jsonField(LumivaneTail& tail, std::string_view key);

struct SplitMessage {
    std::string message;
    std::optional<LumivaneTail> tail;
    bool operator==(const SplitMessage&) const = default;
};

/// Cuts the tail off a message at the first marker. The text before it and the tail are
/// trimmed of Unicode white space; when there is no marker or the tail is not one valid
/// tail object, the message comes back exactly as given, with no tail.
SplitMessage splitTail(std::string message);

/// Sets the row's `ctx`, `s3` (file), `s4` (function), `s5` (kind: "AppStarted" or "Log") and
/// `s7` (line) from the tail; all five are absent without one.
void placeTailFields(LogRow& row, std::optional<LumivaneTail> tail);
