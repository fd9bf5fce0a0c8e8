#include <gtest/gtest.h>

#include <sqlite3.h>

#include "store/StoreStatement.hpp"

namespace store_statement_test {

// An in-memory database with one table, closed with the test.
class StoreStatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(n INTEGER, s TEXT UNIQUE)", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // Closing fails while a statement is left unfinalized.
    void TearDown() override { EXPECT_EQ(sqlite3_close(db), SQLITE_OK) << "a statement was not finalized"; }

    sqlite3* db = nullptr;
};

// Each way a statement fails answers SQLite's code and words with what was being read.
TEST_F(StoreStatementTest, FailuresAnswerTheCodeTheWordsAndTheReading) {
    const auto unprepared = StoreStatement::prepare(db, "SELECT missing FROM t", "the rows");
    ASSERT_FALSE(unprepared);
    EXPECT_EQ(unprepared.error().message(),
              (StoreError{SQLITE_ERROR, "the rows", "no such column: missing"}).message());

    auto insert = StoreStatement::prepare(db, "INSERT INTO t VALUES(?, ?)", "");
    ASSERT_TRUE(insert);
    for (const int64_t n : {1, 2}) {
        insert->clear();
        insert->bind(1, n);
        insert->bind(2, std::string("same"));
        const auto ran = insert->run();
        if (n == 1) {
            EXPECT_TRUE(ran);
        } else {
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error().message(),
                      (StoreError{SQLITE_CONSTRAINT_UNIQUE, "", "UNIQUE constraint failed: t.s"}).message());
        }
    }

    const auto closed = StoreStatement::prepare(nullptr, "SELECT 1", "a value");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message(), (StoreError{SQLITE_MISUSE, "a value", "no database handle"}).message());
}

// Rows come one step at a time; NULL is no text; binds of a query's values land from the
// given parameter on; a moved statement is finalized once, by its last owner.
TEST_F(StoreStatementTest, StepsReadRowsAndBindsLandInOrder) {
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(1, 'a'), (2, NULL), (3, 'c')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto prepared = StoreStatement::prepare(db, "SELECT n, s FROM t WHERE n >= ?1 AND (s IS NULL OR s < ?2) ORDER BY n",
                                            "rows");
    ASSERT_TRUE(prepared);
    StoreStatement stmt = std::move(*prepared);
    EXPECT_FALSE(*prepared);
    const std::vector<Bind> binds = {Bind::int_(1), Bind::text("b")};
    stmt.bind(binds, 1);
    std::vector<std::pair<int64_t, std::optional<std::string>>> seen;
    ASSERT_TRUE(stmt.each([&] { seen.emplace_back(stmt.integer(0), stmt.copiedText(1)); }));
    EXPECT_EQ(seen, (decltype(seen){{1, "a"}, {2, std::nullopt}}));

    stmt.reset();
    EXPECT_EQ(stmt.step().value(), true) << "a reset keeps the bindings";
    EXPECT_EQ(stmt.integer(0), 1);
    StoreStatement none;
    EXPECT_EQ(none.step().value(), false);
}

}  // namespace store_statement_test
