/*
 * Checks how LogcatDecoder turns threadtime text into LogRow values: the fields of a parsed line,
 * the raw row kept for other text, and the year given to dates written without one. Tests feed
 * bytes through consume in one or more slices, call finish where the end of the input matters, and
 * compare the rows with ones built by parsed, raw and rawAt. decodeAll plays a live stream and
 * does not call finish; decodeFile plays a file and does. Written times are local, so tests that
 * compare timestamps pin a ScopedTimeZone before decoding and pass the decoder a clock of their
 * own.
 */
#include <gtest/gtest.h>

#include "Support/LocalDates.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "decoders/LogcatDecoder.hpp"
#include "Support/TestSupport.hpp"

namespace logcat_decoder_test {

namespace {

using L = LumivaneLogLevel;

// The decoder takes its clock as a callable, so tests hand it this time instead of the real one.
// Noon of the last day still leaves 1 January 2027 less than a day ahead, which the leap second
// line and the New Year line need.
constexpr double clockTime = 1'798'718'400.0;  // 2026-12-31 12:00:00 UTC: no line of the year lies ahead
constexpr double jan15 = 1'768'472'625.0;      // 2026-01-15 10:23:45 UTC

using TestSupport::ScopedTimeZone;

// Builds the row expected from a threadtime line. Tag, pid and tid go to s0, s1 and s2 as text, so
// a pid is compared as it was written and not as a number.
LogRow parsed(double ts, L level, std::string tag, std::string pid, std::string tid, std::string message) {
    LogRow row;
    row.timestamp = ts;
    row.level = level;
    row.message = std::move(message);
    row.s0 = std::move(tag);
    row.s1 = std::move(pid);
    row.s2 = std::move(tid);
    return row;
}

// Builds the row expected from a line of another layout: the whole line as message, the clock's
// time, and level and fields left at LogRow's defaults. Comparing whole rows therefore also shows
// that no tag or pid was read out of such a line.
LogRow raw(std::string line) {
    LogRow row;
    row.timestamp = clockTime;
    row.message = std::move(line);
    return row;
}

// Feeds one decoder pieces of at most slice bytes, so a line cut between two calls has to be
// joined from what the decoder kept. slice must be above 0, or pos would not move; substr shortens
// the last piece by itself. Without finish, a last line lacking its line feed gives no row here.
std::vector<LogRow> decodeAll(std::string_view bytes, size_t slice) {
    LogcatDecoder decoder([] { return clockTime; });
    std::vector<LogRow> rows;
    for (size_t pos = 0; pos < bytes.size(); pos += slice) {
        auto more = decoder.consume(bytes.substr(pos, slice));
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

TEST(LogcatDecoderTest, ThreadtimeFixtureLineByLine) {
    // The fixture's times carry no zone. Pinned to UTC, they match jan15 and the other constants
    // on any machine.
    ScopedTimeZone utc("UTC");
    const std::string text = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    // One entry for each row of the fixture, in file order: 27 in all, which NulBytesMakeNoRow
    // counts on too. 1'772'323'199.999 is 28 February 2026 23:59:59.999 UTC and 1'783'166'400 is 4
    // July 12:00. 1'772'496'000 plus eight hours is 3 March 08:00, which is where a 31 February
    // rolls to in a year whose February has 28 days.
    const std::vector<LogRow> expected = {
        // Every priority letter; the tag padded before its colon.
        parsed(jan15 + 0.678, L::Info, "MyTag", "1234", "5678", "Loaded 3 items: done"),
        parsed(jan15 + 0.679, L::Trace, "Verbose", "1234", "5678", "v message"),
        parsed(jan15 + 0.680, L::Debug, "Debug", "1234", "5679", "d message"),
        parsed(jan15 + 0.681, L::Warning, "Warn", "1234", "5679", "w message"),
        parsed(jan15 + 0.682, L::Error, "Err", "1234", "5679", "e message"),
        parsed(jan15 + 0.683, L::Fatal, "Fat", "1234", "5679", "f message"),
        parsed(jan15 + 0.684, L::Fatal, "Assert", "1234", "5679", "a message"),
        parsed(jan15 + 0.685, L::Info, "Silent", "1234", "5679", "s message"),
        // Tags with spaces and colons: split at the first colon followed by a space.
        parsed(1'772'323'199.999, L::Info, "Activity Manager", "987", "987",
               "Start proc 4321:com.example/u0a12 for activity"),
        parsed(1'772'323'199.999, L::Info, "tag:with:colons", "987", "987", "message: with colon"),
        // A multi-line message: one row per line, the text after ": " kept as it is.
        parsed(1'772'323'200.0, L::Error, "AndroidRuntime", "555", "556", "FATAL EXCEPTION: main"),
        parsed(1'772'323'200.0, L::Error, "AndroidRuntime", "555", "556", "Process: com.example, PID: 555"),
        parsed(1'772'323'200.0, L::Error, "AndroidRuntime", "555", "556", "\tat com.example.Main.run(Main.java:42)"),
        // A leap second rolls into the next year; ".5" is half a second; no ": " splits at ":" and trims.
        parsed(1'798'761'600.5, L::Warning, "kernel", "1", "1", "no space after colon"),
        // No fraction; no colon at all: empty tag, the rest as message.
        parsed(1'783'166'400.0, L::Info, "", "42", "43", "NoColonHere just text"),
        parsed(1'772'496'000.0 + 8 * 3600, L::Debug, "Lenient", "100", "101", "the day rolls over"),
        parsed(jan15, L::Info, "Huge", "7", "7", "fraction read as none"),
        // Not threadtime lines: raw rows at the time of decoding.
        raw("\tat com.example.Continuation(Line.java:1)"),
        raw("garbage line without structure"),
        raw("01-15 10:23:45.678  12a4  5678 I BadPid: x"),
        raw("13-01 10:23:45.678  1234  5678 I BadMonth: x"),
        raw("01-15 24:00:00.000  1234  5678 I BadHour: x"),
        raw("01-15 10:23:62.000  1234  5678 I BadSecond: x"),
        raw("01-15 10:23:45.678  1234  5678 i Lowercase: x"),
        raw("01-15 10:23:45.678  1234  5678 IW TwoLetters: x"),
        raw("01-15 10:23:45.678  1234"),
        parsed(jan15 + 0.678, L::Info, "", "1234", "5678", ""),
    };
    const auto rows = decodeAll(text, text.size());
    // An assert and not an expect, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].message);
        EXPECT_EQ(rows[i].message, expected[i].message);
        EXPECT_EQ(rows[i].s0, expected[i].s0);
        EXPECT_EQ(rows[i].level, expected[i].level);
        // Doubles near 1.77e9 lie about 2.4e-7 apart, so adding a decimal fraction rounds. 1e-6
        // allows a few such steps and is still far below the milliseconds of the fixture.
        EXPECT_NEAR(rows[i].timestamp, expected[i].timestamp, 1e-6);
        // The time has been checked with its tolerance, so the copy takes the expected one and the
        // comparison judges the rest of the row, including fields not named above.
        LogRow exact = rows[i];
        exact.timestamp = expected[i].timestamp;
        EXPECT_EQ(exact, expected[i]);
    }

    // Slices of any size, and CR LF line ends, give the same rows.
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Slices of 1 also part a carriage return from its line feed, so it can only be judged once
    // the line is complete. The rows are compared without tolerance, since the same text must give
    // the same doubles however it is cut.
    for (size_t slice : {1u, 2u, 7u, 64u}) {
        EXPECT_EQ(decodeAll(text, slice), rows) << "slices of " << slice;
        EXPECT_EQ(decodeAll(crlf, slice), rows) << "CR LF, slices of " << slice;
    }
}

TEST(LogcatDecoderTest, FractionIsADecimalFractionOfASecond) {
    ScopedTimeZone utc("UTC");
    struct Case {
        // Placed directly after the seconds, so it brings its own dot; an empty one makes a line
        // without a fraction.
        std::string fraction;
        double seconds;
    };
    const std::vector<Case> cases{
        {"", 0},      // no dot
        {".5", 0.5},  // one digit: tenths, not 5 ms
        {".05", 0.05},
        {".678", 0.678},        // threadtime's own milliseconds
        {".123456", 0.123456},  // -v usec
        {".000001", 0.000001},
        {".123456789", 0.123456789},  // -v nsec
        {".1234567890", 0},           // ten digits and more: no fraction
        {".12345678901234567", 0},
        {".-5", 0},  // not digits: no fraction
        {".+5", 0},
        {".5x", 0},
        {".", 0},
    };
    for (const auto& c : cases) {
        // A new decoder for each case, so nothing kept from an earlier line can influence the
        // result.
        LogcatDecoder decoder([] { return clockTime; });
        const auto rows = decoder.consume("01-15 10:23:45" + c.fraction + "  1 2 I T: m\n");
        ASSERT_EQ(rows.size(), 1u) << c.fraction;
        // The tag shows that the line was parsed. A bad fraction costs only the fraction: a raw
        // row would leave s0 unset and carry the whole line as its message.
        EXPECT_EQ(rows[0].s0, "T") << c.fraction;
        EXPECT_NEAR(rows[0].timestamp, jan15 + c.seconds, 1e-6) << "fraction '" << c.fraction << "'";
    }
}

TEST(LogcatDecoderTest, LinesThatYieldNothing) {
    LogcatDecoder decoder([] { return clockTime; });
    // Four lines in one call: a banner, an empty line, one of a carriage return alone, and a short
    // one that begins with a dash. None may become a raw row, as the garbage line of the fixture
    // does.
    EXPECT_TRUE(decoder.consume("--------- beginning of crash\n\n\r\n-x\n").empty());
    EXPECT_TRUE(decoder.consume("").empty());
    // A last line without its line feed waits for it.
    EXPECT_TRUE(decoder.consume("01-15 10:23:45.678  1 2 I T: m").empty());
    // The line feed completes the text kept from the call before, so the row comes out of this
    // call.
    EXPECT_EQ(decoder.consume("\n").size(), 1u);
}

/// Everything a file decoder gives for `bytes` fed in slices of `slice`, its end included.
std::vector<LogRow> decodeFile(std::string_view bytes, size_t slice) {
    // As a file, the decoder may hold lines back until it has read a time for them, so the rows of
    // one call need not be those of the bytes just given.
    LogcatDecoder decoder([] { return clockTime; }, DecoderInput::file);
    std::vector<LogRow> rows;
    for (size_t pos = 0; pos < bytes.size(); pos += slice) {
        auto more = decoder.consume(bytes.substr(pos, slice));
        rows.insert(rows.end(), more.begin(), more.end());
    }
    // Called once, after the last slice. Lines still held and a last line without its line feed
    // come out here, and appending them keeps the order of the file.
    auto last = decoder.finish();
    rows.insert(rows.end(), last.begin(), last.end());
    return rows;
}

// raw dates a line with clockTime; in a file such a line takes the time of a threadtime row near
// it, which ts stands for.
LogRow rawAt(double ts, std::string line) {
    LogRow row = raw(std::move(line));
    row.timestamp = ts;
    return row;
}

TEST(LogcatDecoderTest, AFileDatesOtherLinesWithTheRowBeforeThemAndEndsItsLastLine) {
    ScopedTimeZone utc("UTC");
    // A dump cut in the middle of a stack trace, another one, and no line feed at its end.
    const std::string dump = "\tat android.os.Looper.loop(Looper.java:223)\n"
                             "--------- beginning of crash\n"
                             "01-15 10:23:45.678  1234  5678 E AndroidRuntime: FATAL EXCEPTION: main\n"
                             "\tat com.example.Foo.bar(Foo.java:12)\r\n"
                             "Caused by: java.lang.IllegalStateException\n"
                             "01-15 10:23:47.000  1234  5678 I MyTag: later\n"
                             "\tat com.example.Main.run(Main.java:42)";
    // Seven lines give six rows, since the banner gives none. The first line comes before any time
    // and waits for the first one read, jan15 + 0.678. The two lines after the exception share
    // that time, and the last one takes 10:23:47, which is jan15 + 2.
    const std::vector<LogRow> expected = {
        rawAt(jan15 + 0.678, "\tat android.os.Looper.loop(Looper.java:223)"),
        parsed(jan15 + 0.678, L::Error, "AndroidRuntime", "1234", "5678", "FATAL EXCEPTION: main"),
        rawAt(jan15 + 0.678, "\tat com.example.Foo.bar(Foo.java:12)"),
        rawAt(jan15 + 0.678, "Caused by: java.lang.IllegalStateException"),
        parsed(jan15 + 2, L::Info, "MyTag", "1234", "5678", "later"),
        rawAt(jan15 + 2, "\tat com.example.Main.run(Main.java:42)"),
    };
    // Trying each size from one byte to the whole dump cuts the held first line, the CR LF and the
    // unended last line at many different places.
    for (size_t slice = 1; slice <= dump.size(); ++slice)
        ASSERT_EQ(decodeFile(dump, slice), expected) << "slices of " << slice;

    // A live stream dates such lines when it reads them, and its cut last line is no row.
    LogcatDecoder live([] { return clockTime; });
    // Five rows and not six, because the last line has no line feed and finish must not add it.
    // Rows 0 and 3 carry clockTime and not the time of a neighbouring row.
    auto rows = live.consume(dump);
    EXPECT_TRUE(live.finish().empty());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], raw("\tat android.os.Looper.loop(Looper.java:223)"));
    EXPECT_EQ(rows[3], raw("Caused by: java.lang.IllegalStateException"));
}

TEST(LogcatDecoderTest, AFilesLeadingOtherLinesWaitForTheFirstTimeWithinABound) {
    ScopedTimeZone utc("UTC");
    // Gives count * (length + 1) bytes, line feeds included. A line of the letter j is neither a
    // banner nor threadtime, so each becomes a raw row.
    const auto lines = [](size_t count, size_t length) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += std::string(length, 'j') + "\n";
        return text;
    };
    // Tries both bounds, lines and bytes. Exactly maxHeldLines still wait, while two more bring
    // the whole head out of the first call. In the last case two lines of maxHeldBytes / 2 + 1
    // letters exceed the byte bound together.
    const struct {
        const char* name;
        std::string head;    // lines before the first threadtime line
        size_t givenAtOnce;  // rows of the head given before that line comes
        // The time each row of the head must carry: jan15 if the lines could wait for it,
        // clockTime if the bound forced them out earlier.
        double headTime;
    } cases[] = {
        {"a few", lines(3, 20), 0, jan15},
        {"as many as wait", lines(LogcatDecoder::maxHeldLines, 1), 0, jan15},
        {"more than wait: those and the next are dated at decoding", lines(LogcatDecoder::maxHeldLines + 2, 1),
         LogcatDecoder::maxHeldLines + 2, clockTime},
        {"more text than waits", lines(2, LogcatDecoder::maxHeldBytes / 2 + 1), 2, clockTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogcatDecoder decoder([] { return clockTime; }, DecoderInput::file);
        auto rows = decoder.consume(c.head);
        EXPECT_EQ(rows.size(), c.givenAtOnce);
        // The first time releases what is held, and those rows must come before the row of this
        // line. The text after it needs no waiting, since a time is known by then.
        auto more = decoder.consume("01-15 10:23:45.000  1 2 I T: first\nafter it\n");
        rows.insert(rows.end(), more.begin(), more.end());
        EXPECT_TRUE(decoder.finish().empty());
        // Each line of the head ends in one line feed and gives one row. The 2 added below are the
        // threadtime line and the line after it.
        const size_t headRows = static_cast<size_t>(std::count(c.head.begin(), c.head.end(), '\n'));
        ASSERT_EQ(rows.size(), headRows + 2);
        for (size_t i = 0; i < headRows; ++i) ASSERT_EQ(rows[i].timestamp, c.headTime) << "row " << i;
        EXPECT_EQ(rows[headRows], parsed(jan15, L::Info, "T", "1", "2", "first"));
        EXPECT_EQ(rows[headRows + 1], rawAt(jan15, "after it"));
    }

    // A file without a threadtime line gives its lines at its end, dated then.
    LogcatDecoder decoder([] { return clockTime; }, DecoderInput::file);
    EXPECT_TRUE(decoder.consume("no time here\nnor here\nnor in this last line").empty());
    // With the input over, no time can come any more, so the held lines and the unended last one
    // leave together, dated by the clock.
    EXPECT_EQ(decoder.finish(),
              (std::vector<LogRow>{raw("no time here"), raw("nor here"), raw("nor in this last line")}));
}

TEST(LogcatDecoderTest, LocalTimeInTheYearOfTheClock) {
    // A POSIX zone rule, in which the sign is reversed: CET-1 is one hour ahead of UTC. Summer
    // time, two hours ahead, runs from the last Sunday of March to the last Sunday of October.
    ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    LogcatDecoder decoder([] { return clockTime; });
    const auto rows = decoder.consume("01-15 10:23:45.678  1 2 I T: winter\n07-04 12:00:00  1 2 I T: summer\n");
    ASSERT_EQ(rows.size(), 2u);
    // 10:23:45 in winter is 09:23:45 UTC, hence 3600 less; noon on 4 July is 10:00 UTC, hence 7200
    // less.
    EXPECT_NEAR(rows[0].timestamp, jan15 - 3600 + 0.678, 1e-6);
    EXPECT_NEAR(rows[1].timestamp, 1'783'166'400.0 - 7200, 1e-6);

    // The year is the clock's when the decoder is made, for every line after.
    LogcatDecoder lastYear([] { return clockTime - 365 * 86400.0; });
    const auto old = lastYear.consume("01-15 10:23:45.000  1 2 I T: m\n");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_NEAR(old[0].timestamp, jan15 - 3600 - 365 * 86400.0, 1e-6);
}

/// The time of "MM-DD hh:mm:ss" in `year`, UTC.
double utc(int year, std::string_view written) {
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever
    // the process zone is, so the expected values do not lean on the decoder's own conversion.
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = std::stoi(std::string(written.substr(0, 2))) - 1;
    t.tm_mday = std::stoi(std::string(written.substr(3, 2)));
    t.tm_hour = std::stoi(std::string(written.substr(6, 2)));
    t.tm_min = std::stoi(std::string(written.substr(9, 2)));
    t.tm_sec = std::stoi(std::string(written.substr(12, 2)));
    return static_cast<double>(::timegm(&t));
}

TEST(LogcatDecoderTest, EachLineIsInTheYearItsLinesLeadToAndNoneLiesAheadOfTheLoading) {
    // Named utc0 because a variable called utc would hide the function utc, which the table below
    // calls.
    ScopedTimeZone utc0("UTC");
    constexpr double december18 = 1'797'595'200.0;  // 2026-12-18 12:00:00 UTC
    // Two rules choose the year. A far jump back in the dates begins a new one, and a line more
    // than a day ahead of the clock belongs to the year before. Loaded on 18 December 2026, 12-30
    // would lie twelve days ahead and is put in 2025; the step from 12-31 to 01-01 then begins
    // 2026. From 07-01 back to 01-15 is 167 days and stays in the year; from 08-01 it is 198 and
    // begins the next, unless that would lie ahead.
    const struct {
        const char* name;
        double loadedAt;
        std::vector<std::string> written;
        // The year expected for the line at the same index of written, so both lists must have the
        // same length.
        std::vector<int> years;
    } cases[] = {
        {"a dump into the new year, loaded before its December days",
         december18,
         {"12-30 23:58:10", "12-31 23:59:59", "01-01 00:00:00", "01-01 08:30:00"},
         {2025, 2025, 2026, 2026}},
        {"the same dump, loaded in the new year",
         utc(2027, "01-05 09:00:00"),
         {"12-30 23:58:10", "12-31 23:59:59", "01-01 00:00:00", "01-01 08:30:00"},
         {2026, 2026, 2027, 2027}},
        {"up to a day ahead is a clock's difference", december18, {"12-19 11:59:59"}, {2026}},
        {"more than a day ahead is last year's", december18, {"12-19 12:00:01"}, {2025}},
        {"a dump that reaches past the loading turns to last year there",
         december18,
         {"12-17 10:00:00", "12-25 10:00:00", "12-26 10:00:00"},
         {2026, 2025, 2025}},
        {"back six months is no new year", december18, {"07-01 10:00:00", "01-15 10:00:00"}, {2026, 2026}},
        {"back seven months is", utc(2027, "03-01 00:00:00"), {"08-01 10:00:00", "01-15 10:00:00"}, {2026, 2027}},
        {"a year that would lie ahead is not begun", december18, {"08-01 10:00:00", "01-15 10:00:00"}, {2026, 2026}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dump;
        for (const auto& written : c.written) dump += written + ".000  1 2 I T: m\n";
        for (const auto input : {DecoderInput::file, DecoderInput::live}) {
            LogcatDecoder decoder([at = c.loadedAt] { return at; }, input);
            const auto rows = decoder.consume(dump);
            ASSERT_EQ(rows.size(), c.written.size());
            // The lines are written with .000, and a double holds whole seconds exactly, so no
            // tolerance is needed.
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_EQ(rows[i].timestamp, utc(c.years[i], c.written[i])) << c.written[i];
        }
    }
}

TEST(LogcatDecoderTest, ALiveCaptureAsksTheClockAgainBeforeItCallsALineLastYears) {
    ScopedTimeZone utc0("UTC");
    // The clock below refers to this variable, so assigning to it moves the time of a decoder that
    // already exists.
    double now = utc(2026, "12-30 10:00:00");
    LogcatDecoder decoder([&now] { return now; });
    EXPECT_EQ(decoder.consume("12-30 10:00:01.000  1 2 I T: m\n")[0].timestamp, utc(2026, "12-30 10:00:01"));
    // Two days later, and across New Year: the clock has moved on with the capture.
    now = utc(2027, "01-01 10:00:00");
    // By the clock of the start this line would lie 47:59:59 ahead, more than the day allowed, and
    // would be put in 2026. Asked again, the clock stands one second after the line.
    EXPECT_EQ(decoder.consume("01-01 09:59:59.000  1 2 I T: m\n")[0].timestamp, utc(2027, "01-01 09:59:59"));
    now = utc(2027, "01-02 10:00:00");
    EXPECT_EQ(decoder.consume("01-02 09:59:59.000  1 2 I T: m\n")[0].timestamp, utc(2027, "01-02 09:59:59"));
}

TEST(LogcatDecoderTest, AByteOrderMarkMakesNoRowAndLeavesTheFirstLineWhole) {
    ScopedTimeZone utc0("UTC");
    // Both fixtures must give the same three rows. A mark left in front of the first line would
    // hide the dash of a banner or the digits of a date, and the line would turn into a raw row.
    const std::vector<LogRow> expected = {
        parsed(utc(2026, "12-18 09:14:02") + 0.101, L::Info, "PowerUI", "1502", "1502", "start"),
        parsed(utc(2026, "12-18 09:14:02") + 0.350, L::Debug, "BatteryService", "1502", "1530", "level 81"),
        parsed(utc(2026, "12-18 09:14:03") + 0.007, L::Warning, "ActivityManager", "987", "1011",
               "Slow operation: 61ms"),
    };
    for (const char* fixture : {"logcat/bom-banner.logcat", "logcat/bom-threadtime.logcat"}) {
        const std::string dump = TestSupport::readFile(TestSupport::fixturePath(fixture));
        // Guards the fixture: had an editor removed the mark, the checks below would pass without
        // testing one.
        ASSERT_TRUE(dump.starts_with("\xEF\xBB\xBF"));
        for (const auto input : {DecoderInput::file, DecoderInput::live}) {
            // Slices of 1 and 2 spread the three bytes of the mark over several calls, while 4
            // joins it with the first byte of the text.
            for (size_t slice : {1u, 2u, 4u, 4096u}) {
                SCOPED_TRACE(std::string(fixture) + ", slices of " + std::to_string(slice));
                LogcatDecoder decoder([] { return clockTime; }, input);
                std::vector<LogRow> rows;
                for (size_t pos = 0; pos < dump.size(); pos += slice) {
                    auto more = decoder.consume(std::string_view(dump).substr(pos, slice));
                    rows.insert(rows.end(), more.begin(), more.end());
                }
                auto last = decoder.finish();
                rows.insert(rows.end(), last.begin(), last.end());
                ASSERT_EQ(rows.size(), expected.size());
                for (size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(rows[i].timestamp, expected[i].timestamp, 1e-6);
                for (size_t i = 0; i < rows.size(); ++i) {
                    LogRow exact = rows[i];
                    exact.timestamp = expected[i].timestamp;
                    EXPECT_EQ(exact, expected[i]);
                }
            }
        }
    }
}

TEST(LogcatDecoderTest, LinesOfOneMinuteShareItsStartAndEveryOtherMinuteIsLookedUp) {
    ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    // Seconds within a minute, the next minute, a leap second, back to an earlier minute, and
    // both clock changes of 2026 (29 March 02:00 -> 03:00, 25 October 03:00 -> 02:00).
    const std::vector<std::string> times = {
        "03-29 01:58:10.250", "03-29 01:58:59.000", "03-29 01:58:60.000", "03-29 01:59:00.000", "03-29 01:58:30.000",
        "03-29 01:59:59.999", "03-29 03:00:00.000", "03-29 03:00:30.000", "10-25 01:59:59.000", "10-25 02:30:00.000",
        "10-25 02:30:45.000", "10-25 03:00:00.000", "12-31 23:59:59.000", "01-01 00:00:00.000"};
    // One decoder reads all lines in this order, since what it keeps from line to line is under
    // test. 01:58:60 and 01:59:00 are the same instant, and the next line goes back to 01:58:30.
    // On 29 March, 01:59:59.999 to 03:00:00 is a single millisecond.
    std::string lines;
    for (const auto& time : times) lines += time + "  1 2 I T: m\n";
    LogcatDecoder decoder([] { return clockTime; });
    const auto rows = decoder.consume(lines);
    ASSERT_EQ(rows.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        struct tm local {};
        // Midnight here is 23:00 UTC on 31 December, eleven hours ahead of clockTime and so within
        // the day allowed.
        local.tm_year = (i + 1 == times.size() ? 2027 : 2026) - 1900;  // January after December is next year's
        local.tm_mon = std::stoi(times[i].substr(0, 2)) - 1;
        local.tm_mday = std::stoi(times[i].substr(3, 2));
        local.tm_hour = std::stoi(times[i].substr(6, 2));
        local.tm_min = std::stoi(times[i].substr(9, 2));
        local.tm_sec = std::stoi(times[i].substr(12, 2));
        // -1 leaves it to mktime whether summer time applies. 02:30 on 25 October occurs twice,
        // and the decoder is held to the one mktime picks.
        local.tm_isdst = -1;
        // Character 14 is the dot, so the added 0 turns .250 into 0.250.
        const double expected = static_cast<double>(::mktime(&local)) + std::stod("0" + times[i].substr(14));
        EXPECT_NEAR(rows[i].timestamp, expected, 1e-6) << times[i];
    }
}

TEST(LogcatDecoderTest, TextIsRepairedAndPidsMayUseAnyDigits) {
    ScopedTimeZone utc("UTC");
    LogcatDecoder decoder([] { return clockTime; });
    // D9 A1 and D9 A2 are valid UTF-8 for two Arabic-Indic digits, so the pid stays as written.
    // FF, FE and a C3 without its continuation byte are invalid, and each becomes U+FFFD, which is
    // EF BF BD. The space after C3 must survive the repair.
    const auto rows = decoder.consume("01-15 10:23:45.000  \xD9\xA1\xD9\xA2 7 I T\xFF: bad \xC3 byte\n"
                                      "\xFE raw\n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], parsed(jan15, L::Info, "T\xEF\xBF\xBD", "\xD9\xA1\xD9\xA2", "7", "bad \xEF\xBF\xBD byte"));
    EXPECT_EQ(rows[1], raw("\xEF\xBF\xBD raw"));
}

// `logcat -v color` wraps every line in SGR escapes: the rows are those of the same dump without
// them (live and from a file, in slices of any size), and no message keeps one.
TEST(LogcatDecoderTest, ColourEscapesAreRemovedBeforeALineIsRead) {
    ScopedTimeZone utc("UTC");
    const std::string coloured = TestSupport::readFile(TestSupport::fixturePath("logcat/color.logcat"));
    std::string plain;
    // A simpler removal to compare with: each ESC skips to just past the next m. It relies on the
    // fixture holding only escapes that end in an m.
    for (size_t at = 0; at < coloured.size();) {
        if (coloured[at] == '\x1b') {
            at = coloured.find('m', at) + 1;
            continue;
        }
        plain += coloured[at++];
    }
    ASSERT_EQ(plain.find('\x1b'), std::string::npos);
    const auto rows = decodeAll(coloured, coloured.size());
    ASSERT_EQ(rows.size(), 9u) << "the banners make no row";
    // Slices of 1 and 5 cut through the escapes themselves, so they cannot be found by looking at
    // the bytes of one call alone.
    for (size_t slice : {1u, 5u, 64u}) EXPECT_EQ(decodeAll(coloured, slice), decodeAll(plain, slice)) << slice;
    for (const DecoderInput input : {DecoderInput::live, DecoderInput::file}) {
        LogcatDecoder fromFile([] { return clockTime; }, input);
        EXPECT_EQ(fromFile.consume(coloured), rows);
    }
    for (const auto& row : rows) EXPECT_EQ(row.message.find('\x1b'), std::string::npos) << row.message;
    const int64_t errors = std::count_if(rows.begin(), rows.end(),
                                         [](const LogRow& row) { return row.level == L::Error; });
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(rows[3], parsed(1'774'862'103.870, L::Error, "AndroidRuntime", "4321", "4321", "FATAL EXCEPTION: main"));
    EXPECT_EQ(rows[6].level, L::Fatal);
    EXPECT_EQ(rows[6].s0, "libc");
    EXPECT_EQ(rows[7].message, "state READY after restart") << "escapes inside the message go too";

    // Only SGR escapes (ESC "[" digits and separators "m") go; a line of them alone is empty.
    const struct {
        const char* name;
        // Where a b follows the escape character the literal is split, because \x1bb would be read
        // as a single hex escape.
        std::string line;
        std::string message;
    } cases[] = {
        {"an escape of another kind stays", "01-15 10:23:45.000  1 2 I T: a\x1b[2Kb\n", "a\x1b[2Kb"},
        {"a lone escape stays",
         "01-15 10:23:45.000  1 2 I T: a\x1b"
         "b\n",
         "a\x1b"
         "b"},
        {"an unfinished one stays", "01-15 10:23:45.000  1 2 I T: a\x1b[38;5\n", "a\x1b[38;5"},
        {"colons as separators", "\x1b[38:5:196m01-15 10:23:45.000  1 2 E T: x\x1b[m\n", "x"},
        {"a reset after the carriage return", "01-15 10:23:45.000  1 2 I T: y\r\x1b[0m\n", "y"},
    };
    // The last two cases fix the order of work: an escape before the date must go before the line
    // is parsed, and one after the carriage return must go before that return is trimmed.
    for (const auto& c : cases) {
        const auto one = decodeAll(c.line, c.line.size());
        ASSERT_EQ(one.size(), 1u) << c.name;
        EXPECT_EQ(one[0].message, c.message) << c.name;
    }
    // With the escapes gone the first line is empty and the second begins with a dash, so neither
    // gives a row.
    EXPECT_TRUE(decodeAll("\x1b[0m\n\x1b[38;5;255m--------- beginning of main\x1b[0m\n", 64).empty());
    EXPECT_TRUE(LogcatDecoder::looksLikeThreadtime(coloured));
}

// A dump that ends in NUL padding (a file preallocated, or cut while it was written) or holds a
// run of NULs between its lines gives its lines' rows and no more: no row of the NULs (once the
// newest, level info, empty, counted as a line of another layout), which are counted instead.
TEST(LogcatDecoderTest, NulBytesMakeNoRow) {
    ScopedTimeZone utc("UTC");
    const std::string text = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    ASSERT_EQ(text.back(), '\n');
    // Decodes the bytes in slices of 4096 and reports the losses through the reference. They are
    // read after finish, which still has a file's unended tail to deal with.
    const auto rowsOf = [](std::string_view bytes, DecoderInput input, RowDecoder::Losses& losses) {
        LogcatDecoder decoder([] { return clockTime; }, input);
        std::vector<LogRow> rows;
        for (size_t pos = 0; pos < bytes.size(); pos += 4096) {
            auto more = decoder.consume(bytes.substr(pos, 4096));
            rows.insert(rows.end(), more.begin(), more.end());
        }
        auto last = decoder.finish();
        rows.insert(rows.end(), last.begin(), last.end());
        losses = decoder.losses();
        return rows;
    };
    // The offset just past the third line feed. NULs inserted there have no line feed of their
    // own, so they become the start of the fourth line, which must still parse.
    const size_t third = text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1;
    const std::string unended = text.substr(0, text.size() - 1);
    const struct {
        const char* name;
        std::string bytes;
        uint64_t nulBytes;
        uint64_t liveNulBytes;  // a live stream's last bytes without a line feed are no line at all
    } cases[] = {
        {"a NUL tail", text + std::string(2017, '\0'), 2017, 0},
        {"NULs between lines", text.substr(0, third) + std::string(512, '\0') + text.substr(third), 512, 512},
        {"a NUL tail after a last line without its line feed", unended + std::string(2017, '\0') + "\n", 2017, 2017},
    };
    for (const auto input : {DecoderInput::file, DecoderInput::live}) {
        RowDecoder::Losses plain;
        // The baseline uses the same kind of input, because a file dates raw lines by the row
        // before them and a live stream by its clock.
        const auto expected = rowsOf(text, input, plain);
        ASSERT_EQ(expected.size(), 27u);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (input == DecoderInput::file ? " (file)" : " (live)"));
            RowDecoder::Losses losses;
            EXPECT_EQ(rowsOf(c.bytes, input, losses), expected);
            EXPECT_EQ(losses.plainLines, plain.plainLines);
            EXPECT_EQ(losses.nulBytes, input == DecoderInput::file ? c.nulBytes : c.liveNulBytes);
        }
    }
}

TEST(LogcatDecoderTest, OverLongLineIsDroppedAndCounted) {
    LogcatDecoder decoder([] { return clockTime; });
    const std::string chunk(1 << 20, 'x');
    // Sends pieces of 1 MiB without a line feed until more than maxLineBytes have gone in; at
    // exactly the limit one more piece follows.
    for (size_t sent = 0; sent <= LineSplitter::maxLineBytes; sent += chunk.size())
        EXPECT_TRUE(decoder.consume(chunk).empty());
    // The first line feed ends the long line, whose remaining text must not pass for a line of its
    // own. Decoding resumes with the next line, and the long one counts once however many calls it
    // took.
    const auto rows = decoder.consume("rest of it\n01-15 10:23:45.000  1 2 I T: after\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "after");
    EXPECT_EQ(decoder.droppedLines(), 1u);
}

TEST(LogcatDecoderTest, LooksLikeThreadtime) {
    const std::string line = "01-15 10:23:45.678  1234  5678 I MyTag: Loaded\n";
    const std::string junk = "some other text\n";
    // Ends up exactly 8192 bytes long: 511 times the 16 bytes of junk make 8176, the resize fills
    // with j up to 8191, and the line feed is the last byte.
    std::string padding;
    while (padding.size() < 8192 - junk.size()) padding += junk;
    padding.resize(8192 - 1, 'j');
    padding += '\n';
    const struct {
        const char* name;
        std::string bytes;
        // Only a complete line within the first 8192 bytes counts. After the full padding the line
        // begins too late; with line.size() bytes cut from the padding's front, its line feed is
        // byte 8192 and it counts again.
        bool looksLike;
    } cases[] = {
        {"a threadtime dump", TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat")), true},
        {"not logcat", TestSupport::readFile(TestSupport::fixturePath("logcat/not-logcat.txt")), false},
        {"one line with its line feed", line, true},
        {"one line without it", line.substr(0, line.size() - 1), false},
        {"CR LF", line.substr(0, line.size() - 1) + "\r\n", true},
        {"junk lines, then one line", junk + junk + "\n--------- beginning of main\n" + line, true},
        {"the line starts after 8192 bytes", padding + line, false},
        {"the line ends at byte 8192", padding.substr(line.size()) + line, true},
        {"banners only", "--------- beginning of main\n\n", false},
        {"empty", "", false},
        {"lower-case priority", "01-15 10:23:45.678  1234  5678 i MyTag: x\n", false},
        {"a byte-order mark before the line", "\xEF\xBB\xBF" + line, true},
    };
    for (const auto& c : cases) EXPECT_EQ(LogcatDecoder::looksLikeThreadtime(c.bytes), c.looksLike) << c.name;
}

TEST(LogcatDecoderTest, LevelForLetter) {
    const struct {
        char letter;
        // Empty for a letter that is no priority. Lower case is none, which is why the fixture's
        // Lowercase line stays raw.
        std::optional<LumivaneLogLevel> level;
    } cases[] = {{'V', L::Trace}, {'D', L::Debug}, {'I', L::Info}, {'W', L::Warning},   {'E', L::Error},
                 {'F', L::Fatal}, {'A', L::Fatal}, {'S', L::Info}, {'i', std::nullopt}, {'X', std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(LogcatDecoder::levelForLetter(c.letter), c.level) << c.letter;
}

}  // namespace

}  // namespace logcat_decoder_test
