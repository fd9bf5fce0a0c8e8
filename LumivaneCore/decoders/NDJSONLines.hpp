#pragma once
// The line loop the JSON-lines decoders share: split the stream at line feeds, read each line
// that starts with "{" as one record, and let the decoder turn the record into a row. Lines
// that are not one record of the right shape are dropped without a word.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decoders/JsonRecord.hpp"
#include "rows/LogRow.hpp"
#include "decoders/RowDecoder.hpp"
#include "Platform/Text.hpp"

class NDJSONLines {
public:
    explicit NDJSONLines(DecoderInput input = DecoderInput::live) : splitter_(input) {}

    /// The rows of the lines that `bytes` complete, in order. `makeRow(Record&&)` returns an
    /// optional row; no value drops the record. A carriage return before the line feed is
    /// white space to the JSON reader, so CR LF lines read like LF lines.
    template <class Record, class MakeRow>
    std::vector<LogRow> consume(std::string_view bytes, MakeRow&& makeRow);
    /// The end of input: the row of a file's last line that has no line feed (see LineSplitter).
    template <class Record, class MakeRow>
    std::vector<LogRow> finish(MakeRow&& makeRow);

    /// Over-long lines dropped so far (see LineSplitter).
    uint64_t droppedLines() const { return splitter_.droppedLines(); }

    /// Reads one line as a record. Bytes that are not UTF-8 are replaced with U+FFFD first
    /// (only when the plain read fails, so valid lines pay nothing).
    template <class Record>
    static std::optional<Record> read(std::string_view line);

private:
    template <class Record, class MakeRow>
    static auto rowOfLine(std::vector<LogRow>& rows, MakeRow& makeRow) {
        return [&rows, &makeRow](std::string_view line) {
            if (auto record = read<Record>(line)) {
                if (auto row = makeRow(std::move(*record))) rows.push_back(std::move(*row));
            }
        };
    }

    LineSplitter splitter_;
};

template <class Record>
std::optional<Record> NDJSONLines::read(std::string_view line) {
    if (line.empty() || line.front() != '{') return std::nullopt;
    Record record{};
    if (JsonRecord::read(line, record)) return record;
    if (Text::isValidUtf8(line)) return std::nullopt;
    record = Record{};
    if (JsonRecord::read(Text::repairUtf8(line), record)) return record;
    return std::nullopt;
}

template <class Record, class MakeRow>
std::vector<LogRow> NDJSONLines::consume(std::string_view bytes, MakeRow&& makeRow) {
    std::vector<LogRow> rows;
    splitter_.consume(bytes, rowOfLine<Record>(rows, makeRow));
    return rows;
}

template <class Record, class MakeRow>
std::vector<LogRow> NDJSONLines::finish(MakeRow&& makeRow) {
    std::vector<LogRow> rows;
    splitter_.finish(rowOfLine<Record>(rows, makeRow));
    return rows;
}
