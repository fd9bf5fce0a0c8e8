/*
 * Turns log rows into text as NDJSON, plain text or CSV. The text function picks the writer by
 * format; for JSON and CSV the descriptor then decides between a console row, read through
 * InspectorContent, and another source's row, read from its slot fields. Plain text goes through
 * InspectorContent for every source. The writers put the line feed before a row rather than after
 * it, so none follows the last one.
 */
#include "LogView/RowCopy.hpp"

#include <algorithm>
#include <vector>

#include "LogView/InspectorContent.hpp"
#include "LogView/TimestampText.hpp"
#include "Support/JsonWriter.hpp"
#include "Platform/Text.hpp"

namespace RowCopy {
namespace {

bool isConsole(const SourceDescriptor& descriptor) { return descriptor.id == SourceDescriptor::console().id; }

// Collects the fields stored in slots, in descriptor order. The pointers lead into
// descriptor.fields, so the descriptor must outlive the result and its fields must not change
// meanwhile.
std::vector<const FieldDescriptor*> slotFields(const SourceDescriptor& descriptor) {
    std::vector<const FieldDescriptor*> fields;
    for (const auto& field : descriptor.fields)
        if (field.column.kind == StoreColumn::Kind::slot) fields.push_back(&field);
    return fields;
}

std::string isoText(double timestamp) {
    // The Z marks UTC and is appended as fixed text, so it is right only while
    // isoTimestampFormatter writes UTC.
    return TimestampText::microsecondTimestampText(timestamp, isoTimestampFormatter()) + "Z";
}

std::vector<InspectorContent::KV> sortedContext(const LogRow& row) {
    std::vector<InspectorContent::KV> pairs;
    if (row.ctx)
        for (const auto& [key, value] : *row.ctx) pairs.push_back({key, value});
    // Sorted so that equal contexts give the same text whatever order the row yields them in.
    InspectorContent::sortByKey(pairs);
    return pairs;
}

JsonWriter::Object contextObject(const std::vector<InspectorContent::KV>& context) {
    JsonWriter::Object members;
    for (const auto& pair : context) members.emplace_back(pair.key, pair.value);
    return members;
}

/// DLT has a field named "context" (its context id); its rows carry no context map, so the
/// field keeps the name.
bool namesContext(const std::vector<const FieldDescriptor*>& fields) {
    return std::any_of(fields.begin(), fields.end(),
                       [](const FieldDescriptor* field) { return field->name == "context"; });
}

/// A row of another source as JSON: its own field names for the slots it fills.
JsonWriter::Object descriptorJSON(const LogRow& row, const std::vector<const FieldDescriptor*>& fields) {
    JsonWriter::Object object;
    object.emplace_back("timestamp", isoText(row.timestamp));
    object.emplace_back("message", row.message);
    object.emplace_back("level", std::string(LogLevel::name(row.level)));
    for (const auto* field : fields) {
        const auto& value = row.slot(field->column.index);
        // An unset slot and an empty one both give no member, so a row that fills only "tag" has
        // no "pid" in its object.
        if (value && !value->empty()) object.emplace_back(field->name, *value);
    }
    // Leaving the context out here keeps the object from having two members of the same name.
    if (!namesContext(fields))
        if (auto context = sortedContext(row); !context.empty()) object.emplace_back("context", contextObject(context));
    return object;
}

std::string ndjson(std::span<const LogRow> rows, const SourceDescriptor& descriptor) {
    const bool console = isConsole(descriptor);
    const auto fields = slotFields(descriptor);
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) out += '\n';
        // Outside the console, a row that cannot be written still takes a line, as {}, so lines
        // and rows stay in step.
        out += console ? InspectorContent::make(rows[i]).compactJSON()
                       : JsonWriter::compact(descriptorJSON(rows[i], fields)).value_or("{}");
    }
    return out;
}

// Counts graphemes, not bytes, so an accented letter of several bytes takes one place in the
// padding.
size_t characters(std::string_view text) { return Text::graphemes(text).size(); }

void appendPadded(std::string& out, std::string_view text, size_t width) {
    out += text;
    const size_t length = characters(text);
    // The check keeps the unsigned subtraction from wrapping round. A text of 4 characters in a
    // width of 7 gets three spaces; a longer one is neither cut nor padded.
    if (length < width) out.append(width - length, ' ');
}

// Works in two passes: the first builds the contents and finds the widest level and process name,
// the second writes lines padded to those widths. The spacing of a row therefore depends on the
// rows copied with it.
std::string plainText(std::span<const LogRow> rows) {
    std::vector<InspectorContent> contents;
    contents.reserve(rows.size());
    size_t levelWidth = 0, processWidth = 0;
    for (const auto& row : rows) {
        contents.push_back(InspectorContent::make(row));
        // Measured in bytes, while appendPadded counts graphemes; the two agree as long as level
        // names are ASCII.
        levelWidth = std::max(levelWidth, LogLevel::name(row.level).size());
        if (contents.back().processName)
            processWidth = std::max(processWidth, characters(*contents.back().processName));
    }
    std::string out;
    for (size_t i = 0; i < contents.size(); ++i) {
        const auto& content = contents[i];
        if (i) out += '\n';
        out += isoText(content.timestamp);
        out += "  ";
        appendPadded(out, LogLevel::name(content.level), levelWidth);
        // A width of zero means that no row has a process name to show, and the column is left out
        // with its gap. Otherwise a row without a name is filled with spaces to keep the titles
        // aligned.
        if (processWidth >= 1) {
            out += "  ";
            appendPadded(out, content.processName.value_or(""), processWidth);
        }
        out += "  ";
        std::string title = content.title;
        // A line break in the title would split the row over two lines. Each CR and LF becomes its
        // own space, so a CRLF leaves two.
        std::replace(title.begin(), title.end(), '\n', ' ');
        std::replace(title.begin(), title.end(), '\r', ' ');
        out += title;
    }
    return out;
}

void appendCsvLine(std::string& out, const std::vector<std::string>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csvField(fields[i]);
    }
}

std::string contextField(const std::vector<InspectorContent::KV>& context) {
    if (context.empty()) return {};
    // The compact object goes into a single field, where csvField doubles its quotes: {"a":"1"} is
    // written as "{""a"":""1""}".
    return JsonWriter::compact(contextObject(context)).value_or("");
}

std::string csv(std::span<const LogRow> rows, const SourceDescriptor& descriptor) {
    std::string out;
    if (isConsole(descriptor)) {
        // The order of these names must match the values listed for each row below.
        appendCsvLine(out,
                      {"timestamp", "level", "process", "subsystem", "function", "file", "line", "message", "context"});
        for (const auto& row : rows) {
            const auto content = InspectorContent::make(row);
            out += '\n';
            appendCsvLine(out, {isoText(content.timestamp), std::string(LogLevel::name(content.level)),
                                content.processName.value_or(""), content.subsystem.value_or(""),
                                content.function.value_or(""), content.filePath.value_or(""),
                                content.line ? std::to_string(*content.line) : "", content.title,
                                contextField(content.context)});
        }
        return out;
    }
    // The columns of the source's own fields: only a console row (LumivaneKit's) carries a
    // context, so another source's copy has no context column that would always be empty.
    const auto fields = slotFields(descriptor);
    // Slot fields stand between level and message: with "tag" and "pid" the header reads
    // timestamp,level,tag,pid,message.
    std::vector<std::string> header = {"timestamp", "level"};
    for (const auto* field : fields) header.push_back(field->name);
    header.push_back("message");
    appendCsvLine(out, header);
    for (const auto& row : rows) {
        std::vector<std::string> line = {isoText(row.timestamp), std::string(LogLevel::name(row.level))};
        // Unlike in JSON, an unset slot still writes an empty field, since dropping it would shift
        // later values under the wrong header.
        for (const auto* field : fields) line.push_back(row.slot(field->column.index).value_or(""));
        line.push_back(row.message);
        out += '\n';
        appendCsvLine(out, line);
    }
    return out;
}

}  // namespace

std::string rowJSON(const LogRow& row, const SourceDescriptor& descriptor, bool indented) {
    if (isConsole(descriptor)) {
        const auto content = InspectorContent::make(row);
        return indented ? content.indentedJSON() : content.compactJSON();
    }
    const auto object = descriptorJSON(row, slotFields(descriptor));
    return (indented ? JsonWriter::indented(object) : JsonWriter::compact(object)).value_or("{}");
}

std::string csvField(std::string_view field) {
    if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (const char c : field) {
        // The three characters a"b come out as the six characters "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string text(std::span<const LogRow> rows, CopyFormat format, const SourceDescriptor& descriptor) {
    // Without this, CSV would give a header line even for no rows.
    if (rows.empty()) return {};
    switch (format) {
    case CopyFormat::ndjson: return ndjson(rows, descriptor);
    case CopyFormat::plainText: return plainText(rows);
    case CopyFormat::csv: return csv(rows, descriptor);
    }
    return {};
}

}  // namespace RowCopy
