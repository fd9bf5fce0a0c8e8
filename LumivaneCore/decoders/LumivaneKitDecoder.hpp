#pragma once
// Export files of the LumivaneKit logging library (.lvlog, .ndjson, .json): one JSON object
// per entry. Rows use the console descriptor. The app's own "Copy as NDJSON" lines are such
// records too ("Error", "file", "line", "context"), so a copy saved to a file reads back whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoders/JsonRecord.hpp"
#include "decoders/NDJSONLines.hpp"
#include "decoders/RowDecoder.hpp"

/// One line of an export file; members not listed are ignored.
struct LumivaneKitRecord {
    std::optional<std::string> timestamp;  // "2024-05-01T12:34:56.789+0200"
    std::optional<std::string> subsystem;
    std::optional<std::string> category;
    std::optional<std::string> level;    // level names in any case
    std::optional<std::string> process;  // s0, reduced to its last component; empty counts as absent
    std::optional<int64_t> pid;
    std::optional<std::string> message;
    // Where the message's own tail does not say them: the logging call's place and context.
    std::optional<std::string> file;      // s3
    std::optional<std::string> function;  // s4
    std::optional<int64_t> line;          // s7
    std::optional<RowContext> context;
    bool operator==(const LumivaneKitRecord&) const = default;
};

JsonRecord::Field jsonField(LumivaneKitRecord& record, std::string_view key);

/// Export level names in any letter case: the level names and their aliases (LogLevel::named:
/// "Error", "warning", "fault", …); "notice", "default" and anything else -> Info.
LumivaneLogLevel exportLogLevel(const std::optional<std::string>& level);

class LumivaneKitDecoder final : public RowDecoder {
public:
    explicit LumivaneKitDecoder(DecoderInput input = DecoderInput::live) : lines_(input) {}

    std::vector<LogRow> consume(std::string_view bytes) override;
    /// A file's last line without a line feed.
    std::vector<LogRow> finish() override;

    /// The row of one record; every record that reads becomes a row.
    static std::optional<LogRow> makeRow(LumivaneKitRecord&& record);

private:
    NDJSONLines lines_;
};
