#pragma once
// A record with a member of each kind the SAX reader fills (text, integer, pairs, a nested
// record), shared by its suite and its fuzz target, which includes this file by its path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decoders/JsonRecord.hpp"

namespace JsonRecordSample {

struct Inner {
    std::optional<std::string> name;
    bool operator==(const Inner&) const = default;
};
struct Sample {
    std::optional<std::string> text = {};
    std::optional<int64_t> number = {};
    std::optional<RowContext> pairs = {};
    std::optional<Inner> inner = {};
    bool operator==(const Sample&) const = default;
};

inline JsonRecord::Field jsonField(Inner& r, std::string_view key) {
    if (key == "name") return {&r.name};
    return {};
}
inline JsonRecord::Field jsonField(Sample& r, std::string_view key) {
    if (key == "text") return {&r.text};
    if (key == "number") return {&r.number};
    if (key == "pairs") return {&r.pairs};
    if (key == "inner") return JsonRecord::nested(r.inner);
    return {};
}

}  // namespace JsonRecordSample
