#pragma once
// The line loop the JSON-lines decoders share: split the stream at line feeds, read each line
// that starts with "{" as one record, and let the decoder turn the record into a row. A line
// that holds something and gives no row is counted with why (UnreadLines); blank lines hold
// nothing and are passed over.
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
    /// `notAnEntry` says, after "line N ", what a record the decoder's conversion refuses is
    /// ("is a record of no log entry").
    explicit NDJSONLines(DecoderInput input = DecoderInput::live, std::string notAnEntry = "is no log entry")
        : splitter_(input), notAnEntry_(std::move(notAnEntry)) {}

    /// The rows of the lines that `bytes` complete, in order. Each line reads into a copy of
    /// `blank`; `makeRow(Record&&)` returns an optional row, and no value drops the record. A
    /// carriage return before the line feed is white space to the JSON reader, so CR LF lines
    /// read like LF lines.
    template <class Record, class MakeRow>
    std::vector<LogRow> consume(std::string_view bytes, MakeRow&& makeRow, const Record& blank = Record{});
    /// The end of input: the row of a file's last line that has no line feed (see LineSplitter).
    template <class Record, class MakeRow>
    std::vector<LogRow> finish(MakeRow&& makeRow, const Record& blank = Record{});

    /// Over-long lines dropped so far (see LineSplitter).
    uint64_t droppedLines() const { return splitter_.droppedLines(); }
    /// NUL bytes taken out of lines so far (see LineSplitter).
    uint64_t nulBytes() const { return splitter_.nulBytes(); }
    /// The lines that held something and gave no row.
    const UnreadLines& unread() const { return unread_; }

    /// Reads one line as a record that starts as `blank`. Bytes that are not UTF-8 are replaced
    /// with U+FFFD first (only when the plain read fails, so valid lines pay nothing).
    template <class Record>
    static std::optional<Record> read(std::string_view line, const Record& blank = Record{});

private:
    template <class Record, class MakeRow>
    void decode(std::string_view line, std::vector<LogRow>& rows, MakeRow& makeRow, const Record& blank);
    template <class Record>
    void countUnreadable(std::string_view line, const Record& blank);

    LineSplitter splitter_;
    std::string notAnEntry_;
    UnreadLines unread_;
};

namespace NDJSONWords {
/// Only spaces, tabs and carriage returns: a line that holds nothing.
bool blank(std::string_view line);
/// "is no JSON object (it begins \"…\")", for a line that does not begin with "{".
std::string notAnObject(std::string_view line);
/// What a failed read of a line of `lineBytes` says of it, after "line N ".
std::string failure(const JsonRecord::Failure& why, size_t lineBytes);
}  // namespace NDJSONWords

template <class Record>
std::optional<Record> NDJSONLines::read(std::string_view line, const Record& blank) {
    if (line.empty() || line.front() != '{') return std::nullopt;
    Record record = blank;
    if (JsonRecord::read(line, record)) return record;
    if (Text::isValidUtf8(line)) return std::nullopt;
    record = blank;
    if (JsonRecord::read(Text::repairUtf8(line), record)) return record;
    return std::nullopt;
}

template <class Record>
void NDJSONLines::countUnreadable(std::string_view line, const Record& blank) {
    const uint64_t number = splitter_.lines();
    if (line.front() != '{') {
        unread_.add(UnreadLines::Why::notAnObject, number, [&] { return NDJSONWords::notAnObject(line); });
        return;
    }
    // Read again only to tell why; the read that failed paid nothing for it.
    const JsonRecord::Failure why = Text::isValidUtf8(line) ? JsonRecord::whyNot(line, blank)
                                                            : JsonRecord::whyNot(Text::repairUtf8(line), blank);
    unread_.add(why.kind == JsonRecord::Failure::Kind::wrongType ? UnreadLines::Why::wrongType
                                                                 : UnreadLines::Why::notJson,
                number, [&] { return NDJSONWords::failure(why, line.size()); });
}

template <class Record, class MakeRow>
void NDJSONLines::decode(std::string_view line, std::vector<LogRow>& rows, MakeRow& makeRow, const Record& blank) {
    if (NDJSONWords::blank(line)) return;
    auto record = read<Record>(line, blank);
    if (!record) {
        countUnreadable(line, blank);
        return;
    }
    if (auto row = makeRow(std::move(*record))) {
        rows.push_back(std::move(*row));
        return;
    }
    unread_.add(UnreadLines::Why::notAnEntry, splitter_.lines(), [&] { return notAnEntry_; });
}

template <class Record, class MakeRow>
std::vector<LogRow> NDJSONLines::consume(std::string_view bytes, MakeRow&& makeRow, const Record& blank) {
    std::vector<LogRow> rows;
    splitter_.consume(bytes, [&](std::string_view line) { decode(line, rows, makeRow, blank); });
    return rows;
}

template <class Record, class MakeRow>
std::vector<LogRow> NDJSONLines::finish(MakeRow&& makeRow, const Record& blank) {
    std::vector<LogRow> rows;
    splitter_.finish([&](std::string_view line) { decode(line, rows, makeRow, blank); });
    return rows;
}
