#include "store/LogQuery.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "Platform/Text.hpp"

QueryNode QueryNode::field(FieldPredicate predicate) { return {Kind::field, std::move(predicate)}; }
QueryNode QueryNode::context(ContextPredicate predicate) { return {Kind::context, std::move(predicate)}; }
QueryNode QueryNode::fullText(FullTextTerm term) { return {Kind::fullText, std::move(term)}; }
QueryNode QueryNode::and_(std::vector<QueryNode> children) { return {Kind::and_, std::move(children)}; }
QueryNode QueryNode::or_(std::vector<QueryNode> children) { return {Kind::or_, std::move(children)}; }
QueryNode QueryNode::not_(QueryNode child) { return {Kind::not_, std::vector<QueryNode>{std::move(child)}}; }

const std::vector<QueryNode>& QueryNode::children() const {
    static const std::vector<QueryNode> none;
    const auto* children = std::get_if<std::vector<QueryNode>>(&payload_);
    return children ? *children : none;
}

bool QueryNode::operator==(const QueryNode& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

namespace {

constexpr std::string_view likeEscape = " ESCAPE '\\'";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// Backslashes and double quotes escaped, as a JSON string writer escapes them.
std::string jsonEscaped(std::string_view text) {
    std::string out(text);
    replaceAll(out, "\\", "\\\\");
    replaceAll(out, "\"", "\\\"");
    return out;
}

/// SQLite's JSON path labels are compared with the key as it is written in the JSON text and
/// cannot contain a double quote, so a key that JSON writes with escapes (quote, backslash,
/// control characters) has no path that finds it.
bool needsEscapeInJson(std::string_view key) {
    for (const char c : key)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

/// The words of a full-text term: split at whitespace, and at NUL, which stored text never
/// holds (it is stored only up to one) and which would cut a bound expression short. A word
/// that comes again is left out: every word is required anyway, and a term that repeats one
/// word thousands of times must not cost the index thousands of lookups.
std::vector<std::string_view> termWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::unordered_set<std::string_view> seen;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t nul = std::min(text.find('\0', start), text.size());
        for (const auto word : Text::splitAtWhitespace(text.substr(start, nul - start)))
            if (seen.insert(word).second) words.push_back(word);
        start = nul + 1;
    }
    return words;
}

class Compiler {
public:
    std::string clause;
    std::vector<Bind> binds;

    void node(const QueryNode& node) {
        switch (node.kind()) {
        case QueryNode::Kind::all: clause += "1"; return;
        case QueryNode::Kind::and_: joined(node.children(), " AND "); return;
        case QueryNode::Kind::or_: joined(node.children(), " OR "); return;
        case QueryNode::Kind::not_:
            clause += "NOT (";
            this->node(node.children().front());
            clause += ")";
            return;
        case QueryNode::Kind::field: field(*node.asField()); return;
        case QueryNode::Kind::context: context(*node.asContext()); return;
        case QueryNode::Kind::fullText: fullText(*node.asFullText()); return;
        }
    }

private:
    void joined(const std::vector<QueryNode>& children, std::string_view separator) {
        if (children.empty()) {
            clause += "1";
            return;
        }
        if (children.size() == 1) {
            node(children.front());
            return;
        }
        clause += "(";
        for (size_t i = 0; i < children.size(); ++i) {
            if (i > 0) clause += separator;
            node(children[i]);
        }
        clause += ")";
    }

    void like(const std::string& column, std::string_view op, std::string pattern) {
        clause += column;
        clause += op;
        clause += likeEscape;
        binds.push_back(Bind::text(std::move(pattern)));
    }

    void compared(const std::string& column, std::string_view op, const std::optional<Bind>& value, Bind absent) {
        clause += column;
        clause += op;
        binds.push_back(value ? *value : std::move(absent));
    }

    void field(const FieldPredicate& predicate) {
        const std::string c = predicate.column.sql();
        const std::string* text = predicate.value ? predicate.value->asText() : nullptr;
        const std::string t = text ? LogQuery::escapeLike(*text) : std::string();
        switch (predicate.op) {
        case FieldOp::equals: compared(c, " = ?", predicate.value, Bind::text("")); return;
        case FieldOp::notEquals: compared(c, " <> ?", predicate.value, Bind::text("")); return;
        case FieldOp::greaterOrEqual: compared(c, " >= ?", predicate.value, Bind::int_(0)); return;
        case FieldOp::lessOrEqual: compared(c, " <= ?", predicate.value, Bind::int_(0)); return;
        case FieldOp::contains: like(c, " LIKE ?", "%" + t + "%"); return;
        case FieldOp::prefix: like(c, " LIKE ?", t + "%"); return;
        case FieldOp::notPrefix: like(c, " NOT LIKE ?", t + "%"); return;
        case FieldOp::suffix: like(c, " LIKE ?", "%" + t); return;
        case FieldOp::isNullOrEmpty: clause += "(" + c + " IS NULL OR " + c + " = '')"; return;
        }
    }

    void context(const ContextPredicate& predicate) {
        if (predicate.match == ContextMatch::substringScan) {
            const std::string member = "\"" + jsonEscaped(predicate.key) + "\":\"" + jsonEscaped(predicate.value) +
                                       "\"";
            clause += "(ctx IS NOT NULL AND ctx LIKE ?";
            clause += likeEscape;
            clause += ")";
            binds.push_back(Bind::text("%" + LogQuery::escapeLike(member) + "%"));
            return;
        }
        if (needsEscapeInJson(predicate.key)) {
            // json_each hands out keys decoded, so any key compares exactly.
            clause += "EXISTS (SELECT 1 FROM json_each(ctx) AS pair WHERE pair.key = ? AND pair.value = ?)";
            binds.push_back(Bind::text(predicate.key));
            binds.push_back(Bind::text(predicate.value));
            return;
        }
        // IS rather than =: a row without the key (or without a context) fails the test instead
        // of making it NULL, so NOT finds it, as the substring scan does.
        clause += "json_extract(ctx, ?) IS ?";
        binds.push_back(Bind::text("$.\"" + predicate.key + "\""));
        binds.push_back(Bind::text(predicate.value));
    }

    void fullText(const FullTextTerm& term) {
        const std::string_view s = Text::trimWhitespace(term.raw);
        if (termWords(s).empty()) {  // blank, or nothing but NUL and whitespace
            clause += "1";
            return;
        }
        switch (term.mode.kind) {
        case FullTextMode::Kind::regex: clause += "0"; return;
        case FullTextMode::Kind::substringScan:
            clause += "message LIKE ?";
            clause += likeEscape;
            binds.push_back(Bind::text("%" + LogQuery::escapeLike(s) + "%"));
            return;
        case FullTextMode::Kind::fts: break;
        }
        auto lookup = LogQuery::fullTextLookup(LogQuery::ftsMatch(s));
        std::string text = std::move(lookup.clause);
        std::ranges::move(lookup.binds, std::back_inserter(binds));
        if (term.matchCase) {
            // The index ignores case; each instr demands the word with its exact case.
            for (const auto word : termWords(s)) {
                text += " AND instr(message, ?) > 0";
                binds.push_back(Bind::text(std::string(word)));
            }
            text = "(" + text + ")";
        }
        clause += text;
    }
};

QueryNode rewritten(const QueryNode& node, bool fullTextToScan, bool contextToScan) {
    switch (node.kind()) {
    case QueryNode::Kind::fullText: {
        FullTextTerm term = *node.asFullText();
        if (fullTextToScan && term.mode.kind == FullTextMode::Kind::fts) term.mode = FullTextMode::substringScan();
        return QueryNode::fullText(std::move(term));
    }
    case QueryNode::Kind::context: {
        ContextPredicate predicate = *node.asContext();
        if (contextToScan) predicate.match = ContextMatch::substringScan;
        return QueryNode::context(std::move(predicate));
    }
    case QueryNode::Kind::and_:
    case QueryNode::Kind::or_: {
        std::vector<QueryNode> children;
        children.reserve(node.children().size());
        for (const auto& child : node.children()) children.push_back(rewritten(child, fullTextToScan, contextToScan));
        return node.kind() == QueryNode::Kind::and_ ? QueryNode::and_(std::move(children))
                                                    : QueryNode::or_(std::move(children));
    }
    case QueryNode::Kind::not_:
        return QueryNode::not_(rewritten(node.children().front(), fullTextToScan, contextToScan));
    case QueryNode::Kind::field:
    case QueryNode::Kind::all: return node;
    }
    return node;
}

}  // namespace

LogQuery::Compiled LogQuery::compile() const {
    Compiler compiler;
    compiler.node(root);
    return {std::move(compiler.clause), std::move(compiler.binds)};
}

LogQuery LogQuery::withFullTextAsSubstringScan() const { return {rewritten(root, true, false)}; }

LogQuery LogQuery::withContextAsSubstringScan() const { return {rewritten(root, false, true)}; }

std::string LogQuery::escapeLike(std::string_view text) {
    // Backslashes first, so that the escapes added after them are not doubled.
    std::string out(text);
    replaceAll(out, "\\", "\\\\");
    replaceAll(out, "%", "\\%");
    replaceAll(out, "_", "\\_");
    return out;
}

LogQuery::Compiled LogQuery::fullTextLookup(const std::string& match) {
    Compiled out{"seq IN (", {}};
    // Oldest part first; a part's row ids are the rows' `seq`.
    for (auto part = fullTextParts.rbegin(); part != fullTextParts.rend(); ++part) {
        if (part != fullTextParts.rbegin()) out.clause += " UNION ALL ";
        out.clause += "SELECT rowid FROM ";
        out.clause += *part;
        out.clause += " WHERE ";
        out.clause += *part;
        out.clause += " MATCH ?";
        out.binds.push_back(Bind::text(match));
    }
    out.clause += ")";
    return out;
}

std::string LogQuery::ftsMatch(std::string_view text) { return ftsMatch(text, {}); }

std::string LogQuery::ftsMatch(std::string_view text, const PrefixWord& prefixWord) {
    std::vector<std::string> parts;
    bool named = false;
    for (const auto word : termWords(text)) {
        // Short words must match a whole token; longer ones match as a prefix.
        const bool prefix = Text::graphemes(word).size() >= 3;
        if (prefix && prefixWord) {
            if (auto expression = prefixWord(word)) {
                parts.push_back(std::move(*expression));
                named = true;
                continue;
            }
        }
        std::string quoted(word);
        replaceAll(quoted, "\"", "\"\"");
        parts.push_back('"' + quoted + '"' + (prefix ? "*" : ""));
    }
    // FTS5 reads words side by side as all required, but not beside parentheses.
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += named ? " AND " : " ";
        out += part;
    }
    return out;
}
