/*
 * Separates a message from the JSON tail behind its marker and spreads that tail over a row's
 * columns. splitTail finds the marker and has JsonRecord fill a LumivaneTail through jsonField;
 * placeTailFields then takes the tail, or its absence, and writes the row, using mergedContext for
 * the context. Nothing is remembered between calls.
 */
#include "decoders/LumivaneTail.hpp"

#include "decoders/ConsoleBridge.hpp"
#include "Platform/Text.hpp"

namespace {

/// Text::trimWhitespace, without segmenting the whole text into characters when both ends are
/// plain ASCII once ASCII white space is gone (the usual body and tail): an ASCII character
/// never joins a neighbour into one character, so the result is the same.
std::string_view trimWhitespace(std::string_view text) {
    const auto trimmed = Text::trimAsciiWhitespace(text);
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (trimmed.empty() || (ascii(trimmed.front()) && ascii(trimmed.back()))) return trimmed;
    return Text::trimWhitespace(text);
}

}  // namespace

JsonRecord::Field jsonField(LumivaneTail& tail, std::string_view key) {
    if (key == "f") return {&tail.f};
    if (key == "fn") return {&tail.fn};
    if (key == "ln") return {&tail.ln};
    if (key == "ctx") return {&tail.ctx};
    if (key == "kind") return {&tail.kind};
    if (key == "app") return {&tail.app};
    if (key == "ver") return {&tail.ver};
    return {};
}

// Works on a copy, so the caller's tail keeps its values; the overload below moves them out.
std::optional<RowContext> LumivaneTail::mergedContext() const& { return LumivaneTail(*this).mergedContext(); }

std::optional<RowContext> LumivaneTail::mergedContext() && {
    RowContext merged = ctx ? std::move(*ctx) : RowContext{};
    // The tail's own field replaces a pair of the same name: a ctx with "app" as "a" and an app of
    // "b" give "b".
    if (app) merged.insert_or_assign("app", std::move(*app));
    if (ver) merged.insert_or_assign("ver", std::move(*ver));
    if (merged.empty()) return std::nullopt;
    return merged;
}

SplitMessage splitTail(std::string message) {
    const size_t at = std::string_view(message).find(tailMarker);
    if (at == std::string_view::npos) return {std::move(message), std::nullopt};
    const std::string_view whole(message);
    LumivaneTail tail;
    if (!JsonRecord::read(trimWhitespace(whole.substr(at + tailMarker.size())), tail))
        return {std::move(message), std::nullopt};
    // For "Saved ⟦lv1⟧{"ln":12}" the marker starts at byte 6 and is 9 bytes long, so the JSON is
    // read from byte 15 and the message becomes "Saved". The text is copied because whole only
    // views message.
    return {std::string(trimWhitespace(whole.substr(0, at))), std::move(tail)};
}

void placeTailFields(LogRow& row, std::optional<LumivaneTail> tail) {
    namespace Column = ConsoleBridge::Column;
    if (!tail) {
        row.ctx.reset();
        (row.*Column::file).reset();
        (row.*Column::function).reset();
        (row.*Column::kind).reset();
        (row.*Column::line).reset();
        return;
    }
    row.*Column::file = std::move(tail->f);
    row.*Column::function = std::move(tail->fn);
    // A missing or unknown kind counts as an ordinary log entry.
    row.*Column::kind = std::string(tail->kind == "appStart" ? ConsoleBridge::Kind::appStarted
                                                             : ConsoleBridge::Kind::log);
    row.*Column::line = tail->ln ? std::optional<std::string>(std::to_string(*tail->ln)) : std::nullopt;
    row.ctx = std::move(*tail).mergedContext();
}
