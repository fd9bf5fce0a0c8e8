// The words of the header of a window that follows an instance, in en_US and UTC.
#include <gtest/gtest.h>

#include <limits>

#include "InstanceTextTesting.hpp"
#include "Instances/InstanceHeaderText.hpp"

namespace instance_header_text_test {

using InstanceTextTesting::afternoon;
using InstanceTextTesting::statusAt;
using Link = InstanceHeaderText::Link;
using Restart = InstanceHeaderText::Restart;
using Tone = InstanceHeaderText::Tone;

// Passed to make as the home folder, so that a project folder below it is written with "~", as in
// "~/shop".
const std::string home = "/home/me";
// The two ends of the range, for the cases where adding or subtracting row counts would overflow.
// Signed overflow is undefined in C++, so the expected texts require saturation.
constexpr int64_t most = std::numeric_limits<int64_t>::max();
constexpr int64_t least = std::numeric_limits<int64_t>::min();

class InstanceHeaderTextTest : public ::testing::Test {
protected:
    // The window's last row is 12,000 while the status reports 12,345 rows, which is where the 345
    // newer rows of the paused case come from. No store size is set, so the counts show none until
    // a test adds it.
    InstanceHeaderText::Input input(Link link = Link::live()) const {
        InstanceHeaderText::Input in;
        in.status = statusAt(afternoon);
        in.status.level = "debug";
        in.origin = InstanceOrigin::found("Lumivane 0000000A");
        in.thisMac = false;
        in.link = std::move(link);
        in.windowRows = 800;
        in.lastRow = 12000;
        return in;
    }
    InstanceHeaderText make(const InstanceHeaderText::Input& in) const { return InstanceHeaderText::make(in, home); }

    // The expected texts contain times such as 4:08 PM and grouped digits such as 12,345, so the
    // locale has to stay pinned while make runs.
    InstanceTextTesting::PinnedLocale pinned;
};

TEST_F(InstanceHeaderTextTest, TheLinkDecidesStateToneDetailAndWhetherCountsAreOld) {
    const std::string now = "12,345 rows in the instance · 800 in this window";
    // Expected for the reconnecting, gone and failed links, where the status can no longer be
    // refreshed. The other links in the table expect the plain wording.
    const std::string old = "12,345 rows in the instance when last heard from · 800 in this window";
    const struct {
        Link link;
        // What this changes depends on the link. While connecting, the state stays "Connecting…"
        // and only the detail becomes "Not capturing"; on a live link the state itself becomes
        // "Not capturing" and the tone goes from live to idle.
        bool capturing;
        // Unset, false and true are distinct inputs. The two gone cases differ in this alone: true
        // adds the sentence about the login service, false leaves it out.
        std::optional<bool> keptAlive;
        std::string state;
        Tone tone;
        std::string detail;
        std::string counts;
    } cases[] = {
        {Link::reconnecting(afternoon),
         true,
         {},
         "Reconnecting…",
         Tone::trouble,
         "No connection since 4:08 PM. The rows stay, and nothing is skipped when it is back.",
         old},
        {Link::gone(afternoon), true, false, "The instance quit", Tone::trouble,
         "Nothing answers where it was since 4:08 PM. The rows it sent stay in this window.", old},
        {Link::gone(afternoon), true, true, "The instance quit", Tone::trouble,
         "Nothing answers where it was since 4:08 PM. Its login service starts a new one: open that from the start "
         "page. The rows it sent stay in this window.",
         old},
        {Link::failed("The instance speaks protocol 9."),
         true,
         {},
         "Cannot show this instance",
         Tone::trouble,
         "The instance speaks protocol 9.",
         old},
        {Link::connecting(),
         true,
         {},
         "Connecting…",
         Tone::busy,
         "Capturing the journal of studio at debug level",
         now},
        {Link::connecting(), false, {}, "Connecting…", Tone::busy, "Not capturing", now},
        {Link::waiting(),
         true,
         {},
         "Waiting for a log",
         Tone::idle,
         "The instance has no log to send at the moment. The rows below are the last it sent.",
         now},
        {Link::loading(), true, {}, "Loading…", Tone::busy, "Capturing the journal of studio at debug level", now},
        {Link::live(), true, {}, "Live", Tone::live, "Capturing the journal of studio at debug level", now},
        {Link::live(),
         false,
         {},
         "Not capturing",
         Tone::idle,
         "The instance is not capturing. Its rows stay here; new ones appear when it captures again.",
         now},
        {Link::paused(),
         true,
         {},
         "Paused",
         Tone::idle,
         "This window takes no rows; it stays connected as a viewer. The instance holds 345 rows newer than the last "
         "one here; Resume continues after that one.",
         now},
    };
    for (const auto& c : cases) {
        auto in = input(c.link);
        in.status.capturing = c.capturing;
        in.status.keptAlive = c.keptAlive;
        const auto header = make(in);
        // Several cases share a state, so the detail is added to tell them apart when one fails.
        SCOPED_TRACE(c.state + " / " + c.detail);
        EXPECT_EQ(header.title, "Cursor");
        EXPECT_EQ(header.place, "~/shop · studio");
        EXPECT_EQ(header.state, c.state);
        EXPECT_EQ(header.tone, c.tone);
        EXPECT_EQ(header.detail, c.detail);
        EXPECT_EQ(header.counts, c.counts);
        // A link adds no notice of its own, not even in the trouble cases; notices come from
        // losses, restarts and clearing.
        EXPECT_TRUE(header.notices.empty());
    }
}

TEST_F(InstanceHeaderTextTest, TheDetailsThatDependOnTheWindow) {
    auto waiting = input(Link::waiting());
    // With no rows in the window the detail cannot speak of "the rows below", as it does for the
    // same link with 800 rows.
    waiting.windowRows = 0;
    EXPECT_EQ(make(waiting).detail, "The instance has not begun to send a log. Its rows appear here when it has one.");
    EXPECT_EQ(make(waiting).counts, "12,345 rows in the instance · none in this window");

    auto stopped = input(Link::live());
    stopped.status.capturing = false;
    // One minute after 4:08 PM gives 4:09 PM. Without this time the detail says only that the
    // instance is not capturing.
    stopped.stoppedAt = afternoon + 60;
    EXPECT_EQ(make(stopped).detail,
              "The instance stopped capturing at 4:09 PM. Its rows stay here; new ones appear when it captures again.");
}

TEST_F(InstanceHeaderTextTest, PlaceAndCounts) {
    auto in = input();
    in.origin = InstanceOrigin::address({"10.0.0.5", 4000});
    in.thisMac = true;
    in.status.rows = 1;
    in.status.storeBytes = 1'234'567;
    // The count shown is not lower than the last row minus the purged rows, so leaving 12,000 here
    // would hide the single row that the singular "1 row" needs.
    in.lastRow = 0;
    auto header = make(in);
    EXPECT_EQ(header.place, "~/shop · this computer · 10.0.0.5:4000");
    // placeEnd is the tail that must survive shortening. It begins with the separator when a
    // folder stands before it, and equals the whole place when there is none.
    EXPECT_EQ(header.placeEnd, " · this computer · 10.0.0.5:4000") << "a cut falls into the folder only";
    EXPECT_EQ(header.counts, "1 row in the instance (1.2 MB) · 800 in this window");

    // No folder and no machine name: only what there is.
    in.thisMac = false;
    in.status.machine = "";
    in.status.projectFolder = "";
    EXPECT_EQ(make(in).place, "10.0.0.5:4000");
    EXPECT_EQ(make(in).placeEnd, "10.0.0.5:4000");

    // Nothing held: the size is not shown.
    in.status.rows = 0;
    // The store size is still 1,234,567 bytes at this point, so its absence from the text comes
    // from the zero row count.
    in.windowRows = 0;
    EXPECT_EQ(make(in).counts, "No rows in the instance · none in this window");
    // The window went further than the instance now holds: its last row counts.
    in.lastRow = 500;
    // The status says 0 rows, but the window has reached row 500 and 200 are purged, so 500 - 200
    // = 300 are counted. As the count is no longer zero, the size is shown again.
    in.status.purgedRows = 200;
    EXPECT_EQ(make(in).counts, "300 rows in the instance (1.2 MB) · none in this window");
}

TEST_F(InstanceHeaderTextTest, NoticesComeInTheirFixedOrderWithTheirPlurals) {
    auto in = input();
    in.status.source = "console";
    in.status.deviceId = "emulator-5554";
    // The causes are set in another order than the expected notices, which run from dropped lines,
    // system drops and the size limit to the restart and the clearing. Each count is 1 to get the
    // singular forms, including "it" for the row.
    in.clearedAt = afternoon + 300;
    in.restart = Restart{Restart::Reason::replaced, afternoon + 120};
    in.lost = 1;
    in.status.systemDropped = 1;
    in.status.droppedLines = 1;
    EXPECT_EQ(make(in).notices,
              (std::vector<std::string>{
                  "The instance dropped 1 line of the log: its store could not keep up.",
                  "The system dropped 1 message for the instance's log stream, which could not keep up.",
                  "The instance's size limit dropped 1 row before it reached this window.",
                  "The instance started a new log at 4:10 PM (emulator-5554). This window started again with it.",
                  "Cleared in this window at 4:13 PM. It shows the rows that arrived here since; the instance keeps "
                  "its own.",
              }));

    // The same input goes on with changed values. A reset time and a zero count each remove their
    // sentence, the counts above 1 switch to plurals, and the untouched restart keeps its place at
    // the end.
    in.clearedAt.reset();
    in.lost = 2;
    in.status.systemDropped = 1500;
    in.status.droppedLines = 0;
    EXPECT_EQ(make(in).notices,
              (std::vector<std::string>{
                  "The system dropped 1,500 messages for the instance's log stream, which could not keep up.",
                  "The instance's size limit dropped 2 rows before they reached this window.",
                  "The instance started a new log at 4:10 PM (emulator-5554). This window started again with it.",
              }));

    // Three more restart reasons, each on a fresh input so that its notice is the only one. The
    // table holds just the first sentence, because all three end with the same second one, added
    // in the comparison.
    const struct {
        Restart::Reason reason;
        std::string notice;
    } restarts[] = {
        {Restart::Reason::cleared, "The instance's log was cleared at 4:08 PM."},
        {Restart::Reason::whileAway, "The instance's log was replaced while the connection was down (4:08 PM)."},
        {Restart::Reason::anotherInstance, "Another instance answers at this address since 4:08 PM."},
    };
    for (const auto& r : restarts) {
        auto one = input();
        one.restart = Restart{r.reason, afternoon};
        EXPECT_EQ(make(one).notices, std::vector<std::string>{r.notice + " This window started again with it."});
    }
}

TEST_F(InstanceHeaderTextTest, TheResumeSentenceCountsNewerDroppedAndHeldRows) {
    const struct {
        // The instance holds the rows numbered from purgedRows + 1 to purgedRows + rows. In the
        // first case these are 6 to 15, and a window that ends at 8 lacks 9 to 15, which makes 7.
        // In the second case 13 to 15 are held, so 3 are newer, and 9 to 12 were dropped before
        // they came, which makes 4.
        int64_t rows, purgedRows, lastRow;
        // Outranks the counts: the numbers 10, 5 and 8 give 7 newer rows when this is false, but
        // when it is true the old row numbers no longer apply and the sentence names no count.
        bool storeEnded;
        std::string sentence;
    } cases[] = {
        {10, 5, 8, false, "The instance holds 7 rows newer than the last one here; Resume continues after that one."},
        {3, 12, 8, false,
         "The instance holds 3 rows newer than the last one here, and its size limit has dropped 4 rows that never "
         "came here. Resume continues with the rows it holds."},
        {0, 12, 8, false,
         "The instance holds 0 rows newer than the last one here, and its size limit has dropped 4 rows that never "
         "came here. Resume continues with the rows it holds."},
        {9, 0, 8, false, "The instance holds 1 row newer than the last one here; Resume continues after that one."},
        {0, 2, 1, false,
         "The instance holds 0 rows newer than the last one here, and its size limit has dropped 1 row "
         "that never came here. Resume continues with the rows it holds."},
        {8, 0, 8, false, "Resume continues after the last row here."},
        // The window went beyond what the instance reports: no negative counts.
        {3, 2, 100, false, "Resume continues after the last row here."},
        {10, 5, 8, true,
         "The instance no longer holds the log these rows are from: Resume starts again with the log it has then."},
        // Counts at the ends of the range saturate rather than wrap.
        {most, most, 0, false,
         "The instance holds 0 rows newer than the last one here, and its size limit has dropped "
         "9,223,372,036,854,775,807 rows that never came here. Resume continues with the rows it holds."},
        {most, 0, 0, false,
         "The instance holds 9,223,372,036,854,775,807 rows newer than the last one here; Resume continues after "
         "that one."},
        {least, least, most, false, "Resume continues after the last row here."},
    };
    for (const auto& c : cases) {
        auto status = statusAt(afternoon);
        status.rows = c.rows;
        status.purgedRows = c.purgedRows;
        // Called directly rather than through make, so that storeEnded and the extreme values can
        // be given without a whole input.
        EXPECT_EQ(InstanceHeaderText::resumeSentence(status, c.lastRow, c.storeEnded), c.sentence)
            << c.rows << " " << c.purgedRows << " " << c.lastRow;
    }

    // The instance part saturates too.
    auto in = input(Link::paused());
    in.status.rows = 5;
    // The last row minus the purged rows is now the largest value minus the smallest, which does
    // not fit in 64 bits, so the count has to stop at the largest. The paused link makes the
    // detail work out its resume sentence from the same extremes.
    in.status.purgedRows = least;
    in.lastRow = most;
    EXPECT_EQ(make(in).counts, "9,223,372,036,854,775,807 rows in the instance · 800 in this window");
}

}  // namespace instance_header_text_test
