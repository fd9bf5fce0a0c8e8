/*
 * Drives a PopoverCoordinator through scripted steps against a fake surface and a fake clock, so
 * no real popup or event loop is needed. A step changes the picker's flag, the surface or the
 * time; the coordinator answers through the surface's virtual calls, and what it defers waits in a
 * queue until a step asks for a turn. The table of cases compares the end state after the last
 * step, and two separate tests look at the pending retry and at a close by the flag.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Support/TestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "Widgets/PopoverCoordinator.hpp"

namespace popover_coordinator_test {

namespace {

using namespace std::chrono_literals;

/// A popover that records what it was asked; closing reports back at once, as a hidden popup does.
class FakeSurface final : public PopoverSurface {
public:
    bool anchorExists() const override { return anchor; }
    bool anchorInWindow() const override { return inWindow; }
    void open() override {
        shown = true;
        ++opens;
    }
    bool isOpen() const override { return shown; }
    void close() override {
        // The popup counts as closed before the report goes out, so a coordinator that asks
        // isOpen() from inside popoverDidClose() gets false.
        shown = false;
        coordinator->popoverDidClose();
    }
    void release() override { ++releases; }
    void refreshContent() override { ++refreshes; }
    void defer(std::function<void()> step) override { pending.push_back(std::move(step)); }

    /// One turn of the event loop: what was deferred before it runs; what it defers waits.
    void turn() {
        // The queue is moved out first because a step may defer another: that would grow the deque
        // being walked, which invalidates its iterators, and a retry that defers itself would keep
        // one turn going without end.
        auto steps = std::move(pending);
        pending.clear();
        for (auto& step : steps) step();
    }

    // Set by each test once the coordinator exists, since the coordinator is built from the
    // surface and not the other way round. close() dereferences it, so it must be set before the
    // first close.
    PopoverCoordinator* coordinator = nullptr;
    bool anchor = true;
    bool inWindow = true;
    bool shown = false;
    int opens = 0;
    int releases = 0;
    int refreshes = 0;
    std::deque<std::function<void()>> pending;
};

enum class Step {
    present,       // the picker sets its flag
    dismiss,       // the picker clears its flag (a pick)
    toggle,        // the picker's button is clicked
    clickOutside,  // the user clicks elsewhere: the popup closes by itself
    update,        // the picker redraws with the same flag (its content changed)
    turn,          // the event loop runs what was deferred
    // 249 and 250 ms lie on either side of the reopen limit: in the cases below a toggle after 249
    // ms is undone, and one after 250 ms opens a second time.
    wait249,
    wait250,
    wait300,
    leaveWindow,
    enterWindow,
    dropAnchor,
};

struct Case {
    std::string name;
    std::vector<Step> steps;
    bool open;
    bool presented;
    // Counted over the whole run, so a reopen that is undone without showing anything leaves it at
    // 1.
    int opens;
    int refreshes = 0;
};

// A failure names the case, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PopoverCoordinatorTest : public ::testing::TestWithParam<Case> {
protected:
    // This is also the setter handed to the coordinator, so when the coordinator resets the flag,
    // sync() is entered again from within the coordinator's own call.
    void set(bool value) {
        presented = value;
        coordinator.sync(presented);
    }
    void run(Step step) {
        switch (step) {
        case Step::present: set(true); break;
        case Step::dismiss: set(false); break;
        case Step::toggle: set(!presented); break;
        case Step::clickOutside:
            // Goes round close() because nobody asked for this one: the popup is already gone when
            // the coordinator hears of it, and the flag still says true until the coordinator
            // resets it.
            surface.shown = false;
            coordinator.popoverDidClose();
            break;
        case Step::update: coordinator.sync(presented); break;
        case Step::turn: surface.turn(); break;
        case Step::wait249: clock.advance(249ms); break;
        case Step::wait250: clock.advance(250ms); break;
        case Step::wait300: clock.advance(300ms); break;
        case Step::leaveWindow: surface.inWindow = false; break;
        case Step::enterWindow: surface.inWindow = true; break;
        case Step::dropAnchor: surface.anchor = false; break;
        }
    }

    FakeClock clock;
    FakeSurface surface;
    bool presented = false;
    // Declared last because it is built from the surface and the clock and its callbacks read the
    // flag; they exist before it and are destroyed after it.
    PopoverCoordinator coordinator{[this] { return presented; }, [this](bool value) { set(value); }, surface, clock};
};

TEST_P(PopoverCoordinatorTest, FollowsThePickersFlag) {
    surface.coordinator = &coordinator;
    const Case& c = GetParam();
    for (Step step : c.steps) run(step);
    EXPECT_EQ(surface.shown, c.open);
    EXPECT_EQ(coordinator.hasPopover(), c.open) << "the popup exists only while open";
    EXPECT_EQ(presented, c.presented);
    EXPECT_EQ(surface.opens, c.opens);
    EXPECT_EQ(surface.refreshes, c.refreshes);
}

using enum Step;
// OnlyOneReopenIsSuppressed, traced: present opens (1), clickOutside closes with the flag still
// true, and the turn resets it. The first toggle sets it again and the next turn takes it back;
// the second toggle opens (2), although the clock has not moved.
INSTANTIATE_TEST_SUITE_P(
    Edges, PopoverCoordinatorTest,
    ::testing::Values(
        Case{"TrueOpensInTheSameUpdate", {present}, true, true, 1},
        Case{"FalseCloses", {present, dismiss, turn}, false, false, 1},
        // The click on the button first closes the popup; the toggle that follows is undone,
        // whether the popup's own reset ran before it or not.
        Case{"ButtonWhileOpenClosesToggleBeforeReset", {present, clickOutside, toggle, turn, turn}, false, false, 1},
        Case{"ButtonWhileOpenClosesToggleAfterReset", {present, clickOutside, turn, toggle, turn}, false, false, 1},
        Case{"ClickOutsideResetsTheFlag", {present, clickOutside, turn}, false, false, 1},
        Case{"ReopenWithinAQuarterSecondOfAPickIsUndone", {present, dismiss, wait249, toggle, turn}, false, false, 1},
        Case{"ReopenAtAQuarterSecondOpens", {present, dismiss, wait250, toggle}, true, true, 2},
        Case{"ReopenAfterAClickOutsideAndAPauseOpens", {present, clickOutside, turn, wait300, toggle}, true, true, 2},
        Case{"OnlyOneReopenIsSuppressed", {present, clickOutside, turn, toggle, turn, toggle}, true, true, 2},
        Case{"ShownBeforeItsWindowOpensOnceInIt",
             {leaveWindow, present, turn, turn, update, turn, enterWindow, turn},
             true,
             true,
             1},
        Case{"WaitsWhileOutOfAWindow", {leaveWindow, present, turn, turn}, false, true, 0},
        Case{"ContentChangeWhileOpenRefreshesInPlace", {present, update, update}, true, true, 1, 2},
        Case{"AnAnchorThatIsGoneShowsNothing", {dropAnchor, present, turn}, false, true, 0}),
    TestSupport::caseName);

TEST(PopoverCoordinatorRetryTest, OneAttemptIsPendingAtATime) {
    FakeClock clock;
    FakeSurface surface;
    bool presented = true;
    PopoverCoordinator coordinator{[&] { return presented; }, [&](bool value) { presented = value; }, surface, clock};
    surface.coordinator = &coordinator;
    surface.inWindow = false;
    coordinator.sync(true);
    coordinator.sync(true);
    coordinator.sync(true);
    EXPECT_EQ(surface.pending.size(), 1U);
    EXPECT_TRUE(coordinator.retrying());
    // Changed without a sync(), so the deferred attempt has to find out through the getter that
    // the popover is no longer wanted.
    presented = false;
    surface.turn();
    EXPECT_FALSE(coordinator.retrying());
    EXPECT_TRUE(surface.pending.empty()) << "a cleared flag ends the retries";
}

TEST(PopoverCoordinatorCloseTest, ClosingByTheFlagReleasesThePopupAndRecordsTheClose) {
    FakeClock clock;
    FakeSurface surface;
    bool presented = true;
    PopoverCoordinator coordinator{[&] { return presented; }, [&](bool value) { presented = value; }, surface, clock};
    surface.coordinator = &coordinator;
    coordinator.sync(true);
    presented = false;
    coordinator.sync(false);
    EXPECT_EQ(surface.releases, 1);
    EXPECT_TRUE(coordinator.closedAt().has_value());
    EXPECT_TRUE(surface.pending.empty()) << "the flag is already false: nothing to reset";
}

}  // namespace

}  // namespace popover_coordinator_test
