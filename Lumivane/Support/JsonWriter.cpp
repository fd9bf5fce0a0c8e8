/*
 * Checks a tree of members and then writes it as JSON text into one string. compact and indented
 * run valid over the whole tree first, so a bad text gives no value instead of partial output.
 * After that, write and writeValue call each other down the nesting, with depth setting the
 * indentation of the pretty form. appendQuoted does no UTF-8 check of its own.
 */
#include "Support/JsonWriter.hpp"

#include <algorithm>

#include "Platform/Text.hpp"

namespace JsonWriter {
namespace {

// UTF-8 bytes compared as unsigned (std::string's order) are code points compared.
std::vector<const std::pair<std::string, Value>*> sorted(const Object& object) {
    // Pointers spare copying whole subtrees; they hold as long as the caller's object is neither
    // changed nor destroyed.
    std::vector<const std::pair<std::string, Value>*> members;
    members.reserve(object.size());
    for (const auto& member : object) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    return members;
}

bool valid(const Object& object) {
    for (const auto& [key, value] : object) {
        if (!Text::isValidUtf8(key)) return false;
        if (const auto* text = std::get_if<std::string>(&value.content); text && !Text::isValidUtf8(*text))
            return false;
        if (const auto* inner = std::get_if<Object>(&value.content); inner && !valid(*inner)) return false;
    }
    return true;
}

void write(std::string& out, const Object& object, int depth, bool pretty);

void writeValue(std::string& out, const Value& value, int depth, bool pretty) {
    if (const auto* text = std::get_if<std::string>(&value.content)) appendQuoted(out, *text);
    else if (const auto* number = std::get_if<int64_t>(&value.content)) out += std::to_string(*number);
    else write(out, std::get<Object>(value.content), depth, pretty);
}

void write(std::string& out, const Object& object, int depth, bool pretty) {
    // Without this case the pretty form would put the two braces of an empty object on separate
    // lines.
    if (object.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    bool first = true;
    for (const auto* member : sorted(object)) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
            out += '\n';
            // Members sit one level deeper than their braces: at depth 1 they get 4 spaces and the
            // closing brace gets 2.
            out.append(static_cast<size_t>(depth + 1) * 2, ' ');
        }
        appendQuoted(out, member->first);
        out += pretty ? " : " : ":";
        writeValue(out, member->second, depth + 1, pretty);
    }
    if (pretty) {
        out += '\n';
        out.append(static_cast<size_t>(depth) * 2, ' ');
    }
    out += '}';
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xF];
                out += hex[c & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

std::optional<std::string> compact(const Object& object) {
    if (!valid(object)) return std::nullopt;
    std::string out;
    write(out, object, 0, false);
    return out;
}

std::optional<std::string> indented(const Object& object) {
    if (!valid(object)) return std::nullopt;
    std::string out;
    write(out, object, 0, true);
    return out;
}

}  // namespace JsonWriter
