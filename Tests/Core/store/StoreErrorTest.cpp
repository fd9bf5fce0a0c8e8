// The kinds of the store's failures, which code outside the store tells apart instead of
// SQLite's result codes.
#include <gtest/gtest.h>

#include <fstream>

#include <sqlite3.h>

#include "Support/TestSupport.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"
#include "store/StoreError.hpp"

namespace store_error_test {

using Kind = StoreError::Kind;

TEST(StoreErrorTest, EveryResultCodeHasTheKindOfItsPrimaryCode) {
    const struct {
        int code;
        Kind kind;
        bool damaged;
    } cases[] = {
        {SQLITE_BUSY, Kind::busy, false},
        {SQLITE_BUSY_SNAPSHOT, Kind::busy, false},
        {SQLITE_LOCKED, Kind::busy, false},
        {SQLITE_LOCKED_SHAREDCACHE, Kind::busy, false},
        {SQLITE_CANTOPEN, Kind::cannotOpen, false},
        {SQLITE_CANTOPEN_ISDIR, Kind::cannotOpen, false},
        {SQLITE_NOTADB, Kind::notAStore, true},
        {SQLITE_CORRUPT, Kind::corrupt, true},
        {SQLITE_CORRUPT_INDEX, Kind::corrupt, true},
        {SQLITE_FULL, Kind::full, false},
        {SQLITE_NOMEM, Kind::outOfMemory, false},
        {SQLITE_IOERR_WRITE, Kind::other, false},
        {SQLITE_ERROR, Kind::other, false},
        {SQLITE_CONSTRAINT_UNIQUE, Kind::other, false},
        {SQLITE_OK, Kind::other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sqlite3_errstr(c.code));
        EXPECT_EQ(StoreError::kindOf(c.code), c.kind);
        const StoreError error{c.code, "matching rows", "why"};
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(StoreError::damaged(error.kind()), c.damaged);
    }
}

// An error made by its kind reads as SQLite's own of that kind, code and sentence alike.
TEST(StoreErrorTest, AnErrorMadeByItsKindIsSQLitesOfThatKind) {
    const struct {
        Kind kind;
        int code;
    } cases[] = {
        {Kind::busy, SQLITE_BUSY},       {Kind::cannotOpen, SQLITE_CANTOPEN}, {Kind::notAStore, SQLITE_NOTADB},
        {Kind::corrupt, SQLITE_CORRUPT}, {Kind::full, SQLITE_FULL},           {Kind::outOfMemory, SQLITE_NOMEM},
        {Kind::other, SQLITE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sqlite3_errstr(c.code));
        const StoreError made = StoreError::of(c.kind, "opening /a/store", "what failed");
        EXPECT_EQ(made, (StoreError{c.code, "opening /a/store", "what failed"}));
        EXPECT_EQ(made.kind(), c.kind);
    }
    EXPECT_EQ(StoreError::of(Kind::notAStore, "opening /a/store", "file is not a database").message(),
              "The log store could not be read (opening /a/store): file is not a database (SQLite result 26).");
}

// What SQLite answers for files that are no store to open or read has the kind that names why.
TEST(StoreErrorTest, SQLitesOwnFailuresHaveTheKindsThatNameThem) {
    TestSupport::TempDir dir;
    // A file whose first page is no SQLite header opens, and fails at its first read.
    const std::string garbage = dir.file("garbage.sqlite");
    std::ofstream(garbage) << std::string(4096, 'x');
    const std::string locked = dir.file("locked.sqlite");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(locked.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr),
        SQLITE_OK);
    const struct {
        const char* name;
        std::string path;
        Kind kind;
    } cases[] = {
        {"no such file", dir.file("missing.sqlite"), Kind::cannotOpen},
        {"a folder", dir.path(), Kind::cannotOpen},
        {"no store", garbage, Kind::notAStore},
        {"another connection's lock", locked, Kind::busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* db = nullptr;
        int result = sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (result == SQLITE_OK)
            result = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        EXPECT_EQ(StoreError::kindOf(result), c.kind) << sqlite3_errstr(result);
    }
    // The store's own open says the same of a file it cannot open.
    const auto opened = EventStore::open(dir.file("missing.sqlite"), false, SourceDescriptor::console());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), Kind::cannotOpen) << opened.error().message();
    EXPECT_EQ(sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
}

}  // namespace store_error_test
