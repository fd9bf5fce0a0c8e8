#include "decoders/NDJSONLines.hpp"

namespace NDJSONWords {

namespace {
/// How much of a line a word on it quotes.
constexpr size_t quotedBytes = 40;
}  // namespace

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

std::string notAnObject(std::string_view line) {
    const std::string_view start = Text::utf8Prefix(line, quotedBytes);
    std::string quoted = Text::repairUtf8(start);
    // A carriage return or a tab would break the sentence: they are shown as a space.
    for (char& c : quoted)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "is no JSON object (it begins \"" + quoted + (start.size() < line.size() ? "…" : "") + "\")";
}

std::string failure(const JsonRecord::Failure& why, size_t lineBytes) {
    if (why.kind == JsonRecord::Failure::Kind::wrongType)
        return "has \"" + why.member + "\" as " + why.found + ", where " + why.expected + " goes";
    if (why.position > lineBytes) return "is not valid JSON (it ends before its object is closed)";
    return "is not valid JSON (at byte " + std::to_string(why.position) + ")";
}

}  // namespace NDJSONWords
