#pragma once
// The JSON text of copied rows, written by hand because the exact form matters and nlohmann
// writes neither the indented form's " : " nor escaped slashes ("\/"). Keys come out in
// code-point order at every level.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace JsonWriter {

struct Value;
/// Members in any order; the writer sorts them. Keys are unique.
using Object = std::vector<std::pair<std::string, Value>>;

struct Value {
    std::variant<std::string, int64_t, Object> content;

    Value(std::string text) : content(std::move(text)) {}
    Value(const char* text) : content(std::string(text)) {}
    Value(int64_t number) : content(number) {}
    Value(Object object) : content(std::move(object)) {}
    bool operator==(const Value&) const = default;
};

/// `{"a":1,"b":"x"}`: no whitespace at all. No value when a text is not valid UTF-8.
std::optional<std::string> compact(const Object& object);
/// An opening brace, one member per line indented two spaces per level as `"key" : value`,
/// commas ending all but the last, the closing brace at the opener's indentation; no final
/// line feed. No value when a text is not valid UTF-8.
std::optional<std::string> indented(const Object& object);

/// `text` quoted with the escapes above (`"`, `\`, `/`, \n \r \t \b \f, \u00xx for the other
/// control characters); other characters as they are.
void appendQuoted(std::string& out, std::string_view text);

}  // namespace JsonWriter
