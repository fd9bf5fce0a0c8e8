/*
 * Checks how a log table follows new rows: when it scrolls to the end, when it stays put, and when
 * it offers the jump button. Rows go in through a writer, the store is refreshed, and update()
 * compares the store with what the table last showed and raises signals for appended rows, reloads
 * and scrolling. No real table takes part: a flag stands for whether it is scrolled near its end,
 * and spies record the signals.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "LogView/LogStore.hpp"
#include "LogView/LogTableController.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"

namespace log_table_controller_test {

namespace {

// The order of the members matters. Creating the store replaces the files at its path, so the
// writer opens the file after it, and the controller comes last because it takes the store's
// pointer.
class LogTableControllerTest : public ::testing::Test {
protected:
    // Writes the rows and refreshes the store, but leaves the controller alone; a test calls
    // update() itself when the table should notice.
    void append(int count) {
        std::vector<LogRow> rows(static_cast<size_t>(count));
        for (auto& row : rows) row.message = "row";
        writer->writer().insert(rows);
        store->refresh();
    }
    void TearDown() override { store->discard(); }

    TestSupport::TempDir dir;
    std::unique_ptr<LogStore> store = std::make_unique<LogStore>(dir.file("s.sqlite"), std::chrono::hours(1),
                                                                 SourceDescriptor::console());
    std::shared_ptr<EventStore> writer =
        EventStore::open(dir.file("s.sqlite"), false, SourceDescriptor::console()).value_or(nullptr);
    bool nearBottom = true;
    LogTableController controller{store.get(), [this] { return nearBottom; }};
};

TEST_F(LogTableControllerTest, FollowsPausesAndShowsTheButtonByState) {
    struct Case {
        const char* name;
        bool live;
        bool hadRows;  // the table showed rows before the change
        bool paused;
        bool nearBottom;
        bool newGeneration;
        // The row of the last scroll request, or nothing if none may be made. 14 is the last of 15
        // rows.
        std::optional<int64_t> scroll;
        bool button;
        bool pausedAfter;
    };
    // Before the change the table shows 10 rows (or none); the change brings it to 15.
    const Case cases[] = {
        {"live, at the end", true, true, false, true, false, 14, false, false},
        {"live, scrolled up", true, true, false, false, false, std::nullopt, true, false},
        {"live, empty table follows its first rows", true, false, false, false, false, 14, true, false},
        {"live, paused", true, true, true, true, false, std::nullopt, true, true},
        {"not live", false, true, false, true, false, std::nullopt, false, false},
        {"live, new generation at the end", true, true, false, true, true, 14, false, false},
        {"live, new generation scrolled up", true, true, false, false, true, std::nullopt, true, false},
        {"live, paused, new generation restores the selected row", true, true, true, false, true, 0, true, false},
        {"not live, new generation goes to the top", false, true, false, false, true, 0, false, false},
    };
    // A case gets its own store, writer and controller, so neither rows nor a pause carry over
    // from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_unique<LogStore>(dir.file(std::string(c.name) + ".sqlite"), std::chrono::hours(1),
                                           SourceDescriptor::console());
        writer = EventStore::open(store->path(), false, SourceDescriptor::console()).value_or(nullptr);
        LogTableController table(store.get(), [this] { return nearBottom; });
        table.setFollowsTail(c.live);
        nearBottom = true;
        table.update();
        if (c.hadRows) {
            append(10);
            table.update();
        }
        // Selecting a row is what pauses; there is no other switch for it here. It leaves row 0
        // selected, which the case with a new generation scrolls back to.
        if (c.paused) table.selectionChanged(0);
        EXPECT_EQ(table.tailingPaused(), c.paused);
        nearBottom = c.nearBottom;
        // The spies start after the preparation, so the signals of the first rows are not counted.
        QSignalSpy scrolls(&table, &LogTableController::scrollToRow);
        QSignalSpy appended(&table, &LogTableController::rowsAppended);
        QSignalSpy reloads(&table, &LogTableController::reloadRequested);
        // 10 + 5 or 0 + 15: both ways lead to the 15 rows that the checks expect.
        append(c.hadRows ? 5 : 15);
        // No filter was set, yet setting none again still raises the generation, which makes the
        // table reload where it would otherwise append.
        if (c.newGeneration) store->setFilter(std::nullopt);
        table.update();
        EXPECT_EQ(table.shownRowCount(), 15);
        EXPECT_EQ(reloads.count(), c.newGeneration ? 1 : 0);
        EXPECT_EQ(appended.count(), c.newGeneration ? 0 : 1);
        std::optional<int64_t> scrolled;
        // Only the last request counts, since it decides where the table ends up.
        if (!scrolls.isEmpty()) scrolled = scrolls.last().at(0).toLongLong();
        EXPECT_EQ(scrolled, c.scroll);
        EXPECT_EQ(table.jumpButtonVisible(), c.button);
        EXPECT_EQ(table.tailingPaused(), c.pausedAfter);
        store->discard();
    }
    store = std::make_unique<LogStore>(dir.file("last.sqlite"), std::chrono::hours(1), SourceDescriptor::console());
}

// The table may be updated more often than the store changes. A repeated scroll or append signal
// would disturb it, so the third update() must raise neither.
TEST_F(LogTableControllerTest, NothingHappensWhenNeitherCountNorGenerationChanged) {
    controller.update();
    append(3);
    controller.update();
    QSignalSpy scrolls(&controller, &LogTableController::scrollToRow);
    QSignalSpy appended(&controller, &LogTableController::rowsAppended);
    controller.update();
    EXPECT_EQ(scrolls.count(), 0);
    EXPECT_EQ(appended.count(), 0);
}

TEST_F(LogTableControllerTest, SelectingPausesAndTheJumpResumesKeepingTheSelection) {
    controller.update();
    append(20);
    controller.update();
    QSignalSpy selections(store.get(), &LogStore::selectionChanged);
    controller.selectionChanged(4);
    EXPECT_TRUE(controller.tailingPaused());
    EXPECT_TRUE(controller.jumpButtonVisible()) << "shown while paused, even at the end";
    // Row 4 counts from 0 and sequence numbers from 1, hence 5.
    EXPECT_EQ(store->selectedSeq(), 5);
    controller.selectionChanged(4);  // the same row again: the store is not set again
    EXPECT_EQ(selections.count(), 1);

    QSignalSpy scrolls(&controller, &LogTableController::scrollToRow);
    controller.jumpToLatest();
    EXPECT_FALSE(controller.tailingPaused());
    EXPECT_FALSE(controller.jumpButtonVisible());
    ASSERT_EQ(scrolls.count(), 1);
    // The last of 20 rows. The jump ends the pause and scrolls there, but row 5 stays selected, so
    // its details need not vanish.
    EXPECT_EQ(scrolls.at(0).at(0).toLongLong(), 19);
    EXPECT_EQ(store->selectedSeq(), 5);

    controller.selectionChanged(std::nullopt);
    EXPECT_EQ(store->selectedSeq(), std::nullopt);
    // One signal for selecting and one for clearing; asking again for what already holds adds
    // none.
    EXPECT_EQ(selections.count(), 2);
    controller.selectionChanged(std::nullopt);  // nothing was selected: nothing to clear
    EXPECT_EQ(selections.count(), 2);
}

// The button depends on the position as well as on a pause, so scrolling away shows it and
// returning hides it, and following itself is never paused by that.
TEST_F(LogTableControllerTest, ScrollingAwayShowsTheButtonWithoutPausing) {
    controller.update();
    append(50);
    controller.update();
    nearBottom = false;
    // The flag alone changes nothing; the controller asks for the position when it is told that
    // the content has scrolled.
    controller.scrollContentChanged();
    EXPECT_TRUE(controller.jumpButtonVisible());
    EXPECT_FALSE(controller.tailingPaused());
    nearBottom = true;
    controller.scrollContentChanged();
    EXPECT_FALSE(controller.jumpButtonVisible());
    // With following off there is no newest row to jump to, so the same scrolled-up position no
    // longer shows the button.
    controller.setFollowsTail(false);
    nearBottom = false;
    controller.scrollContentChanged();
    EXPECT_FALSE(controller.jumpButtonVisible()) << "never for a file";
}

}  // namespace

}  // namespace log_table_controller_test
