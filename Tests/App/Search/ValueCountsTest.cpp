// ctest-labels: threaded
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "TestSupport/AppTestSupport.hpp"
#include "LogView/LogStore.hpp"
#include "Search/ValueCounts.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"
#include "Support/EventStoreTesting.hpp"

namespace value_counts_test {

namespace {

using namespace std::chrono_literals;

const StoreColumn process = StoreColumn::slot(0);
const StoreColumn subsystem = StoreColumn::slot(1);

/// A window's store written through a second connection, as a capture writes it; the counts
/// are compared with the store's own count of the whole file after every step.
class ValueCountsTest : public ::testing::Test {
protected:
    ValueCountsTest() {
        writer = EventStore::open(store.path(), false, SourceDescriptor::console()).value_or(nullptr);
        counts = ValueCounts::of(store);
    }

    /// Rows `from` to `from + count - 1`: row n's process is one of 7 names (a few empty or
    /// missing), its subsystem one of 40, so that counts differ from value to value.
    void add(int from, int count) {
        std::vector<LogRow> rows;
        for (int n = from; n < from + count; ++n) {
            LogRow row;
            row.timestamp = 1'700'000'000 + n;
            row.message = "m";
            if (n % 11 == 0) row.s0 = std::nullopt;
            else if (n % 13 == 0) row.s0 = "";
            else row.s0 = "proc" + std::to_string((n * n) % 7);
            row.s1 = "com.example." + std::string(n % 3 ? "App" : "app") + std::to_string((n / 3) % 40);
            rows.push_back(std::move(row));
        }
        ASSERT_TRUE(writer->writer().insert(rows));
    }
    /// The oldest rows up to `seq` go, as the writer's trim deletes them.
    void trimBelow(int64_t seq) {
        const std::string sql = "DELETE FROM events WHERE seq < " + std::to_string(seq);
        ASSERT_EQ(sqlite3_exec(connectionOf(*writer), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    /// The counts agree with the store's own count of the whole file, for each column and
    /// prefix, read through the window's connection and through a connection of their own.
    void expectAsStoreCounts(const std::string& step) {
        SCOPED_TRACE(step);
        auto own = EventStore::open(store.path(), false, SourceDescriptor::console()).value_or(nullptr);
        for (const auto column : {process, subsystem}) {
            EXPECT_EQ(counts->counts(store.db(), column, 12),
                      store.db().reader().distinctValuesWithCounts(column, 12).value());
            EXPECT_EQ(counts->counts(*own, column, 100),
                      store.db().reader().distinctValuesWithCounts(column, 100).value());
            for (const std::string prefix : {"", "p", "PROC", "com.example.app1", "COM.EXAMPLE.APP3", "nothing"})
                EXPECT_EQ(
                    counts->values(store.db(), column, prefix, 8),
                    store.db()
                        .reader()
                        .distinctValues(column, std::nullopt, prefix.empty() ? std::nullopt : std::optional(prefix), 8)
                        .value())
                    << prefix;
        }
    }

    TestSupport::TempDir dir;
    LogStore store{dir.file("s.sqlite"), 1h, SourceDescriptor::console()};
    std::shared_ptr<EventStore> writer;
    std::shared_ptr<ValueCounts> counts;
};

TEST_F(ValueCountsTest, FollowTheStoreAsItGrowsIsTrimmedAndCleared) {
    constexpr int block = static_cast<int>(ValueCounts::blockRows);
    expectAsStoreCounts("empty");
    add(1, 10);
    expectAsStoreCounts("ten rows");
    add(11, 2 * block + 100);
    expectAsStoreCounts("rows across blocks");
    trimBelow(block / 2);
    expectAsStoreCounts("a trim inside the first block");
    trimBelow(block + 7);
    expectAsStoreCounts("a trim past a whole block");
    add(2 * block + 111, 500);
    trimBelow(2 * block + 400);
    expectAsStoreCounts("rows added and trimmed between two uses");
    writer->writer().clear();
    expectAsStoreCounts("cleared");
    add(1, 300);
    expectAsStoreCounts("rows again after the clear");
}

TEST_F(ValueCountsTest, StartAfreshOnTheFileThatReplacedTheStore) {
    add(1, 5000);
    expectAsStoreCounts("first file");
    writer.reset();
    ASSERT_TRUE(store.clear());
    writer = EventStore::open(store.path(), false, SourceDescriptor::console()).value_or(nullptr);
    // More rows than the old file had, so the row numbers alone cannot tell the files apart;
    // over a block, so the new file is counted from its indexes.
    add(7, 2 * static_cast<int>(ValueCounts::blockRows));
    expectAsStoreCounts("the new file");
    EXPECT_EQ(ValueCounts::of(store), counts);
}

// A store that cannot be read answers why, never an empty list that reads as "no values"; once
// it reads again, the counts are those of the whole store.
TEST_F(ValueCountsTest, AStoreThatCannotBeReadAnswersWhy) {
    add(1, 300);
    expectAsStoreCounts("readable");
    const auto rename = [&](const char* sql) {
        ASSERT_EQ(sqlite3_exec(connectionOf(*writer), sql, nullptr, nullptr, nullptr), SQLITE_OK);
    };
    rename("ALTER TABLE events RENAME TO hidden;");
    for (const auto column : {process, subsystem}) {
        SCOPED_TRACE(column.sql());
        const auto counted = counts->counts(store.db(), column, 12);
        ASSERT_FALSE(counted) << counted->size() << " values";
        EXPECT_EQ(counted.error().text, "no such table: events");
        const auto values = counts->values(store.db(), column, "p", 8);
        ASSERT_FALSE(values) << values->size() << " values";
        EXPECT_EQ(values.error().text, "no such table: events");
    }
    rename("ALTER TABLE hidden RENAME TO events;");
    add(301, 50);
    expectAsStoreCounts("readable again");
}

TEST_F(ValueCountsTest, PrefixesMatchAsTheStoreDoes) {
    // LIKE ignores the case of ASCII letters only, and takes % and _ in a typed prefix as they are.
    std::vector<LogRow> rows;
    for (const char* value : {"Émile", "émile", "EMILE", "emile", "50%_off", "50x_off", "a_b", "axb", "a\xCC\x81"}) {
        LogRow row;
        row.timestamp = 1'700'000'000;
        row.message = "m";
        row.s0 = value;
        rows.push_back(row);
    }
    ASSERT_TRUE(writer->writer().insert(rows));
    for (const std::string prefix : {"é", "É", "em", "50%", "a_", "A", "a\xCC\x81"}) {
        EXPECT_EQ(counts->values(store.db(), process, prefix, 8),
                  store.db().reader().distinctValues(process, std::nullopt, prefix, 8).value())
            << prefix;
    }
}

TEST_F(ValueCountsTest, AColumnWithTooManyValuesIsCountedByTheStore) {
    ValueCounts few(store.path(), 50);
    add(1, 400);  // 40 subsystems and 7 processes: within 50
    std::vector<LogRow> rows;
    for (int n = 0; n < 100; ++n) {
        LogRow row;
        row.timestamp = 1'700'000'000;
        row.message = "m";
        row.s1 = "many" + std::to_string(n);
        rows.push_back(row);
    }
    ASSERT_TRUE(writer->writer().insert(rows));
    EXPECT_EQ(few.counts(store.db(), subsystem, 12),
              store.db().reader().distinctValuesWithCounts(subsystem, 12).value());
    EXPECT_EQ(few.values(store.db(), subsystem, "MANY1", 8),
              store.db().reader().distinctValues(subsystem, std::nullopt, std::string("MANY1"), 8).value());
    EXPECT_EQ(few.counts(store.db(), process, 12), store.db().reader().distinctValuesWithCounts(process, 12).value());
    EXPECT_TRUE(few.counts(store.db(), StoreColumn::message(), 12).value().empty());
}

}  // namespace

}  // namespace value_counts_test
