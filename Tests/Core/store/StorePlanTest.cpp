#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "store/LogQuery.hpp"
#include "store/QueryParser.hpp"
#include "store/StorePlan.hpp"

namespace store_plan_test {

// Prefix words named as the exact terms of a full-text part must match the same entries as the
// prefix query: on a real FTS5 table with the store's tokenizer, whatever the case typed, beside
// parentheses, and falling back to the prefix query wherever naming could lose an entry.
namespace {

using Rowids = std::vector<int64_t>;

class Fts {
public:
    Fts() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        exec("CREATE VIRTUAL TABLE events_fts USING fts5(message, tokenize='unicode61', columnsize=0)");
    }
    ~Fts() { sqlite3_close(db_); }
    Fts(const Fts&) = delete;
    Fts& operator=(const Fts&) = delete;

    void exec(const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }
    void insert(const std::vector<std::string>& messages) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO events_fts(message) VALUES (?)", -1, &stmt, nullptr), SQLITE_OK);
        for (const auto& message : messages) {
            sqlite3_bind_text(stmt, 1, message.c_str(), -1, SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
    }
    /// The rowids `match` finds, newest first.
    Rowids matches(const std::string& match) {
        sqlite3_stmt* stmt = nullptr;
        Rowids out;
        const char* sql = "SELECT rowid FROM events_fts WHERE events_fts MATCH ? ORDER BY rowid DESC";
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), SQLITE_OK) << match;
        sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
        EXPECT_EQ(step, SQLITE_DONE) << match << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return out;
    }
    /// The part's terms as the store reads them: its vocabulary, one term a look.
    StorePlan::PrefixTerms terms(size_t limit) {
        return [this, limit](std::string_view token) -> std::optional<std::vector<std::string>> {
            exec(StorePlan::vocabularyTable("events_fts"));
            sqlite3_stmt* stmt = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db_, StorePlan::firstTermSql("events_fts").c_str(), -1, &stmt, nullptr),
                      SQLITE_OK);
            auto listed = StorePlan::termsWithPrefix(token, limit, [&](const std::string& from, const std::string& to) {
                sqlite3_reset(stmt);
                sqlite3_bind_text(stmt, 1, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 2, to.data(), static_cast<int>(to.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(stmt) != SQLITE_ROW) return StorePlan::TermLook{};
                return StorePlan::TermLook{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))};
            });
            sqlite3_finalize(stmt);
            return listed;
        };
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

TEST(StorePlanTest, NamedPrefixWordsMatchTheEntriesOfTheirPrefixQuery) {
    Fts fts;
    fts.insert({"Timeout while reading", "timeouts pile up", "timeoutX reached", "the timer fired", "TIME runs out",
                "connect timeout again", "com.example started", "retry after timeout", "tim short", "alpha beta",
                "alphabet soup", "beta timeout", "widget ready", "wid\xE6\x97\xA5 wide", "caf\xC3\xA9 au lait",
                "Cafeteria"});
    // A word that names no term in the part, and words that must keep their prefix query: more
    // than one token, one that begins a term that is no ASCII token ("wid" + CJK), a short word
    // (a whole token already), and one typed with an accent, which only the tokenizer folds.
    struct Case {
        const char* text;
        bool named;
    };
    const Case cases[] = {
        {"timeout", true},
        {"TimeOut", true},
        {"time", true},
        {"timeout OR alpha", true},
        {"timeout alpha", true},
        {"time beta", true},
        {"(time OR alpha) NOT beta", true},
        {"NOT timeout beta", true},
        {"xylophone", false},
        {"com.example", false},
        {"wid", false},
        {"widget", true},
        {"caf", true},
        {"caf\xC3\xA9", false},
        {"tim", true},
        {"ti", false},
    };
    const auto& descriptor = SourceDescriptor::logcat();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const LogQuery query = QueryParser::parse(c.text, descriptor, false);
        const auto plain = StorePlan::fullTextExpression(query.root);
        const auto named = StorePlan::fullTextExpression(query.root, fts.terms(StorePlan::mostNamedTerms));
        ASSERT_TRUE(plain && named);
        EXPECT_EQ(*named != *plain, c.named) << *named;
        EXPECT_EQ(fts.matches(*named), fts.matches(*plain)) << *named << " against " << *plain;
    }
    // "time" begins 5 terms here (time, timeout, timeouts, timeoutx, timer): past the limit, the
    // prefix query stays.
    const LogQuery time = QueryParser::parse("time", descriptor, false);
    EXPECT_EQ(StorePlan::fullTextExpression(time.root, fts.terms(3)), StorePlan::fullTextExpression(time.root));
}

TEST(StorePlanTest, TermsWithPrefixListsEveryTermOrNoneWhenTooManyOrUnread) {
    const std::set<std::string> vocabulary = {"al", "alp", "alpha", "alpha1", "alphabet", "alpi", "alq", "b"};
    int failAt = -1;
    int looks = 0;
    const StorePlan::FirstTerm firstTerm = [&](const std::string& from, const std::string& to) {
        if (looks++ == failAt) return StorePlan::TermLook{std::nullopt, true};
        const auto at = vocabulary.lower_bound(from);
        if (at == vocabulary.end() || *at >= to) return StorePlan::TermLook{};
        return StorePlan::TermLook{*at};
    };
    using Terms = std::optional<std::vector<std::string>>;
    struct Case {
        const char* token;
        size_t limit;
        int failAt;
        Terms terms;
    };
    const Case cases[] = {
        {"alp", 10, -1, std::vector<std::string>{"alp", "alpha", "alpha1", "alphabet", "alpi"}},
        {"alpha", 10, -1, std::vector<std::string>{"alpha", "alpha1", "alphabet"}},
        {"alpha", 3, -1, std::vector<std::string>{"alpha", "alpha1", "alphabet"}},
        {"alpha", 2, -1, std::nullopt},
        {"alpz", 10, -1, std::vector<std::string>{}},
        {"alp", 10, 2, std::nullopt},
        {"alp", 10, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.token << " limit " << c.limit << " failing look " << c.failAt);
        failAt = c.failAt;
        looks = 0;
        EXPECT_EQ(StorePlan::termsWithPrefix(c.token, c.limit, firstTerm), c.terms);
    }
}

}  // namespace store_plan_test
