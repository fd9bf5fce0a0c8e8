#pragma once
// Export files of the LumivaneKit logging library (.lvlog, .ndjson, .json): one JSON object
// per entry. Rows use the console descriptor. The app's own "Copy as NDJSON" lines are such
// records too ("Error", "file", "line", "context"), so a copy saved to a file reads back whole;
// a copy of another source's rows (a logcat or DLT window) names its members after that
// source's fields and writes their values as texts, and is read back into that source's
// descriptor (`rowsOf` tells which from the file's first records).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "decoders/JsonRecord.hpp"
#include "decoders/NDJSONLines.hpp"
#include "decoders/RowDecoder.hpp"
#include "rows/SourceDescriptor.hpp"

/// One line of an export file; members not listed are ignored.
struct LumivaneKitRecord {
    std::optional<std::string> timestamp;  // "2024-05-01T12:34:56.789+0200"
    std::optional<std::string> subsystem;
    std::optional<std::string> category;
    std::optional<std::string> level;    // level names in any case
    std::optional<std::string> process;  // s0, reduced to its last component; empty counts as absent
    std::optional<int64_t> pid;          // a number, or a text of its digits as copies write one
    std::optional<std::string> message;
    // Where the message's own tail does not say them: the logging call's place and context.
    std::optional<std::string> file;      // s3
    std::optional<std::string> function;  // s4
    std::optional<int64_t> line;          // s7, a number or a text of its digits
    std::optional<RowContext> context;
    bool operator==(const LumivaneKitRecord&) const = default;
};

JsonRecord::Field jsonField(LumivaneKitRecord& record, std::string_view key);

/// One line of a copy of another source's rows: the time, level and message, and the members
/// named after the descriptor's slot fields, texts or numbers ("pid":"1702", "count":"17").
struct CopiedRecord {
    const SourceDescriptor* descriptor = nullptr;
    std::optional<std::string> timestamp;
    std::optional<std::string> level;
    std::optional<std::string> message;
    std::array<std::optional<std::string>, 8> slots{};
    /// A context of text pairs, for a descriptor without a field named "context".
    std::optional<RowContext> context;
    bool operator==(const CopiedRecord&) const = default;
};

JsonRecord::Field jsonField(CopiedRecord& record, std::string_view key);

/// Export level names in any letter case: the level names and their aliases (LogLevel::named:
/// "Error", "warning", "fault", …); "notice", "default" and anything else -> Info.
LumivaneLogLevel exportLogLevel(const std::optional<std::string>& level);

class LumivaneKitDecoder final : public RowDecoder {
public:
    /// Reads records into rows of `rows`: the console descriptor reads an export (and a copy of
    /// console rows); another, a copy of that source's rows.
    explicit LumivaneKitDecoder(DecoderInput input = DecoderInput::live,
                                const SourceDescriptor& rows = SourceDescriptor::console());

    std::vector<LogRow> consume(std::string_view bytes) override;
    /// A file's last line without a line feed.
    std::vector<LogRow> finish() override;
    Losses losses() const override;

    /// The row of one record; every record that reads becomes a row.
    static std::optional<LogRow> makeRow(LumivaneKitRecord&& record);
    /// The row of one record of a copy of another source's rows.
    static std::optional<LogRow> makeCopiedRow(CopiedRecord&& record);

    /// The descriptor of the rows an export whose first bytes are `head` holds: the first of its
    /// records that names a member only one source has says whose (logcat's "tag" or "tid"; DLT's
    /// "ecu", "app", … or a "context" that is a text; an export's "process", "subsystem", …, or a
    /// "context" that is an object). Console when none does.
    static const SourceDescriptor& rowsOf(std::string_view head);

private:
    bool console_;
    std::shared_ptr<const SourceDescriptor> rows_;  // what `blank_` points to, shared by copies
    CopiedRecord blank_;
    NDJSONLines lines_;
};
