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

std::optional<std::string> termExpression(const FullTextTerm& term) {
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
    return LogQuery::ftsMatch(text);
}

std::string wrapped(const std::string& expression) { return "(" + expression + ")"; }

/// The expressions of an `and`'s children: those it requires and those it rules out; false
/// when a child is neither.
bool splitAnd(const std::vector<QueryNode>& children, std::vector<std::string>& required,
              std::vector<std::string>& excluded, std::vector<const QueryNode*>* rest) {
    for (const auto& child : children) {
        if (auto expression = StorePlan::fullTextExpression(child)) {
            required.push_back(std::move(*expression));
            continue;
        }
        if (child.kind() == QueryNode::Kind::not_) {
            if (auto expression = StorePlan::fullTextExpression(child.children().front())) {
                excluded.push_back(std::move(*expression));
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

std::optional<std::string> fullTextExpression(const QueryNode& node) {
    switch (node.kind()) {
    case QueryNode::Kind::fullText: return termExpression(*node.asFullText());
    case QueryNode::Kind::or_: {
        if (node.children().empty()) return std::nullopt;
        std::vector<std::string> any;
        for (const auto& child : node.children()) {
            auto expression = fullTextExpression(child);
            if (!expression) return std::nullopt;
            any.push_back(std::move(*expression));
        }
        return joinedExpressions(any, " OR ");
    }
    case QueryNode::Kind::and_: {
        std::vector<std::string> required, excluded;
        if (!splitAnd(node.children(), required, excluded, nullptr) || required.empty()) return std::nullopt;
        return requiredExcluding(required, excluded);
    }
    case QueryNode::Kind::not_:
    case QueryNode::Kind::field:
    case QueryNode::Kind::context:
    case QueryNode::Kind::all: return std::nullopt;
    }
    return std::nullopt;
}

LogQuery::Compiled clause(const QueryNode& root) {
    PlanCompiler compiler;
    compiler.node(root);
    return std::move(compiler.out);
}

}  // namespace StorePlan
