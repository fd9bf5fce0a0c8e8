// The status bar's words: the byte counts and what each window state puts in the bar.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "Window/StatusBarContent.hpp"

namespace status_bar_content_test {

using Item = StatusItem;
using Tone = StatusItem::Tone;
using Mode = StatusBarInputs::Mode;
using Status = SocketSource::Status;

// One byte count and the exact text expected for it.
struct ByteCase {
    int64_t bytes;
    const char* text;
};

// Decimals depend on the unit: none for bytes and KB, one for MB, two from GB up, with trailing
// zeros dropped. So 1'050'000 reads 1.1 MB, 1'005'000'000 reads 1.01 GB and 1'100'000'000 reads
// 1.1 GB.
TEST(StatusBarContentTest, ByteCountsInDecimalUnitsWithAdaptedPrecision) {
    // The unit is settled after rounding: 999'949'999 stays at 999.9 MB, while 999'950'000 would
    // round to 1000.0 MB and becomes 1 GB. Negative counts mirror positive ones, down to the
    // smallest int64_t, whose magnitude does not fit in int64_t and so cannot simply be negated.
    const ByteCase cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},  // half away from zero
        {999'499, "999 KB"},
        {999'500, "1 MB"},  // 1000 KB moves up a unit
        {999'999, "1 MB"},
        {1'000'000, "1 MB"},
        {1'049'999, "1 MB"},
        {1'050'000, "1.1 MB"},
        {1'234'567, "1.2 MB"},
        {12'345'678, "12.3 MB"},
        {899'999'999, "900 MB"},
        {900'000'000, "900 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'000'000'000, "1 GB"},
        {1'005'000'000, "1.01 GB"},
        {1'010'000'000, "1.01 GB"},
        {1'100'000'000, "1.1 GB"},
        {1'234'567'890, "1.23 GB"},
        {10'000'000'000, "10 GB"},
        {999'995'000'000, "1 TB"},
        {1'500'000'000'000, "1.5 TB"},
        {2'345'678'901'234'567, "2345.68 TB"},  // no unit above TB
        {std::numeric_limits<int64_t>::max(), "9223372.04 TB"},
        {-1, "-1 byte"},
        {-1500, "-2 KB"},
        {std::numeric_limits<int64_t>::min(), "-9223372.04 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes), c.text) << c.bytes;
}

// The base for the cases below. The segment test expects "12 / 40" from every row, so changing
// these two counts means changing that text too. Connection, instance and file stay unset, which
// is itself a state the tests use.
StatusBarInputs inputs(Mode mode) {
    StatusBarInputs in;
    in.mode = mode;
    in.rowCount = 12;
    in.totalCount = 40;
    in.databaseSize = 2'500'000;
    in.byteLimit = 10'000'000'000;
    return in;
}

// A port of nullopt is for sources named by a serial alone, as the Android cases do. The paused
// flag keeps its default, so a caller that wants it sets it afterwards.
StatusBarInputs::Connection connection(Status status, std::string host, std::optional<uint16_t> port) {
    return {std::move(status), std::move(host), port};
}

// One window state and the full list of items expected in the segment, in order.
struct SegmentCase {
    const char* name;
    StatusBarInputs in;
    std::vector<Item> segment;
};

// The rows are built by statements rather than in a table because many differ from the one before
// by a field or two. That makes the order matter: a field set on the running inputs stays set
// until it is reset or the whole value is replaced.
std::vector<SegmentCase> segmentCases() {
    std::vector<SegmentCase> cases;
    // Takes the inputs by value, so a stored row keeps the state of that moment and later edits do
    // not reach back into it.
    auto add = [&](const char* name, StatusBarInputs in, std::vector<Item> segment) {
        cases.push_back({name, std::move(in), std::move(segment)});
    };
    // Connection segments: no source yet reads as connecting, without an endpoint.
    add("dlt before its source", inputs(Mode::server), {Item::dot(Tone::yellow), Item::words("Connecting…")});
    // This value is carried through the rest of the function and started afresh with inputs() when
    // the mode changes.
    auto in = inputs(Mode::server);
    in.connection = connection(Status::connecting(), "10.0.0.2", 3490);
    add("dlt connecting", in,
        {Item::dot(Tone::yellow), Item::words("Connecting…"), Item::separator(), Item::icon("car"),
         Item::words("10.0.0.2:3490", Tone::primary)});
    in.connection = connection(Status::connected(), "head-unit", 3490);
    add("dlt connected", in,
        {Item::dot(Tone::green), Item::words("Connected — streaming DLT"), Item::separator(), Item::icon("car"),
         Item::words("head-unit:3490", Tone::primary)});
    in = inputs(Mode::android);
    // With no port the endpoint is the bare serial, without a colon.
    in.connection = connection(Status::failed("adb refused the connection"), "emulator-5554", std::nullopt);
    {
        // The third argument is the hover text. It repeats the message, so the words can still be
        // read in full when the bar has to shorten them.
        Item failure = Item::words("adb refused the connection", Tone::secondary, "adb refused the connection");
        failure.elided = true;  // a long failure gives way like a reason
        // State, source, reason: a failure once showed its reason in the state's place.
        add("android failed", in,
            {Item::dot(Tone::red), Item::words("Not connected"), Item::separator(), Item::icon("display"),
             Item::words("emulator-5554", Tone::primary), failure});
    }
    in = inputs(Mode::server);
    {
        // The address appears twice in this row, once as the endpoint and once inside the message:
        // the message is shown as it came. This item also serves the paused failure further down.
        const std::string refused = "Couldn't connect to 127.0.0.1:3490: connection refused.";
        Item failure = Item::words(refused, Tone::secondary, refused);
        failure.elided = true;
        in.connection = connection(Status::failed(refused), "127.0.0.1", 3490);
        add("dlt refused", in,
            {Item::dot(Tone::red), Item::words("Not connected"), Item::separator(), Item::icon("car"),
             Item::words("127.0.0.1:3490", Tone::primary), failure});
        // The expected words come from the same constant as the input, so rewording the constant
        // does not break this row. A closed connection is orange and "Disconnected", where a
        // failed one is red and "Not connected".
        Item closed = Item::words(SocketSource::closedByPeer, Tone::secondary, SocketSource::closedByPeer);
        closed.elided = true;
        in.connection = connection(Status::disconnected(SocketSource::closedByPeer), "127.0.0.1", 3490);
        add("dlt closed by its daemon", in,
            {Item::dot(Tone::orange), Item::words("Disconnected"), Item::separator(), Item::icon("car"),
             Item::words("127.0.0.1:3490", Tone::primary), closed});
        // A pause shows as a disconnected status without a reason plus the flag. The flag turns
        // what would be an orange "Disconnected" into a quiet "Paused".
        in.connection = connection(Status::disconnected(), "127.0.0.1", 3490);
        in.connection->paused = true;
        add("dlt paused", in,
            {Item::dot(Tone::secondary), Item::words("Paused"), Item::separator(), Item::icon("car"),
             Item::words("127.0.0.1:3490", Tone::primary)});
        // Assigning a new connection drops the flag set for the row above, so it is set again
        // here. The failure outranks it: a user who pauses still sees why nothing arrives.
        in.connection = connection(Status::failed(refused), "127.0.0.1", 3490);
        in.connection->paused = true;
        add("dlt failed, then paused: still the failure", in,
            {Item::dot(Tone::red), Item::words("Not connected"), Item::separator(), Item::icon("car"),
             Item::words("127.0.0.1:3490", Tone::primary), failure});
    }
    in = inputs(Mode::android);
    // The state's words name the stream by mode: logcat here, DLT for a server window.
    in.connection = connection(Status::connected(), "R58M", std::nullopt);
    add("android connected", in,
        {Item::dot(Tone::green), Item::words("Connected — streaming logcat"), Item::separator(), Item::icon("display"),
         Item::words("R58M", Tone::primary)});
    in = inputs(Mode::remoteMac);
    // The same status as in the paused row but without the flag, so it reads "Disconnected" in
    // orange.
    in.connection = connection(Status::disconnected(), "studio.local", 21570);
    add("remote disconnected", in,
        {Item::dot(Tone::orange), Item::words("Disconnected"), Item::separator(),
         Item::icon("desktopcomputer.and.macbook"), Item::words("studio.local:21570", Tone::primary)});
    {
        // The tool's account of its end is detail for the hover text.
        const std::string why = "The relay's log stream ended on its own (lumivane-log: exit status 1)";
        // The visible text stops before the "(lumivane-log: …)" ending, while the hover text keeps
        // the whole string.
        Item reason = Item::words("The relay's log stream ended on its own", Tone::secondary, why);
        reason.elided = true;
        in.connection = connection(Status::disconnected(why), "studio.local", 21570);
        add("remote ended by the relay, with its reason", in,
            {Item::dot(Tone::orange), Item::words("Disconnected"), Item::separator(),
             Item::icon("desktopcomputer.and.macbook"), Item::words("studio.local:21570", Tone::primary), reason});
    }
    // The new connection carries no reason, so nothing is left over from the row above.
    in.connection = connection(Status::connected(), "studio.local", 21570);
    add("remote connected", in,
        {Item::dot(Tone::green), Item::words("Connected — streaming remote computer"), Item::separator(),
         Item::icon("desktopcomputer.and.macbook"), Item::words("studio.local:21570", Tone::primary)});

    // Live segments.
    SourceRef mac{SourceRef::Kind::mac, "mac", "builder", "Debian 12", {}, {}, true, "laptopcomputer"};
    // Starts with its own separator so that it can follow any state words directly. The name is in
    // the primary tone and the system in the default one.
    const std::vector<Item> target = {Item::separator(), Item::icon("laptopcomputer"),
                                      Item::words("builder", Tone::primary), Item::words("Debian 12")};
    // Appends one list to another. The head is taken by value, so the shared target list is
    // unchanged and can be used again; calls nest to put a reason or a warning after the target.
    auto with = [](std::vector<Item> head, const std::vector<Item>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    in = inputs(Mode::live);
    in.live.activeSource = mac;
    in.live.running = true;
    add("live capturing", in, with({Item::words("Capturing")}, target));
    // Neither running nor offline reads as paused.
    in.live.running = false;
    in.live.endReason = "stopped by the user";  // shown only once the capture ended by itself
    add("live paused", in, with({Item::words("Paused")}, target));
    // Now the same kind of reason is shown: the offline flag decides, and it also replaces the
    // plain words with an orange icon and "Disconnected".
    in.live.offline = true;
    in.live.endReason = "The log tool ended (exit status 1).";
    // The bracketed exit status stays visible here because it does not start with the tool's name.
    // Declared at function level since the last live row needs it again.
    Item reason = Item::words("The log tool ended (exit status 1).", Tone::secondary,
                              "The log tool ended (exit status 1).");
    reason.elided = true;
    add("live offline with its reason", in,
        with({Item::icon("bolt.horizontal.circle", Tone::orange), Item::words("Disconnected")},
             with(target, {reason})));
    {
        const std::string noJournal = "This machine has no journal in /run/log/journal or /var/log/journal; start "
                                      "systemd-journald (with Storage=auto or persistent) so there is a log to read.";
        // The text has brackets of its own, "(with Storage=auto or persistent)", which must stay
        // in view. Cutting at the first bracket would lose the advice; only the ending that names
        // the tool goes.
        in.live.endReason = noJournal + " (lumivane-log: exit status 1)";
        // Shown text and hover text differ on purpose: the first is the cause and advice, the
        // second the full reason.
        Item cause = Item::words(noJournal, Tone::secondary, *in.live.endReason);
        cause.elided = true;
        add("live offline, its cause and advice shown and the tool's account kept for the hover text", in,
            with({Item::icon("bolt.horizontal.circle", Tone::orange), Item::words("Disconnected")},
                 with(target, {cause})));
    }
    // With the reason gone the segment ends at the target, with no empty item or trailing
    // separator.
    in.live.endReason.reset();
    add("live offline without a reason", in,
        with({Item::icon("bolt.horizontal.circle", Tone::orange), Item::words("Disconnected")}, target));
    // The offline state has to be undone before a capturing row can follow, as these inputs are
    // still the ones used above.
    in.live.offline = false;
    in.live.running = true;
    // The summary is what the bar shows, after the target and behind a second separator. The
    // explanation appears only as its hover text.
    in.live.lossSummary = "Dropped 12 messages";
    in.live.lossExplanation = "The system dropped messages at 10:04.";
    add("live with a loss warning", in,
        with({Item::words("Capturing")},
             with(target,
                  {Item::separator(), Item::icon("exclamationmark.triangle.fill", Tone::yellow),
                   Item::words("Dropped 12 messages", Tone::primary, "The system dropped messages at 10:04.")})));

    // Instance segments: the tone colours the dot; no attachment shows nothing.
    add("instance gone", inputs(Mode::instance), {});
    using InstanceTone = StatusBarInputs::Instance::Tone;
    // Pairs the instance's tone with the dot's tone: busy takes the accent colour, and trouble is
    // orange rather than red.
    const std::pair<InstanceTone, Tone> tones[] = {{InstanceTone::live, Tone::green},
                                                   {InstanceTone::busy, Tone::accent},
                                                   {InstanceTone::idle, Tone::secondary},
                                                   {InstanceTone::trouble, Tone::orange}};
    // Nothing but the dot changes between these rows; the words come straight from the instance's
    // state text and title.
    for (const auto& [tone, colour] : tones) {
        in = inputs(Mode::instance);
        in.instance = StatusBarInputs::Instance{"MyApp — build host", "Capturing", tone};
        add("instance tone", in,
            {Item::dot(colour), Item::words("Capturing"), Item::separator(),
             Item::icon("antenna.radiowaves.left.and.right"), Item::words("MyApp — build host", Tone::primary)});
    }

    // File segments: the error first, then loading, then loaded.
    add("file before its controller", inputs(Mode::file), {});
    in = inputs(Mode::file);
    // The second field says that loading is still running. The error is shown all the same, which
    // proves that it outranks loading.
    in.file = StatusBarInputs::File{"Couldn't read trace.dlt.", true, "DLT capture"};
    {
        Item failed = Item::words("Couldn't read trace.dlt.", Tone::secondary, "Couldn't read trace.dlt.");
        failed.elided = true;  // a long warning gives way like a reason
        add("file failed", in, {Item::icon("exclamationmark.triangle.fill", Tone::orange), failed});
    }
    {
        // The core marks commands for the tool's Markdown readers; the bar shows the words.
        in.file->error = "year.logcat holds no logcat threadtime line (as `logcat -v threadtime` writes).";
        // The backticks are gone from the hover text as well as from the visible words.
        const std::string plain = "year.logcat holds no logcat threadtime line (as logcat -v threadtime writes).";
        Item failed = Item::words(plain, Tone::secondary, plain);
        failed.elided = true;
        add("file warning without Markdown marks", in,
            {Item::icon("exclamationmark.triangle.fill", Tone::orange), failed});
    }
    // Clearing the error uncovers the running flag set above, so the same file now reads as
    // loading.
    in.file->error.reset();
    add("file loading", in, {Item::spinner(), Item::words("Loading DLT capture…")});
    // With no error and nothing running, the file counts as loaded.
    in.file->running = false;
    add("file loaded", in, {Item::icon("checkmark.circle.fill", Tone::green), Item::words("Loaded DLT capture")});

    // A store that cannot be read says why after whatever the source says, in every mode but the
    // chooser; the counts stay those of the last good read.
    {
        const std::string why = "The log store could not be read (rows): database disk image is malformed "
                                "(SQLite result 11).";
        // The primary tone sets a store failure apart from a source's own reason, which is
        // secondary. Its brackets stay visible, as neither names the log tool.
        Item failed = Item::words(why, Tone::primary, why);
        failed.elided = true;
        // Holds no separator of its own: one is needed only when the source has already said
        // something, so the rows add it where it belongs.
        const std::vector<Item> failure = {Item::icon("exclamationmark.triangle.fill", Tone::orange), failed};
        // These inputs are still the loaded file from the section above, so the row expects its
        // words first.
        in.readFailure = why;
        add("file loaded, its store unreadable", in,
            with({Item::icon("checkmark.circle.fill", Tone::green), Item::words("Loaded DLT capture"),
                  Item::separator()},
                 failure));
        add(
            "file before its controller, its store unreadable",
            [&] {
                // Built apart from the running inputs because this row needs a file window with no
                // file at all. The source then says nothing, and the failure stands alone without
                // a separator in front.
                auto bare = inputs(Mode::file);
                bare.readFailure = why;
                return bare;
            }(),
            failure);
        in = inputs(Mode::server);
        in.connection = connection(Status::connected(), "head-unit", 3490);
        // Starting again from inputs() dropped the failure, so each mode sets it anew.
        in.readFailure = why;
        add("dlt connected, its store unreadable", in,
            with({Item::dot(Tone::green), Item::words("Connected — streaming DLT"), Item::separator(),
                  Item::icon("car"), Item::words("head-unit:3490", Tone::primary), Item::separator()},
                 failure));
        in = inputs(Mode::live);
        in.live.activeSource = mac;
        in.live.offline = true;
        in.live.endReason = "The log tool ended (exit status 1).";
        in.readFailure = why;
        // The longest order the bar has to keep: state, target, the source's reason, a separator,
        // then the store's failure. Both messages are shown; neither replaces the other.
        add("live ended, its store unreadable", in,
            with({Item::icon("bolt.horizontal.circle", Tone::orange), Item::words("Disconnected")},
                 with(target, with({reason, Item::separator()}, failure))));
    }
    return cases;
}

// Checks the counts and the size along with the segment, so a source or store failure that
// disturbed them would show up here as well.
TEST(StatusBarContentTest, SegmentsFollowTheWindowState) {
    for (const auto& c : segmentCases()) {
        const auto content = statusBarContent(c.in);
        EXPECT_EQ(content.segment, c.segment) << c.name;
        EXPECT_EQ(content.counts, "12 / 40") << c.name;
        // A file window has no size text; the other modes in these rows do, even when the store
        // cannot be read. The chooser has its own test below.
        EXPECT_EQ(content.size.has_value(), c.in.mode != Mode::file) << c.name;
    }
}

// The connection and the store failure are set so that the test can show they are ignored. The
// counts and size from inputs() must not appear either.
TEST(StatusBarContentTest, ChooserShowsOnlyReady) {
    auto in = inputs(Mode::chooser);
    in.connection = connection(Status::connected(), "10.0.0.2", 3490);
    in.readFailure = "The log store could not be read (rows): disk I/O error (SQLite result 10).";
    const auto content = statusBarContent(in);
    EXPECT_EQ(content.segment, std::vector<Item>{Item::words("Ready")});
    EXPECT_EQ(content.counts, std::nullopt);
    EXPECT_EQ(content.size, std::nullopt);
}

// No grouping marks, whatever the size of the number. Zero rows still give "0 / 0" rather than an
// empty place.
TEST(StatusBarContentTest, CountsAreBareDigits) {
    auto in = inputs(Mode::live);
    in.rowCount = 1'234'567;
    in.totalCount = 12'000'000;
    EXPECT_EQ(statusBarContent(in).counts, "1234567 / 12000000");
    in.rowCount = 0;
    in.totalCount = 0;
    EXPECT_EQ(statusBarContent(in).counts, "0 / 0");
}

// Near says whether the size has reached 90 % of the limit, and limited says which of the two help
// texts is expected.
struct SizeCase {
    int64_t size;
    int64_t limit;
    const char* text;
    bool near;
    bool limited;
};

// The warning compares the exact byte counts, not the rounded text: 899'999'999 and 900'000'000
// both read "900 MB" against 1 GB, but only the second is near.
TEST(StatusBarContentTest, SizeAgainstTheLimit) {
    // In the last row the size is 8301034833169298220 and 90 % of the limit is
    // 8301034833169298226.3, so it is still below by a few bytes. Multiplying either number by
    // nine or ten would overflow int64_t, so the comparison has to avoid that.
    const SizeCase cases[] = {
        {899'999'999, 1'000'000'000, "900 MB / 1 GB", false, true},
        {900'000'000, 1'000'000'000, "900 MB / 1 GB", true, true},
        {1'200'000'000, 1'000'000'000, "1.2 GB / 1 GB", true, true},
        {2'500'000, 10'000'000'000, "2.5 MB / 10 GB", false, true},
        {0, 1'000'000'000, "—", false, true},  // an empty store
        {-5, 1'000'000'000, "—", false, true},
        {950'000'000, 0, "950 MB", false, false},  // no limit: never red
        {950'000'000, -1, "950 MB", false, false},
        {0, 0, "—", false, false},
        {9, 10, "9 bytes / 10 bytes", true, true},  // 90 % of a limit that 0.9 cannot hit exactly
        {8, 10, "8 bytes / 10 bytes", false, true},
        {std::numeric_limits<int64_t>::max() / 10 * 9, std::numeric_limits<int64_t>::max(),
         "8301034.83 TB / 9223372.04 TB", false, true},  // just under the whole part of 90 %
    };
    for (const auto& c : cases) {
        // Server mode is used because it has a size to show, which file and chooser windows do
        // not.
        auto in = inputs(Mode::server);
        in.databaseSize = c.size;
        in.byteLimit = c.limit;
        const auto size = statusBarContent(in).size;
        // Has to stop the test, since the optional is dereferenced on the next lines.
        ASSERT_TRUE(size) << c.size;
        EXPECT_EQ(size->text, c.text) << c.size << " of " << c.limit;
        EXPECT_EQ(size->near, c.near) << c.size << " of " << c.limit;
        // The help depends on the limit alone. A limit of 0 or -1 counts as none, and an empty
        // store with a real limit still gets the limit's help.
        EXPECT_EQ(size->help, c.limited ? StatusBarContent::limitHelp : StatusBarContent::noLimitHelp) << c.limit;
    }
}

}  // namespace status_bar_content_test
