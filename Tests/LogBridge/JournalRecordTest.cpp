/*
 * Checks how journal entries become JSON log lines, and how those lines read back through the
 * console decoder. The first tests pin the building blocks: priority to message type, stream level
 * to the types shown, microseconds to local time text. The later ones build entries in memory with
 * entryWith, pass them to JournalRecord::recordLine and compare the parsed members, the decoded
 * row or the raw bytes with what is expected. Local time depends on the process-wide TZ variable,
 * so a test that expects particular time text sets up a ZoneScope before it produces that text.
 */
#include "LogBridge/JournalRecord.hpp"

#include <ctime>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Support/TestSupport.hpp"
#include "Platform/UnixTime.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "Platform/Text.hpp"

namespace journal_record_test {

using JournalRecord::MessageType;
using JournalRecord::ShownLevels;

namespace {

// Values are std::string rather than C strings so that a test can pass bytes with embedded NULs.
// Leaving out `micros` stores the entry at the epoch, which is why so many expected records below
// carry timestampMicros 0.
JournalEntry entryWith(std::initializer_list<std::pair<const char*, std::string>> fields, uint64_t micros = 0) {
    JournalEntry entry;
    entry.realtimeMicros = micros;
    for (const auto& [name, value] : fields) entry.fields.emplace(name, value);
    return entry;
}

// Checks the framing that holds for every record before parsing it. The checks are EXPECTs, so a
// badly framed line is still parsed; text that is not JSON makes parse throw, which fails the
// calling test.
nlohmann::json parsedRecord(const JournalEntry& entry) {
    const std::string line = JournalRecord::recordLine(entry);
    EXPECT_TRUE(line.ends_with("\n"));
    // The first line feed must also be the last byte, so a line feed inside a message has to be
    // escaped. An empty line would slip through here, because size() - 1 wraps round to npos, but
    // the check above has already caught it.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one record, one line";
    EXPECT_TRUE(Text::isValidUtf8(line));
    return nlohmann::json::parse(line);
}

/// Runs with the local time zone set to `tz` and puts the old one back afterwards.
class ZoneScope {
public:
    // The member initializer sets TZ before the body runs, so tzset() reads the new zone. Calling
    // it any earlier would load the previous one.
    explicit ZoneScope(const std::string& tz) : env_("TZ", tz) { ::tzset(); }
    ~ZoneScope() { ::tzset(); }

private:
    TestSupport::ScopedEnv env_;
};

}  // namespace

// The priority is read as a whole number and not as a single character: "04" counts as 4, while "6
// " with its trailing space counts as unreadable. Numbers outside 0 to 7 are treated like a
// missing priority.
TEST(JournalRecordTest, PrioritiesMapToMessageTypes) {
    const struct {
        std::optional<std::string> priority;
        MessageType type;
    } cases[] = {
        // emerg, alert and crit are faults; err an error; warning a warning; notice the
        // unified log's default; info and debug themselves.
        {"0", MessageType::fault},
        {"1", MessageType::fault},
        {"2", MessageType::fault},
        {"3", MessageType::error},
        {"4", MessageType::warning},
        {"5", MessageType::defaultType},
        {"6", MessageType::info},
        {"7", MessageType::debug},
        {"04", MessageType::warning},
        // Missing or unreadable priorities are shown at every level rather than hidden.
        {std::nullopt, MessageType::defaultType},
        {"", MessageType::defaultType},
        {"8", MessageType::defaultType},
        {"-1", MessageType::defaultType},
        {"x", MessageType::defaultType},
        {"6 ", MessageType::defaultType},
    };
    for (const auto& c : cases) {
        // Keeps an absent priority distinct from an empty one. The view points into the case's own
        // string, which outlives the call.
        const auto priority = c.priority ? std::optional<std::string_view>(*c.priority) : std::nullopt;
        EXPECT_EQ(JournalRecord::messageType(priority), c.type) << c.priority.value_or("<absent>");
    }
    // These spellings are what the record's messageType member holds, as the expected records
    // further down show.
    EXPECT_EQ(JournalRecord::messageTypeName(MessageType::fault), "Fault");
    EXPECT_EQ(JournalRecord::messageTypeName(MessageType::error), "Error");
    EXPECT_EQ(JournalRecord::messageTypeName(MessageType::warning), "Warning");
    EXPECT_EQ(JournalRecord::messageTypeName(MessageType::defaultType), "Default");
    EXPECT_EQ(JournalRecord::messageTypeName(MessageType::info), "Info");
    EXPECT_EQ(JournalRecord::messageTypeName(MessageType::debug), "Debug");
}

// Info and debug are the two types a level can hide; everything from default up to fault is shown
// at all three levels. "info" adds the first and "debug" adds both.
TEST(JournalRecordTest, StreamLevelsFilterLikeTheUnifiedLog) {
    const struct {
        std::string level;
        bool info, debug;  // shown?
    } cases[] = {{"default", false, false}, {"info", true, false}, {"debug", true, true}};
    for (const auto& c : cases) {
        const auto levels = ShownLevels::forStreamLevel(c.level);
        // Has to stop the test on failure, since the checks below dereference the optional.
        ASSERT_TRUE(levels) << c.level;
        EXPECT_TRUE(levels->shows(MessageType::fault)) << c.level;
        EXPECT_TRUE(levels->shows(MessageType::error)) << c.level;
        EXPECT_TRUE(levels->shows(MessageType::warning)) << c.level;
        EXPECT_TRUE(levels->shows(MessageType::defaultType)) << c.level;
        EXPECT_EQ(levels->shows(MessageType::info), c.info) << c.level;
        EXPECT_EQ(levels->shows(MessageType::debug), c.debug) << c.level;
    }
    // Level names must match exactly: another case, a trailing space, an empty string or the name
    // of a message type that is not a stream level gives no value.
    for (const char* wrong : {"Info", "", "notice", "error", "debug "})
        EXPECT_FALSE(ShownLevels::forStreamLevel(wrong)) << wrong;
}

// POSIX zone strings count hours west of Greenwich, so their sign is the reverse of the printed
// offset: "<-07>7" is seven hours behind UTC and turns 19:34:56 into 12:34:56, while
// "<+0530>-5:30" is ahead and carries the same moment past midnight to 01:04:56 on the next day.
TEST(JournalRecordTest, TimestampsAreLocalTimeWithMicrosecondsAndOffset) {
    constexpr int64_t example = 1714592096789012;  // 2024-05-01 19:34:56.789012 UTC
    const struct {
        std::string tz;
        int64_t micros;
        std::string text;
    } cases[] = {
        {"<-07>7", example, "2024-05-01 12:34:56.789012-0700"},
        {"UTC0", example, "2024-05-01 19:34:56.789012+0000"},
        {"<+0530>-5:30", example, "2024-05-02 01:04:56.789012+0530"},
        {"<-0930>9:30", example, "2024-05-01 10:04:56.789012-0930"},
        {"UTC0", 1714592096000005, "2024-05-01 19:34:56.000005+0000"},
        {"UTC0", 0, "1970-01-01 00:00:00.000000+0000"},
        {"UTC0", -1, "1969-12-31 23:59:59.999999+0000"},
        // The earliest moment a damaged entry's time can name, in the calendar carried back.
        {"UTC0", std::numeric_limits<int64_t>::min(), "-290308-12-21 19:59:05.224192+0000"},
    };
    // Times before the epoch need the division into seconds to round down. For -1 that gives
    // second -1 and 999999 microseconds, printed as 23:59:59.999999; rounding towards zero would
    // leave a negative fraction. The lowest int64 likewise splits into second -9223372036855 and
    // 224192 microseconds.
    for (const auto& c : cases) {
        ZoneScope zone(c.tz);
        EXPECT_EQ(JournalRecord::timestampText(c.micros), c.text) << c.tz << " " << c.micros;
    }
}

// The cases pin which field wins when several could fill a member. The image path is _EXE, else
// the identifier, else the command name. The user unit beats the system unit, but with
// LUMIVANE_CATEGORY present the identifier becomes the subsystem and that field the category.
// Members without a usable source are left out, except eventMessage, which is then an empty
// string.
TEST(JournalRecordTest, FieldsMapOntoTheRecord) {
    // One zone serves the whole table, because the expected timestamps are literals: moment 0
    // reads 1969-12-31 17:00:00 at seven hours behind UTC.
    ZoneScope zone("<-07>7");
    using J = nlohmann::json;
    // In the case with the bad byte in CODE_FILE, the literal is split after \xff because a hex
    // escape takes in as many hex digits as follow, and the "b" of "b.c" is one.
    const struct {
        const char* what;
        JournalEntry entry;
        J expected;  // every member the record must have; the rest must be absent
    } cases[] = {
        {"a service's entry",
         entryWith({{"MESSAGE", "Accepted publickey"},
                    {"PRIORITY", "6"},
                    {"_EXE", "/usr/sbin/sshd"},
                    {"SYSLOG_IDENTIFIER", "sshd"},
                    {"_COMM", "sshd"},
                    {"_PID", "812"},
                    {"_SYSTEMD_UNIT", "ssh.service"}},
                   1714592096789012),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 1714592096789012},
           {"timestamp", "2024-05-01 12:34:56.789012-0700"},
           {"messageType", "Info"},
           {"processImagePath", "/usr/sbin/sshd"},
           {"processID", 812},
           {"subsystem", "ssh.service"},
           {"category", "sshd"},
           {"eventMessage", "Accepted publickey"}}},
        {"a user service: its own unit rather than the user manager's",
         entryWith({{"MESSAGE", "m"},
                    {"PRIORITY", "3"},
                    {"_SYSTEMD_UNIT", "user@1000.service"},
                    {"_SYSTEMD_USER_UNIT", "syncer.service"},
                    {"SYSLOG_IDENTIFIER", "syncer"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Error"},
           {"processImagePath", "syncer"},
           {"subsystem", "syncer.service"},
           {"category", "syncer"},
           {"eventMessage", "m"}}},
        {"our own system log: subsystem and category as written",
         entryWith({{"MESSAGE", "capture: started"},
                    {"PRIORITY", "6"},
                    {"SYSLOG_IDENTIFIER", "io.sarnwick.Lumivane"},
                    {"LUMIVANE_CATEGORY", "lifecycle"},
                    {"_SYSTEMD_UNIT", "session-2.scope"},
                    {"_EXE", "/opt/lumivane/lumivane"},
                    {"_PID", "4821"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Info"},
           {"processImagePath", "/opt/lumivane/lumivane"},
           {"processID", 4821},
           {"subsystem", "io.sarnwick.Lumivane"},
           {"category", "lifecycle"},
           {"eventMessage", "capture: started"}}},
        {"no identifier: the command name stands in",
         entryWith({{"MESSAGE", "kworker"}, {"_COMM", "kworker/0:1"}, {"SYSLOG_PID", "17"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Default"},
           {"processImagePath", "kworker/0:1"},
           {"processID", 17},
           {"category", "kworker/0:1"},
           {"eventMessage", "kworker"}}},
        {"the trusted pid wins over the claimed one; pid 0 is kept",
         entryWith({{"MESSAGE", "k"}, {"_PID", "0"}, {"SYSLOG_PID", "99"}, {"PRIORITY", "4"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Warning"},
           {"processID", 0},
           {"eventMessage", "k"}}},
        {"pids that are not whole non-negative numbers are left out",
         entryWith({{"MESSAGE", "p"}, {"_PID", "-3"}, {"SYSLOG_PID", "12ab"}, {"PRIORITY", "0"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Fault"},
           {"eventMessage", "p"}}},
        {"no message at all", entryWith({{"PRIORITY", "7"}, {"SYSLOG_IDENTIFIER", "t"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Debug"},
           {"processImagePath", "t"},
           {"category", "t"},
           {"eventMessage", ""}}},
        {"the sender's time wins over the time of storing; a broken one is ignored",
         entryWith({{"MESSAGE", "s"}, {"_SOURCE_REALTIME_TIMESTAMP", "1714592096000001"}}, 1714592099000000),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 1714592096000001},
           {"timestamp", "2024-05-01 12:34:56.000001-0700"},
           {"messageType", "Default"},
           {"eventMessage", "s"}}},
        {"the logging call's place in its source",
         entryWith({{"MESSAGE", "unit failed"},
                    {"PRIORITY", "4"},
                    {"CODE_FILE", "src/core/unit.c"},
                    {"CODE_FUNC", "unit_notify"},
                    {"CODE_LINE", "42"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Warning"},
           {"eventMessage", "unit failed"},
           {"file", "src/core/unit.c"},
           {"function", "unit_notify"},
           {"line", 42}}},
        {"a line that is not a number is left out; the file and function stay",
         entryWith({{"MESSAGE", "l"},
                    {"CODE_FILE", "a\xff"
                                  "b.c"},
                    {"CODE_FUNC", ""},
                    {"CODE_LINE", "42x"}}),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 0},
           {"timestamp", "1969-12-31 17:00:00.000000-0700"},
           {"messageType", "Default"},
           {"eventMessage", "l"},
           {"file", "a\uFFFDb.c"},
           {"function", ""}}},
        {"a broken sender time falls back to the time of storing",
         entryWith({{"MESSAGE", "s"}, {"_SOURCE_REALTIME_TIMESTAMP", "soon"}}, 1714592099000000),
         J{{"eventType", "logEvent"},
           {"timestampMicros", 1714592099000000},
           {"timestamp", "2024-05-01 12:34:59.000000-0700"},
           {"messageType", "Default"},
           {"eventMessage", "s"}}},
    };
    // Comparing whole objects catches an extra member as well as a missing or wrong one. Key order
    // plays no part in this comparison; the last test covers it.
    for (const auto& c : cases) EXPECT_EQ(parsedRecord(c.entry), c.expected) << c.what;
}

// What the console decoder makes of a record: the row from the number is the row the text alone
// gives (a capture written before the number, or another producer), down to the stored
// microseconds, whatever zone the text was written in.
TEST(JournalRecordTest, TheDecoderReadsTheSameRowFromTheNumberAndFromTheTextAlone) {
    // The two CET moments lie exactly one hour apart, at 00:30 and 01:30 UTC on 2024-10-27. Both
    // read 02:30 on a local clock, first at +0200 and then at +0100, so a reader that ignored the
    // offset would give them the same time.
    const struct {
        std::string tz;
        uint64_t micros;
    } cases[] = {
        {"<-07>7", 1714592096789012},
        {"UTC0", 1714592096000001},
        {"<+0530>-5:30", 1714592096999999},
        {"<-0930>9:30", 1},
        // 02:30 twice on the night summer time ends, told apart by the offset alone.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729989000250000},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1729992600250000},
        {"UTC0", 4102444799999999},  // 2099-12-31 23:59:59.999999
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz + " " + std::to_string(c.micros));
        ZoneScope zone(c.tz);
        const auto entry = entryWith({{"MESSAGE", "Accepted publickey"},
                                      {"PRIORITY", "4"},
                                      {"_EXE", "/usr/sbin/sshd"},
                                      {"SYSLOG_IDENTIFIER", "sshd"},
                                      {"_PID", "812"},
                                      {"_SYSTEMD_UNIT", "ssh.service"},
                                      {"CODE_FILE", "auth.c"},
                                      {"CODE_LINE", "42"}},
                                     c.micros);
        const std::string line = JournalRecord::recordLine(entry);
        // The closing comma belongs to the search text for two reasons: the digits have to match
        // to their end, and cutting the whole piece out leaves valid JSON behind.
        const std::string number = "\"timestampMicros\":" + std::to_string(c.micros) + ",";
        const auto at = line.find(number);
        // Must end the test on failure, because the cut below would use npos as a position.
        ASSERT_NE(at, std::string::npos) << line;
        const std::string textOnly = line.substr(0, at) + line.substr(at + number.size());

        // Each line gets a decoder of its own, so nothing remembered from the first can influence
        // the second.
        const auto fromNumber = ConsoleDecoder().consume(line);
        auto fromText = ConsoleDecoder().consume(textOnly);
        ASSERT_EQ(fromNumber.size(), 1u);
        ASSERT_EQ(fromText.size(), 1u);
        const auto micros = static_cast<int64_t>(c.micros);
        // Expects exact equality, not closeness: the number must go through this same conversion.
        EXPECT_EQ(fromNumber[0].timestamp, UnixTime::seconds(UnixTime::fromMicros(micros)));
        // The store keeps a row's time as its nearest microsecond.
        EXPECT_EQ(UnixTime::micros(UnixTime::fromSeconds(fromNumber[0].timestamp)), micros);
        EXPECT_EQ(UnixTime::micros(UnixTime::fromSeconds(fromText[0].timestamp)), micros);
        // The time read from text need only agree to the microsecond, which was checked just
        // above. Copying the other row's value over it lets the comparison below cover all the
        // remaining members without failing on a smaller difference.
        fromText[0].timestamp = fromNumber[0].timestamp;
        EXPECT_EQ(fromText[0], fromNumber[0]);
        // Two rows that were wrong in the same way would still be equal, so a few values are
        // checked directly. Priority 4 has to arrive as Warning.
        EXPECT_EQ(fromNumber[0].level, LumivaneLogLevel::Warning);
        EXPECT_EQ(fromNumber[0].s3, "auth.c");
    }
}

// Each byte that cannot be part of a valid sequence becomes its own U+FFFD. The surrogate half ED
// A0 80 therefore yields three, since A0 may not follow ED and the two bytes left over cannot
// start a character.
TEST(JournalRecordTest, BinaryAndInvalidTextIsRepairedNotDropped) {
    const struct {
        const char* what;
        // The cases with raw bytes pass an explicit length, because building from a plain literal
        // would stop at the first NUL. A changed literal needs its count changed too.
        std::string raw;
        std::string message;
    } cases[] = {
        {"invalid bytes", std::string("temp \xff\xfe ok", 10), "temp \xEF\xBF\xBD\xEF\xBF\xBD ok"},
        {"cut-off sequence at the end", std::string("caf\xc3", 4), "caf\xEF\xBF\xBD"},
        {"surrogate half", std::string("a\xed\xa0\x80z", 5), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        // A NUL is shown as "\0": stored text would end at it.
        {"binary with NUL, newline and escape", std::string("a\0b\nc\x1b", 6), "a\\0b\nc\x1b"},
        {"NULs at either end and together", std::string("\0\0x\0", 4), "\\0\\0x\\0"},
        {"valid text beyond ASCII", "Grüße ✓", "Grüße ✓"},
    };
    for (const auto& c : cases) {
        // The identifier carries a bad byte in every case, which shows that the repair reaches
        // other members besides the message. With no _EXE given, it surfaces as processImagePath.
        const auto record = parsedRecord(entryWith({{"MESSAGE", c.raw}, {"SYSLOG_IDENTIFIER", "x\xc0y"}}));
        EXPECT_EQ(record.at("eventMessage"), c.message) << c.what;
        EXPECT_EQ(record.at("processImagePath"), "x\xEF\xBF\xBDy") << c.what;
    }
}

// The record is written without a JSON object in between: byte for byte what the JSON library
// writes for the same keys and values, whatever the texts hold.
TEST(JournalRecordTest, TheLineIsWhatTheJsonLibraryWrites) {
    // Starts at 1 because a NUL is deliberately not written as the JSON library would write it:
    // the record shows it as a backslash and a zero.
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
    const struct {
        const char* what;
        JournalEntry entry;
        // The keys after messageType, in order, with their values.
        std::vector<std::pair<std::string, nlohmann::ordered_json>> rest;
    } cases[] = {
        {"the fewest keys", entryWith({}, 1'700'000'000'000'000), {{"eventMessage", ""}}},
        {"every key",
         entryWith({{"MESSAGE", "say \"hi\" \\ there"},
                    {"PRIORITY", "3"},
                    {"_EXE", "/usr/bin/a b"},
                    {"_PID", "42"},
                    {"_SYSTEMD_UNIT", "a.service"},
                    {"SYSLOG_IDENTIFIER", "ident"},
                    {"CODE_FILE", "src/x.c"},
                    {"CODE_FUNC", "f"},
                    {"CODE_LINE", "-7"}},
                   1'700'000'000'123'456),
         {{"processImagePath", "/usr/bin/a b"},
          {"processID", 42},
          {"subsystem", "a.service"},
          {"category", "ident"},
          {"eventMessage", "say \"hi\" \\ there"},
          {"file", "src/x.c"},
          {"function", "f"},
          {"line", -7}}},
        {"every control, DEL and text beyond ASCII",
         entryWith({{"MESSAGE", controls + "\x7f Grüße ✓ \xff"}, {"CODE_FILE", "tab\there"}}),
         {{"eventMessage", controls + "\x7f Grüße ✓ \xEF\xBF\xBD"}, {"file", "tab\there"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = JournalRecord::recordLine(c.entry);
        // The ordered variant keeps keys as inserted, whereas plain nlohmann::json sorts them by
        // name. The order of the assignments below is therefore part of what is tested.
        nlohmann::ordered_json expected;
        const auto parsed = nlohmann::json::parse(line);
        expected["eventType"] = "logEvent";
        // The times and the type are taken from the line itself, so this test needs no fixed zone.
        // What it verifies about them is their position and their formatting; their values are
        // covered by the earlier tests.
        expected["timestampMicros"] = parsed.at("timestampMicros");
        expected["timestamp"] = parsed.at("timestamp");
        expected["messageType"] = parsed.at("messageType");
        for (const auto& [key, value] : c.rest) expected[key] = value;
        EXPECT_EQ(line, expected.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    }
}

}  // namespace journal_record_test
