/*
 * Keeps nlohmann's parse errors and invalid UTF-8 from throwing, while member errors travel as
 * DecodeFailure until decode() catches them.
 */
#include "Platform/Json.hpp"

namespace Json {

std::optional<Value> parse(std::string_view text) {
    Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

namespace detail {
void fail(std::string_view key, std::string_view what) {
    throw DecodeFailure{DecodeError{"member '" + std::string(key) + "' " + std::string(what)}};
}
}  // namespace detail

// Indent -1 keeps the text on one line.
std::string dump(const Value& value) { return value.dump(-1, ' ', false, Value::error_handler_t::replace); }

}  // namespace Json
