// ctest-labels: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTest>
#include <QAbstractButton>

#include "../Sources/AndroidTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "LogView/LogInspectorView.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableView.hpp"
#include "TestSupport/LogWindowHarness.hpp"
#include "Sources/AndroidConnectView.hpp"
#include "Sources/AndroidDeviceStore.hpp"
#include "Sources/AndroidLogcatSource.hpp"
#include "Sources/AutomotiveSourcePicker.hpp"
#include "Sources/AutomotiveSourcePickerModel.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Widgets/SourceListPopup.hpp"
#include "store/EventStore.hpp"

namespace log_window_harness_test {

namespace {

// The window creates its store, and a second connection to the same file fills it from another
// thread. The test then checks that the window notices rows it did not write itself, shows their
// count, and removes the file when it closes.
TEST(LogWindowHarnessTest, ShowsTheCountsOfItsStoreAsAWriterFillsIt) {
    // Declared outside the block because the last check needs the path after the window, and the
    // store it owns, are gone.
    std::string path;
    {
        LogWindowHarness window;
        window.show();
        path = window.store().path();
        ASSERT_FALSE(window.store().storeUnavailable());
        // An ASSERT inside this lambda leaves only the lambda, not the test. If the open fails,
        // the test goes on and stops at the row count check below.
        std::thread writer([&] {
            auto store = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
            ASSERT_TRUE(store);
            std::vector<LogRow> rows(1234);
            for (size_t i = 0; i < rows.size(); ++i) {
                // Rows lie one second apart, so each of the 1234 has its own timestamp.
                rows[i].timestamp = 1'700'000'000.0 + static_cast<double>(i);
                rows[i].message = "row " + std::to_string(i);
            }
            store->writer().insert(rows);
        });
        // Joining first means the insert call has returned and the writer's store handle is
        // released. What the next line waits for is only the window's store catching up.
        writer.join();
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.store().rowCount() == 1234; }));
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        bool shown = false;
        // The number is formatted with the system locale, as "1,234" or "1.234" for instance, so
        // the test does not depend on the machine's language. Matching only the start lets the
        // label carry more text after the count.
        for (const auto* label : window.findChildren<QLabel*>())
            shown = shown || label->text().startsWith(QLocale::system().toString(1234) + " rows shown");
        EXPECT_TRUE(shown) << "the row count is on screen";
        AppTestSupport::saveScreenshot(window, "log-window-harness");
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "closing the window discards its store";
}

TEST(LogWindowHarnessTest, TheDemoFeedsATableThatFollowsWithTheInspectorBeside) {
    LogWindowHarness window(SourceDescriptor::console(), 5000);
    window.show();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.table().model()->rowCount() >= 400; }));
    AppTestSupport::runFor(std::chrono::milliseconds(100));
    auto* bar = window.table().verticalScrollBar();
    // Being within two row heights of the end counts as following, since new rows may have moved
    // the maximum just before the bar is read.
    EXPECT_GE(bar->value(), bar->maximum() - 2 * LogTableView::rowHeight) << "the table follows the new rows";
    // Picks the third row from the end: with 400 rows that is index 397. A selected row is what
    // makes the inspector leave its empty state.
    window.table().selectRow(window.table().model()->rowCount() - 3);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !window.inspector().showsEmptyState(); }));
    AppTestSupport::saveScreenshot(window, "log-window-harness-demo");
}

}  // namespace

namespace {

TEST(LogWindowHarnessTest, AnAndroidDevicePickedInTheSheetOrThePickerIsCapturedIntoANewStore) {
    // The fake server lists one ready device and one offline, and keeps each log stream open until
    // the client hangs up. A closed stream therefore means that the app ended it, which the last
    // check counts. Declared first, the server also outlives the device store and the window that
    // use it.
    AndroidTesting::FakeADBServer adb(
        "emulator-5554 device product:sdk_car_x86_64 model:sdk_gcar_x86_64 device:emulator_car\nemulator-5556 offline\n",
        AndroidTesting::AfterStream::holdUntilClientCloses);
    AndroidDeviceStore devices("127.0.0.1", adb.port());
    LogWindowHarness window;
    window.useDeviceStore(devices);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const std::string consolePath = window.store().path();

    window.showAndroidSheet();
    ASSERT_NE(window.androidSheet(), nullptr);
    // Both devices get a row, the offline one included. Row 0 is the ready emulator.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.androidSheet()->deviceRows().size() == 2; }));
    QTest::mouseClick(window.androidSheet()->deviceRows()[0], Qt::LeftButton);
    EXPECT_EQ(window.androidSheet(), nullptr) << "a pick closes the sheet";
    ASSERT_NE(window.androidSource(), nullptr);
    EXPECT_EQ(window.androidSource()->serial(), "emulator-5554");
    // The pick swaps the store within the click, so the new path can be compared at once, without
    // waiting.
    EXPECT_NE(window.store().path(), consolePath);
    EXPECT_EQ(window.store().descriptor().id, SourceDescriptor::logcat().id);
    EXPECT_EQ(window.automotiveModel().activeAndroidSerial(), "emulator-5554");

    ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.store().totalCount() >= 20; }, std::chrono::seconds(10)));
    EXPECT_EQ(window.androidSource()->status(), AndroidLogcatSource::Status::connected());
    EXPECT_EQ(window.automotiveModel().statusColor(),
              AndroidLogcatSource::statusColour(&window.androidSource()->status()));
    // Waits rather than checking once, as the old file need not be gone the moment the new capture
    // starts.
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return !std::filesystem::exists(consolePath); }))
        << "the replaced store is discarded";
    AppTestSupport::runFor(std::chrono::milliseconds(200));
    AppTestSupport::saveScreenshot(window, "harness-android-capture");

    // The picker's row opens the next capture in a store of its own.
    const std::string firstCapture = window.store().path();
    QTest::mouseClick(&window.automotivePicker().button(), Qt::LeftButton);
    // The list may not exist yet just after the click, hence the null check. Rows carry the device
    // serial as their object name, which is how findChild tells them apart.
    ASSERT_TRUE(AppTestSupport::runUntil([&] {
        auto* list = window.automotivePicker().list();
        return list && list->findChild<SourceListPopup::Row*>("emulator-5554");
    }));
    auto* row = window.automotivePicker().list()->findChild<SourceListPopup::Row*>("emulator-5554");
    EXPECT_TRUE(row->isSelected());
    AppTestSupport::saveScreenshot(*window.automotivePicker().popover().popup(), "harness-automotive-picker");
    QTest::mouseClick(row, Qt::LeftButton);
    // Picking the serial that is already active still starts over with a new store instead of
    // keeping the running capture.
    EXPECT_NE(window.store().path(), firstCapture);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.store().totalCount() >= 20; }, std::chrono::seconds(10)));
    // Exactly one: the first stream was hung up, while the second is still being captured.
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return adb.closedByClient() == 1; })) << "the first capture was stopped";
}

}  // namespace

}  // namespace log_window_harness_test
