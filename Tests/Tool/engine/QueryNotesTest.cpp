// What an answer says about how its query was read: level words the language does not know,
// fields the source does not have, words that hold nothing to search.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/QueryNotes.hpp"
#include "rows/SourceDescriptor.hpp"

namespace query_notes_test {

namespace {

std::string noLevel(const std::string& word) {
    return "'" + word + "' names no level, so it was searched as words of the message. " + QueryNotes::levelNames;
}

TEST(QueryNotesTest, LevelWordsThatNameNoLevelAreToldWithTheLevelsAndLogcatsLetters) {
    const struct {
        const char* query;
        int64_t matched;
        std::optional<std::string> note;
    } cases[] = {
        // Logcat's own words and letters are no level names here, also where rows match.
        {"level:verbose", 0, noLevel("level:verbose")},
        {"level:V", 12, noLevel("level:V")},
        {"level:E", 0, noLevel("level:E")},
        {"LEVEL:eror crash", 3, noLevel("LEVEL:eror")},
        {"NOT level:assert", 40, noLevel("level:assert")},
        // The levels and their aliases are filters: nothing to say.
        {"level:trace", 0, std::nullopt},
        {"level:WARN level:err level:critical", 0, std::nullopt},
        // Two unknown names: the list of levels once.
        {"level:V OR level:D", 0,
         "'level:V' names no level, so it was searched as words of the message. " +
             std::string(QueryNotes::levelNames) +
             " 'level:D' names no level, so it was searched as words of the message."},
        // The same word twice is told once.
        {"level:V level:V", 0, noLevel("level:V")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(QueryNotes::about(c.query, SourceDescriptor::logcat(), c.matched), c.note);
    }
    EXPECT_NE(std::string(QueryNotes::levelNames).find("verbose or V is level:trace"), std::string::npos);
    EXPECT_NE(std::string(QueryNotes::levelNames).find("E is level:error"), std::string::npos);
}

TEST(QueryNotesTest, QueryFormsThatMatchNothingAreToldWhatToWriteInstead) {
    const std::string consoleFields = "process, subsystem, category, file, function, pid, level";
    const std::string nothing =
        " holds no letter or digit, and the index keeps only words made of letters and digits, so it matches "
        "nothing. To see every row, leave the query empty; to find words by their start, write the start before the "
        "star, as in time*.";
    const struct {
        const char* query;
        const SourceDescriptor& descriptor;
        int64_t matched;
        std::optional<std::string> note;
    } cases[] = {
        {"proces:nc-post", SourceDescriptor::console(), 0,
         "'proces:nc-post' matched nothing as written: proces is no field of this source, so the word was searched "
         "as message text. Did you mean process:nc-post? The fields of this source are " +
             consoleFields + "; a word without a field name searches the message."},
        {"lvl:error", SourceDescriptor::logcat(), 0,
         "'lvl:error' matched nothing as written: lvl is no field of this source, so the word was searched as "
         "message text. Did you mean level:error? The fields of this source are tag, pid, tid, level; a word without "
         "a field name searches the message."},
        {"colour:red", SourceDescriptor::dlt(), 0,
         "'colour:red' matched nothing as written: colour is no field of this source, so the word was searched as "
         "message text. The fields of this source are ecu, app, context, type, count, session, tmsp, level; a word "
         "without a field name searches the message."},
        // Where it matched, the word was found as text: nothing to say.
        {"proces:nc-post", SourceDescriptor::console(), 2, std::nullopt},
        // Not written as a filter: times, addresses, a name without a value, a context filter.
        {"10:23:45 https://example.org error: ctx.user:ann", SourceDescriptor::console(), 0, std::nullopt},
        {"*", SourceDescriptor::console(), 0, "'*'" + nothing},
        {"--- ...", SourceDescriptor::console(), 0, "'---'" + nothing + " '...'" + nothing},
        {"\"*\"", SourceDescriptor::console(), 0, "'*'" + nothing},
        // A star after a start, other letters and a NOT before the word are no such words.
        {"time*", SourceDescriptor::console(), 0, std::nullopt},
        {"Ünïcode", SourceDescriptor::console(), 0, std::nullopt},
        {"timeout NOT *", SourceDescriptor::console(), 0, std::nullopt},
        {"*", SourceDescriptor::console(), 5, std::nullopt},
        // Words that read as they look.
        {"process:sshd timeout", SourceDescriptor::console(), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(QueryNotes::about(c.query, c.descriptor, c.matched), c.note);
    }
}

TEST(QueryNotesTest, EditDistance) {
    const struct {
        const char* a;
        const char* b;
        size_t distance;
    } cases[] = {{"", "", 0}, {"proces", "process", 1}, {"lvl", "level", 2}, {"tga", "tag", 2}, {"abc", "", 3}};
    for (const auto& c : cases) EXPECT_EQ(QueryNotes::editDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
}

}  // namespace

}  // namespace query_notes_test
