/*
 * Checks how a tree of query nodes becomes a SQL condition plus the values bound to it. Small
 * helpers build nodes, LogQuery wraps the root, and compile() returns the clause and its binds,
 * which must follow the order of the ? marks. The tests first compare that output as exact text,
 * then cover the escaping helpers and the fallback rewrites. Finally SqliteTable runs compiled
 * clauses on a few rows in memory, since matching text alone does not prove that a clause selects
 * the right rows.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "Platform/Json.hpp"
#include "store/LogQuery.hpp"
#include "Support/QueryPrinting.hpp"

namespace log_query_test {

namespace {

// Without a value the node carries no bind and compile() picks a default: empty text for equals
// and notEquals, integer 0 for greaterOrEqual, and a bare %% pattern for contains.
QueryNode field(StoreColumn column, FieldOp op, std::optional<Bind> value = std::nullopt) {
    return QueryNode::field({column, op, std::move(value)});
}
// The raw text, not the mode, decides whether a term is blank: raw " " with regex "x" compiles to
// 1, which matches every row, while a regex term with real text compiles to 0 and matches none.
QueryNode term(std::string raw, FullTextMode mode = FullTextMode::fts(), bool matchCase = false) {
    return QueryNode::fullText({std::move(raw), std::move(mode), matchCase});
}
// The json match compares the decoded value exactly; substringScan instead looks for the
// serialized pair, such as "k":"v", inside the stored ctx text.
QueryNode ctx(std::string key, std::string value, ContextMatch match = ContextMatch::json) {
    return QueryNode::context({std::move(key), std::move(value), match});
}
Bind text(std::string t) { return Bind::text(std::move(t)); }

// The full-text subqueries over the four parts, oldest first.
const std::string fts4 = "seq IN (SELECT rowid FROM events_fts_3 WHERE events_fts_3 MATCH ? UNION ALL "
                         "SELECT rowid FROM events_fts_2 WHERE events_fts_2 MATCH ? UNION ALL "
                         "SELECT rowid FROM events_fts_1 WHERE events_fts_1 MATCH ? UNION ALL "
                         "SELECT rowid FROM events_fts WHERE events_fts MATCH ?)";

// fts4 has one ? for each of its four subqueries, so the same match string has to be bound four
// times.
std::vector<Bind> four(const std::string& match) { return {text(match), text(match), text(match), text(match)}; }

// Joins expected binds left to right. Put the binds of the clause part that comes first on the
// left, or the expected list no longer lines up with the ? marks.
std::vector<Bind> operator+(std::vector<Bind> a, const std::vector<Bind>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row pairs a tree with the exact SQL and binds it must compile to. A group with one child
// drops its parentheses, and an empty group becomes 1 so the clause stays valid SQL. With match
// case, the full-text subqueries are followed by one instr test per word, so "Foo bar" needs 4 + 2
// = 6 binds.
TEST(LogQueryTest, CompilesEachNodeToItsClauseAndBindsInPlaceholderOrder) {
    // Holds the function itself, so s(2) below yields the column written as s2 in the clause.
    const auto s = StoreColumn::slot;
    const auto level = StoreColumn::level();
    const struct {
        const char* name;
        QueryNode root;
        // Compared character by character, so spacing and parentheses are part of the expectation.
        std::string clause;
        std::vector<Bind> binds;
    } cases[] = {
        {"all", QueryNode::all(), "1", {}},
        {"empty and", QueryNode::and_({}), "1", {}},
        {"empty or", QueryNode::or_({}), "1", {}},
        {"and of one", QueryNode::and_({field(s(0), FieldOp::equals, text("x"))}), "s0 = ?", {text("x")}},
        {"or of one", QueryNode::or_({field(s(0), FieldOp::equals, text("x"))}), "s0 = ?", {text("x")}},
        {"or of two",
         QueryNode::or_({field(s(0), FieldOp::equals, text("a")), field(s(1), FieldOp::equals, text("b"))}),
         "(s0 = ? OR s1 = ?)",
         {text("a"), text("b")}},
        {"not all", QueryNode::not_(QueryNode::all()), "NOT (1)", {}},
        {"contains escapes",
         field(s(2), FieldOp::contains, text(R"(50%_off\x)")),
         R"(s2 LIKE ? ESCAPE '\')",
         {text(R"(%50\%\_off\\x%)")}},
        {"prefix", field(s(4), FieldOp::prefix, text("run(")), R"(s4 LIKE ? ESCAPE '\')", {text("run(%")}},
        {"not prefix", field(s(4), FieldOp::notPrefix, text("a_")), R"(s4 NOT LIKE ? ESCAPE '\')", {text(R"(a\_%)")}},
        {"suffix", field(s(3), FieldOp::suffix, text("/main.c")), R"(s3 LIKE ? ESCAPE '\')", {text("%/main.c")}},
        {"suffix of an int", field(s(3), FieldOp::suffix, Bind::int_(7)), R"(s3 LIKE ? ESCAPE '\')", {text("%")}},
        {"contains without value", field(s(3), FieldOp::contains), R"(s3 LIKE ? ESCAPE '\')", {text("%%")}},
        {"equals without value", field(level, FieldOp::equals), "level = ?", {text("")}},
        {"not equals without value", field(level, FieldOp::notEquals), "level <> ?", {text("")}},
        {"equals keeps an int", field(level, FieldOp::equals, Bind::int_(4)), "level = ?", {Bind::int_(4)}},
        {"greater without value", field(level, FieldOp::greaterOrEqual), "level >= ?", {Bind::int_(0)}},
        {"less keeps text", field(StoreColumn::timestamp(), FieldOp::lessOrEqual, text("9")), "ts <= ?", {text("9")}},
        {"message column", field(StoreColumn::message(), FieldOp::equals, text("m")), "message = ?", {text("m")}},
        {"null or empty", field(s(1), FieldOp::isNullOrEmpty, text("ignored")), "(s1 IS NULL OR s1 = '')", {}},
        {"context json", ctx("user", "ann"), "json_extract(ctx, ?) IS ?", {text(R"($."user")"), text("ann")}},
        {"context json dotted key", ctx("a.b", "1"), "json_extract(ctx, ?) IS ?", {text(R"($."a.b")"), text("1")}},
        // A key that JSON writes escaped has no JSON path in SQLite; its pairs are compared decoded.
        {"context key with a quote",
         ctx("a\"b", "v"),
         "EXISTS (SELECT 1 FROM json_each(ctx) AS pair WHERE pair.key = ? AND pair.value = ?)",
         {text("a\"b"), text("v")}},
        {"context key with a backslash",
         ctx(R"(a\b)", "v"),
         "EXISTS (SELECT 1 FROM json_each(ctx) AS pair WHERE pair.key = ? AND pair.value = ?)",
         {text(R"(a\b)"), text("v")}},
        {"context scan",
         ctx("k", "v", ContextMatch::substringScan),
         R"((ctx IS NOT NULL AND ctx LIKE ? ESCAPE '\'))",
         {text(R"(%"k":"v"%)")}},
        {"context scan escapes",
         ctx("a\"%", R"(b\)", ContextMatch::substringScan),
         R"((ctx IS NOT NULL AND ctx LIKE ? ESCAPE '\'))",
         {text(R"(%"a\\"\%":"b\\\\"%)")}},
        {"blank term", term("   "), "1", {}},
        {"blank term of line breaks", term(" \n\t\r\n"), "1", {}},
        {"blank regex", term(" ", FullTextMode::regex("x")), "1", {}},
        {"only NUL", term(std::string(" \0 \0", 4)), "1", {}},
        {"regex", term("a.*b", FullTextMode::regex("a.*b")), "0", {}},
        {"two words", term("ab cde"), fts4, four(R"("ab" "cde"*)")},
        {"trimmed before matching", term("\n  disk  \t"), fts4, four(R"("disk"*)")},
        {"match case with NUL", term(std::string("Foo\0bar", 7), FullTextMode::fts(), true),
         "(" + fts4 + " AND instr(message, ?) > 0 AND instr(message, ?) > 0)",
         four(R"("Foo"* "bar"*)") + std::vector<Bind>{text("Foo"), text("bar")}},
        {"match case", term("Foo bar", FullTextMode::fts(), true),
         "(" + fts4 + " AND instr(message, ?) > 0 AND instr(message, ?) > 0)",
         four(R"("Foo"* "bar"*)") + std::vector<Bind>{text("Foo"), text("bar")}},
        {"scan ignores match case",
         term("Foo bar", FullTextMode::substringScan(), true),
         R"(message LIKE ? ESCAPE '\')",
         {text("%Foo bar%")}},
        {"scan trims and escapes",
         term(" 100%_done ", FullTextMode::substringScan()),
         R"(message LIKE ? ESCAPE '\')",
         {text(R"(%100\%\_done%)")}},
        {"nested order",
         QueryNode::and_({field(level, FieldOp::greaterOrEqual, Bind::int_(3)),
                          QueryNode::or_({term("ab"), ctx("k", "v")}),
                          QueryNode::not_(field(s(0), FieldOp::prefix, text("com.")))}),
         "(level >= ? AND (" + fts4 + " OR json_extract(ctx, ?) IS ?) AND NOT (s0 LIKE ? ESCAPE '\\'))",
         std::vector<Bind>{Bind::int_(3)} + four(R"("ab")") +
             std::vector<Bind>{text(R"($."k")"), text("v"), text("com.%")}},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the name is what tells which one failed.
        SCOPED_TRACE(c.name);
        const auto compiled = LogQuery{c.root}.compile();
        EXPECT_EQ(compiled.clause, c.clause);
        EXPECT_EQ(compiled.binds, c.binds);
        // Checks the table as well as compile(): a case whose clause and binds were both copied
        // from wrong output would still fail if their counts differ. The nested case has 1 + 4 + 2
        // + 1 = 8 of each. Counting raw ? characters works because user values go into binds, not
        // into the clause text.
        EXPECT_EQ(std::count(compiled.clause.begin(), compiled.clause.end(), '?'),
                  static_cast<std::ptrdiff_t>(compiled.binds.size()));
    }
}

// Emptiness depends on the kind of the root node, not on the compiled result: and_({}) also
// compiles to 1, yet it does not count as empty.
TEST(LogQueryTest, OnlyTheAllRootIsEmpty) {
    EXPECT_TRUE(LogQuery{}.isEmpty());
    EXPECT_TRUE(LogQuery{QueryNode::all()}.isEmpty());
    EXPECT_FALSE(LogQuery{QueryNode::and_({})}.isEmpty());
    EXPECT_FALSE(LogQuery{QueryNode::or_({})}.isEmpty());
    EXPECT_FALSE(LogQuery{QueryNode::not_(QueryNode::all())}.isEmpty());
}

TEST(LogQueryTest, EscapeLikeAndFtsMatch) {
    const struct {
        std::string in, out;
    } likes[] = {
        {"plain", "plain"},
        {R"(50%_off\x)", R"(50\%\_off\\x)"},
        {R"(\%)", R"(\\\%)"},
        {"", ""},
    };
    for (const auto& c : likes) EXPECT_EQ(LogQuery::escapeLike(c.in), c.out) << c.in;

    // Each word is quoted, with inner quotes doubled, so that words like AND are searched for
    // rather than read as operators. A word of three or more visible characters also gets a * for
    // prefix matching. An e with a combining accent plus a counts as two characters despite its
    // three code points, so it gets none.
    const struct {
        // Some literals are split after a hex escape because letters such as a or b would
        // otherwise be read as further hex digits. Input with an embedded NUL passes its length
        // explicitly, since construction from a plain literal stops at the NUL.
        std::string in, out;
    } matches[] = {
        {"", ""},
        {"a bc", R"("a" "bc")"},
        {"abc", R"("abc"*)"},
        {R"(say there "hi")", R"("say"* "there"* """hi"""*)"},
        {"main.c", R"("main.c"*)"},
        {"  x\t\n yz  ", R"("x" "yz")"},
        {"a\xE3\x80\x80"
         "bcd\xC2\xA0"
         "ef",
         R"("a" "bcd"* "ef")"},  // ideographic space, no-break space
        {"e\xCC\x81"
         "a",
         "\"e\xCC\x81"
         "a\""},  // two characters, three code points
        {"e\xCC\x81"
         "ab",
         "\"e\xCC\x81"
         "ab\"*"},
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9x",
         "\"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9x\""},  // family emoji + x
        {"NEAR AND OR", R"("NEAR"* "AND"* "OR")"},
        {std::string("ab\0cd e", 7), R"("ab" "cd" "e")"},  // NUL separates words
    };
    for (const auto& c : matches) EXPECT_EQ(LogQuery::ftsMatch(c.in), c.out) << c.in;
}

// Both rewrites return a new query and leave the original as it was, which is why the same query
// can be used for both comparisons. The tree puts one full-text term below an or, a not and an
// and, so a rewrite that stopped at the top level would fail.
TEST(LogQueryTest, FallbackRewritesChangeOnlyTheirOwnNodes) {
    const auto fieldNode = field(StoreColumn::slot(0), FieldOp::equals, text("x"));
    const LogQuery query{QueryNode::or_({
        QueryNode::not_(QueryNode::and_({term("disk", FullTextMode::fts(), true), fieldNode})),
        term("r", FullTextMode::regex("r")),
        term("s", FullTextMode::substringScan()),
        ctx("k", "v"),
        QueryNode::all(),
    })};

    // Here just the fts term differs from the original. It keeps matchCase set, even though a
    // substring scan compiles without the instr tests.
    const LogQuery scanned{QueryNode::or_({
        QueryNode::not_(QueryNode::and_({term("disk", FullTextMode::substringScan(), true), fieldNode})),
        term("r", FullTextMode::regex("r")),
        term("s", FullTextMode::substringScan()),
        ctx("k", "v"),
        QueryNode::all(),
    })};
    EXPECT_EQ(query.withFullTextAsSubstringScan(), scanned);

    // Now the disk term stays in fts mode and the context node alone changes, showing that the two
    // fallbacks are independent.
    const LogQuery contextScanned{QueryNode::or_({
        QueryNode::not_(QueryNode::and_({term("disk", FullTextMode::fts(), true), fieldNode})),
        term("r", FullTextMode::regex("r")),
        term("s", FullTextMode::substringScan()),
        ctx("k", "v", ContextMatch::substringScan),
        QueryNode::all(),
    })};
    EXPECT_EQ(query.withContextAsSubstringScan(), contextScanned);
    // Without this, the comparison above could pass even if the rewrite did nothing.
    EXPECT_NE(query, contextScanned);  // equality sees the match mode
}

// Runs compiled clauses on a table with the store's columns and contexts written the way the
// store writes them, to show the SQL means what the clause text says.
class SqliteTable {
public:
    // The database lives in memory and belongs to this connection, so every SqliteTable starts
    // empty and nothing is left behind.
    SqliteTable() {
        sqlite3_open(":memory:", &db_);
        // seq is an INTEGER PRIMARY KEY, so SQLite numbers the inserted rows 1, 2, 3 in the order
        // of the add calls. The events_fts tables are not created, so a term in fts mode with real
        // words cannot be prepared here.
        exec("CREATE TABLE events(seq INTEGER PRIMARY KEY, ts INTEGER NOT NULL, level INTEGER NOT NULL, "
             "s0 TEXT, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, s6 TEXT, s7 TEXT, message TEXT, ctx TEXT)");
    }
    // SQLite refuses to close a connection that still has open statements, so add and seqs must
    // finalize theirs first.
    ~SqliteTable() { sqlite3_close(db_); }

    // Stores one row with ts fixed at 0 and level at 2; s1 to s7 stay NULL.
    void add(const std::string& s0, const std::string& message, const Json::Value& context) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO events(ts, level, s0, message, ctx) VALUES(0, 2, ?, ?, ?)", -1, &stmt,
                           nullptr);
        const std::string ctxText = context.is_null() ? "" : Json::dump(context);
        sqlite3_bind_text(stmt, 1, s0.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, message.c_str(), -1, SQLITE_TRANSIENT);
        // A missing context must be SQL NULL and not the JSON text null, because the NOT cases
        // depend on how the clauses treat a NULL ctx.
        if (context.is_null()) sqlite3_bind_null(stmt, 3);
        else sqlite3_bind_text(stmt, 3, ctxText.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }

    /// The matching seqs; fails the test when the statement does not run.
    std::vector<int64_t> seqs(const LogQuery& query) {
        const auto compiled = query.compile();
        sqlite3_stmt* stmt = nullptr;
        // The explicit order lets callers compare the result with a plain ascending list.
        const std::string sql = "SELECT seq FROM events WHERE " + compiled.clause + " ORDER BY seq";
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        std::vector<int64_t> out;
        // A failed prepare leaves stmt null. The failure is already recorded, so there is nothing
        // to step or finalize.
        if (!stmt) return out;
        // SQLite numbers parameters from 1, and the first bind belongs to the first ? in the
        // clause.
        int index = 1;
        for (const auto& bind : compiled.binds) {
            // A bind without text has to hold an integer, because the result of asInt is
            // dereferenced directly.
            if (const auto* t = bind.asText()) sqlite3_bind_text(stmt, index++, t->c_str(), -1, SQLITE_TRANSIENT);
            else sqlite3_bind_int64(stmt, index++, *bind.asInt());
        }
        // Declared outside the loop so that its last value can tell a normal end of rows from an
        // error during the run.
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return out;
    }

private:
    // ASSERT_EQ returns from the enclosing function and therefore needs one returning void, which
    // a constructor is not. A failure leaves exec but not its caller.
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK); }
    sqlite3* db_ = nullptr;
};

// The rows are chosen to separate near matches: 1 and 2 both start with 50 and differ in the case
// of sale and ann, while 3 has no context at all.
TEST(LogQueryTest, ClausesSelectTheRowsTheyDescribe) {
    SqliteTable table;
    table.add(R"(50%_off\x)", "sale", {{"user", "ann"}, {"a\"b", "q"}, {R"(a\b)", "bs"}});  // 1
    table.add("50 and off", "Sale", {{"user", "Ann"}, {"line", "x\ny"}});                   // 2
    table.add("plain", "nothing", nullptr);                                                 // 3

    const auto s0 = StoreColumn::slot(0);
    const struct {
        const char* name;
        QueryNode root;
        // Expected rows in ascending order, using the numbers noted beside the add calls.
        std::vector<int64_t> seqs;
    } cases[] = {
        {"LIKE wildcards are literal", field(s0, FieldOp::contains, text(R"(%_off\)")), {1}},
        {"prefix ignores ASCII case", field(s0, FieldOp::prefix, text("PLA")), {3}},
        {"not prefix", field(s0, FieldOp::notPrefix, text("50")), {3}},
        {"json compares exactly", ctx("user", "ann"), {1}},
        {"key with a quote", ctx("a\"b", "q"), {1}},
        {"key with a backslash", ctx(R"(a\b)", "bs"), {1}},
        {"scan finds the pair", ctx("user", "ann", ContextMatch::substringScan), {1, 2}},  // LIKE ignores case
        {"scan of a key with a quote", ctx("a\"b", "q", ContextMatch::substringScan), {1}},
        {"scan of a key with a backslash", ctx(R"(a\b)", "bs", ContextMatch::substringScan), {1}},
        {"substring message", term("ALE", FullTextMode::substringScan()), {1, 2}},
        {"regex matches nothing", term("x", FullTextMode::regex("x")), {}},
        // A row without the key, or without a context, is found by NOT in both forms.
        {"not of a context", QueryNode::not_(ctx("user", "ann")), {2, 3}},
        {"not of a context scan", QueryNode::not_(ctx("a\"b", "q", ContextMatch::substringScan)), {2, 3}},
        {"not of an escaped key", QueryNode::not_(ctx(R"(a\b)", "bs")), {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table.seqs(LogQuery{c.root}), c.seqs);
    }
}

}  // namespace

}  // namespace log_query_test
