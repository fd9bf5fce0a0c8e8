/*
 * Turns JSON lines, either log exports or copied rows, into LogRows. The descriptor given to the
 * constructor settles which of two paths a decoder takes: console records go through
 * LumivaneKitRecord and makeRow, those of other sources through CopiedRecord and makeCopiedRow. On
 * both, NDJSONLines cuts the bytes into lines, a jsonField overload says where each member is
 * stored, and the row maker converts the filled record. rowsOf is static and reads only a file's
 * first bytes, so the descriptor can be chosen before a decoder exists. finish comes after the
 * last consume, because a line without its line feed still waits in lines_.
 */
#include "decoders/LumivaneKitDecoder.hpp"

#include <algorithm>

#include "decoders/ConsoleBridge.hpp"
#include "rows/TimestampParser.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"

namespace {
constexpr TimestampParser exportTime{'T', false};

bool holdsSlotField(const SourceDescriptor& descriptor, std::string_view name) {
    return std::ranges::any_of(descriptor.fields, [&](const FieldDescriptor& field) {
        return field.column.kind == StoreColumn::Kind::slot && field.name == name;
    });
}

/// Whose rows a record of a copy holds, by a member only that source's copy writes; none when
/// its members are common to all (time, level, message, pid).
const SourceDescriptor* ownerOf(const Json::Value& record) {
    const SourceDescriptor& console = SourceDescriptor::console();
    const SourceDescriptor* others[] = {&SourceDescriptor::logcat(), &SourceDescriptor::dlt()};
    for (const auto& [key, value] : record.items()) {
        // A context of pairs is an export's; a context that is a text, DLT's context id.
        if (key == "context") {
            if (value.is_object()) return &console;
            if (value.is_string()) return &SourceDescriptor::dlt();
            continue;
        }
        // "line" is no field of the console descriptor, but only a console row's copy writes it.
        const bool consoles = key == "line" || holdsSlotField(console, key);
        // A console slot name that logcat or DLT also uses proves nothing. Such a key cannot match
        // in the loop below either, which wants a name the console lacks.
        if (consoles && !holdsSlotField(*others[0], key) && !holdsSlotField(*others[1], key)) return &console;
        // Slots of a copied record take only texts and numbers, so a null, boolean, array or
        // object under a matching name does not decide for logcat or DLT.
        if (!value.is_string() && !value.is_number()) continue;
        for (const SourceDescriptor* other : others)
            if (holdsSlotField(*other, key) && !holdsSlotField(console, key)) return other;
    }
    return nullptr;
}

}  // namespace

JsonRecord::Field jsonField(LumivaneKitRecord& r, std::string_view key) {
    if (key == "timestamp") return {&r.timestamp};
    if (key == "subsystem") return {&r.subsystem};
    if (key == "category") return {&r.category};
    if (key == "level") return {&r.level};
    if (key == "process") return {&r.process};
    if (key == "pid") return {JsonRecord::IntegerOrText{&r.pid}};
    if (key == "message") return {&r.message};
    if (key == "file") return {&r.file};
    if (key == "function") return {&r.function};
    if (key == "line") return {JsonRecord::IntegerOrText{&r.line}};
    if (key == "context") return {&r.context};
    return {};
}

// The descriptor must be set before the first member is read, as it is dereferenced for any key
// but the three fixed ones. Slot fields are tried before the pair context: where a descriptor has
// a slot field named "context", the member is read as text into that slot. The index check keeps a
// column outside the 8 slots from being written.
JsonRecord::Field jsonField(CopiedRecord& r, std::string_view key) {
    if (key == "timestamp") return {&r.timestamp};
    if (key == "level") return {&r.level};
    if (key == "message") return {&r.message};
    for (const FieldDescriptor& field : r.descriptor->fields)
        if (field.column.kind == StoreColumn::Kind::slot && field.name == key && field.column.index >= 0 &&
            field.column.index < static_cast<int>(r.slots.size()))
            return {JsonRecord::TextOrNumber{&r.slots[static_cast<size_t>(field.column.index)]}};
    if (key == "context") return {&r.context};
    return {};
}

LumivaneLogLevel exportLogLevel(const std::optional<std::string>& level) {
    if (!level) return LumivaneLogLevel::Info;
    return LogLevel::named(*level).value_or(LumivaneLogLevel::Info);
}

LumivaneKitDecoder::LumivaneKitDecoder(DecoderInput input, const SourceDescriptor& rows)
    : console_(rows.id == SourceDescriptor::console().id),
      rows_(std::make_shared<const SourceDescriptor>(rows)),
      lines_(input) {
    // Each copied record starts as a copy of blank_, which is how the descriptor reaches
    // jsonField. Pointing at the shared copy, not at the argument, keeps it valid after the
    // caller's descriptor is gone.
    blank_.descriptor = rows_.get();
}

std::optional<LogRow> LumivaneKitDecoder::makeRow(LumivaneKitRecord&& r) {
    std::optional<std::string> process;
    if (r.process && !r.process->empty()) process = std::string(Paths::baseName(*r.process));
    LogRow row = ConsoleBridge::logRow(exportTime.parseOrNow(r.timestamp), exportLogLevel(r.level),
                                       std::move(r.subsystem), std::move(r.category), std::move(process), r.pid,
                                       r.message ? std::move(*r.message) : std::string());
    namespace Column = ConsoleBridge::Column;
    // From here on the record's own members fill only what logRow left absent, so a value already
    // in the row wins. A line of 42 is stored as the text "42".
    if (!(row.*Column::file)) row.*Column::file = std::move(r.file);
    if (!(row.*Column::function)) row.*Column::function = std::move(r.function);
    if (!(row.*Column::line) && r.line) row.*Column::line = std::to_string(*r.line);
    if (!row.ctx && r.context && !r.context->empty()) row.ctx = std::move(r.context);
    return row;
}

std::optional<LogRow> LumivaneKitDecoder::makeCopiedRow(CopiedRecord&& r) {
    LogRow row;
    row.timestamp = exportTime.parseOrNow(r.timestamp);
    row.level = exportLogLevel(r.level);
    row.message = r.message ? std::move(*r.message) : std::string();
    // The slot index is the same on both sides: a field with column index 3 was read into slots[3]
    // and lands in the row's slot 3. The message is not passed through logRow here, so it stays as
    // the copy wrote it.
    for (size_t i = 0; i < r.slots.size(); ++i) row.slot(static_cast<int>(i)) = std::move(r.slots[i]);
    if (r.context && !r.context->empty()) row.ctx = std::move(r.context);
    return row;
}

std::vector<LogRow> LumivaneKitDecoder::consume(std::string_view bytes) {
    // The record type must match the one finish uses, since a line begun here may be completed
    // there; console_ decides both.
    if (console_) return lines_.consume<LumivaneKitRecord>(bytes, &LumivaneKitDecoder::makeRow);
    return lines_.consume<CopiedRecord>(bytes, &LumivaneKitDecoder::makeCopiedRow, blank_);
}

std::vector<LogRow> LumivaneKitDecoder::finish() {
    if (console_) return lines_.finish<LumivaneKitRecord>(&LumivaneKitDecoder::makeRow);
    return lines_.finish<CopiedRecord>(&LumivaneKitDecoder::makeCopiedRow, blank_);
}

RowDecoder::Losses LumivaneKitDecoder::losses() const {
    return {.droppedLines = lines_.droppedLines(), .unread = lines_.unread(), .nulBytes = lines_.nulBytes()};
}

const SourceDescriptor& LumivaneKitDecoder::rowsOf(std::string_view head) {
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        // The last piece needs no line feed. For a head of 5 bytes, "{}", a line feed and "{}",
        // the second search finds none, end becomes 5 and start 6, which ends the loop.
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.front() != '{') continue;
        // A record cut by the end of the head reads as none.
        const auto record = Json::Value::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!record.is_object()) continue;
        // A record with only common members decides nothing, and the search moves on to the next
        // line.
        if (const SourceDescriptor* owner = ownerOf(record)) return *owner;
    }
    return SourceDescriptor::console();
}
