/*
 * Turns the text of a search box into a LogQuery tree. Control runs in one direction: the lexer
 * cuts the text into words, operators and parentheses, a recursive descent parser groups them, and
 * each word becomes a context predicate, a field predicate or a full-text term. Input that fits no
 * rule is never rejected: a word that is no valid predicate is searched as message text, and stray
 * operators or parentheses are dropped. Neighbouring full-text words under AND are merged into one
 * term, so that they cost one index lookup. A second, separate walk collects the words to
 * highlight from a finished tree.
 */
#include "store/QueryParser.hpp"

#include <utility>

#include "Platform/Text.hpp"

namespace QueryParser {
namespace {

/// The word split at its first ":" character: (before, after), or none without one.
std::optional<std::pair<std::string_view, std::string_view>> splitAtColon(std::string_view word) {
    // Walking by user-perceived characters means that a colon carrying a combining mark does not
    // split the word. Later colons stay in the second half: "file:a:b" gives ("file", "a:b"). Both
    // halves are views into `word` and live no longer than its text.
    for (const auto character : Text::graphemes(word)) {
        if (character != ":") continue;
        const auto at = static_cast<size_t>(character.data() - word.data());
        return std::pair{word.substr(0, at), word.substr(at + 1)};
    }
    return std::nullopt;
}

bool containsCharacter(std::string_view text, std::string_view character) {
    for (const auto c : Text::graphemes(text))
        if (c == character) return true;
    return false;
}

// Serves one text only: run moves the tokens out, and an unclosed quote would leave inQuote_ set
// for a next text.
class Lexer {
public:
    std::vector<Tok> run(std::string_view text) {
        for (const auto c : Text::graphemes(text)) {
            if (c == "\"") {
                // The quote itself is not added to the word, so file:"my file" becomes the one
                // word file:my file. Quotes protect spaces, parentheses and the operator names,
                // but a quoted colon is still seen when the word is read as a predicate.
                quoted_ = true;
                inQuote_ = !inQuote_;
            } else if (inQuote_) {
                append(c);
            } else if (Text::isWhitespaceCharacter(c)) {
                endWord();
            } else if (c == "(") {
                // A value such as function:foo(int) stays one word.
                if (hasColon_ && lastCharacter_ != ":") {
                    append(c);
                    ++depth_;
                } else {
                    endWord();
                    tokens_.push_back(Tok::lparen());
                }
            } else if (c == ")") {
                if (depth_ >= 1) {
                    append(c);
                    --depth_;
                } else {
                    endWord();
                    tokens_.push_back(Tok::rparen());
                }
            } else {
                append(c);
            }
        }
        // Ends the last word, which no whitespace follows; an unclosed quote runs to here.
        endWord();
        return std::move(tokens_);
    }

private:
    void append(std::string_view character) {
        word_ += character;
        lastCharacter_ = character;
        if (character == ":") hasColon_ = true;
    }

    void endWord() {
        if (!word_.empty()) {
            // Operators are recognised in upper case only, and a word with any quoted part is
            // never one. An empty word, even from "", gives no token.
            if (!quoted_ && word_ == "AND") tokens_.push_back(Tok::and_());
            else if (!quoted_ && word_ == "OR") tokens_.push_back(Tok::or_());
            else if (!quoted_ && word_ == "NOT") tokens_.push_back(Tok::not_());
            else tokens_.push_back(Tok::word(std::move(word_)));
        }
        word_.clear();
        lastCharacter_ = {};
        hasColon_ = false;
        quoted_ = false;
        depth_ = 0;
    }

    std::vector<Tok> tokens_;
    std::string word_;
    // A view into the text given to run, which must therefore outlive the run.
    std::string_view lastCharacter_;
    bool hasColon_ = false;
    bool quoted_ = false;
    bool inQuote_ = false;
    int depth_ = 0;
};

/// Recursive descent over one token list: OR binds loosest, juxtaposition and AND tighter,
/// NOT negates the next primary.
class BoolParser {
public:
    /// SQLite's statement parser overflows at about 25 levels of nested parentheses, and deep
    /// recursion here could exhaust the stack; beyond this many groups and NOTs, parentheses
    /// stop grouping (their words join the enclosing group) and NOTs cancel in pairs.
    static constexpr size_t maxDepth = 12;

    BoolParser(std::vector<Tok> toks, const SourceDescriptor& descriptor, bool matchCase)
        : toks_(std::move(toks)), descriptor_(descriptor), matchCase_(matchCase) {}

    bool atEnd() const { return i_ >= toks_.size(); }
    size_t position() const { return i_; }
    void skip() { ++i_; }

    // Leaves a closing ")" for the caller to consume. A side of OR without content is left out, so
    // "OR a" reads as a alone. The alternatives are not merged as full text, since a merged term
    // requires all of its words.
    std::optional<QueryNode> parseOr() {
        std::vector<QueryNode> alternatives;
        if (auto first = group()) alternatives.push_back(std::move(*first));
        while (next(Tok::Kind::or_)) {
            ++i_;
            if (auto more = group()) alternatives.push_back(std::move(*more));
        }
        return reduce(std::move(alternatives), Combinator::or_);
    }

private:
    bool next(Tok::Kind kind) const { return !atEnd() && toks_[i_].kind == kind; }

    /// Nodes up to the next OR or ")", joined by AND.
    std::optional<QueryNode> group() {
        std::vector<QueryNode> nodes;
        while (!atEnd()) {
            if (next(Tok::Kind::and_)) {
                ++i_;
                continue;
            }
            if (next(Tok::Kind::rparen) || next(Tok::Kind::or_)) break;
            auto node = parseUnary();
            // An operator without an operand, or an empty group, ends this group; parse goes on
            // with the tokens that remain.
            if (!node) break;
            nodes.push_back(std::move(*node));
        }
        return reduce(coalesceFullText(std::move(nodes), matchCase_), Combinator::and_);
    }

    /// NOT negates the next primary; NOT NOT a is not(not(a)).
    std::optional<QueryNode> parseUnary() {
        size_t nots = 0;
        for (;;) {
            if (next(Tok::Kind::not_)) {
                ++nots;
            } else if (next(Tok::Kind::lparen) && depth_ + nots >= maxDepth) {
                // Too deep to read as a group: its words join the current one.
            } else {
                break;
            }
            ++i_;
        }
        // Past the depth limit, pairs of NOT cancel out: a WHERE clause reads NOT NOT x as x.
        const size_t room = maxDepth > depth_ ? maxDepth - depth_ : 0;
        size_t kept = nots;
        // Keeps the largest number of NOTs that fits the room and has the same parity, so the
        // meaning stays. With depth_ 10 the room is 2: 4 NOTs keep 2, 5 keep 1. With no room an
        // even count keeps 0, but an odd one must keep 1, which goes one level past maxDepth.
        if (nots > room) kept = room % 2 == nots % 2 ? room : room >= 1 ? room - 1 : 1;
        // Kept NOTs count as depth while the operand is read, because each compiles to a
        // parenthesised "NOT (...)".
        depth_ += kept;
        auto operand = parsePrimary();
        depth_ -= kept;
        if (!operand) return std::nullopt;
        for (size_t k = 0; k < kept; ++k) operand = QueryNode::not_(std::move(*operand));
        return operand;
    }

    // Returns none without advancing when it meets an operator or ")", so that the enclosing loop
    // can still act on that token.
    std::optional<QueryNode> parsePrimary() {
        if (atEnd()) return std::nullopt;
        const Tok& tok = toks_[i_];
        switch (tok.kind) {
        case Tok::Kind::rparen:
        case Tok::Kind::and_:
        case Tok::Kind::or_:
        case Tok::Kind::not_: return std::nullopt;
        case Tok::Kind::lparen: {
            ++i_;
            ++depth_;
            auto inner = parseOr();
            --depth_;
            if (next(Tok::Kind::rparen)) ++i_;  // an unclosed group closes at the end
            return inner;
        }
        case Tok::Kind::word: {
            ++i_;
            return leaf(tok.text, descriptor_, matchCase_);
        }
        }
        return std::nullopt;
    }

    std::vector<Tok> toks_;
    // Held by reference: the descriptor must outlive the parser, which parse keeps as a local.
    const SourceDescriptor& descriptor_;
    bool matchCase_;
    size_t i_ = 0;
    size_t depth_ = 0;  // groups and NOTs around the current token
};

}  // namespace

// Text without tokens, or with nothing but operators, gives the `all` node, which matches every
// row.
LogQuery parse(std::string_view text, const SourceDescriptor& descriptor, bool matchCase) {
    auto toks = lex(text);
    if (toks.empty()) return {};
    BoolParser parser(std::move(toks), descriptor, matchCase);
    std::vector<QueryNode> kept;
    // parseOr can stop before the end, so the pieces are collected and joined by AND. For "a ) b"
    // it returns a, then makes no progress at ")", which is skipped, then returns b; the merge
    // below makes one term "a b". Without the skip the loop would not end.
    while (!parser.atEnd()) {
        const size_t before = parser.position();
        if (auto node = parser.parseOr()) kept.push_back(std::move(*node));
        if (parser.position() == before) parser.skip();  // a stray ")" at the top level
    }
    auto root = reduce(coalesceFullText(std::move(kept), matchCase), Combinator::and_);
    return {root ? std::move(*root) : QueryNode::all()};
}

std::vector<Tok> lex(std::string_view text) {
    // The repaired copy is a temporary that lasts until run has returned, which is long enough
    // because the lexer copies characters into its own word.
    if (!Text::isValidUtf8(text)) return Lexer().run(Text::repairUtf8(text));
    return Lexer().run(text);
}

// The order decides: context first, then field, then text. A word that fails both tests is
// searched whole, colon included, as with "level:" that has no value. matchCase affects only the
// full-text case.
QueryNode leaf(std::string_view word, const SourceDescriptor& descriptor, bool matchCase) {
    if (auto context = contextPredicate(word))
        return QueryNode::context({std::move(context->key), std::move(context->value), ContextMatch::json});
    if (auto field = fieldNode(word, descriptor)) return std::move(*field);
    return QueryNode::fullText({std::string(word), FullTextMode::fts(), matchCase});
}

std::optional<ContextFilter> contextPredicate(std::string_view word) {
    const auto split = splitAtColon(word);
    if (!split) return std::nullopt;
    const auto [before, value] = *split;
    const auto characters = Text::graphemes(before);
    // More than four characters are required, so that at least one is left for the key. The prefix
    // is compared without case, while the key keeps its own: "CTX.User:7" gives key "User" and
    // value "7".
    if (characters.size() <= 4 || Text::asciiLower(before.substr(0, 4)) != "ctx.") return std::nullopt;
    // The first four characters are the four bytes of "ctx." in some case.
    for (size_t i = 0; i < 4; ++i)
        if (characters[i].size() != 1) return std::nullopt;
    const auto key = before.substr(4);
    if (key.empty() || value.empty()) return std::nullopt;
    return ContextFilter{std::string(key), std::string(value)};
}

// None means that the word is not a usable predicate, and leaf then searches it as text. The field
// name is looked up in lower case; the value is used as typed.
std::optional<QueryNode> fieldNode(std::string_view word, const SourceDescriptor& descriptor) {
    const auto split = splitAtColon(word);
    if (!split) return std::nullopt;
    const auto [name, value] = *split;
    if (value.empty()) return std::nullopt;
    const FieldDescriptor* field = descriptor.field(Text::asciiLower(name));
    if (!field || !field->queryable) return std::nullopt;

    const StoreColumn column = field->column;
    switch (column.kind) {
    case StoreColumn::Kind::level: {
        const auto level = levelValue(value);
        if (!level) return std::nullopt;
        // A level is a lower bound, not an exact match: rows with this raw value or a higher one
        // are found.
        return QueryNode::field({column, FieldOp::greaterOrEqual, Bind::int_(*level)});
    }
    case StoreColumn::Kind::timestamp: return std::nullopt;
    case StoreColumn::Kind::slot:
    case StoreColumn::Kind::message: break;
    }

    auto base = QueryNode::field({column, FieldOp::equals, Bind::text(std::string(value))});
    switch (field->match) {
    case FieldMatch::whole: return base;
    case FieldMatch::path:
        // The value must be the whole path or its last components: "b.cpp" finds "b.cpp" and
        // "src/b.cpp" but not "ab.cpp", because the suffix includes the slash.
        return QueryNode::or_(
            {std::move(base), QueryNode::field({column, FieldOp::suffix, Bind::text("/" + std::string(value))})});
    case FieldMatch::signature:
        // A value with its own "(" names the full signature and must match exactly. Without one,
        // "foo" finds "foo" and "foo(int)" but not "foobar(int)".
        if (containsCharacter(value, "(")) return base;
        return QueryNode::or_(
            {std::move(base), QueryNode::field({column, FieldOp::prefix, Bind::text(std::string(value) + "(")})});
    }
    return base;
}

std::optional<int64_t> levelValue(std::string_view text) {
    const auto level = LogLevel::named(text);
    if (!level) return std::nullopt;
    return LogLevel::rawValue(*level);
}

// Merges each run of adjacent full-text nodes and keeps the order of the rest: a, level:error, b,
// c becomes a, level:error, "b c". This holds only for nodes joined by AND. The merged term takes
// the matchCase passed in, so it must be the one the nodes were made with.
std::vector<QueryNode> coalesceFullText(std::vector<QueryNode> nodes, bool matchCase) {
    std::vector<QueryNode> out;
    std::string collected;
    bool collecting = false;
    const auto flush = [&] {
        if (!collecting) return;
        out.push_back(QueryNode::fullText({std::move(collected), FullTextMode::fts(), matchCase}));
        // A moved-from string has no specified content, so it is cleared before the next run.
        collected.clear();
        collecting = false;
    };
    for (auto& node : nodes) {
        const FullTextTerm* term = node.asFullText();
        if (term && term->mode.kind == FullTextMode::Kind::fts) {
            if (collecting) collected += ' ';
            collected += term->raw;
            collecting = true;
            continue;
        }
        flush();
        out.push_back(std::move(node));
    }
    flush();
    return out;
}

std::optional<QueryNode> reduce(std::vector<QueryNode> nodes, Combinator combinator) {
    if (nodes.empty()) return std::nullopt;
    // A single node is returned bare, so "((a))" adds no nesting, and the full-text term of an
    // inner group can still merge with its neighbours outside.
    if (nodes.size() == 1) return std::move(nodes.front());
    return combinator == Combinator::and_ ? QueryNode::and_(std::move(nodes)) : QueryNode::or_(std::move(nodes));
}

namespace {

// Words under an odd number of NOTs are left out, since a matching row is not found by them; NOT
// NOT a counts as a again. Field and context values add nothing, and a repeated word is listed
// each time.
void collectHighlightTerms(const QueryNode& node, bool negated, std::vector<std::string>& out) {
    if (const FullTextTerm* term = node.asFullText()) {
        if (negated) return;
        for (const auto word : Text::splitAtWhitespace(term->raw)) out.emplace_back(word);
        return;
    }
    const bool below = node.kind() == QueryNode::Kind::not_ ? !negated : negated;
    for (const auto& child : node.children()) collectHighlightTerms(child, below, out);  // and, or, not
}

}  // namespace

std::vector<std::string> highlightTerms(const QueryNode& node) {
    std::vector<std::string> out;
    collectHighlightTerms(node, false, out);
    return out;
}

}  // namespace QueryParser
