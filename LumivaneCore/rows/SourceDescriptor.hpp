#pragma once
// The schema of one kind of source: which field lives in which store column, and how the
// store, the search language and the table treat it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// One column of the store's `events` table.
struct StoreColumn {
    enum class Kind { slot, level, timestamp, message };
    Kind kind = Kind::slot;
    int index = 0;  // for slots only; not checked

    static constexpr StoreColumn slot(int n) { return {Kind::slot, n}; }
    static constexpr StoreColumn level() { return {Kind::level, 0}; }
    static constexpr StoreColumn timestamp() { return {Kind::timestamp, 0}; }
    static constexpr StoreColumn message() { return {Kind::message, 0}; }

    /// "s<n>", "level", "ts" or "message".
    std::string sql() const;

    constexpr bool operator==(const StoreColumn& other) const {
        return kind == other.kind && (kind != Kind::slot || index == other.index);
    }
};

/// How a searched value of a field matches a stored one.
enum class FieldMatch { whole, path, signature };

struct FieldDescriptor {
    std::string name;
    std::string label;
    StoreColumn column;
    bool indexed = false;
    bool queryable = false;
    bool inTable = false;
    std::string icon;
    FieldMatch match = FieldMatch::whole;

    bool operator==(const FieldDescriptor&) const = default;
};

struct DisplayHints {
    struct Badge {
        StoreColumn column;
        std::string glyph;
        bool operator==(const Badge&) const = default;
    };
    struct Hero {
        StoreColumn column;
        std::string value;
        bool operator==(const Hero&) const = default;
    };
    std::optional<Badge> badge;
    std::optional<Hero> hero;
    bool operator==(const DisplayHints&) const = default;
};

/// Not equatable on purpose: descriptors are compared by `id`.
struct SourceDescriptor {
    std::string id;
    std::string displayName;
    std::vector<FieldDescriptor> fields;
    DisplayHints display;
    std::optional<std::string> appFieldName;

    /// The built-in descriptors, each built once and shared by every thread.
    static const SourceDescriptor& console();
    static const SourceDescriptor& dlt();
    static const SourceDescriptor& logcat();
    /// The built-in descriptor with this id, or null.
    static const SourceDescriptor* builtIn(std::string_view id);

    /// The first field, in order, whose name equals `name` ignoring case.
    const FieldDescriptor* field(std::string_view name) const;
    std::vector<FieldDescriptor> queryableFields() const;
    std::vector<FieldDescriptor> tableFields() const;
    std::vector<StoreColumn> indexedColumns() const;
    /// The column of the app field; else the first field's; with no fields, slot 0.
    StoreColumn appColumn() const;
    /// No value when valid; else which two fields share a column.
    std::optional<std::string> validationError() const;
};
