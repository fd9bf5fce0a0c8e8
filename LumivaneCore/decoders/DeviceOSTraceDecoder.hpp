#pragma once
// The trace of an iPhone or iPad as go-ios `ostrace` prints it, one JSON object per line.
// Rows use the console descriptor, so a device's log looks like this machine's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoders/JsonRecord.hpp"
#include "decoders/NDJSONLines.hpp"
#include "decoders/RowDecoder.hpp"

/// One line of go-ios' trace output; members not listed are ignored.
struct OSTraceRecord {
    struct Label {
        std::optional<std::string> subsystem, category;
        bool operator==(const Label&) const = default;
    };
    std::optional<std::string> timestamp;  // "2024-05-01T12:34:56.789012+02:00"
    std::optional<std::string> levelName;  // same names as the unified log's message types
    std::optional<std::string> filename;   // required for a row; s0, reduced to its last component
    std::optional<int64_t> pid;
    std::optional<Label> label;
    std::optional<std::string> message;
    bool operator==(const OSTraceRecord&) const = default;
};

JsonRecord::Field jsonField(OSTraceRecord& record, std::string_view key);
JsonRecord::Field jsonField(OSTraceRecord::Label& label, std::string_view key);

class DeviceOSTraceDecoder final : public RowDecoder {
public:
    explicit DeviceOSTraceDecoder(DecoderInput input = DecoderInput::live)
        : lines_(input, "is a trace record without a \"filename\", which every message of the device has") {}

    std::vector<LogRow> consume(std::string_view bytes) override;
    /// A file's last line without a line feed.
    std::vector<LogRow> finish() override;
    Losses losses() const override {
        return {.droppedLines = lines_.droppedLines(), .unread = lines_.unread(), .nulBytes = lines_.nulBytes()};
    }

    /// The row of one record; no value without `filename`.
    static std::optional<LogRow> makeRow(OSTraceRecord&& record);

private:
    NDJSONLines lines_;
};
