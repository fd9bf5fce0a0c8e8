#pragma once
// Reads one JSON object straight into a plain record, without building a document: nlohmann's
// SAX parser calls in and only the members the record names are kept. This is the hot path of
// every JSON-lines capture, so nothing is allocated for members nobody reads.
//
// Typing is strict: a known member of another JSON type fails the whole read, null counts as
// absent, unknown members are skipped whatever they hold, and text after the object fails.
// Integers follow Json::optional<int64_t> (a whole number written as 3.0 is accepted). A record
// may name members that take either of two types (IntegerOrText, TextOrNumber), as the app's own
// copies of rows write the numbers of other sources as texts. Why a read failed is told by
// `whyNot`, which reads the text again: the reads that succeed pay nothing for it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rows/LogRow.hpp"

namespace JsonRecord {

struct Field;

/// A member that holds a nested record: the optional it fills and how to reach its members.
/// Made by `nested()`; the raw pointers never leave one read.
struct NestedRef {
    void* slot = nullptr;
    void* (*open)(void* slot) = nullptr;  // emplaces a fresh record, returns it
    void (*clear)(void* slot) = nullptr;
    Field (*member)(void* record, std::string_view key) = nullptr;
};

/// A whole number, also when written as a text of its decimal digits ("1702", "-3").
struct IntegerOrText {
    std::optional<int64_t>* slot = nullptr;
};
/// A text, also when written as a number (kept as the number's JSON text: 17, 2.5).
struct TextOrNumber {
    std::optional<std::string>* slot = nullptr;
};

/// Where the value of one member goes. `std::monostate` skips the member.
struct Field {
    std::variant<std::monostate, std::optional<std::string>*, std::optional<int64_t>*, std::optional<RowContext>*,
                 NestedRef, IntegerOrText, TextOrNumber>
        target;
};

/// Why a text did not read as a record.
struct Failure {
    enum class Kind {
        syntax,     ///< no JSON object, or text after it: `position` is the byte where reading stopped
        wrongType,  ///< a known member holds another type: `member`, `found` and `expected` say which
    };
    Kind kind = Kind::syntax;
    size_t position = 0;
    /// The member's name; inside a nested object or a context, its path ("context.count").
    std::string member;
    /// What it holds and what goes there, in words: "an object", "a text".
    std::string found;
    std::string expected;
    bool operator==(const Failure&) const = default;
};

namespace detail {
using MemberFn = Field (*)(void* record, std::string_view key);
/// Fills `record`; when `why` is given, says there why it failed.
bool read(std::string_view text, void* record, MemberFn member, Failure* why = nullptr);
}  // namespace detail

/// A record type R takes part by declaring `JsonRecord::Field jsonField(R&, std::string_view key)`
/// next to it (found by argument-dependent lookup): the target of each member it knows.
template <class R>
Field nested(std::optional<R>& slot) {
    return Field{NestedRef{
        &slot,
        [](void* s) -> void* { return &static_cast<std::optional<R>*>(s)->emplace(); },
        [](void* s) { static_cast<std::optional<R>*>(s)->reset(); },
        [](void* r, std::string_view key) { return jsonField(*static_cast<R*>(r), key); },
    }};
}

/// Fills `record` (which should start empty) from `text`, exactly one JSON object. False when
/// the text is not one object or a known member has the wrong type; `record` is then partly filled.
template <class R>
bool read(std::string_view text, R& record) {
    return detail::read(text, &record,
                        [](void* r, std::string_view key) { return jsonField(*static_cast<R*>(r), key); });
}

/// Why `text` does not read into `record` (given as it starts out, before a read); for a text
/// that reads, a syntax failure at 0.
template <class R>
Failure whyNot(std::string_view text, R record) {
    Failure why;
    if (detail::read(
            text, &record, [](void* r, std::string_view key) { return jsonField(*static_cast<R*>(r), key); }, &why))
        return Failure{};
    return why;
}

}  // namespace JsonRecord
