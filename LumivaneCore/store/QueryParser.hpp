#pragma once
// The search language: words, quoted text, field filters (level:error, pid:4821), context
// filters (ctx.user:ann), AND, OR, NOT and parentheses, read into a LogQuery for one source.
// It is forgiving: every text has a reading; what cannot be read as syntax is skipped or
// searched as words, and the empty text matches every row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/LogQuery.hpp"
#include "rows/SourceDescriptor.hpp"

namespace QueryParser {

/// One token of the search text.
struct Tok {
    /// (`and`, `or` and `not` are C++ keywords, hence the trailing underscores.)
    enum class Kind { word, lparen, rparen, and_, or_, not_ };
    Kind kind = Kind::word;
    std::string text;  // words only

    static Tok word(std::string text) { return {Kind::word, std::move(text)}; }
    static Tok lparen() { return {Kind::lparen, {}}; }
    static Tok rparen() { return {Kind::rparen, {}}; }
    static Tok and_() { return {Kind::and_, {}}; }
    static Tok or_() { return {Kind::or_, {}}; }
    static Tok not_() { return {Kind::not_, {}}; }

    bool operator==(const Tok&) const = default;
};

/// How `reduce` joins several nodes.
enum class Combinator { and_, or_ };

/// A context filter read from a word: ctx.<key>:<value>.
struct ContextFilter {
    std::string key;
    std::string value;
    bool operator==(const ContextFilter&) const = default;
};

/// The whole search. Full-text terms get `matchCase`.
LogQuery parse(std::string_view text, const SourceDescriptor& descriptor, bool matchCase);

/// The tokens of a text (the app builds its chips from them). Only the upper-case words
/// AND, OR and NOT outside quotes are keywords.
std::vector<Tok> lex(std::string_view text);

/// The node of one word: a context filter, else a field filter, else a full-text term.
QueryNode leaf(std::string_view word, const SourceDescriptor& descriptor, bool matchCase);

/// ctx.<key>:<value> with both parts non-empty; the key keeps its case.
std::optional<ContextFilter> contextPredicate(std::string_view word);

/// <field>:<value> for a queryable field of the descriptor (name without regard to case).
std::optional<QueryNode> fieldNode(std::string_view word, const SourceDescriptor& descriptor);

/// The level a word names (without regard to case): trace 0 ... fatal 5, with the aliases
/// warn, err, fault and critical.
std::optional<int64_t> levelValue(std::string_view text);

/// Runs of adjacent `fts` full-text terms merged into one term each (their texts joined by a
/// space); every other node keeps its place.
std::vector<QueryNode> coalesceFullText(std::vector<QueryNode> nodes, bool matchCase);

/// No nodes: none; one: that node; several: `and` or `or` of them.
std::optional<QueryNode> reduce(std::vector<QueryNode> nodes, Combinator combinator);

/// The words of every full-text term in the tree that a matching row holds, in tree order: a
/// term under a `not` is left out (a row shown holds none of it), one under two is kept.
std::vector<std::string> highlightTerms(const QueryNode& node);

}  // namespace QueryParser
