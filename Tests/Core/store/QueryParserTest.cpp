/*
 * Checks how query text becomes a QueryNode tree by comparing the parser's result with trees built
 * by hand. Short builders make the expected nodes, and parsed() runs the parser and keeps only the
 * root, so a failure shows up as two differing trees. Tables of cases cover whole texts, the
 * fields a source offers and the case flag, then the lexer and the helper functions without the
 * full parse. The last tests cover which words get highlighted and how very deep nesting is cut
 * down, using texts generated by a loop. The tests keep no state between them, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include "store/QueryParser.hpp"
#include "Support/QueryPrinting.hpp"

namespace query_parser_test {

namespace {

using QueryParser::Tok;

// Adjacent words merge into one full-text node, so raw may hold several words joined by single
// spaces, as in "disk full".
QueryNode term(std::string raw, bool matchCase = false) {
    return QueryNode::fullText({std::move(raw), FullTextMode::fts(), matchCase});
}
QueryNode field(StoreColumn column, FieldOp op, Bind value) { return QueryNode::field({column, op, std::move(value)}); }
// The value is bound as text even when it looks like a number: pid:12 on the console source is
// slot 6 equal to "12".
QueryNode equals(int slot, std::string value) {
    return field(StoreColumn::slot(slot), FieldOp::equals, Bind::text(std::move(value)));
}
// A level filter is a minimum, not an exact match: level:Warn becomes level >= 3 and so also
// admits 4 and 5.
QueryNode levelAtLeast(int64_t level) {
    return field(StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(level));
}
QueryNode ctx(std::string key, std::string value) { return QueryNode::context({std::move(key), std::move(value)}); }
QueryNode and_(std::vector<QueryNode> nodes) { return QueryNode::and_(std::move(nodes)); }
QueryNode or_(std::vector<QueryNode> nodes) { return QueryNode::or_(std::move(nodes)); }
QueryNode not_(QueryNode node) { return QueryNode::not_(std::move(node)); }

// Keeps only the root of the parsed query, so nothing else the parser returns is checked through
// this helper.
QueryNode parsed(std::string_view text, const SourceDescriptor& d = SourceDescriptor::console(),
                 bool matchCase = false) {
    return QueryParser::parse(text, d, matchCase).root;
}

TEST(QueryParserTest, ReadsEveryTextAsItsTree) {
    // NOT takes just the next item, so "NOT a b" is (not a) and b, while OR binds looser than
    // adjacency, so "a OR b c" is a or "b c". Operators with no operand are dropped, and a missing
    // or surplus parenthesis is tolerated. A filter with an unknown name, an unknown level or an
    // empty value is searched as plain text. file: also accepts a path ending in "/main.c", and
    // function:run also accepts "run(" as a prefix, but a value that already has a parenthesis is
    // only compared whole.
    const struct {
        std::string text;
        QueryNode root;
    } cases[] = {
        // The language's examples, on the console source.
        {"", QueryNode::all()},
        {" \t\n ", QueryNode::all()},
        {"disk full", term("disk full")},
        {"disk AND full", term("disk full")},
        {"disk OR full", or_({term("disk"), term("full")})},
        {"a OR b c", or_({term("a"), term("b c")})},
        {"NOT a b", and_({not_(term("a")), term("b")})},
        {"(a OR b) c", and_({or_({term("a"), term("b")}), term("c")})},
        {"(a b", term("a b")},
        {"level:Warn", levelAtLeast(3)},
        {"level:verbose", term("level:verbose")},
        {"Process:Safari pid:12", and_({equals(0, "Safari"), equals(6, "12")})},
        {"file:main.c",
         or_({equals(3, "main.c"), field(StoreColumn::slot(3), FieldOp::suffix, Bind::text("/main.c"))})},
        {"function:run", or_({equals(4, "run"), field(StoreColumn::slot(4), FieldOp::prefix, Bind::text("run("))})},
        {"function:run(int)", equals(4, "run(int)")},
        {"ctx.User:ann", ctx("User", "ann")},
        {"ctx.:x", term("ctx.:x")},
        {"color:red", term("color:red")},
        {"and or", term("and or")},
        {"\"AND\"", term("AND")},
        {"NOT", QueryNode::all()},
        {"a)", term("a")},
        // Further readings.
        {"timeout level:error crash", and_({term("timeout"), levelAtLeast(4), term("crash")})},
        {"NOT NOT a", not_(not_(term("a")))},
        {"LEVEL:ERROR", levelAtLeast(4)},
        {"level:FAULT level:err level:critical", and_({levelAtLeast(5), levelAtLeast(4), levelAtLeast(5)})},
        {"process:\"My App\"", equals(0, "My App")},
        {"\"process:My App\"", equals(0, "My App")},
        {"\"hi there\" x", term("hi there x")},
        {"say \"hi there", term("say hi there")},
        {"ctx.a:b:c", ctx("a", "b:c")},
        {"CTX.Key:V", ctx("Key", "V")},
        {"ctx.user:", term("ctx.user:")},
        {"pid:", term("pid:")},
        {"subsystem:a:b", equals(1, "a:b")},
        {"function:x(", equals(4, "x(")},
        {"ts:5", term("ts:5")},
        {"OR a OR", term("a")},
        {"a OR OR b", or_({term("a"), term("b")})},
        {"AND AND a", term("a")},
        {"a () b", term("a b")},  // the empty group ends the first group; the top level joins them
        {"a (b c) d", term("a b c d")},
        {"(a (b OR c)", and_({term("a"), or_({term("b"), term("c")})})},
        {"a OR (b OR c)", or_({term("a"), or_({term("b"), term("c")})})},
        {"x:(b)", term("x: b")},
        {") ) a", term("a")},
        {"NOT (a OR b) level:info", and_({not_(or_({term("a"), term("b")})), levelAtLeast(2)})},
        {"a NOT", term("a")},
        {"a OR NOT", term("a")},
        {"NOT ) a", term("a")},
        {"a\xE3\x80\x80"
         "b",
         term("a b")},  // an ideographic space separates words too
        {"\xFF"
         "x",
         term("\xEF\xBF\xBD"
              "x")},  // ill-formed bytes are repaired
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Whole trees are compared, so the order of children and the nesting of groups count: "a
        // OR (b OR c)" must keep its inner or-node.
        EXPECT_EQ(parsed(c.text), c.root);
    }
}

// The same text can be a filter on one source and plain words on another, because field names and
// their slots come from the descriptor: pid is slot 1 for logcat and no field at all for dlt.
TEST(QueryParserTest, FieldFiltersFollowTheSourceDescriptor) {
    const auto& dlt = SourceDescriptor::dlt();
    const auto& logcat = SourceDescriptor::logcat();
    SourceDescriptor hidden{
        "hidden", "Hidden", {{"secret", "Secret", StoreColumn::slot(2), false, false, false, ""}}, {}, std::nullopt};
    // Both fields set the flag that the hidden descriptor's field leaves false, yet only body
    // becomes a filter. A field on the timestamp column stays plain text even so.
    SourceDescriptor stamped{"stamped",
                             "Stamped",
                             {{"when", "When", StoreColumn::timestamp(), false, true, false, ""},
                              {"body", "Body", StoreColumn::message(), false, true, false, ""}},
                             {},
                             std::nullopt};
    const struct {
        std::string text;
        // Held by reference, so hidden and stamped have to be declared before the table and live
        // as long as it does.
        const SourceDescriptor& descriptor;
        QueryNode root;
    } cases[] = {
        {"app:NAV ecu:ECU1", dlt, and_({equals(1, "NAV"), equals(0, "ECU1")})},
        {"pid:12", dlt, term("pid:12")},  // not a field of this source
        {"pid:12 tag:Act", logcat, and_({equals(1, "12"), equals(0, "Act")})},
        {"secret:x", hidden, term("secret:x")},  // not queryable
        {"when:2024", stamped, term("when:2024")},
        {"body:hello", stamped, field(StoreColumn::message(), FieldOp::equals, Bind::text("hello"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsed(c.text, c.descriptor), c.root);
    }
}

// The flag must reach terms inside groups and under NOT as well as at the top. The level filter
// carries no such flag, and the parenthesized part stays an and-node of its own inside the outer
// one.
TEST(QueryParserTest, MatchCaseReachesEveryTermItMakes) {
    EXPECT_EQ(parsed("Disk FULL OR (a NOT B) level:error", SourceDescriptor::console(), true),
              or_({term("Disk FULL", true), and_({and_({term("a", true), not_(term("B", true))}), levelAtLeast(4)})}));
}

TEST(QueryParserTest, LexesWordsQuotesParenthesesAndKeywords) {
    // Keywords are tokens of their own kind, so a quoted "OR" must come out as a word token and
    // not as Tok::or_().
    const auto w = Tok::word;
    // A parenthesis inside a filter's value belongs to the word as long as it is balanced: in
    // "x:a(b))" the first ")" closes the "(" of the value and the second becomes a token. One
    // directly after the colon, or in a word without a colon, splits the text instead. Quotes are
    // removed, an empty pair yields no token, and text right after a closing quote joins the same
    // word. Only upper-case keywords count as operators.
    const struct {
        std::string text;
        std::vector<Tok> toks;
    } cases[] = {
        {"a(b)", {w("a"), Tok::lparen(), w("b"), Tok::rparen()}},
        {"x:a(b)", {w("x:a(b)")}},
        {"x:(b)", {w("x:"), Tok::lparen(), w("b"), Tok::rparen()}},
        {"x:a(b))", {w("x:a(b)"), Tok::rparen()}},
        {"x:a((b)", {w("x:a((b)")}},
        {"\"a b\" OR c", {w("a b"), Tok::or_(), w("c")}},
        {"\"OR\"", {w("OR")}},
        {"\"\" x", {w("x")}},
        {"say \"hi there", {w("say"), w("hi there")}},
        {"\"(a) b\"c", {w("(a) bc")}},
        {"AND OR NOT And or not", {Tok::and_(), Tok::or_(), Tok::not_(), w("And"), w("or"), w("not")}},
        {"a\r\nb\tc\xC2\xA0"
         "d",
         {w("a"), w("b"), w("c"), w("d")}},
        {"((a", {Tok::lparen(), Tok::lparen(), w("a")}},
        {"\xE2\x80\x83", {}},  // em space only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QueryParser::lex(c.text), c.toks);
    }
}

TEST(QueryParserTest, HelpersOnTheirOwn) {
    // The key ends at the first colon, so later colons stay in the value. Without a colon, or
    // without the dot after ctx, there is no filter.
    EXPECT_EQ(QueryParser::contextPredicate("ctx.a:b:c"), (QueryParser::ContextFilter{"a", "b:c"}));
    EXPECT_EQ(QueryParser::contextPredicate("ctx.a"), std::nullopt);
    EXPECT_EQ(QueryParser::contextPredicate("ctxa:b"), std::nullopt);

    // Letter case is ignored and several names share a number, such as err and error at 4. The
    // empty braces mean no value, which is how "verbose" ends up as a text search in the parser.
    const std::pair<std::string, std::optional<int64_t>> levels[] = {
        {"trace", 0}, {"DEBUG", 1}, {"Info", 2},  {"warning", 3},  {"WARN", 3},     {"error", 4},
        {"err", 4},   {"fatal", 5}, {"Fault", 5}, {"critical", 5}, {"verbose", {}}, {"", {}},
    };
    for (const auto& [text, level] : levels) EXPECT_EQ(QueryParser::levelValue(text), level) << text;

    using QueryParser::Combinator;
    // With nothing to combine there is no node, and a single node comes back without a wrapper.
    // This is why "OR a OR" can read as just a.
    EXPECT_EQ(QueryParser::reduce({}, Combinator::or_), std::nullopt);
    EXPECT_EQ(QueryParser::reduce({term("a")}, Combinator::or_), term("a"));
    EXPECT_EQ(QueryParser::reduce({term("a"), term("b")}, Combinator::or_), or_({term("a"), term("b")}));

    // Only fts terms merge; other modes and nodes keep their place.
    const auto scan = QueryNode::fullText({"s", FullTextMode::substringScan(), false});
    // The last argument sets the case flag of the terms that come out: "c" goes in with false and
    // comes out with true although it merges with nothing. The scan node ends the first run, so
    // "c" does not join "a b" across it.
    EXPECT_EQ(QueryParser::coalesceFullText({term("a"), term("b", true), scan, term("c"), levelAtLeast(1)}, true),
              (std::vector<QueryNode>{term("a b", true), scan, term("c", true), levelAtLeast(1)}));
}

TEST(QueryParserTest, HighlightTermsAreTheSearchedWordsAMatchingRowHolds) {
    using V = std::vector<std::string>;
    // Parses on the console source, so ctx., pid: and level: are filters here and add no words to
    // the result.
    const auto highlight = [](std::string_view text) { return QueryParser::highlightTerms(parsed(text)); };
    // A negated word is in no row shown: marking it would mark what the search ruled out.
    EXPECT_EQ(highlight("NOT foo bar"), (V{"bar"}));
    EXPECT_EQ(highlight("xrun NOT underrun"), V{"xrun"});
    // NOT over a group rules out each word inside it, leaving only c.
    EXPECT_EQ(highlight("NOT (a OR b) c"), V{"c"});
    EXPECT_EQ(highlight("NOT NOT foo"), V{"foo"}) << "twice negated, it is searched for";
    EXPECT_EQ(highlight("level:error"), V{});
    // The quoted text is split at its double space, and the second "a" is kept: the list follows
    // the order of the text and is not made unique.
    EXPECT_EQ(highlight("\"a  b\" OR (a ctx.k:v) pid:3"), (V{"a", "b", "a"}));
    // A node in regex mode is split into words from its raw text in the same way.
    EXPECT_EQ(QueryParser::highlightTerms(QueryNode::fullText({"x y", FullTextMode::regex("x y"), false})),
              (V{"x", "y"}));
}

// A leaf counts as 1. It recurses once per tree level, so it relies on the parser having bounded
// the depth.
size_t depth(const QueryNode& node) {
    size_t deepest = 0;
    for (const auto& child : node.children()) deepest = std::max(deepest, depth(child));
    return deepest + 1;
}

std::string repeated(std::string_view unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Wraps from the inside out; with times at 0 the node comes back unchanged.
QueryNode negated(QueryNode node, size_t times) {
    for (size_t i = 0; i < times; ++i) node = not_(std::move(node));
    return node;
}

// Groups and NOTs nest up to 12 levels (SQLite's statement parser allows about 25 levels of
// parentheses); deeper parentheses stop grouping and deeper NOTs cancel in pairs, so that every
// text still compiles to a statement SQLite accepts, and no text exhausts the stack.
TEST(QueryParserTest, DeepNestingKeepsAReadingOfBoundedDepth) {
    // Dropping NOTs must keep their parity: 1000 of them leave 12, but 1001 leave 11, since 12
    // would reverse the meaning. In "(NOT " 60 times, each group and each NOT takes a level, so 6
    // pairs use up the 12 and the other 54 NOTs cancel. In the chain of letters the parenthesis
    // before m would be the 13th, so m and n join the group of l.
    const struct {
        std::string text;
        QueryNode root;
    } cases[] = {
        {repeated("NOT ", 12) + "a", negated(term("a"), 12)},
        {repeated("NOT ", 1000) + "a", negated(term("a"), 12)},
        {repeated("NOT ", 1001) + "a", negated(term("a"), 11)},
        {repeated("(", 100000) + "a" + repeated(")", 100000), term("a")},
        {repeated("(NOT ", 60) + "a", negated(term("a"), 6)},
        // Past the limit "(" no longer groups, so its ")" closes the enclosing group early.
        {repeated("(", 11) + "x (b OR (c d) e)", and_({term("x"), or_({term("b"), term("c d")}), term("e")})},
        {"(a OR (b OR (c OR (d OR (e OR (f OR (g OR (h OR (i OR (j OR (k OR (l OR (m OR n)))))))))))))",
         or_({term("a"),
              or_({term("b"),
                   or_({term("c"),
                        or_({term("d"),
                             or_({term("e"),
                                  or_({term("f"),
                                       or_({term("g"),
                                            or_({term("h"),
                                                 or_({term("i"),
                                                      or_({term("j"),
                                                           or_({term("k"), or_({term("l"), term("m"),
                                                                                term("n")})})})})})})})})})})})})},
    };
    for (const auto& c : cases) {
        // Some of these texts run to 200001 characters, so the trace shows only the start.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(parsed(c.text), c.root);
    }

    // Unclosed groups far beyond the limit, each with an operand, so this input is wide as well as
    // deep.
    const auto wide = parsed(repeated("(a OR ", 20000) + "z");
    // The bound allows two nodes for each of the 12 levels and three more, 27 in all, however many
    // parentheses the text opens.
    EXPECT_LE(depth(wide), 2 * 12 + 3);
    // Flattening must not lose operands: 20000 times a, plus the final z.
    EXPECT_EQ(QueryParser::highlightTerms(wide).size(), 20001u);
}

}  // namespace

}  // namespace query_parser_test
