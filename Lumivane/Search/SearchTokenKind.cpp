/*
 * Sorts a search token into operator, parenthesis, chip or plain term by a chain of tests in which
 * the first match wins and a term is what remains.
 */
#include "Search/SearchTokenKind.hpp"

#include <QString>

#include "Search/SearchText.hpp"
#include "rows/SourceDescriptor.hpp"

SearchTokenKind classifySearchToken(std::string_view token, const SourceDescriptor& descriptor) {
    using Kind = SearchTokenKind::Kind;
    const std::string whole(token);
    // Operators count in capitals only; "and" goes on and ends as a term.
    if (token == "AND" || token == "OR" || token == "NOT") return {Kind::boolOperator, whole, {}, {}};
    if (token == "(" || token == ")") return {Kind::paren, whole, {}, {}};
    const auto colon = token.find(':');
    if (colon == std::string_view::npos) return {Kind::term, whole, {}, {}};
    const std::string name(token.substr(0, colon));
    const std::string value(token.substr(colon + 1));
    // A name still without a value, such as "level:", stays a term.
    if (value.empty()) return {Kind::term, whole, {}, {}};
    const std::string lowered = SearchText::lower(name);
    // "More than 4 characters" counts what the user sees, not bytes.
    if (lowered.starts_with("ctx.") && QString::fromStdString(name).size() > 4) return {Kind::chip, whole, name, value};
    if (descriptor.field(lowered)) return {Kind::chip, whole, lowered, value};
    // Accepted even when the descriptor has no such field.
    if (lowered == "bundle") return {Kind::chip, whole, "bundle", value};
    return {Kind::term, whole, {}, {}};
}
