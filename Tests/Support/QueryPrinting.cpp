/*
 * Turns a search tree into one line of text by recursion: leaves are written in place, while and,
 * or and not nodes go through a shared helper that describes each child in turn. The GoogleTest
 * printers call the same functions, so a failed assertion shows a query in the form a suite can
 * also compare as a string.
 */
#include "Support/QueryPrinting.hpp"

namespace {

// Quotes tell the kinds apart: the text 5 prints as "5", the integer as 5. A bind without text
// must hold an integer.
std::string describe(const Bind& bind) {
    if (const auto* text = bind.asText()) return "\"" + *text + "\"";
    return std::to_string(*bind.asInt());
}

std::string describe(FieldOp op) {
    switch (op) {
    case FieldOp::equals: return "=";
    case FieldOp::notEquals: return "<>";
    case FieldOp::contains: return "contains";
    case FieldOp::prefix: return "prefix";
    case FieldOp::notPrefix: return "notPrefix";
    case FieldOp::suffix: return "suffix";
    case FieldOp::greaterOrEqual: return ">=";
    case FieldOp::lessOrEqual: return "<=";
    case FieldOp::isNullOrEmpty: return "isNullOrEmpty";
    }
    return "?";
}

// A child may itself be a group, so the describe() call here closes the recursion. Without
// children the result is just the name and "()".
std::string joined(const QueryNode& node, const char* name) {
    std::string out = name;
    out += "(";
    for (size_t i = 0; i < node.children().size(); ++i) out += (i ? ", " : "") + describe(node.children()[i]);
    return out + ")";
}

}  // namespace

std::string describe(const QueryNode& node) {
    switch (node.kind()) {
    case QueryNode::Kind::all: return "all";
    case QueryNode::Kind::and_: return joined(node, "and");
    case QueryNode::Kind::or_: return joined(node, "or");
    case QueryNode::Kind::not_: return joined(node, "not");
    case QueryNode::Kind::field: {
        const auto& f = *node.asField();
        return "field(" + f.column.sql() + " " + describe(f.op) + (f.value ? " " + describe(*f.value) : "") + ")";
    }
    case QueryNode::Kind::context: {
        const auto& c = *node.asContext();
        return std::string("ctx(") + c.key + " = " + c.value + (c.match == ContextMatch::json ? ", json" : ", scan") +
               ")";
    }
    case QueryNode::Kind::fullText: {
        const auto& t = *node.asFullText();
        // Full-text search is the unmarked mode; the others add a suffix. Raw text disk with the
        // regex d.sk and case matching gives text("disk", regex d.sk, case).
        std::string mode = t.mode.kind == FullTextMode::Kind::fts             ? ""
                           : t.mode.kind == FullTextMode::Kind::substringScan ? ", scan"
                                                                              : ", regex " + t.mode.pattern;
        return "text(\"" + t.raw + "\"" + mode + (t.matchCase ? ", case" : "") + ")";
    }
    }
    return "?";
}

void PrintTo(const QueryNode& node, std::ostream* out) { *out << describe(node); }
void PrintTo(const LogQuery& query, std::ostream* out) { *out << describe(query.root); }
void PrintTo(const Bind& bind, std::ostream* out) { *out << describe(bind); }
