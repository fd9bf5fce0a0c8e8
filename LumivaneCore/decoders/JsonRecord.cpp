#include "decoders/JsonRecord.hpp"

#include <array>

#include "Platform/Json.hpp"

namespace JsonRecord {
namespace {

using Value = nlohmann::json;

/// The SAX side of `read`: a stack of the objects being filled (the record, nested records and
/// context maps; its depth is bounded by the record's shape, not by the input) and a counter
/// for the depth of a skipped value.
class Reader {
public:
    Reader(void* record, detail::MemberFn member) : rootRecord_(record), rootMember_(member) {}

    bool null() {
        if (skipping()) return true;
        if (empty() || top().map) return false;
        return std::visit(
            [](auto target) {
                using T = decltype(target);
                if constexpr (std::is_same_v<T, std::monostate>) return true;
                else if constexpr (std::is_same_v<T, NestedRef>) {
                    target.clear(target.slot);
                    return true;
                } else {
                    target->reset();
                    return true;
                }
            },
            pending_.target);
    }

    bool boolean(bool) { return skipping() || ignoring(); }

    bool number_integer(Value::number_integer_t value) { return number(Value(value)); }
    bool number_unsigned(Value::number_unsigned_t value) { return number(Value(value)); }
    bool number_float(Value::number_float_t value, const Value::string_t&) { return number(Value(value)); }

    bool string(Value::string_t& value) {
        if (skipping()) return true;
        if (empty()) return false;
        if (top().map) {
            top().map->insert_or_assign(mapKey_, value);
            return true;
        }
        if (auto* text = std::get_if<std::optional<std::string>*>(&pending_.target)) {
            **text = value;
            return true;
        }
        return ignoring();
    }

    bool binary(Value::binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (skipping()) {
            ++skipDepth_;
            return true;
        }
        if (empty()) return push(Frame{rootRecord_, rootMember_, nullptr});
        if (top().map) return false;
        if (ignoring()) {
            skipDepth_ = 1;
            return true;
        }
        if (auto* map = std::get_if<std::optional<RowContext>*>(&pending_.target)) {
            return push(Frame{nullptr, nullptr, &(*map)->emplace()});
        }
        if (auto* nested = std::get_if<NestedRef>(&pending_.target)) {
            return push(Frame{nested->open(nested->slot), nested->member, nullptr});
        }
        return false;
    }

    bool key(Value::string_t& key) {
        if (skipping()) return true;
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
        pending_ = Field{};
        return true;
    }

    bool start_array(std::size_t) {
        if (skipping()) {
            ++skipDepth_;
            return true;
        }
        if (empty() || top().map || !ignoring()) return false;
        skipDepth_ = 1;
        return true;
    }

    bool end_array() {
        if (skipping()) --skipDepth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Frame {
        void* record;
        detail::MemberFn member;
        RowContext* map;  // set for a context map, whose values must all be texts
    };

    bool skipping() const { return skipDepth_ > 0; }
    /// The current member is one the record doesn't know (only meaningful inside an object).
    bool ignoring() const { return !empty() && !top().map && std::holds_alternative<std::monostate>(pending_.target); }
    Frame& top() { return frames_[depth_ - 1]; }
    const Frame& top() const { return frames_[depth_ - 1]; }
    bool empty() const { return depth_ == 0; }

    bool push(Frame frame) {
        if (depth_ == frames_.size()) return false;
        frames_[depth_++] = frame;
        pending_ = Field{};
        return true;
    }

    bool number(const Value& value) {
        if (skipping()) return true;
        if (empty() || top().map) return false;
        if (auto* integer = std::get_if<std::optional<int64_t>*>(&pending_.target)) {
            int64_t out = 0;
            if (!Json::detail::convert(value, out)) return false;
            **integer = out;
            return true;
        }
        return ignoring();
    }

    void* rootRecord_;
    detail::MemberFn rootMember_;
    std::array<Frame, 8> frames_{};
    size_t depth_ = 0;
    Field pending_;
    std::string mapKey_;
    int skipDepth_ = 0;
};

}  // namespace

namespace detail {

bool read(std::string_view text, void* record, MemberFn member) {
    Reader reader(record, member);
    return Value::sax_parse(text.begin(), text.end(), &reader, Value::input_format_t::json, /*strict=*/true);
}

}  // namespace detail
}  // namespace JsonRecord
