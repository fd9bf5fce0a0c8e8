#pragma once
// How the chip row draws one committed token: a field chip, an operator, a parenthesis or a
// search term. Drawing only: the window's query is parsed from the query text.
#include <string>
#include <string_view>

struct SourceDescriptor;

struct SearchTokenKind {
    enum class Kind { chip, boolOperator, paren, term };
    Kind kind = Kind::term;
    std::string token;  // the whole token (all kinds)
    std::string field;  // chips only
    std::string value;  // chips only

    bool operator==(const SearchTokenKind&) const = default;
};

SearchTokenKind classifySearchToken(std::string_view token, const SourceDescriptor& descriptor);
