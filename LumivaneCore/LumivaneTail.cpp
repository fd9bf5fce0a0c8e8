/*
 * Separates a JSON record that follows a marker in a message from the readable text before it,
 * then spreads its fields over a row. splitTail() finds and parses the record, and jsonField()
 * gives the member that belongs to a key. placeTailFields() takes the parsed tail and uses
 * mergedContext() to fold ctx, app and ver into one context.
 */
#include "LumivaneTail.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ConsoleBridge.hpp"

namespace {

/// `text` without leading and trailing Unicode white space (line breaks included).
std::string_view trimUnicodeWhitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // A negative c marks malformed UTF-8: trimming stops there and keeps those bytes. start
        // moves only after this test, so the first character to keep is not skipped.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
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

std::optional<RowContext> LumivaneTail::mergedContext() const& { return LumivaneTail(*this).mergedContext(); }

std::optional<RowContext> LumivaneTail::mergedContext() && {
    RowContext merged = ctx ? std::move(*ctx) : RowContext{};
    // app and ver replace entries of the same name: a ctx holding app "x" and a separate app "y"
    // give "y".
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
    // When the record cannot be read, the message goes back whole, with its marker and white
    // space.
    if (!JsonRecord::read(trimUnicodeWhitespace(whole.substr(at + tailMarker.size())), tail))
        return {std::move(message), std::nullopt};
    // whole is a view into message, so the head is copied out here rather than moved.
    return {std::string(trimUnicodeWhitespace(whole.substr(0, at))), std::move(tail)};
}

void placeTailFields(LogRow& row, std::optional<LumivaneTail> tail) {
    if (!tail) {
        row.ctx.reset();
        row.s3.reset();
        row.s4.reset();
        row.s5.reset();
        row.s7.reset();
        return;
    }
    row.s3 = std::move(tail->f);
    row.s4 = std::move(tail->fn);
    // An absent kind, or one other than appStart, counts as log.
    row.s5 = std::string(tail->kind == "appStart" ? ConsoleBridge::Kind::appStarted : ConsoleBridge::Kind::log);
    row.s7 = tail->ln ? std::optional<std::string>(std::to_string(*tail->ln)) : std::nullopt;
    row.ctx = std::move(*tail).mergedContext();
}
