// ctest-labels: threaded
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include "store/EventStore.hpp"
#include "store/FullTextAside.hpp"
#include "store/QueryParser.hpp"
#include "Support/EventStoreTesting.hpp"
#include "Support/PrivateMount.hpp"
#include "Support/TestSupport.hpp"

namespace full_text_aside_test {

namespace {

constexpr int rowCount = 12'000;
constexpr int perTransaction = 1'000;

// Words of every kind the tokenizer treats apart: plain, prefixes of each other, case, digits,
// punctuation, letters outside ASCII, and one line with no word at all.
std::string message(int i) {
    static const char* words[] = {"timeout", "time", "TimeOut", "com.example.app", "0x1f2e", "Grüße",
                                  "naïve",   "日本", "error:",  "a-b_c",           "42",     "retry"};
    if (i % 997 == 0) return "-- ";
    std::string text = fmt::format("line {} ", i);
    for (int w = 0; w < 1 + i % 5; ++w) text += std::string(words[(i * 7 + w * 3) % 12]) + " ";
    return text;
}

std::vector<LogRow> rows(int from, int to) {
    std::vector<LogRow> out;
    for (int i = from; i < to; ++i) {
        LogRow row;
        row.timestamp = 1'700'000'000.0 + i;
        row.message = message(i);
        out.push_back(std::move(row));
    }
    return out;
}

/// Every entry of every part of the store file at `path`, as (term, row, offset) with how often
/// it occurs, read through a connection of the test's own.
std::map<std::tuple<std::string, int64_t, int64_t>, int> entries(const std::string& path) {
    std::map<std::tuple<std::string, int64_t, int64_t>, int> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    for (const char* part : LogQuery::fullTextParts) {
        const std::string vocab = fmt::format("temp.{}_entries", part);
        EXPECT_EQ(sqlite3_exec(
                      db,
                      fmt::format("CREATE VIRTUAL TABLE {} USING fts5vocab(main, {}, instance)", vocab, part).c_str(),
                      nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(
            sqlite3_prepare_v2(db, fmt::format("SELECT term, doc, offset FROM {}", vocab).c_str(), -1, &stmt, nullptr),
            SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* term = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            ++out[{term ? term : "", sqlite3_column_int64(stmt, 1), sqlite3_column_int64(stmt, 2)}];
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

/// What a search answers: the count and the newest matches, newest first.
std::pair<int64_t, std::vector<int64_t>> answer(EventStore& store, const std::string& text) {
    const LogQuery query = QueryParser::parse(text, store.descriptor(), false);
    const auto found = store.reader().countAndNewest(query, 50);
    EXPECT_TRUE(found) << text;
    if (!found) return {};
    return {found->count, found->newest};
}

const char* const queries[] = {"timeout", "time",        "TimeOut",     "\"com.example.app\"",       "Grüße",
                               "日本",    "NOT timeout", "retry OR 42", "(time OR naïve) NOT retry", "error",
                               "line",    "xylophone"};

class FullTextAsideTest : public ::testing::Test {
protected:
    std::shared_ptr<EventStore> make(const std::string& name) {
        return EventStore::open(dir.file(name), /*create=*/true, SourceDescriptor::console()).value_or(nullptr);
    }

    /// The store loaded as usual ("commit.sqlite"), and an empty one for the case ("aside.sqlite").
    std::pair<std::shared_ptr<EventStore>, std::shared_ptr<EventStore>> makeBoth() {
        auto expected = make("commit.sqlite");
        if (expected) loadAtCommit(*expected);
        return {expected, make("aside.sqlite")};
    }

    static void expectSameAnswers(EventStore& store, EventStore& expected) {
        for (const char* text : queries) EXPECT_EQ(answer(store, text), answer(expected, text)) << text;
    }

    /// The rows written in transactions, indexed at each commit as a load without aside does.
    void loadAtCommit(EventStore& store) {
        for (int from = 0; from < rowCount; from += perTransaction) {
            ASSERT_TRUE(store.writer().begin());
            ASSERT_TRUE(store.writer().insert(rows(from, from + perTransaction)));
            ASSERT_TRUE(store.writer().commit());
        }
    }

    /// A fresh store whose first 100 rows wait for their entries in the first span of a load.
    std::pair<std::shared_ptr<EventStore>, std::unique_ptr<FullTextAside>> awaitingTheFirstSpan() {
        auto store = make("aside.sqlite");
        auto aside = store ? FullTextAside::start(*store) : nullptr;
        if (aside && store->writer().insert(rows(0, 100))) aside->add(1, 100, 0.0);
        return {store, std::move(aside)};
    }

    /// The same rows with their entries made aside, their places in the file spread evenly.
    void loadAside(EventStore& store, FullTextAside& aside) {
        for (int from = 0; from < rowCount; from += perTransaction) {
            const int64_t first = store.reader().maxSeq().value() + 1;
            ASSERT_TRUE(store.writer().begin());
            ASSERT_TRUE(store.writer().insert(rows(from, from + perTransaction)));
            ASSERT_TRUE(store.writer().commit());
            aside.add(first, store.reader().maxSeq().value(), static_cast<double>(from) / rowCount);
            aside.installFinished();
        }
    }

    TestSupport::TempDir dir;
};

}  // namespace

TEST(FullTextAsidePartTest, APlaceInTheFileNamesItsPart) {
    const struct {
        double position;
        size_t part;
    } cases[] = {{0.0, 3},
                 {0.2499, 3},
                 {0.25, 2},
                 {0.5, 1},
                 {0.7499, 1},
                 {0.75, 0},
                 {0.999, 0},
                 {1.0, 0},
                 {1.5, 0},
                 {-1, 3},
                 {std::numeric_limits<double>::quiet_NaN(), 3}};
    for (const auto& c : cases) EXPECT_EQ(FullTextAside::partAt(c.position), c.part) << c.position;
}

// The parts made aside and copied in hold exactly the entries that indexing each commit gives,
// spread over the four parts by place (the oldest rows in the oldest part), and every search
// answers the same counts and rows in the same order, through this connection and a new one.
TEST_F(FullTextAsideTest, ThePartsMadeAsideHoldTheEntriesOfIndexingAtCommit) {
    auto [expected, store] = makeBoth();
    ASSERT_TRUE(expected && store);
    {
        auto aside = FullTextAside::start(*store);
        ASSERT_TRUE(aside);
        loadAside(*store, *aside);
        ASSERT_TRUE(aside->finish());
    }
    EXPECT_EQ(entries(dir.file("aside.sqlite")), entries(dir.file("commit.sqlite")));
    for (size_t part = 0; part < 4; ++part) {
        const int64_t first = rowCount / 4 * static_cast<int64_t>(3 - part) + 1;
        EXPECT_EQ(readValueOf(*store, fmt::format("SELECT first FROM fts_part_rows WHERE part = {}", part)).value(),
                  first);
        EXPECT_EQ(readValueOf(*store, fmt::format("SELECT last FROM fts_part_rows WHERE part = {}", part)).value(),
                  first + rowCount / 4 - 1);
    }
    auto reopened = EventStore::open(dir.file("aside.sqlite"), false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(reopened);
    for (const char* text : queries) {
        SCOPED_TRACE(text);
        const auto wanted = answer(*expected, text);
        EXPECT_EQ(answer(*store, text), wanted);
        EXPECT_EQ(answer(*reopened, text), wanted);
        const LogQuery query = QueryParser::parse(text, store->descriptor(), false);
        EXPECT_EQ(reopened->reader().matchingSeqs(query, 0).value(), expected->reader().matchingSeqs(query, 0).value());
    }
    // The scratch files are gone, and the store writes its entries as usual again.
    for (size_t part = 0; part < 4; ++part)
        EXPECT_FALSE(std::filesystem::exists(dir.file(fmt::format("aside.sqlite-fulltext{}", part))));
    ASSERT_TRUE(store->writer().insert(rows(1, 2)));
    EXPECT_EQ(answer(*store, "\"line 1\"").first, 2);
}

// While a span is made its rows are stored, and searches with words leave them out (a search
// for rows without a word would otherwise count them); the rows of the spans in place are found.
TEST_F(FullTextAsideTest, SearchesWithWordsSeeTheRowsOfThePartsInPlace) {
    auto [store, aside] = awaitingTheFirstSpan();
    ASSERT_TRUE(store && aside);
    const struct {
        const char* query;
        int64_t beforeAnyPart, withTheFirstPart, atTheEnd;
    } cases[] = {
        {"line", 0, 99, 199},  // the first row has no words
        {"NOT line", 0, 1, 1},
        {"line OR timeout", 0, 99, 199},
        {"", 100, 200, 200},  // no words: every stored row
    };
    const auto expect = [&](auto wanted) {
        for (const auto& c : cases) EXPECT_EQ(answer(*store, c.query).first, wanted(c)) << c.query;
    };
    expect([](const auto& c) { return c.beforeAnyPart; });
    const LogQuery notLine = QueryParser::parse("NOT line", store->descriptor(), false);
    EXPECT_TRUE(store->reader().matchingSeqs(notLine, 0).value().empty());
    ASSERT_TRUE(store->writer().insert(rows(100, 200)));
    aside->add(101, 200, 0.3);  // the first span is closed, and is copied in once done
    ASSERT_TRUE(TestSupport::eventually([&] {
        aside->installFinished();
        return answer(*store, "line").first == 99;
    }));
    expect([](const auto& c) { return c.withTheFirstPart; });
    EXPECT_EQ(store->reader().matchingSeqs(notLine, 0).value(), std::vector<int64_t>{1});
    ASSERT_TRUE(aside->finish());
    expect([](const auto& c) { return c.atTheEnd; });
    EXPECT_EQ(readValueOf(*store, "SELECT count(*) FROM fts_part_rows WHERE part > 3").value(), 0);
}

// A span whose scratch file cannot be made has its rows indexed from the store instead: the
// answers are those of indexing at commit. A store that holds rows is not filled aside.
TEST_F(FullTextAsideTest, ASpanThatFailsIsIndexedFromTheRows) {
    auto [expected, store] = makeBoth();
    ASSERT_TRUE(expected && store);
    // A folder where the oldest span's scratch file goes.
    std::filesystem::create_directories(dir.file("aside.sqlite-fulltext3") + "/in-the-way");
    {
        auto aside = FullTextAside::start(*store);
        ASSERT_TRUE(aside);
        loadAside(*store, *aside);
        ASSERT_TRUE(aside->finish());
    }
    EXPECT_EQ(entries(dir.file("aside.sqlite")), entries(dir.file("commit.sqlite")));
    expectSameAnswers(*store, *expected);
    EXPECT_EQ(FullTextAside::start(*store), nullptr);
}

// A middle span whose rows cannot be indexed from the store either (its part refuses them): its
// rows are noted and read by their text. Where not even the note can be written, the rows still
// awaiting entries are read by their text too once the load has ended, as no load will bring
// their entries: every answer is whole either way, and finish() says what failed.
TEST_F(FullTextAsideTest, RowsThatCannotBeIndexedAreReadByTheirTextWhetherNotedOrNot) {
    for (const bool noteRefused : {false, true}) {
        SCOPED_TRACE(noteRefused ? "the note refused" : "the note written");
        TestSupport::TempDir caseDir;
        auto store = EventStore::open(caseDir.file("aside.sqlite"), /*create=*/true, SourceDescriptor::console())
                         .value_or(nullptr);
        ASSERT_TRUE(store);
        // The second span (rows 3001 to 6000, part 2) has no scratch file, and its part takes no rows.
        std::filesystem::create_directories(caseDir.file("aside.sqlite-fulltext2") + "/in-the-way");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(caseDir.file("aside.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               fmt::format("CREATE TRIGGER refused BEFORE INSERT ON fts_part_rows WHEN NEW.part = 2{} "
                                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                           noteRefused ? " OR NEW.part = 5" : "")
                                   .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        {
            auto aside = FullTextAside::start(*store);
            ASSERT_TRUE(aside);
            loadAside(*store, *aside);
            EXPECT_FALSE(aside->finish());
        }
        // As indexed at commit: 13 rows of the 12000 have no word.
        EXPECT_EQ(answer(*store, "line").first, 11'987);
        EXPECT_EQ(answer(*store, "NOT line").first, 13);
        EXPECT_EQ(answer(*store, "").first, rowCount);
    }
}

// Rows awaiting entries from a load that ended without its end noted (given up mid-way, the tool
// ended) are left out of searches with words only while the load runs: from then on they are
// read by their text, and no row is counted as holding no word.
TEST_F(FullTextAsideTest, RowsAwaitingEntriesAreReadByTheirTextOnceTheLoadIsGone) {
    auto [store, aside] = awaitingTheFirstSpan();
    ASSERT_TRUE(store && aside);
    EXPECT_TRUE(FullTextAside::loadRuns(dir.file("aside.sqlite")));
    EXPECT_EQ(answer(*store, "line").first, 0);
    aside.reset();  // without finish()
    EXPECT_FALSE(FullTextAside::loadRuns(dir.file("aside.sqlite")));
    EXPECT_EQ(readValueOf(*store, "SELECT first FROM fts_part_rows WHERE part = 4").value(), 1);
    auto reopened = EventStore::open(dir.file("aside.sqlite"), false, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(reopened);
    for (EventStore* reading : {store.get(), reopened.get()}) {
        EXPECT_EQ(answer(*reading, "line").first, 99);  // the first row has no words
        EXPECT_EQ(answer(*reading, "NOT line").first, 1);
        EXPECT_EQ(answer(*reading, "line OR xylophone").first, 99);
    }
}

// A disk that is full by the time the load ends, with no room freed by its scratch files (they
// could not even be made): the room the load kept takes the note that ends it, so its rows are
// found by their words and none awaits entries.
TEST_F(FullTextAsideTest, ALoadEndedOnAFullDiskNotesItsRowsInTheRoomItKept) {
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    TestSupport::PrivateMount smallDisk(disk, "size=4m");
    if (smallDisk.refused()) GTEST_SKIP() << "no small disk for this test: " << *smallDisk.refused();
    auto store =
        EventStore::open(disk + "/aside.sqlite", /*create=*/true, SourceDescriptor::console()).value_or(nullptr);
    ASSERT_TRUE(store);
    auto aside = FullTextAside::start(*store);
    ASSERT_TRUE(aside);
    ASSERT_TRUE(store->writer().insert(rows(0, 3000)));
    // Every byte of the disk taken before the spans make their scratch files.
    {
        const UniqueFd filler(::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(filler);
        for (size_t block = 65536; block >= 1; block /= 2) {
            const std::string bytes(block, 'x');
            while (::write(filler.get(), bytes.data(), bytes.size()) > 0) {}
        }
    }
    aside->add(1, 1500, 0.0);
    aside->add(1501, 3000, 0.5);
    const auto finished = aside->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), StoreError::Kind::full) << finished.error().text;
    aside.reset();
    EXPECT_EQ(readValueOf(*store, "SELECT count(*) FROM fts_part_rows WHERE part = 4").value(), 0);
    EXPECT_EQ(readValueOf(*store, "SELECT first FROM fts_part_rows WHERE part = 5").value(), 1);
    EXPECT_EQ(readValueOf(*store, "SELECT last FROM fts_part_rows WHERE part = 5").value(), 3000);
    EXPECT_EQ(answer(*store, "line").first, 2'996);  // rows 0 and 997, 1994, 2991 have no words
    EXPECT_EQ(answer(*store, "NOT line").first, 4);
    EXPECT_FALSE(std::filesystem::exists(disk + "/aside.sqlite-fulltext3"));
    EXPECT_FALSE(std::filesystem::exists(disk + "/aside.sqlite-fulltext-load"));
}

// An aside given up before any row came (the load's writer thread could not start): the rows
// then written are indexed at their commits, and every search finds them.
TEST_F(FullTextAsideTest, AnAsideGivenUpBeforeAnyRowLeavesWordsToFindTheRowsWrittenAfter) {
    auto [expected, store] = makeBoth();
    ASSERT_TRUE(expected && store);
    {
        auto aside = FullTextAside::start(*store);
        ASSERT_TRUE(aside);
    }
    loadAtCommit(*store);
    expectSameAnswers(*store, *expected);
    EXPECT_EQ(readValueOf(*store, "SELECT count(*) FROM fts_part_rows WHERE part > 3").value(), 0);
}

// A store made anew at the path while a load's rows wait for their entries: the spans never
// attach the new file, which gets none of them; the writer's own file, moved away, is indexed
// from its rows through the writer's connection.
TEST_F(FullTextAsideTest, AStoreMadeAnewAtThePathGetsNoneOfTheLoadsEntries) {
    const std::string path = dir.file("aside.sqlite");
    auto store = make("aside.sqlite");
    ASSERT_TRUE(store);
    auto aside = FullTextAside::start(*store);
    ASSERT_TRUE(aside);
    ASSERT_TRUE(store->writer().insert(rows(0, 100)));
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::rename(path + suffix, dir.file(std::string("moved.sqlite") + suffix));
    auto anew = make("aside.sqlite");
    ASSERT_TRUE(anew);
    aside->add(1, 100, 0.0);
    EXPECT_TRUE(aside->finish());
    EXPECT_EQ(answer(*store, "line").first, 99);  // the first row has no words
    EXPECT_EQ(readValueOf(*anew, "SELECT count(*) FROM fts_part_rows").value(), 0);
    EXPECT_EQ(answer(*anew, "line").first, 0);
}

}  // namespace full_text_aside_test
