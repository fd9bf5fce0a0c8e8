#pragma once
// Strict JSON reading over nlohmann/json: a member of the wrong type fails the record,
// null counts as absent, and integers must be whole numbers in range.
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace Json {

using Value = nlohmann::json;

/// Why a record could not be read: which member and what was wrong.
struct DecodeError {
    std::string text;
    bool operator==(const DecodeError&) const = default;
};

/// Thrown by the readers below; `decode` turns it into an expected value.
struct DecodeFailure {
    DecodeError error;
};

/// Parses text without throwing; no value for text that is not one JSON document.
std::optional<Value> parse(std::string_view text);

namespace detail {

template <class T>
bool convert(const Value& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return false;
        out = v.get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return false;
        out = v.get<bool>();
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v.is_number()) return false;
        out = v.get<T>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            out = static_cast<T>(u);
            return true;
        }
        if (v.is_number_integer()) {
            const auto i = v.get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0) return false;
                if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
            } else {
                if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return false;
            }
            out = static_cast<T>(i);
            return true;
        }
        if (v.is_number_float()) {
            // A whole number written with a fraction (3.0) reads as an integer, like other decoders do.
            const double d = v.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d) return false;
            if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
                d >= std::ldexp(1.0, std::numeric_limits<T>::digits))
                return false;
            out = static_cast<T>(d);
            return true;
        }
        return false;
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        if (!v.is_object()) return false;
        out.clear();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!it.value().is_string()) return false;
            out.emplace(it.key(), it.value().template get<std::string>());
        }
        return true;
    } else if constexpr (std::is_same_v<T, Value>) {
        out = v;
        return true;
    } else {
        static_assert(sizeof(T) == 0, "unsupported JSON member type");
    }
}

[[noreturn]] void fail(std::string_view key, std::string_view what);

}  // namespace detail

/// The member `key` of `object`, or no value when it is missing or null. Throws DecodeFailure
/// when it has another type.
template <class T>
std::optional<T> optional(const Value& object, std::string_view key) {
    if (!object.is_object()) detail::fail(key, "the record is not an object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    T out{};
    if (!detail::convert(*it, out)) detail::fail(key, "has the wrong type");
    return out;
}

/// The member `key` of `object`; throws DecodeFailure when it is missing, null or mistyped.
template <class T>
T required(const Value& object, std::string_view key) {
    auto value = optional<T>(object, key);
    if (!value) detail::fail(key, "is missing");
    return std::move(*value);
}

/// Runs a reader that may throw DecodeFailure (or nlohmann errors) and returns its result or the error.
template <class F>
auto decode(F&& reader) -> std::expected<decltype(reader()), DecodeError> {
    try {
        return reader();
    } catch (const DecodeFailure& failure) {
        return std::unexpected(failure.error);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(DecodeError{e.what()});
    }
}

/// Sets `json[key]` to the value when there is one; an absent value leaves the key out.
template <class JsonType, class T>
void putIfSet(JsonType& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

/// Compact text of a value, with invalid UTF-8 in strings replaced rather than thrown on.
std::string dump(const Value& value);

}  // namespace Json
