#include "store/StorePlan.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Platform/Text.hpp"

namespace {

/// A word in which the tokenizer surely finds a token: it holds an ASCII letter or digit.
bool wordOfTokens(std::string_view word) {
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
    }
    return false;
}

/// A word that the tokenizer reads as one token, its letters folded to lower case: ASCII
/// letters and digits alone.
bool asciiToken(std::string_view word) {
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))) return false;
    }
    return !word.empty();
}

/// The exact terms that stand for a prefix word, as one expression; none keeps the prefix query
/// (a word of more than one token, no terms listed, or a term that is not an ASCII token, whose
/// quoted form the tokenizer might not read back as itself).
std::optional<std::string> namedTerms(std::string_view word, const StorePlan::PrefixTerms& terms) {
    if (!asciiToken(word)) return std::nullopt;
    std::string token(word);
    for (char& c : token)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto listed = terms(token);
    if (!listed || listed->empty()) return std::nullopt;
    std::string out;
    for (const auto& term : *listed) {
        if (!asciiToken(term)) return std::nullopt;
        if (!out.empty()) out += " OR ";
        out += '"' + term + '"';
    }
    return listed->size() == 1 ? out : "(" + out + ")";
}

std::optional<std::string> termExpression(const FullTextTerm& term, const StorePlan::PrefixTerms* terms) {
    if (term.mode.kind != FullTextMode::Kind::fts || term.matchCase) return std::nullopt;
    const std::string_view text = Text::trimWhitespace(term.raw);
    // A NUL ends a word as whitespace does (LogQuery::ftsMatch); NUL is no letter, so the
    // check below sees the words as ftsMatch splits them once NUL is read as a space.
    std::string spaced(text);
    for (char& c : spaced)
        if (c == '\0') c = ' ';
    const auto words = Text::splitAtWhitespace(spaced);
    if (words.empty()) return std::nullopt;
    for (const auto word : words)
        if (!wordOfTokens(word)) return std::nullopt;
    if (terms == nullptr) return LogQuery::ftsMatch(text);
    return LogQuery::ftsMatch(text, [terms](std::string_view word) { return namedTerms(word, *terms); });
}

std::optional<std::string> expression(const QueryNode& node, const StorePlan::PrefixTerms* terms);

std::string wrapped(const std::string& expression) { return "(" + expression + ")"; }

/// The expressions of an `and`'s children: those it requires and those it rules out; false
/// when a child is neither.
bool splitAnd(const std::vector<QueryNode>& children, std::vector<std::string>& required,
              std::vector<std::string>& excluded, std::vector<const QueryNode*>* rest,
              const StorePlan::PrefixTerms* terms = nullptr) {
    for (const auto& child : children) {
        if (auto words = expression(child, terms)) {
            required.push_back(std::move(*words));
            continue;
        }
        if (child.kind() == QueryNode::Kind::not_) {
            if (auto words = expression(child.children().front(), terms)) {
                excluded.push_back(std::move(*words));
                continue;
            }
        }
        if (rest == nullptr) return false;
        rest->push_back(&child);
    }
    return true;
}

/// The expressions, each in parentheses, joined by `separator`.
std::string joinedExpressions(const std::vector<std::string>& parts, std::string_view separator) {
    if (parts.size() == 1) return parts.front();
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += wrapped(part);
    }
    return out;
}

/// What the required expressions match, less what the excluded ones do.
std::string requiredExcluding(const std::vector<std::string>& required, const std::vector<std::string>& excluded) {
    std::string out = joinedExpressions(required, " AND ");
    for (const auto& expression : excluded) out = wrapped(out) + " NOT " + wrapped(expression);
    return out;
}

std::optional<std::string> expression(const QueryNode& node, const StorePlan::PrefixTerms* terms) {
    switch (node.kind()) {
    case QueryNode::Kind::fullText: return termExpression(*node.asFullText(), terms);
    case QueryNode::Kind::or_: {
        if (node.children().empty()) return std::nullopt;
        std::vector<std::string> any;
        for (const auto& child : node.children()) {
            auto words = expression(child, terms);
            if (!words) return std::nullopt;
            any.push_back(std::move(*words));
        }
        return joinedExpressions(any, " OR ");
    }
    case QueryNode::Kind::and_: {
        std::vector<std::string> required, excluded;
        if (!splitAnd(node.children(), required, excluded, nullptr, terms) || required.empty()) return std::nullopt;
        return requiredExcluding(required, excluded);
    }
    case QueryNode::Kind::not_:
    case QueryNode::Kind::field:
    case QueryNode::Kind::context:
    case QueryNode::Kind::all: return std::nullopt;
    }
    return std::nullopt;
}

class PlanCompiler {
public:
    LogQuery::Compiled out;

    void node(const QueryNode& node) {
        if (auto expression = StorePlan::fullTextExpression(node)) {
            lookup(*expression);
            return;
        }
        switch (node.kind()) {
        case QueryNode::Kind::and_: andNode(node.children()); return;
        case QueryNode::Kind::or_: orNode(node.children()); return;
        case QueryNode::Kind::not_:
            out.clause += "NOT (";
            this->node(node.children().front());
            out.clause += ")";
            return;
        case QueryNode::Kind::context:
            if (node.asContext()->match == ContextMatch::json) {
                // Rows without a context never match; the partial index on `ctx` skips them.
                out.clause += "(ctx IS NOT NULL AND ";
                leaf(node);
                out.clause += ")";
                return;
            }
            leaf(node);
            return;
        case QueryNode::Kind::field:
        case QueryNode::Kind::fullText:
        case QueryNode::Kind::all: leaf(node); return;
        }
    }

private:
    void leaf(const QueryNode& node) {
        auto compiled = LogQuery{node}.compile();
        out.clause += compiled.clause;
        std::ranges::move(compiled.binds, std::back_inserter(out.binds));
    }

    void lookup(const std::string& expression) {
        auto compiled = LogQuery::fullTextLookup(expression);
        out.clause += compiled.clause;
        std::ranges::move(compiled.binds, std::back_inserter(out.binds));
    }

    /// `terms` joined by `separator` in parentheses, each written by `write`; "1" when empty.
    template <class F>
    void group(size_t terms, std::string_view separator, F&& write) {
        if (terms == 0) {
            out.clause += "1";
            return;
        }
        if (terms > 1) out.clause += "(";
        for (size_t i = 0; i < terms; ++i) {
            if (i > 0) out.clause += separator;
            write(i);
        }
        if (terms > 1) out.clause += ")";
    }

    void andNode(const std::vector<QueryNode>& children) {
        std::vector<std::string> required, excluded;
        std::vector<const QueryNode*> rest;
        splitAnd(children, required, excluded, &rest);
        // The words in one lookup: those required less those ruled out, or, with none
        // required, the rows that have none of those ruled out.
        std::optional<std::string> words;
        bool negated = false;
        if (!required.empty()) {
            words = requiredExcluding(required, excluded);
        } else if (!excluded.empty()) {
            words = joinedExpressions(excluded, " OR ");
            negated = true;
        }
        const size_t terms = rest.size() + (words ? 1 : 0);
        group(terms, " AND ", [&](size_t i) {
            if (i < rest.size()) {
                node(*rest[i]);
                return;
            }
            if (negated) out.clause += "NOT (";
            lookup(*words);
            if (negated) out.clause += ")";
        });
    }

    void orNode(const std::vector<QueryNode>& children) {
        std::vector<std::string> words;
        std::vector<const QueryNode*> rest;
        for (const auto& child : children) {
            if (auto expression = StorePlan::fullTextExpression(child)) words.push_back(std::move(*expression));
            else rest.push_back(&child);
        }
        const size_t terms = rest.size() + (words.empty() ? 0 : 1);
        group(terms, " OR ", [&](size_t i) {
            if (i < rest.size()) node(*rest[i]);
            else lookup(joinedExpressions(words, " OR "));
        });
    }
};

}  // namespace

namespace StorePlan {

std::optional<std::string> fullTextExpression(const QueryNode& node) { return expression(node, nullptr); }

std::optional<std::string> fullTextExpression(const QueryNode& node, const PrefixTerms& terms) {
    return expression(node, &terms);
}

std::optional<std::vector<std::string>> termsWithPrefix(std::string_view token, size_t limit,
                                                        const FirstTerm& firstTerm) {
    if (token.empty() || static_cast<unsigned char>(token.back()) == 0xFF) return std::nullopt;
    // The terms that begin with the token lie below it with its last byte one higher.
    std::string end(token);
    end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    std::vector<std::string> terms;
    std::string from(token);
    for (;;) {
        auto look = firstTerm(from, end);
        if (look.failed) return std::nullopt;
        if (!look.term) return terms;
        if (terms.size() == limit) return std::nullopt;
        // No token holds a control character, so the next term is at or after this one and 0x01.
        from = *look.term + '\x01';
        terms.push_back(std::move(*look.term));
    }
}

std::string vocabularyTable(std::string_view part) {
    return "CREATE VIRTUAL TABLE IF NOT EXISTS temp." + std::string(part) + "_vocab USING fts5vocab(main, " +
           std::string(part) + ", instance)";
}

std::string firstTermSql(std::string_view part) {
    return "SELECT term FROM temp." + std::string(part) + "_vocab WHERE term >= ?1 AND term < ?2 LIMIT 1";
}

LogQuery::Compiled clause(const QueryNode& root) {
    PlanCompiler compiler;
    compiler.node(root);
    return std::move(compiler.out);
}

}  // namespace StorePlan
