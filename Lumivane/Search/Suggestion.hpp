#pragma once
// One entry of the search bar's suggestion list: a field name to type, or a value of a field.
#include <string>

struct Suggestion {
    enum class Kind { field, value };
    Kind kind = Kind::field;
    std::string field;  // the field's name
    std::string icon;   // a symbol name (SymbolIcons)
    std::string value;  // value suggestions only

    static Suggestion fieldName(std::string name, std::string icon) {
        return {Kind::field, std::move(name), std::move(icon), {}};
    }
    static Suggestion fieldValue(std::string field, std::string icon, std::string value) {
        return {Kind::value, std::move(field), std::move(icon), std::move(value)};
    }

    /// "f:<name>" or "v:<field>:<value>".
    std::string id() const { return kind == Kind::field ? "f:" + field : "v:" + field + ":" + value; }

    bool operator==(const Suggestion&) const = default;
};
