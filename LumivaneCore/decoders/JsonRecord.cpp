/*
 * Turns the parser's events into writes through the pointers a record hands out, so no document is
 * ever built. A key event asks the current object's member function for a target, and the value
 * event after it fills that target, opens a nested frame, starts a skip or fails. A handler that
 * returns false ends the parse at once, which leaves the record partly filled. The same handlers
 * serve plain and explaining reads; only the latter keep member names and say what went wrong.
 */
#include "decoders/JsonRecord.hpp"

#include <array>

#include "Platform/IntegerText.hpp"
#include "Platform/Json.hpp"

namespace JsonRecord {
namespace {

using Value = nlohmann::json;

/// What goes into a target, in words, for a failure's `expected`.
std::string expectedOf(const Field& field) {
    return std::visit(
        [](auto target) -> std::string {
            using T = decltype(target);
            if constexpr (std::is_same_v<T, std::optional<std::string>*>) return "a text";
            else if constexpr (std::is_same_v<T, std::optional<int64_t>*>) return "a whole number";
            else if constexpr (std::is_same_v<T, std::optional<RowContext>*>) return "an object of texts";
            else if constexpr (std::is_same_v<T, NestedRef>) return "an object";
            else if constexpr (std::is_same_v<T, IntegerOrText>) return "a whole number, or a text of its digits";
            else if constexpr (std::is_same_v<T, TextOrNumber>) return "a text or a number";
            else return "nothing";
        },
        field.target);
}

// Sizes both the frame stack and the key names, so one depth index fits both. The root object
// takes the first place.
constexpr size_t maxDepth = 8;

/// What a read that says why it failed keeps on the way: the member each object is at.
struct Explaining {
    Failure* why = nullptr;
    std::array<std::string, maxDepth> keys{};
};

/// The SAX side of `read`: a stack of the objects being filled (the record, nested records and
/// context maps; its depth is bounded by the record's shape, not by the input) and a counter
/// for the depth of a skipped value. When `explaining`, it also keeps the member names on the
/// way, to say which member failed; a plain read keeps none.
class Reader {
public:
    Reader(void* record, detail::MemberFn member, Explaining* explaining)
        : rootRecord_(record), rootMember_(member), explaining_(explaining) {}

    bool null() {
        if (skipping()) return true;
        // A top-level null also lands here; `wrong` records nothing without an open object, so the
        // failure keeps its default, syntax at 0.
        if (empty() || top().map) return wrong("null");
        return std::visit(
            [](auto target) {
                using T = decltype(target);
                if constexpr (std::is_same_v<T, std::monostate>) return true;
                else if constexpr (std::is_same_v<T, NestedRef>) {
                    // The record's type is erased here, so only the function made by `nested()`
                    // can reset its optional. As with the other targets, a null after an earlier
                    // value of the same member removes that value.
                    target.clear(target.slot);
                    return true;
                } else if constexpr (std::is_same_v<T, IntegerOrText> || std::is_same_v<T, TextOrNumber>) {
                    target.slot->reset();
                    return true;
                } else {
                    target->reset();
                    return true;
                }
            },
            pending_.target);
    }

    // No target takes a boolean, so it passes only inside a skipped value or under an unknown
    // member.
    bool boolean(bool) { return skipping() || ignoring() || wrong("true or false"); }

    bool number_integer(Value::number_integer_t value) { return number(Value(value)); }
    bool number_unsigned(Value::number_unsigned_t value) { return number(Value(value)); }
    // The source text of the number is dropped, so a text made from it later is written anew from
    // the parsed double.
    bool number_float(Value::number_float_t value, const Value::string_t&) { return number(Value(value)); }

    bool string(Value::string_t& value) {
        if (skipping()) return true;
        if (empty()) return false;
        if (top().map) {
            // A repeated key keeps its last text.
            top().map->insert_or_assign(mapKey_, value);
            return true;
        }
        if (auto* text = std::get_if<std::optional<std::string>*>(&pending_.target)) {
            **text = value;
            return true;
        }
        if (auto* text = std::get_if<TextOrNumber>(&pending_.target)) {
            *text->slot = value;
            return true;
        }
        if (auto* integer = std::get_if<IntegerOrText>(&pending_.target)) {
            // A plus sign is not among the signs allowed here, unlike a minus. A text that does
            // not parse fails the whole read instead of leaving the member absent.
            const auto read = IntegerText::parse<int64_t>(value, {IntegerText::Signs::minus});
            if (!read) return wrong("a text that is no whole number");
            *integer->slot = *read;
            return true;
        }
        return ignoring() || wrong("a text");
    }

    bool binary(Value::binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (skipping()) {
            ++skipDepth_;
            return true;
        }
        if (empty()) return push(Frame{rootRecord_, rootMember_, nullptr});
        if (top().map) return wrong("an object");
        if (ignoring()) {
            // Counts the object just opened. For an unknown member holding {"a":[1]} the counter
            // goes 1, 2, 1, 0, and at 0 the next key is read normally again.
            skipDepth_ = 1;
            return true;
        }
        if (auto* map = std::get_if<std::optional<RowContext>*>(&pending_.target)) {
            return push(Frame{nullptr, nullptr, &(*map)->emplace()});
        }
        if (auto* nested = std::get_if<NestedRef>(&pending_.target)) {
            // `open` emplaces a fresh record, so a member that appears twice starts over and does
            // not merge with its first value.
            return push(Frame{nested->open(nested->slot), nested->member, nullptr});
        }
        return wrong("an object");
    }

    bool key(Value::string_t& key) {
        if (skipping()) return true;
        // Overwrites the name at this level only; names left deeper by closed objects are stale,
        // but `wrong` reads no further than the current depth.
        if (explaining_) explaining_->keys[depth_ - 1] = key;
        if (top().map) mapKey_ = key;
        else pending_ = top().member(top().record, key);
        return true;
    }

    bool end_object() {
        if (skipping()) {
            --skipDepth_;
            return true;
        }
        --depth_;
        // The target belonged to the object just closed. The outer object's next key sets a new
        // one before any value comes.
        pending_ = Field{};
        return true;
    }

    bool start_array(std::size_t) {
        if (skipping()) {
            ++skipDepth_;
            return true;
        }
        if (empty()) return false;
        // No target takes an array, so a known member holding one fails, and an unknown one is
        // skipped like an object.
        if (top().map || !ignoring()) return wrong("an array");
        skipDepth_ = 1;
        return true;
    }

    bool end_array() {
        if (skipping()) --skipDepth_;
        return true;
    }

    // Called for malformed text, not after a handler has returned false, so a wrong type already
    // recorded is not overwritten.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        if (explaining_) {
            explaining_->why->kind = Failure::Kind::syntax;
            explaining_->why->position = position;
        }
        return false;
    }

private:
    struct Frame {
        void* record;
        detail::MemberFn member;
        RowContext* map;  // set for a context map, whose values must all be texts
    };

    bool skipping() const { return skipDepth_ > 0; }
    /// The current member is one the record doesn't know (only meaningful inside an object).
    bool ignoring() const { return !empty() && !top().map && std::holds_alternative<std::monostate>(pending_.target); }
    // Needs an open object: at depth 0 the index would wrap around. Handlers therefore test
    // `empty()` first where a value may stand at the top level.
    Frame& top() { return frames_[depth_ - 1]; }
    const Frame& top() const { return frames_[depth_ - 1]; }
    bool empty() const { return depth_ == 0; }

    bool push(Frame frame) {
        if (depth_ == frames_.size()) return false;
        frames_[depth_++] = frame;
        pending_ = Field{};
        return true;
    }

    /// The current member holds `found`, which does not go there: the read fails.
    bool wrong(const char* found) {
        if (!explaining_ || empty()) return false;
        Failure& why = *explaining_->why;
        why.kind = Failure::Kind::wrongType;
        why.member.clear();
        // For {"context":{"count":1}} the depth is 2 and the names join to "context.count".
        for (size_t i = 0; i < depth_; ++i) why.member += (i ? "." : "") + explaining_->keys[i];
        why.found = found;
        // Keys of a context map never set `pending_`, so what belongs there is named directly.
        why.expected = top().map ? "a text" : expectedOf(pending_);
        return false;
    }

    bool number(const Value& value) {
        if (skipping()) return true;
        if (empty()) return false;
        if (top().map) return wrong("a number");
        if (auto* integer = std::get_if<std::optional<int64_t>*>(&pending_.target)) {
            int64_t out = 0;
            if (!Json::detail::convert(value, out)) return wrong("a number that is no whole number of 64 bits");
            **integer = out;
            return true;
        }
        if (auto* integer = std::get_if<IntegerOrText>(&pending_.target)) {
            int64_t out = 0;
            if (!Json::detail::convert(value, out)) return wrong("a number that is no whole number of 64 bits");
            *integer->slot = out;
            return true;
        }
        // Kept as the JSON text of the parsed value, not as it was written: 2.50 becomes "2.5".
        if (auto* text = std::get_if<TextOrNumber>(&pending_.target)) {
            *text->slot = value.dump();
            return true;
        }
        return ignoring() || wrong("a number");
    }

    void* rootRecord_;
    detail::MemberFn rootMember_;
    Explaining* explaining_;
    std::array<Frame, maxDepth> frames_{};
    size_t depth_ = 0;
    // Set by each key and used by the value that follows; empty between opening an object and its
    // first key.
    Field pending_;
    std::string mapKey_;
    int skipDepth_ = 0;
};

}  // namespace

namespace detail {

bool read(std::string_view text, void* record, MemberFn member, Failure* why) {
    const auto parse = [&](Explaining* explaining) {
        Reader reader(record, member, explaining);
        // Strict parsing makes anything but whitespace after the object an error.
        return Value::sax_parse(text.begin(), text.end(), &reader, Value::input_format_t::json, /*strict=*/true);
    };
    // Returns before `Explaining` and its array of strings are built, which keeps the common path
    // free of them.
    if (!why) return parse(nullptr);
    Explaining explaining{why};
    return parse(&explaining);
}

}  // namespace detail
}  // namespace JsonRecord
