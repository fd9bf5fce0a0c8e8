/*
 * Holds the built-in log sources as fixed tables that tie field names to store columns, and
 * answers questions about such tables. A caller picks a source by id, then finds a field by name
 * or takes the fields that carry a flag, in declared order. A found field is a pointer into the
 * descriptor and lasts no longer than its field list, while the flag selections are copies. The
 * lookups do not check the table first; that is left to validationError.
 */
#include "rows/SourceDescriptor.hpp"

#include <utility>

#include "Platform/Text.hpp"

// slot(3) gives "s3"; for the other kinds the index plays no part, just as in the column's
// equality.
std::string StoreColumn::sql() const {
    switch (kind) {
    case Kind::slot: return "s" + std::to_string(index);
    case Kind::level: return "level";
    case Kind::timestamp: return "ts";
    case Kind::message: return "message";
    }
    return "message";
}

namespace {

// Short names that keep the tables below aligned, for the flags indexed, queryable and inTable in
// that order. `_` means false in each position, so `_, Q, _` is a field that can be searched but
// is neither indexed nor in the table.
constexpr bool I = true, Q = true, T = true, _ = false;

FieldDescriptor f(std::string name, std::string label, StoreColumn column, bool indexed, bool queryable, bool inTable,
                  std::string icon, FieldMatch match = FieldMatch::whole) {
    // Fills the struct by position, so this order must follow the members of FieldDescriptor.
    // Swapping two of the flags there would still compile and change their meaning.
    return {std::move(name), std::move(label), column, indexed, queryable, inTable, std::move(icon), match};
}

FieldDescriptor levelField() { return f("level", "Level", StoreColumn::level(), I, Q, T, "exclamationmark.triangle"); }

}  // namespace

// Slot 5 has no field of its own here; the badge and the hero read it directly. With no app field
// named, appColumn() falls back to the first field, process in slot 0.
const SourceDescriptor& SourceDescriptor::console() {
    static const SourceDescriptor d{
        "console",
        "Console",
        {
            f("process", "Process", StoreColumn::slot(0), I, Q, T, "cpu"),
            f("subsystem", "Subsystem", StoreColumn::slot(1), I, Q, T, "square.stack.3d.up"),
            f("category", "Category", StoreColumn::slot(2), _, Q, T, "tag"),
            f("file", "File", StoreColumn::slot(3), _, Q, _, "doc", FieldMatch::path),
            f("function", "Function", StoreColumn::slot(4), _, Q, _, "function", FieldMatch::signature),
            f("pid", "PID", StoreColumn::slot(6), _, Q, _, "number"),
            levelField(),
        },
        DisplayHints{DisplayHints::Badge{StoreColumn::slot(5), "curlybraces"},
                     DisplayHints::Hero{StoreColumn::slot(5), "AppStarted"}},
        std::nullopt,
    };
    return d;
}

// Naming "app" matters here: appColumn() gives slot 1, where the fallback would give slot 0, the
// ECU.
const SourceDescriptor& SourceDescriptor::dlt() {
    static const SourceDescriptor d{
        "dlt",
        "DLT",
        {
            f("ecu", "ECU", StoreColumn::slot(0), I, Q, T, "car"),
            f("app", "App", StoreColumn::slot(1), I, Q, T, "app"),
            f("context", "Context", StoreColumn::slot(2), I, Q, T, "tag"),
            f("type", "Type", StoreColumn::slot(3), _, Q, T, "square.stack.3d.up"),
            f("count", "Count", StoreColumn::slot(4), _, Q, T, "number"),
            f("session", "Session", StoreColumn::slot(5), _, Q, _, "number.square"),
            f("tmsp", "Time (ECU)", StoreColumn::slot(6), _, Q, _, "clock"),
            levelField(),
        },
        DisplayHints{},
        "app",
    };
    return d;
}

// The tag takes the part of the app. It is also the first field, but naming it keeps the choice if
// the fields are reordered.
const SourceDescriptor& SourceDescriptor::logcat() {
    static const SourceDescriptor d{
        "logcat",
        "Android",
        {
            f("tag", "Tag", StoreColumn::slot(0), I, Q, T, "tag"),
            f("pid", "PID", StoreColumn::slot(1), I, Q, T, "number"),
            f("tid", "TID", StoreColumn::slot(2), _, Q, _, "number"),
            levelField(),
        },
        DisplayHints{},
        "tag",
    };
    return d;
}

// The id must match exactly, case included, unlike field names. The result points to a static
// object, so callers may keep it.
const SourceDescriptor* SourceDescriptor::builtIn(std::string_view id) {
    for (const auto* d : {&console(), &dlt(), &logcat()})
        if (d->id == id) return d;
    return nullptr;
}

const FieldDescriptor* SourceDescriptor::field(std::string_view name) const {
    for (const auto& field : fields)
        if (Text::equalsIgnoringAsciiCase(field.name, name)) return &field;
    return nullptr;
}

std::vector<FieldDescriptor> SourceDescriptor::queryableFields() const {
    std::vector<FieldDescriptor> out;
    for (const auto& field : fields)
        if (field.queryable) out.push_back(field);
    return out;
}

std::vector<FieldDescriptor> SourceDescriptor::tableFields() const {
    std::vector<FieldDescriptor> out;
    for (const auto& field : fields)
        if (field.inTable) out.push_back(field);
    return out;
}

// For logcat this gives s0, s1 and level.
std::vector<StoreColumn> SourceDescriptor::indexedColumns() const {
    std::vector<StoreColumn> out;
    for (const auto& field : fields)
        if (field.indexed) out.push_back(field.column);
    return out;
}

StoreColumn SourceDescriptor::appColumn() const {
    // A name that matches no field is not an error; it falls through to the first field's column.
    if (appFieldName)
        if (const auto* named = field(*appFieldName)) return named->column;
    if (!fields.empty()) return fields.front().column;
    return StoreColumn::slot(0);
}

std::optional<std::string> SourceDescriptor::validationError() const {
    // Points to the names in `fields` instead of copying them, which holds because the list does
    // not change during the check.
    std::vector<std::pair<StoreColumn, const std::string*>> seen;
    for (const auto& field : fields) {
        // Compares each field with all earlier ones and reports the first clash: "a" and "b" both
        // in slot 2 give "fields 'a' and 'b' both map to column s2". Two level fields clash as
        // well.
        for (const auto& [column, firstName] : seen)
            if (column == field.column)
                return "fields '" + *firstName + "' and '" + field.name + "' both map to column " + column.sql();
        seen.emplace_back(field.column, &field.name);
    }
    return std::nullopt;
}
