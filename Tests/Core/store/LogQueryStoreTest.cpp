#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sqlite3.h>

#include <fmt/format.h>
#include <functional>
#include <span>
#include <memory>

#include "decoders/ConsoleDecoder.hpp"
#include "store/EventStore.hpp"
#include "store/LogQuery.hpp"
#include "store/QueryParser.hpp"
#include "Support/QueryPrinting.hpp"
#include "Support/TestSupport.hpp"
#include "Support/EventStoreTesting.hpp"
#include "store/StoreStatement.hpp"

namespace log_query_store_test {

// Searches typed in the search language, run on real stores decoded from a console fixture,
// must find the same rows whether the store uses its FTS5 index or the substring scan (on a
// file made without full-text parts), and whether it has JSON1 or scans the context text; and
// a store written as a file load writes (small batches inside one transaction) must answer as
// one written batch by batch.
namespace {

using Seqs = std::vector<int64_t>;

struct Config {
    const char* name;
    EventStore::ForcedFallbacks forced;
};

const Config configs[] = {
    {"FTS5 and JSON1", {}},
    {"substring scan", {.withoutFts = true}},
    {"context scan", {.withoutJson = true}},
    {"both scans", {.withoutFts = true, .withoutJson = true}},
};

class LogQueryStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<TestSupport::TempDir>();
        ConsoleDecoder decoder;
        rows = decoder.consume(TestSupport::readFile(TestSupport::fixturePath("queries/search.ndjson")));
        // One file with the full-text parts, and one made as a store without FTS5 makes it.
        for (const bool fts : {true, false}) {
            auto writer = EventStore::open(dir->file(fts ? "fts.sqlite" : "plain.sqlite"), true,
                                           SourceDescriptor::console(), {.withoutFts = !fts})
                              .value_or(nullptr);
            ASSERT_TRUE(writer);
            ASSERT_EQ(writer->ftsAvailable(), fts);
            ASSERT_TRUE(writer->jsonAvailable());
            writer->writer().insert(rows);
        }
        for (const auto& config : configs) {
            const auto path = dir->file(config.forced.withoutFts ? "plain.sqlite" : "fts.sqlite");
            stores.push_back(
                EventStore::open(path, false, SourceDescriptor::console(), config.forced).value_or(nullptr));
            ASSERT_TRUE(stores.back());
        }
        {
            auto writer =
                EventStore::open(dir->file("bulk.sqlite"), true, SourceDescriptor::console()).value_or(nullptr);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->writer().begin());
            for (size_t at = 0; at < rows.size(); at += 4)
                ASSERT_TRUE(
                    writer->writer().insert(std::span(rows).subspan(at, std::min<size_t>(4, rows.size() - at))));
            ASSERT_TRUE(writer->writer().commit());
            bulk = EventStore::open(dir->file("bulk.sqlite"), false, SourceDescriptor::console()).value_or(nullptr);
            ASSERT_TRUE(bulk);
        }
    }
    static void TearDownTestSuite() {
        stores.clear();
        bulk.reset();
        dir.reset();
    }

    /// The stores whose answers are the same for every query: FTS5 and JSON1 on either file.
    static std::vector<std::pair<const char*, EventStore*>> fullStores() {
        return {{configs[0].name, stores[0].get()}, {"written in one transaction", bulk.get()}};
    }

    static LogQuery parsed(std::string_view text, bool matchCase = false) {
        return QueryParser::parse(text, SourceDescriptor::console(), matchCase);
    }

    /// Checks every read that takes a query against the expected rows, on one store.
    static void expectReads(EventStore& store, const LogQuery& query, const Seqs& expected) {
        EXPECT_EQ(store.reader().matchingSeqs(query, 0).value(), expected);
        EXPECT_EQ(store.reader().countMatching(query).value(), static_cast<int64_t>(expected.size()));
        Seqs after5;
        std::copy_if(expected.begin(), expected.end(), std::back_inserter(after5), [](int64_t s) { return s > 5; });
        EXPECT_EQ(store.reader().matchingSeqs(query, 5).value(), after5);
        Seqs scanned;
        EXPECT_TRUE(store.reader()
                        .scan(5, query,
                              [&](const StoredRow& row) {
                                  scanned.push_back(row.seq());
                                  return true;
                              })
                        .value());
        EXPECT_EQ(scanned, after5);
        // The count and the newest matches in one call answer as the two reads do.
        Seqs newest(expected.rbegin(), expected.rbegin() + std::min<ptrdiff_t>(3, std::ssize(expected)));
        EXPECT_EQ(store.reader().countAndNewest(query, 3).value(), (EventStore::Matches{std::ssize(expected), newest}));
        EXPECT_EQ(store.reader().newestMatchingSeqs(query, 3).value(), newest);
    }

    /// Writes the rows `rowsOfPart` gives for each of the four full-text parts, oldest first, each
    /// part started as a rotation starts one, into a logcat store.
    static void fillParts(EventStore& store, sqlite3* db,
                          const std::function<std::vector<LogRow>(int part)>& rowsOfPart) {
        for (int part = 0; part < 4; ++part) {
            if (part > 0) {
                ASSERT_EQ(sqlite3_exec(db,
                                       "DROP TABLE events_fts_3; ALTER TABLE events_fts_2 RENAME TO events_fts_3; "
                                       "ALTER TABLE events_fts_1 RENAME TO events_fts_2; "
                                       "ALTER TABLE events_fts RENAME TO events_fts_1; "
                                       "CREATE VIRTUAL TABLE events_fts USING fts5(message, content='events', "
                                       "content_rowid='seq', tokenize='unicode61', columnsize=0);",
                                       nullptr, nullptr, nullptr),
                          SQLITE_OK);
            }
            ASSERT_TRUE(store.writer().insert(rowsOfPart(part)));
        }
    }

    /// Every read of each text, typed with and without exact case, against the rows of the query's
    /// plain compiled clause, with the field indexes in place and while a file load has them dropped.
    static void expectAsThePlainClause(EventStore& store, sqlite3* db, std::span<const char* const> texts) {
        const auto expectAll = [&](const char* state) {
            SCOPED_TRACE(state);
            for (const bool matchCase : {false, true}) {
                for (const char* text : texts) {
                    SCOPED_TRACE(fmt::format("{}{}", text, matchCase ? " (exact case)" : ""));
                    const LogQuery query = QueryParser::parse(text, SourceDescriptor::logcat(), matchCase);
                    const auto compiled = query.compile();
                    auto stmt = StoreStatement::prepare(
                        db, "SELECT seq FROM events WHERE " + compiled.clause + " ORDER BY seq", "");
                    ASSERT_TRUE(stmt);
                    stmt->bind(compiled.binds, 1);
                    Seqs expected;
                    ASSERT_TRUE(stmt->each([&] { expected.push_back(stmt->integer(0)); }));
                    expectReads(store, query, expected);
                    Seqs newest(expected.rbegin(), expected.rbegin() + std::min<ptrdiff_t>(100, std::ssize(expected)));
                    EXPECT_EQ(store.reader().countAndNewest(query, 100).value(),
                              (EventStore::Matches{std::ssize(expected), newest}));
                    EXPECT_EQ(store.reader().newestMatchingSeqs(query, 100).value(), newest);
                }
            }
        };
        expectAll("with the field indexes");
        ASSERT_TRUE(store.dropFieldIndexes());
        expectAll("without the field indexes");
        ASSERT_TRUE(store.buildFieldIndexes());
        expectAll("with the field indexes made again");
    }

    static inline std::unique_ptr<TestSupport::TempDir> dir;
    static inline std::vector<LogRow> rows;
    static inline std::vector<std::shared_ptr<EventStore>> stores;
    static inline std::shared_ptr<EventStore> bulk;
};

TEST_F(LogQueryStoreTest, FixtureDecodesIntoTheStore) {
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(stores[0]->reader().count(), 14);
    EXPECT_EQ(rows[6].ctx, (RowContext{{"user", "ann"}, {"team", "red"}}));
    EXPECT_EQ(rows[11].ctx, (RowContext{{"path", R"(C:\tmp)"}, {"quote\"key", "v1"}}));
    EXPECT_EQ(rows[6].s3, "/src/app/main.c");
}

TEST_F(LogQueryStoreTest, SearchesFindTheSameRowsWithAndWithoutFts5AndJson1) {
    const Seqs all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const auto except = [&](const Seqs& out) {
        Seqs rest;
        std::copy_if(all.begin(), all.end(), std::back_inserter(rest),
                     [&](int64_t s) { return std::find(out.begin(), out.end(), s) == out.end(); });
        return rest;
    };
    const struct {
        std::string text;
        Seqs seqs;
    } cases[] = {
        // words and quoted text, in any case
        {"disk", {1, 2, 11}},
        {"DISK", {1, 2, 11}},
        {"disk full", {1}},
        {"\"disk full\"", {1}},
        {"timeout", {3}},
        {"error", {11}},
        {"100%", {10}},
        {"done_ok", {10}},
        {"résumé", {14}},
        {"color:red", {}},  // no such field: searched as text
        // field filters
        {"level:error", {1, 3, 5, 8, 11}},
        {"LEVEL:Fatal", {5}},
        {"process:Safari", {3, 4}},
        {"process:safari", {}},  // field values compare exactly
        {"Process:Safari pid:202", {3, 4}},
        {"pid:101", {1, 2, 12}},
        {"subsystem:com.example.app category:ui", {7, 9, 10, 14}},
        {"file:main.c", {7, 9}},
        {"function:run", {7, 9}},
        {"function:run(int)", {7}},
        // context filters
        {"ctx.user:ann", {7, 9}},
        {"ctx.user:bob", {8}},
        {"ctx.a.b:dotted", {9}},
        {R"(ctx.path:C:\tmp)", {12}},
        {"ctx.user:ann signed", {7, 9}},
        {"NOT ctx.user:ann", except({7, 9})},
        // AND, OR, NOT and parentheses
        {"disk level:error", {1, 11}},
        {"disk AND level:error", {1, 11}},
        {"disk OR timeout", {1, 2, 3, 11}},
        {"(disk OR timeout) level:error", {1, 3, 11}},
        {"signed AND (in OR out)", {7, 9}},
        {"NOT disk", except({1, 2, 11})},
        {"NOT level:error", except({1, 3, 5, 8, 11})},
        {"NOT (ctx.user:ann OR level:error) MyApp", {}},
        {"NOT (ctx.user:ann OR level:error) process:MyApp", {10, 14}},
        {"renderer OR ctx.team:red OR pid:1", {5, 6, 7, 13}},
        // the deepest nesting the parser keeps still runs
        {"(disk OR (timeout OR (crash OR (x1 OR (x2 OR (x3 OR (x4 OR (NOT (NOT (x9 OR quota level:info))))))))))",
         {1, 2, 3, 5, 11, 12}},
        {"NOT NOT NOT NOT NOT NOT NOT NOT NOT NOT NOT NOT NOT NOT NOT disk", except({1, 2, 11})},
        // text that is not syntax
        {"", all},
        {"()", all},
        {"NOT", all},
        {") OR", all},
    };
    for (size_t i = 0; i < std::size(configs); ++i) {
        SCOPED_TRACE(configs[i].name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            expectReads(*stores[i], parsed(c.text), c.seqs);
        }
    }
    SCOPED_TRACE("written in one transaction");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectReads(*bulk, parsed(c.text), c.seqs);
    }
}

// since and until are bounds on `ts`, joined to the rest by AND: the answer is the text's rows
// within the bounds, computed here from the rows themselves.
TEST_F(LogQueryStoreTest, TimeBoundsNarrowEveryKindOfSearch) {
    const auto micros = [](const LogRow& row) { return static_cast<int64_t>(std::llround(row.timestamp * 1e6)); };
    const int64_t third = micros(rows[2]), tenth = micros(rows[9]);
    const struct {
        std::string text;
        Seqs seqs;
    } texts[] = {
        {"disk", {1, 2, 11}},
        {"level:error", {1, 3, 5, 8, 11}},
        {"ctx.user:ann", {7, 9}},
        {"disk OR timeout", {1, 2, 3, 11}},
        {"NOT disk", {3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14}},
        {"", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    const struct {
        const char* name;
        std::optional<int64_t> since, until;
    } bounds[] = {{"since", third, std::nullopt}, {"until", std::nullopt, tenth}, {"both", third, tenth}};
    for (const auto& [name, storeOf] : fullStores()) {
        SCOPED_TRACE(name);
        for (const auto& t : texts) {
            for (const auto& b : bounds) {
                SCOPED_TRACE(t.text + " " + b.name);
                std::vector<QueryNode> all{parsed(t.text).root};
                if (b.since)
                    all.push_back(
                        QueryNode::field({StoreColumn::timestamp(), FieldOp::greaterOrEqual, Bind::int_(*b.since)}));
                if (b.until)
                    all.push_back(
                        QueryNode::field({StoreColumn::timestamp(), FieldOp::lessOrEqual, Bind::int_(*b.until)}));
                Seqs expected;
                std::copy_if(t.seqs.begin(), t.seqs.end(), std::back_inserter(expected), [&](int64_t seq) {
                    const int64_t at = micros(rows[static_cast<size_t>(seq - 1)]);
                    return (!b.since || at >= *b.since) && (!b.until || at <= *b.until);
                });
                expectReads(*storeOf, LogQuery{QueryNode::and_(std::move(all))}, expected);
            }
        }
    }
}

// Where the fallbacks answer differently, by their nature: with FTS5 a match-case search also
// demands each word in its exact case, while the substring scan, like LIKE, ignores the case
// of ASCII letters and looks for the words side by side; JSON1 compares context values
// exactly, the context scan ignores ASCII case too.
TEST_F(LogQueryStoreTest, TheFallbacksDifferOnlyInCaseAndWordOrder) {
    const struct {
        std::string text;
        bool matchCase;
        Seqs perConfig[std::size(configs)];  // in the order of `configs`
    } cases[] = {
        {"Disk", true, {{2}, {1, 2, 11}, {2}, {1, 2, 11}}}, {"disk", true, {{1, 11}, {1, 2, 11}, {1, 11}, {1, 2, 11}}},
        {"ERROR disk", true, {{11}, {}, {11}, {}}},         {"process:Safari Page", true, {{}, {3, 4}, {}, {3, 4}}},
        {"ctx.user:ANN", false, {{}, {}, {7, 9}, {7, 9}}},  {"disk error", false, {{11}, {}, {11}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (size_t i = 0; i < std::size(configs); ++i) {
            SCOPED_TRACE(configs[i].name);
            expectReads(*stores[i], parsed(c.text, c.matchCase), c.perConfig[i]);
        }
    }
}

TEST_F(LogQueryStoreTest, QueriesBuiltInCodeReachTheStoreUnchanged) {
    const auto s0 = StoreColumn::slot(0);
    const struct {
        const char* name;
        QueryNode root;
        Seqs seqs;
    } cases[] = {
        {"LIKE wildcards in a value are literal",
         QueryNode::field({StoreColumn::message(), FieldOp::contains, Bind::text("0%_")}),
         {}},
        {"contains", QueryNode::field({StoreColumn::message(), FieldOp::contains, Bind::text("% done_")}), {10}},
        {"not prefix", QueryNode::field({s0, FieldOp::notPrefix, Bind::text("M")}), {1, 2, 3, 4, 5, 6, 11, 12, 13}},
        {"null or empty", QueryNode::field({StoreColumn::slot(1), FieldOp::isNullOrEmpty, std::nullopt}), {11}},
        {"level range",
         QueryNode::and_({QueryNode::field({StoreColumn::level(), FieldOp::greaterOrEqual, Bind::int_(2)}),
                          QueryNode::field({StoreColumn::level(), FieldOp::lessOrEqual, Bind::int_(2)})}),
         {2, 4, 7, 9, 10, 12, 13}},
        {"context key with a quote", QueryNode::context({"quote\"key", "v1"}), {12}},
        {"regex term matches nothing", QueryNode::fullText({"disk", FullTextMode::regex("disk")}), {}},
    };
    for (size_t i = 0; i < std::size(configs); ++i) {
        SCOPED_TRACE(configs[i].name);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            expectReads(*stores[i], LogQuery{c.root}, c.seqs);
        }
    }
    SCOPED_TRACE("written in one transaction");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectReads(*bulk, LogQuery{c.root}, c.seqs);
    }
}

// The store answers words joined by AND, OR and NOT with one full-text lookup, words with field
// values from sorted lists of numbers, and the rows without some words from the row numbers:
// each must find exactly the rows of the query's plain compiled clause, here on rows spread over
// all four full-text parts, with the oldest rows trimmed away (their entries stay in the oldest
// part), with the field indexes in place and while a file load has them dropped.
TEST_F(LogQueryStoreTest, EveryWayOfAnsweringFindsTheRowsOfThePlainClause) {
    auto store = EventStore::open(dir->file("parts.sqlite"), true, SourceDescriptor::logcat()).value_or(nullptr);
    ASSERT_TRUE(store);
    sqlite3* db = connectionOf(*store);
    const char* tags[] = {"Net", "Disk", "Ui"};
    fillParts(*store, db, [&](int part) {
        std::vector<LogRow> rows;
        for (int i = part * 12 + 1; i <= part * 12 + 12; ++i) {
            LogRow row;
            row.timestamp = i;
            row.level = static_cast<LumivaneLogLevel>(i % 6);
            row.s0 = tags[i % 3];
            row.s1 = std::to_string(5 + i % 4);
            std::string message = "x";
            if (i % 2) message += " alpha";
            if (i % 3 == 0) message += " beta";
            if (i % 5 == 0) message += " gamma";
            if (i % 7 == 0) message += " alphabet";
            if (i % 11 == 0) message += " al:pha";
            // "zeta" begins ten terms in every part: more than a count names, fewer than a page
            // names ("alp" and "al" begin few enough for both).
            if (i % 4 == 1) message += fmt::format(" zeta{}", i % 10);
            if (i % 12 == 6) message += " zeta0 zeta1 zeta2 zeta3 zeta4 zeta5 zeta6 zeta7 zeta8 zeta9";
            row.message = message;
            if (i % 4 == 0) row.ctx = RowContext{{"user", i % 8 ? "ann" : "bob"}};
            rows.push_back(std::move(row));
        }
        return rows;
    });
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM events WHERE seq < 8;", nullptr, nullptr, nullptr), SQLITE_OK);

    const char* texts[] = {
        "alpha",
        "alp",
        "al",
        "alpha beta",
        "alpha OR beta",
        "alpha OR beta OR gamma OR alphabet OR nothing",
        "NOT alpha",
        "NOT alp",
        "zeta",
        "NOT zeta",
        "zeta OR beta",
        "NOT nothing",
        "NOT alpha beta",
        "alpha NOT beta",
        "NOT alpha NOT beta",
        "(alpha OR beta) NOT gamma",
        "(alpha NOT beta) OR (gamma NOT alpha)",
        "NOT (alpha OR beta)",
        "\"alpha beta\"",
        "al:pha",
        "% alpha",
        "NOT %",
        "tag:Net",
        "tag:\"Net\"",
        "tag:Net alpha",
        "tag:Net NOT alpha",
        "tag:Net NOT alpha NOT beta",
        "tag:Net zeta",
        "tag:Net alp",
        "tag:Net OR alpha",
        "NOT tag:Net alpha",
        "NOT (tag:Net alpha)",
        "tag:Net pid:7",
        "tag:Net pid:7 alpha NOT beta",
        "(alpha OR tag:Net) beta",
        "tag:Net (alpha OR beta)",
        "tag:Nothing alpha",
        "level:error alpha",
        "level:error NOT alpha",
        "ctx.user:ann",
        "NOT ctx.user:ann",
        "ctx.user:ann alpha",
        "ctx.user:bob OR gamma",
        "pid:6 NOT ctx.user:ann",
    };
    expectAsThePlainClause(*store, db, texts);
}

// A word in many rows of the newest part is counted in the older parts by its exact term (the
// lookups that find it pay only on many entries): the answers stay those of the plain clause, for
// a prefix of one term, of a few and of more, alone, ruled out and beside a field, with the oldest
// rows trimmed away (their entries stay in the oldest part).
TEST_F(LogQueryStoreTest, AWordInManyRowsIsCountedInEveryPartAsThePlainClauseCountsIt) {
    auto store = EventStore::open(dir->file("large-part.sqlite"), true, SourceDescriptor::logcat()).value_or(nullptr);
    ASSERT_TRUE(store);
    sqlite3* db = connectionOf(*store);
    const char* older[] = {"alpha gamma", "alphabet", "alps zeta3", "beta", "gamma zeta0 zeta1 zeta2 zeta4 zeta5"};
    fillParts(*store, db, [&](int part) {
        // The newest part holds each word in 20,000 of its rows, from which the next parts name terms.
        const int count = part == 3 ? 21'000 : 15;
        std::vector<LogRow> rows;
        for (int i = 0; i < count; ++i) {
            LogRow row;
            row.timestamp = part * 100'000 + i;
            row.s0 = i % 2 ? "Net" : "Disk";
            row.message = part < 3 ? older[i % std::size(older)] : i % 21 ? "alpha zeta0 gamma" : "beta";
            rows.push_back(std::move(row));
        }
        return rows;
    });
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM events WHERE seq < 6;", nullptr, nullptr, nullptr), SQLITE_OK);
    const char* texts[] = {"gam", "alp", "zeta", "NOT gam", "gam OR zeta", "tag:Net gam", "tag:Net NOT gam"};
    expectAsThePlainClause(*store, db, texts);
}

}  // namespace

}  // namespace log_query_store_test
