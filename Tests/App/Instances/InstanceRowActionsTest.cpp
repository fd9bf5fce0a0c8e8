// The action bar of a row and its double click, by link, status, busy and origin.
#include <gtest/gtest.h>

#include "Instances/InstanceRowActions.hpp"

namespace instance_row_actions_test {

using Action = InstanceRowActions::Action;
using Entry = InstanceDirectory::Entry;
using Link = InstanceDirectory::Link;

// Fills just the two fields the buttons read: `capturing` enables Stop Capture, and `keptAlive`
// chooses between Quit and Restart.
InstanceStatus status(bool capturing, std::optional<bool> keptAlive) {
    InstanceStatus s;
    s.capturing = capturing;
    s.keptAlive = keptAlive;
    return s;
}

// The origin matters because an entry given by address can be forgotten, while a found one cannot.
// By default the entry is found and idle.
Entry entry(Link link, std::optional<InstanceStatus> s, bool address = false, bool busy = false) {
    Entry e;
    e.id = address ? InstanceOrigin::address({"10.0.0.7", 4000}) : InstanceOrigin::found("Lumivane 1");
    e.link = std::move(link);
    e.status = std::move(s);
    e.busy = busy;
    return e;
}

// Label and enabled state of each button, "label" or "label (off)".
std::vector<std::string> shown(const InstanceRowActions::Bar& bar) {
    std::vector<std::string> out;
    for (const auto& b : bar.buttons) out.push_back(b.label + (b.enabled ? "" : " (off)"));
    return out;
}

TEST(InstanceRowActionsTest, TheLinkDecidesTheButtons) {
    struct Case {
        const char* name;
        Entry entry;
        bool canOpen;
        std::vector<std::string> buttons;
    };
    // A button is either left out or switched off. The link decides which buttons exist, and what
    // is missing or busy switches them off. Without a status the capture is unknown, so Stop
    // Capture is off while Open and Quit still work. The silent address still has a status that
    // says it captures, yet gets only Forget, so the last known status does not bring buttons
    // back. Busy turns off every button but keeps them in place.
    const Case cases[] = {
        {"connected, capturing",
         entry(Link::connected(), status(true, std::nullopt)),
         true,
         {"Open", "Stop Capture", "Quit…"}},
        {"connected without status",
         entry(Link::connected(), std::nullopt),
         true,
         {"Open", "Stop Capture (off)", "Quit…"}},
        {"connected, not capturing",
         entry(Link::connected(), status(false, false)),
         true,
         {"Open", "Stop Capture (off)", "Quit…"}},
        {"kept alive", entry(Link::connected(), status(true, true)), true, {"Open", "Stop Capture", "Restart…"}},
        {"no open handler",
         entry(Link::connected(), status(true, std::nullopt)),
         false,
         {"Open (off)", "Stop Capture", "Quit…"}},
        {"locked, found", entry(Link::locked(), std::nullopt), true, {"Enter Key…"}},
        {"locked, address", entry(Link::locked(), std::nullopt, true), true, {"Enter Key…", "Forget"}},
        {"unreachable address", entry(Link::unreachable("refused"), std::nullopt, true), true, {"Forget"}},
        {"silent address", entry(Link::silent(5), status(true, std::nullopt), true), true, {"Forget"}},
        {"connecting", entry(Link::connecting(), std::nullopt), true, {}},
        {"incompatible", entry(Link::incompatible(), std::nullopt), true, {}},
        {"quit, found", entry(Link::quit(), status(true, std::nullopt)), true, {}},
        {"connected address",
         entry(Link::connected(), status(true, std::nullopt), true),
         true,
         {"Open", "Stop Capture", "Quit…", "Forget"}},
        {"busy",
         entry(Link::connected(), status(true, std::nullopt), true, true),
         true,
         {"Open (off)", "Stop Capture (off)", "Quit… (off)", "Forget (off)"}},
    };
    for (const auto& c : cases) {
        const auto bar = InstanceRowActions::actions(c.entry, c.canOpen);
        EXPECT_EQ(shown(bar), c.buttons) << c.name;
        // The bar passes the entry's busy flag on even when it has no buttons to switch off.
        EXPECT_EQ(bar.busy, c.entry.busy) << c.name;
    }
}

TEST(InstanceRowActionsTest, ButtonsCarryTheirActionsAndHelpTexts) {
    const auto kept = InstanceRowActions::actions(entry(Link::connected(), status(true, true), true), true);
    // The size is asserted first because the lines below index up to 3. An address is used here
    // since Forget, the fourth button, is not there for a found entry.
    ASSERT_EQ(kept.buttons.size(), 4u);
    EXPECT_EQ(kept.buttons[0].action, Action::open);
    EXPECT_EQ(kept.buttons[0].help, "Show this instance's log in this window");
    EXPECT_EQ(kept.buttons[1].action, Action::stop);
    EXPECT_EQ(kept.buttons[1].help, "Stop this instance's capture. The rows it holds stay.");
    EXPECT_EQ(kept.buttons[2].action, Action::quit);
    EXPECT_EQ(kept.buttons[2].help, "End this instance. Its login service starts a new one.");
    EXPECT_EQ(kept.buttons[3].action, Action::forget);
    EXPECT_EQ(kept.buttons[3].help, "Take this address off the list");
    EXPECT_TRUE(kept.buttons[3].link);

    // A found entry in a window that cannot open: Open stays in first place, switched off, and its
    // help gives the reason. Quit is therefore still at index 2, now with the help text that
    // mentions no login service.
    const auto plain = InstanceRowActions::actions(entry(Link::connected(), status(true, false)), false);
    EXPECT_EQ(plain.buttons[0].help, "Showing an instance's log in a window is not part of this version yet.");
    EXPECT_EQ(plain.buttons[2].help, "End this instance");

    const auto locked = InstanceRowActions::actions(entry(Link::locked(), std::nullopt), true);
    EXPECT_EQ(locked.buttons[0].action, Action::unlock);
}

TEST(InstanceRowActionsTest, ADoubleClickOpensOnlyAConnectedIdleEntryInAWindowThatCanOpen) {
    // Three conditions must hold together: a connected link, an entry that is not busy, and a
    // window that can open. Each check below breaks one of them, and they are the same ones that
    // enable the Open button.
    const auto connected = entry(Link::connected(), status(true, std::nullopt));
    EXPECT_TRUE(InstanceRowActions::opensOnDoubleClick(connected, true));
    EXPECT_FALSE(InstanceRowActions::opensOnDoubleClick(connected, false));
    EXPECT_FALSE(InstanceRowActions::opensOnDoubleClick(entry(Link::connected(), status(true, {}), false, true), true));
    // The status says the instance is capturing in each of these, so it is the link alone that
    // refuses the double click.
    for (const auto& link : {Link::connecting(), Link::locked(), Link::silent(1), Link::quit(), Link::incompatible()})
        EXPECT_FALSE(InstanceRowActions::opensOnDoubleClick(entry(link, status(true, {})), true))
            << caseName(link.kind);
}

}  // namespace instance_row_actions_test
