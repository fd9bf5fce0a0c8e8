/*
 * Checks how a command line becomes a LogBridgeCommand, a refusal, or a help or version answer.
 * Tables of argument lists drive the tests: the first two go through LogBridgeCommand::parse,
 * which yields either a command or an error text. The third goes through LogBridgeCommand::answer,
 * and each row that has an answer is then run through the built program to compare its exit status
 * and both output streams. The tests keep no state between them, so they can run in any order.
 */
#include "LogBridge/LogBridgeCommand.hpp"

#include <gtest/gtest.h>

#include "JournalFiles.hpp"

namespace log_bridge_command_test {

namespace {

// The space after "Dropped" is part of the query: a row below leaves it out and expects a refusal.
// The number may vary, as 7 is accepted too, but an empty one or 8x2 is not.
const std::string dropQuery =
    "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: 812 - Dropped \"";

// Builds the expected value of a row. The defaults leave both levels off and the archive empty, so
// a row names only what its arguments should set: command(K::stream, true) expects info without
// debug.
LogBridgeCommand command(LogBridgeCommand::Kind kind, bool info = false, bool debug = false, std::string archive = {}) {
    LogBridgeCommand c;
    c.kind = kind;
    // Designated initializers must follow the order in which the members are declared, so info
    // stays before debug.
    c.levels = {.info = info, .debug = debug};
    c.archive = std::move(archive);
    return c;
}

}  // namespace

// Options may come in either order, and leaving out --level equals "default". The levels differ by
// command: "stream --level debug" turns info on as well, while "show --debug" alone leaves info
// off. The drop query gives the same command with a start of @1714592091, of @-4, or with none.
TEST(LogBridgeCommandTest, AcceptsTheFormsTheCapturesRun) {
    using K = LogBridgeCommand::Kind;
    const struct {
        std::vector<std::string> args;
        LogBridgeCommand expected;
    } cases[] = {
        {{"stream", "--style", "ndjson", "--level", "default"}, command(K::stream)},
        {{"stream", "--style", "ndjson", "--level", "info"}, command(K::stream, true)},
        {{"stream", "--style", "ndjson", "--level", "debug"}, command(K::stream, true, true)},
        {{"stream", "--style", "ndjson"}, command(K::stream)},
        {{"stream", "--level", "info", "--style", "ndjson"}, command(K::stream, true)},
        {{"show", "--style", "ndjson", "--info", "--debug", "--archive", "/data/a b \"c\".logarchive"},
         command(K::showArchive, true, true, "/data/a b \"c\".logarchive")},
        {{"show", "--style", "ndjson", "--archive", "/j"}, command(K::showArchive, false, false, "/j")},
        {{"show", "--archive", "/j", "--debug", "--style", "ndjson"}, command(K::showArchive, false, true, "/j")},
        {{"show", "--start", "@1714592091", "--style", "ndjson", "--predicate", dropQuery}, command(K::showDrops)},
        {{"show", "--start", "@-4", "--style", "ndjson", "--predicate", dropQuery}, command(K::showDrops)},
        {{"show", "--style", "ndjson", "--predicate",
          "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: 7 - Dropped \""},
         command(K::showDrops)},
    };
    for (const auto& c : cases) {
        const auto parsed = LogBridgeCommand::parse(c.args);
        // Stops at the first refused row, because the next line dereferences the result. The
        // message uses front() and back(), so a row in this table must have at least one argument.
        ASSERT_TRUE(parsed) << c.args.front() << " " << c.args.back() << ": " << parsed.error().text;
        EXPECT_EQ(*parsed, c.expected) << c.args.back();
    }
}

// Near misses are refused one by one: "Info" fails on its capital, a second --style fails even
// with the same value, and an empty archive path gets its own message, apart from a missing
// --archive.
TEST(LogBridgeCommandTest, RefusesEverythingElseWithASentence) {
    const struct {
        std::vector<std::string> args;
        // A fragment of the error, not all of it, so the rest of the wording can change without
        // touching the table.
        std::string says;
    } cases[] = {
        {{}, "a command is required"},
        {{"follow"}, "unknown command \"follow\""},
        {{"stream", "--level", "info"}, "--style ndjson is required"},
        {{"stream", "--style", "json", "--level", "info"}, "only --style ndjson is supported, not \"json\""},
        {{"stream", "--style", "ndjson", "--level", "Info"}, "--level must be default, info or debug"},
        {{"stream", "--style", "ndjson", "--level"}, "--level needs a value"},
        {{"stream", "--style", "ndjson", "--info"}, "unknown argument \"--info\""},
        {{"stream", "--style", "ndjson", "--style", "ndjson"}, "--style is given twice"},
        {{"show", "--style", "ndjson"}, "show needs --archive"},
        {{"show", "--style", "ndjson", "--archive", ""}, "--archive needs a directory"},
        {{"show", "--style", "ndjson", "--last", "1h", "--archive", "/j"}, "unknown argument \"--last\""},
        {{"show", "--style", "ndjson", "--start", "@100", "--archive", "/j"}, "--start is only understood with"},
        {{"show", "--style", "ndjson", "--archive", "/j", "--predicate", dropQuery},
         "cannot be combined with --archive"},
        {{"show", "--start", "100", "--style", "ndjson", "--predicate", dropQuery}, "--start must be @"},
        {{"show", "--start", "@1.5", "--style", "ndjson", "--predicate", dropQuery}, "--start must be @"},
        // Only the exact drop query is understood; near misses are refused, not guessed at.
        {{"show", "--style", "ndjson", "--predicate", "process == \"diagnosticd\""}, "unsupported predicate"},
        {{"show", "--style", "ndjson", "--predicate",
          "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: 812 - Dropped\""},
         "unsupported predicate"},
        {{"show", "--style", "ndjson", "--predicate",
          "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID:  - Dropped \""},
         "unsupported predicate"},
        {{"show", "--style", "ndjson", "--predicate",
          "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: 8x2 - Dropped \""},
         "unsupported predicate"},
        {{"show", "--style", "ndjson", "--predicate",
          "process == \"diagnosticd\" and eventMessage BEGINSWITH \"Stream client PID: 812 - Dropped \""},
         "unsupported predicate"},
        {{"show", "--style", "ndjson", "--predicate",
          "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: 812 - Dropped \" OR TRUE"},
         "unsupported predicate"},
    };
    for (const auto& c : cases) {
        const auto parsed = LogBridgeCommand::parse(c.args);
        // Prints the expected fragment rather than the arguments, since the first row has none and
        // front() on an empty vector is undefined.
        ASSERT_FALSE(parsed) << c.says;
        EXPECT_NE(parsed.error().text.find(c.says), std::string::npos) << parsed.error().text;
        // The fragments stop short of the end, so the closing full stop is checked here for each
        // refusal.
        EXPECT_TRUE(parsed.error().text.ends_with(".")) << parsed.error().text;
    }
}

// Asked for help or its version, the program answers on standard output and ends with 0, as a
// Linux program does, without reading any journal; a help word that is an option's value is
// that value.
TEST(LogBridgeCommandTest, AnswersHelpAndVersionWithoutRunning) {
    using A = LogBridgeCommand::Answer;
    const std::string help = LogBridgeCommand::helpText();
    const std::string version = "lumivane-log ";  // then the version and a line feed
    const struct {
        std::vector<std::string> args;
        // Without a value, the arguments are no request for help or version: in "stream --level
        // --help" the last word is the level's value, and "follow" is no known command.
        std::optional<A> answer;
        // The whole output for help, but only its beginning for version.
        std::string out;
    } cases[] = {
        {{"--help"}, A::help, help},
        {{"-h"}, A::help, help},
        {{"help"}, A::help, help},
        {{"--version"}, A::version, version},
        {{"stream", "--style", "ndjson", "--help"}, A::help, help},
        {{"show", "-h", "--archive", "/no/such/journal"}, A::help, help},
        {{"stream", "--level", "--help"}, std::nullopt, ""},
        {{"show", "--style", "ndjson", "--archive", "-h"}, std::nullopt, ""},
        {{"follow", "--help"}, std::nullopt, ""},
        {{"stream", "--version"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(LogBridgeCommand::answer(c.args), c.answer);
        // Rows without an answer end here; their out field is not compared.
        if (!c.answer) continue;
        std::vector<std::string> argv{JournalFiles::logTool()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // No journal anywhere: running a command would fail.
        const auto result = JournalFiles::run(argv, {"LUMIVANE_JOURNAL_DIRECTORY=/no/such/journal"});
        EXPECT_EQ(result.status, 0);
        if (c.answer == A::version) {
            // After the prefix only digits and dots may come before the final line feed. With
            // "1.2" the output is 17 characters long, and the search from index 13 must stop at
            // 16, the last one.
            EXPECT_TRUE(result.out.starts_with(version) && result.out.ends_with("\n") &&
                        result.out.find_first_not_of("0123456789.", version.size()) == result.out.size() - 1)
                << result.out;
        } else {
            EXPECT_EQ(result.out, c.out);
        }
        EXPECT_EQ(result.err, "");
    }
    EXPECT_TRUE(help.starts_with("lumivane-log — ")) << help;
    // Ties the help to usage(), so the two texts cannot drift apart.
    EXPECT_TRUE(help.ends_with(LogBridgeCommand::usage()));
    // A usage error still goes to standard error with 64.
    const auto wrong = JournalFiles::run({JournalFiles::logTool(), "--bogus"});
    EXPECT_EQ(wrong.status, 64);
    EXPECT_EQ(wrong.out, "");
    // In first place "--bogus" is taken as the command, whereas "--info" after "stream" above is
    // an unknown argument. Only the start of the message is fixed.
    EXPECT_TRUE(wrong.err.starts_with("lumivane-log: unknown command \"--bogus\"")) << wrong.err;
}

}  // namespace log_bridge_command_test
