#pragma once
// The unified log in the JSON-lines style of `log stream --style ndjson` / `log show --style
// ndjson` (this machine, an archive, a relay). Rows use the console descriptor.
//
// On Linux the records come from lumivane-log, which also writes a journal entry's source
// location (file, function, line), its warnings (messageType "Warning") and its time as a number
// (timestampMicros); the unified log's own tool writes none of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoders/JsonRecord.hpp"
#include "decoders/NDJSONLines.hpp"
#include "decoders/RowDecoder.hpp"

/// One line of the log tool's output; members not listed are ignored.
struct LogStreamRecord {
    std::optional<std::string> timestamp;  // "2024-05-01 12:34:56.789012-0700"
    std::optional<std::string> eventMessage;
    std::optional<std::string> eventType;    // only "logEvent" becomes a row
    std::optional<std::string> messageType;  // the level
    std::optional<std::string> subsystem;
    std::optional<std::string> category;
    std::optional<std::string> processImagePath;  // s0, reduced to its last component
    std::optional<int64_t> processID;
    std::optional<std::string> file;      // s3, where the message was logged
    std::optional<std::string> function;  // s4
    std::optional<int64_t> line;          // s7, as decimal text

    /// lumivane-log's: the timestamp's moment as microseconds since 1970 (UTC).
    std::optional<int64_t> timestampMicros;
    bool operator==(const LogStreamRecord&) const = default;
};

JsonRecord::Field jsonField(LogStreamRecord& record, std::string_view key);

/// The unified log's message types, matched exactly: "Debug" -> Debug; "Info", "Default",
/// "Notice" -> Info; "Error" -> Error; "Fault" -> Fatal; anything else -> Info.
LumivaneLogLevel unifiedLogLevel(const std::optional<std::string>& messageType);

class ConsoleDecoder final : public RowDecoder {
public:
    explicit ConsoleDecoder(DecoderInput input = DecoderInput::live)
        : lines_(input, "is a record of no log message (its \"eventType\" is not \"logEvent\")") {}

    std::vector<LogRow> consume(std::string_view bytes) override;
    /// A file's last line without a line feed.
    std::vector<LogRow> finish() override;
    Losses losses() const override {
        return {.droppedLines = lines_.droppedLines(), .unread = lines_.unread(), .nulBytes = lines_.nulBytes()};
    }

    /// The row of one record; no value unless its event type is "logEvent". Its time is
    /// timestampMicros when the record has it, else the timestamp text read; its level is
    /// unifiedLogLevel's, but for "Warning" (lumivane-log's), which is a Warning. A LumivaneKit
    /// tail in the message places its own location, kind and context; without one, the
    /// record's file, function and line are the row's.
    static std::optional<LogRow> makeRow(LogStreamRecord&& record);

private:
    NDJSONLines lines_;
};
