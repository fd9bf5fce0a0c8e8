#pragma once
// A search over a store: a tree of predicates, compiled to one SQL boolean expression plus
// the values for its parameters. User text only ever reaches SQL as a bound value; the
// clause text itself is made of fixed fragments and column names.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rows/SourceDescriptor.hpp"

/// A value bound to one SQL parameter: text (bound as UTF-8) or a 64-bit integer.
struct Bind {
    std::variant<std::string, int64_t> value;

    static Bind text(std::string text) { return Bind{std::move(text)}; }
    /// (`int` is a C++ keyword, hence the trailing underscore.)
    static Bind int_(int64_t number) { return Bind{number}; }

    /// The text, or null for an integer.
    const std::string* asText() const { return std::get_if<std::string>(&value); }
    /// The integer, or null for a text.
    const int64_t* asInt() const { return std::get_if<int64_t>(&value); }

    bool operator==(const Bind&) const = default;
};

enum class FieldOp {
    equals,
    notEquals,
    contains,
    prefix,
    notPrefix,
    suffix,
    greaterOrEqual,
    lessOrEqual,
    isNullOrEmpty
};

/// A column compared with a value.
struct FieldPredicate {
    StoreColumn column;
    FieldOp op = FieldOp::equals;
    std::optional<Bind> value;

    bool operator==(const FieldPredicate&) const = default;
};

/// `json` compares the key's value exactly through JSON1; `substringScan` looks for the pair
/// in the stored JSON text, for stores without JSON1.
enum class ContextMatch { json, substringScan };

/// One key of a row's context map equals a value.
struct ContextPredicate {
    std::string key;
    std::string value;
    ContextMatch match = ContextMatch::json;

    bool operator==(const ContextPredicate&) const = default;
};

/// How a full-text term is searched: `regex` is not evaluated in SQL (it matches no row there),
/// `fts` goes through the full-text index, `substringScan` tests the message text.
struct FullTextMode {
    enum class Kind { regex, fts, substringScan };
    Kind kind = Kind::fts;
    std::string pattern;  // the expression of a `regex` term

    static FullTextMode regex(std::string pattern) { return {Kind::regex, std::move(pattern)}; }
    static FullTextMode fts() { return {Kind::fts, {}}; }
    static FullTextMode substringScan() { return {Kind::substringScan, {}}; }

    bool operator==(const FullTextMode&) const = default;
};

/// Words that the message must contain.
struct FullTextTerm {
    std::string raw;  // as typed
    FullTextMode mode;
    bool matchCase = false;

    bool operator==(const FullTextTerm&) const = default;
};

/// One node of a search tree. A default-made node is `all`.
class QueryNode {
public:
    enum class Kind { field, context, fullText, and_, or_, not_, all };

    QueryNode() = default;
    static QueryNode field(FieldPredicate predicate);
    static QueryNode context(ContextPredicate predicate);
    static QueryNode fullText(FullTextTerm term);
    /// (`and`, `or` and `not` are C++ keywords, hence the trailing underscores.)
    static QueryNode and_(std::vector<QueryNode> children);
    static QueryNode or_(std::vector<QueryNode> children);
    static QueryNode not_(QueryNode child);
    static QueryNode all() { return {}; }

    Kind kind() const { return kind_; }
    /// The payload of a leaf, or null when the node is of another kind.
    const FieldPredicate* asField() const { return std::get_if<FieldPredicate>(&payload_); }
    const ContextPredicate* asContext() const { return std::get_if<ContextPredicate>(&payload_); }
    const FullTextTerm* asFullText() const { return std::get_if<FullTextTerm>(&payload_); }
    /// The children of `and` and `or`, the one child of `not`; empty for every other kind.
    const std::vector<QueryNode>& children() const;

    /// Structural: the order of `and` and `or` children matters.
    bool operator==(const QueryNode& other) const;

private:
    friend struct LogQuery;
    QueryNode(
        Kind kind,
        std::variant<std::monostate, FieldPredicate, ContextPredicate, FullTextTerm, std::vector<QueryNode>> payload)
        : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_ = Kind::all;
    std::variant<std::monostate, FieldPredicate, ContextPredicate, FullTextTerm, std::vector<QueryNode>> payload_;
};

/// A whole search.
struct LogQuery {
    QueryNode root;

    /// One SQL boolean expression with anonymous "?" placeholders, and their values in the
    /// order the placeholders stand in the text. A compound clause brings its own
    /// parentheses, so it can follow "AND " in a larger statement.
    struct Compiled {
        std::string clause;
        std::vector<Bind> binds;
        bool operator==(const Compiled&) const = default;
    };

    /// True exactly when the root is `all` (an empty `and` matches every row but is not empty).
    bool isEmpty() const { return root.kind() == QueryNode::Kind::all; }
    Compiled compile() const;

    /// Every `fts` full-text term turned into a `substringScan` one, at any depth; for stores
    /// without FTS5.
    LogQuery withFullTextAsSubstringScan() const;
    /// Every context predicate turned into a `substringScan` one; for stores without JSON1.
    LogQuery withContextAsSubstringScan() const;

    /// The text made literal inside a LIKE pattern whose escape character is a backslash.
    static std::string escapeLike(std::string_view text);
    /// The FTS5 expression that requires every whitespace-separated word of the text: each
    /// word quoted, and a prefix query when it has 3 or more user-perceived characters.
    static std::string ftsMatch(std::string_view text);
    /// An expression that stands for a prefix word (one ftsMatch would end with `*`), matching
    /// the same entries; none keeps the word's prefix query.
    using PrefixWord = std::function<std::optional<std::string>(std::string_view word)>;
    /// ftsMatch with each prefix word replaced by what `prefixWord` answers for it (words are
    /// then joined by AND, which FTS5 wants beside parentheses).
    static std::string ftsMatch(std::string_view text, const PrefixWord& prefixWord);
    /// The clause that finds the rows whose message matches the FTS5 expression `match` in any
    /// full-text part: "seq IN (" the parts' lookups, oldest first ")", `match` bound once a part.
    static Compiled fullTextLookup(const std::string& match);

    /// The full-text index's tables, newest first: new rows go into the first, and trimming
    /// empties the last (the oldest rows) once every row it indexes is gone.
    static constexpr std::array<const char*, 4> fullTextParts = {"events_fts", "events_fts_1", "events_fts_2",
                                                                 "events_fts_3"};

    bool operator==(const LogQuery&) const = default;
};
