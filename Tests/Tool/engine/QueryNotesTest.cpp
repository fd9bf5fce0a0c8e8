// What an answer says about how its query was read: level words the language does not know,
// fields the source does not have, words that hold nothing to search.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/QueryNotes.hpp"
#include "rows/SourceDescriptor.hpp"

namespace query_notes_test {

namespace {

/// The note on a level word that names no level, with what to write instead (empty: nothing near).
std::string noLevel(const std::string& word, const std::string& instead) {
    return "'" + word + "' names no level, so it was searched as words of the message." + instead + " " +
           QueryNotes::levelNames;
}

TEST(QueryNotesTest, LevelWordsThatNameNoLevelAreToldWhichLevelToWriteInstead) {
    const struct {
        const char* query;
        int64_t matched;
        std::optional<std::string> note;
    } cases[] = {
        // Logcat's own words and letters are no level names here, also where rows match.
        {"level:verbose", 0,
         noLevel("level:verbose", " Write level:trace instead (verbose is logcat's word for trace).")},
        {"level:V", 12, noLevel("level:V", " Write level:trace instead (V is logcat's letter for trace).")},
        {"level:e", 0, noLevel("level:e", " Write level:error instead (e is logcat's letter for error).")},
        {"NOT level:assert", 40,
         noLevel("level:assert", " Write level:fault instead (assert is logcat's word for fault).")},
        {"level:A", 0, noLevel("level:A", " Write level:fault instead (A is logcat's letter for fault).")},
        // A slip of the keyboard, by the level its nearest name names.
        {"LEVEL:eror crash", 3, noLevel("LEVEL:eror", " Did you mean level:error?")},
        {"level:warnings", 0, noLevel("level:warnings", " Did you mean level:warning?")},
        {"level:critcal", 0, noLevel("level:critcal", " Did you mean level:fault?")},
        // Nothing near: the levels alone.
        {"level:loud", 0, noLevel("level:loud", "")},
        {"level:S", 0, noLevel("level:S", "")},
        // The levels and their aliases are filters: nothing to say.
        {"level:trace", 0, std::nullopt},
        {"level:WARN level:err level:critical", 0, std::nullopt},
        // Two unknown names: the list of levels once.
        {"level:V OR level:D", 0,
         "'level:V' names no level, so it was searched as words of the message. Write level:trace instead (V is "
         "logcat's letter for trace). " +
             std::string(QueryNotes::levelNames) +
             " 'level:D' names no level, so it was searched as words of the message. Write level:debug instead (D is "
             "logcat's letter for debug)."},
        // The same word twice is told once.
        {"level:V level:V", 0, noLevel("level:V", " Write level:trace instead (V is logcat's letter for trace).")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(QueryNotes::about(c.query, SourceDescriptor::logcat(), c.matched), c.note);
    }
    // What the note lists is what the query takes: no logcat letter or word among the levels.
    for (const char* word : {"verbose", " V ", " E ", "assert"})
        EXPECT_EQ(std::string(QueryNotes::levelNames).find(word), std::string::npos) << word;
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

// A field filter with an empty value is read as a word, and a star in a field or context value is
// part of the value: said when nothing matched, for every kind of field and source, once each.
TEST(QueryNotesTest, EmptyAndStarredFilterValuesAreToldHowTheyWereRead) {
    const auto empty = [](const std::string& word, const std::string& field, const std::string& others) {
        return "'" + word + "' gives " + field + " no value (nor does " + field +
               ":\"\"), and a filter needs one: it was read as a word and searched as message text. No filter finds "
               "the rows whose " +
               field + " is empty; find them by their other fields (" + others +
               ") or by words of their message. A filter's value follows its colon without a space, as " + field +
               ":<value>.";
    };
    const auto starred = [](const std::string& word, const std::string& thing, const std::string& value) {
        return word + " matched nothing: a filter's value is compared whole, its * included, so it finds only the " +
               thing + " written " + value +
               " exactly; * ends words of the message only (time* finds timeout), not field or context values. No "
               "filter finds a " +
               thing + " by a part of it: write the whole " + thing + ", or several joined by OR.";
    };
    const struct {
        const char* query;
        const SourceDescriptor& descriptor;
        int64_t matched;
        std::optional<std::string> note;
    } cases[] = {
        {"app:", SourceDescriptor::dlt(), 0, empty("app:", "app", "ecu, context, type, count, session, tmsp, level")},
        {"Process:\"\" crash", SourceDescriptor::console(), 0,
         empty("Process:", "process", "subsystem, category, file, function, pid, level")},
        {"level:", SourceDescriptor::logcat(), 0,
         "'level:' gives level no value (nor does level:\"\"), and a filter needs one: it was read as a word and "
         "searched as message text. Write level:<name>. " +
             std::string(QueryNotes::levelNames)},
        // A file and a function are compared whole too, beside their path and argument-list forms.
        {"file:*.c", SourceDescriptor::console(), 0, starred("file:*.c", "file", "*.c")},
        {"function:load*", SourceDescriptor::console(), 0, starred("function:load*", "function", "load*")},
        {"ctx.user:an*", SourceDescriptor::console(), 0, starred("ctx.user:an*", "ctx.user value", "an*")},
        {"tag:\"My *\" tag:\"My *\"", SourceDescriptor::logcat(), 0, starred("tag:My *", "tag", "My *")},
        // Under a NOT, where rows matched, and for a name that is no field: nothing of this.
        {"NOT tag: NOT tag:Quest*", SourceDescriptor::logcat(), 0, std::nullopt},
        {"tag:Quest* OR crash", SourceDescriptor::logcat(), 4, std::nullopt},
        {"process:", SourceDescriptor::console(), 2, std::nullopt},
        {"note: tag:Quest", SourceDescriptor::logcat(), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(QueryNotes::about(c.query, c.descriptor, c.matched), c.note);
    }
}

TEST(QueryNotesTest, CountsAreWrittenInGroupsOfThreeDigits) {
    const struct {
        int64_t number;
        const char* text;
    } cases[] = {{0, "0"},         {999, "999"},        {1000, "1,000"},
                 {1112, "1,112"},  {100000, "100,000"}, {1234567, "1,234,567"},
                 {-1112, "-1,112"}};
    for (const auto& c : cases) EXPECT_EQ(QueryNotes::grouped(c.number), c.text) << c.number;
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
