// The words of an instances window row, in en_US and UTC.
#include <gtest/gtest.h>

#include "InstanceTextTesting.hpp"
#include "Instances/InstanceRowText.hpp"

namespace instance_row_text_test {

using InstanceTextTesting::afternoon;
using InstanceTextTesting::statusAt;
using Link = InstanceDirectory::Link;
using Tone = InstanceRowText::Tone;

// Folders are shortened against this one: the test status lies in its `shop` folder, which is why
// rows read "~/shop".
const std::string home = "/home/me";

// `thisMac` tells whether the instance runs on the computer showing the row. It replaces the
// machine's name with "this computer" and changes how the journal is named.
InstanceDirectory::Entry entryOf(InstanceOrigin origin, Link link, std::optional<InstanceStatus> status,
                                 bool thisMac = false) {
    InstanceDirectory::Entry entry;
    entry.id = std::move(origin);
    entry.link = std::move(link);
    entry.status = std::move(status);
    entry.thisMac = thisMac;
    return entry;
}

// The pinned locale lives as long as the fixture, so grouped digits and clock times come out the
// same on each machine. `now` is 7325 s after the start, which is cut down to "running for 2 h".
class InstanceRowTextTest : public ::testing::Test {
protected:
    InstanceTextTesting::PinnedLocale pinned;
    // Two hours and a bit after the start.
    const double now = afternoon + 2 * 3600 + 125;
    const InstanceOrigin found = InstanceOrigin::found("Lumivane 0000000A");
    const InstanceOrigin address = InstanceOrigin::address({"10.0.0.5", 4000});
};

TEST_F(InstanceRowTextTest, TheLinkDecidesStateAndToneAndSometimesFactsAndHint) {
    auto status = statusAt(afternoon);
    status.level = "debug";
    // The facts nearly all cases share. An entry with an address appends it at the end, and a quit
    // one shows none at all.
    const std::string facts = "12,345 rows · running for 2 h · tool 1.4.0 · studio";
    const std::string started = "Started Dec 16, 2026 at 4:08 PM";
    // `capturing` is true in all cases but one, so the other states show that the link wins over
    // it. The silent link dates from 3600 s after the 4:08 PM start, hence "since 5:08 PM". The
    // hint is the start time, unless the link is unreachable and has an error to show instead, or
    // the instance has quit.
    const struct {
        InstanceOrigin origin;
        Link link;
        bool capturing;
        std::string state;
        Tone tone;
        std::string facts;
        std::optional<std::string> hint;
    } cases[] = {
        {address, Link::unreachable("Connection refused"), true, "Nothing answers at this address.", Tone::trouble,
         facts + " · 10.0.0.5:4000", "Connection refused"},
        {found, Link::unreachable("No route to host"), true, "It does not answer.", Tone::trouble, facts,
         "No route to host"},
        {found, Link::silent(afternoon + 3600), true, "Not answering since 5:08 PM.", Tone::trouble, facts, started},
        {found, Link::connecting(), true, "Connecting…", Tone::waiting, facts, started},
        {found, Link::connected(), true, "Capturing the journal of studio at debug level", Tone::capturing, facts,
         started},
        {found, Link::connected(), false, "Not capturing", Tone::idle, facts, started},
        {found, Link::locked(), true, "Locked: Lumivane has no key that opens it.", Tone::locked, facts, started},
        {found, Link::incompatible(), true, "Speaks a newer protocol. Update Lumivane to see it.", Tone::trouble, facts,
         started},
        {address, Link::quit(), true, "Quit.", Tone::idle, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case works on its own copy, so a changed `capturing` does not carry over into the
        // next one.
        auto s = status;
        s.capturing = c.capturing;
        const auto row = InstanceRowText::make(entryOf(c.origin, c.link, s), home, now);
        SCOPED_TRACE(c.link.shown());
        EXPECT_EQ(row.title, "Cursor");
        EXPECT_EQ(row.folder, "~/shop");
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.tone, c.tone);
        EXPECT_EQ(row.facts, c.facts);
        EXPECT_EQ(row.hint, c.hint);
    }
}

TEST_F(InstanceRowTextTest, WithoutAStatusTheOriginNamesTheRow) {
    // With no status the title falls back to the origin: the name for a found instance, host and
    // port for an address. An IPv6 host is put in brackets and keeps its zone, so the port stays
    // readable. A connected entry reads "Not capturing" until a status says otherwise, and only an
    // error gives a hint.
    const struct {
        InstanceOrigin origin;
        Link link;
        std::string title;
        std::string state;
        std::optional<std::string> hint;
    } cases[] = {
        {found, Link::connecting(), "Lumivane 0000000A", "Connecting…", std::nullopt},
        {address, Link::connecting(), "10.0.0.5:4000", "Connecting…", std::nullopt},
        {InstanceOrigin::address({"fe80::1%2", 4000}), Link::locked(), "[fe80::1%2]:4000",
         "Locked: Lumivane has no key that opens it.", std::nullopt},
        {address, Link::connected(), "10.0.0.5:4000", "Not capturing", std::nullopt},
        {address, Link::unreachable("Connection refused"), "10.0.0.5:4000", "Nothing answers at this address.",
         "Connection refused"},
    };
    for (const auto& c : cases) {
        const auto row = InstanceRowText::make(entryOf(c.origin, c.link, std::nullopt), home, now);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.folder, std::nullopt) << c.title;
        EXPECT_EQ(row.facts, "") << c.title;
        EXPECT_EQ(row.state, c.state) << c.title;
        EXPECT_EQ(row.hint, c.hint) << c.title;
    }
}

TEST_F(InstanceRowTextTest, FactsComeInTheirOrderAndLeaveOutWhatIsNotThere) {
    // This status has every fact set, to pin their order from the row count to the address. The
    // empty host app also shows the title falling back to "Lumivane tool".
    auto full = statusAt(afternoon);
    full.storeBytes = 1'234'567;
    full.purgedRows = 40'000;
    full.hostApp = "";
    const auto row = InstanceRowText::make(entryOf(address, Link::connected(), full), home, now);
    EXPECT_EQ(row.title, "Lumivane tool");
    EXPECT_EQ(
        row.facts,
        "12,345 rows · 1.2 MB · 40,000 older rows dropped · running for 2 h · tool 1.4.0 · studio · 10.0.0.5:4000");

    // A zero size and zero dropped rows vanish from the line, but zero rows are still said, as "no
    // rows". The entry is found, so no address follows the machine.
    auto bare = statusAt(afternoon);
    bare.rows = 0;
    bare.storeBytes = 0;
    bare.purgedRows = 0;
    EXPECT_EQ(InstanceRowText::make(entryOf(found, Link::connected(), bare, true), home, now).facts,
              "no rows · running for 2 h · tool 1.4.0 · this computer");
    bare.rows = 1;
    EXPECT_EQ(InstanceRowText::make(entryOf(found, Link::connected(), bare, true), home, now).facts,
              "1 row · running for 2 h · tool 1.4.0 · this computer");
}

TEST_F(InstanceRowTextTest, RunningTimesTruncateToTheirUnit) {
    // Values sit on both sides of each limit. Below 60 s it reads "just started"; hours run on to
    // 48, so 172799 s is 47 h and 172800 s is 2 days. Negative and NaN values also read "just
    // started". 1e300 gives what 1e12 s makes when divided by 86,400, so it is bounded before it
    // becomes a whole number, a conversion that would otherwise be undefined.
    const struct {
        double seconds;
        std::string text;
    } cases[] = {
        {59, "just started"},      {60, "running for 1 min"},      {3599, "running for 59 min"},
        {3600, "running for 1 h"}, {172799, "running for 47 h"},   {172800, "running for 2 days"},
        {-5000, "just started"},   {std::nan(""), "just started"}, {1e300, "running for 11574074 days"},
    };
    for (const auto& c : cases) EXPECT_EQ(InstanceRowText::runningText(c.seconds), c.text) << c.seconds;

    // A start in the future (another computer's clock ahead of ours).
    const auto row = InstanceRowText::make(entryOf(found, Link::connected(), statusAt(now + 600)), home, now);
    // The start lies 600 s ahead, so the running time is negative and reads like a fresh start.
    // The next check goes the other way: a start of -1e300 yields 739967 days, about 2,026 years,
    // which puts the clamped start near the beginning of year 1.
    EXPECT_NE(row.facts.find("just started"), std::string::npos) << row.facts;
    // Dates beyond the distant past and future are clamped before they are subtracted.
    EXPECT_EQ(InstanceRowText::make(entryOf(found, Link::connected(), statusAt(-1e300)), home, now).facts,
              "12,345 rows · running for 739967 days · tool 1.4.0 · studio");
}

TEST_F(InstanceRowTextTest, InstanceTextsAreCutByUserPerceivedCharacters) {
    // Both strings are one character to a reader but several code points: two for the accented
    // letter, three for the family. They tell a cut by characters from one by bytes or code
    // points.
    const std::string accented = "e\xCC\x81";                                   // e + combining acute
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
    auto s = statusAt(afternoon);
    // 79 letters and the accented one make 80 characters, so the limit falls right after the
    // accent and drops "zzz". Counting code points would keep the e and lose its accent.
    s.hostApp = std::string(79, 'a') + accented + "zzz";
    s.machine = std::string(79, 'm') + family + "zzz";
    // This is 41 characters against a limit of 40, so the second accented letter has to go. The
    // check below looks for the separator right after the first one.
    s.toolVersion = std::string(39, '1') + accented + accented;
    s.level = std::string(40, 'L') + "x";
    // A source the row has no name for is shown by its id, cut from 50 characters to 40 here, the
    // same limit as for the level.
    s.source = std::string(50, 's');
    const auto row = InstanceRowText::make(entryOf(found, Link::connected(), s), home, now);
    EXPECT_EQ(row.title, std::string(79, 'a') + accented);
    EXPECT_NE(row.facts.find(" · " + std::string(79, 'm') + family), std::string::npos) << row.facts;
    EXPECT_EQ(row.facts.find("zzz"), std::string::npos) << row.facts;
    EXPECT_NE(row.facts.find("tool " + std::string(39, '1') + accented + " · "), std::string::npos) << row.facts;
    EXPECT_EQ(row.state, "Capturing " + std::string(40, 's') + " at " + std::string(40, 'L') + " level");
}

// The console source is the machine's journal here: "Capturing Console" named another system's app.
TEST_F(InstanceRowTextTest, TheSourceNameIsTheDeviceThenTheJournalOrTheKnownSourceThenTheId) {
    // The first that applies wins: device name, device id, known source. The id "local" does not
    // count as a device, so its name is ignored and the computer's journal is named instead. For
    // the console, `thisMac` chooses between "this computer's journal" and the journal of the
    // named machine. Device names are cut at 80 characters, so 90 become 80.
    const struct {
        std::string source;
        std::optional<std::string> deviceId, deviceName;
        bool thisMac;
        std::string state;
    } cases[] = {
        {"console", "R58M123", "Pixel 7", true, "Capturing Pixel 7"},
        {"logcat", "emulator-5554", std::nullopt, false, "Capturing emulator-5554"},
        {"console", "local", "This one", true, "Capturing this computer's journal"},
        {"console", std::nullopt, std::nullopt, true, "Capturing this computer's journal"},
        {"console", std::nullopt, std::nullopt, false, "Capturing the journal of studio"},
        {"dlt", std::nullopt, std::nullopt, true, "Capturing DLT"},
        {"logcat", std::nullopt, std::nullopt, false, "Capturing Android"},
        {"syslog", std::nullopt, std::nullopt, true, "Capturing syslog"},
        {"console", std::string(90, 'i'), std::string(90, 'n'), true, "Capturing " + std::string(80, 'n')},
    };
    for (const auto& c : cases) {
        auto s = statusAt(afternoon);
        s.source = c.source;
        s.deviceId = c.deviceId;
        s.deviceName = c.deviceName;
        EXPECT_EQ(InstanceRowText::make(entryOf(found, Link::connected(), s, c.thisMac), home, now).state, c.state)
            << c.source << (c.thisMac ? " here" : " elsewhere");
    }
}

TEST_F(InstanceRowTextTest, TheHomeFolderReadsAsATildeOnlyWhenItIsAWholeFolder) {
    // The home folder must be followed by a slash or by the end of the text, so /home/meg stays as
    // it is, and a match further inside the path does not count. A trailing slash is kept, as in
    // "~/".
    const struct {
        std::string folder;
        std::string shown;
    } cases[] = {
        {"/home/me", "~"},
        {"/home/me/shop", "~/shop"},
        {"/home/me/", "~/"},
        {"/home/meg", "/home/meg"},
        {"/home/meg/shop", "/home/meg/shop"},
        {"/srv/home/me", "/srv/home/me"},
        {"", ""},
    };
    // The long path after this loop shows the order of the two steps. Home and slash take 9 of the
    // 1024 characters, which leaves 1015 of the 2000 x's. Shortening to the tilde first would have
    // left 1022.
    for (const auto& c : cases) EXPECT_EQ(InstanceRowText::folderText(c.folder, home), c.shown) << c.folder;
    // Cut to 1024 characters before the rule.
    EXPECT_EQ(InstanceRowText::folderText(home + "/" + std::string(2000, 'x'), home), "~/" + std::string(1015, 'x'));
}

}  // namespace instance_row_text_test
