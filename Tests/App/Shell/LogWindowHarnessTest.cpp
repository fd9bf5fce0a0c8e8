// ctest-labels: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <QLabel>
#include <QLocale>
#include <QScrollBar>

#include "AppTestSupport.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogInspectorView.hpp"
#include "LogView/LogTableView.hpp"
#include "Shell/LogWindowHarness.hpp"
#include "store/EventStore.hpp"

namespace {

TEST(LogWindowHarnessTest, ShowsTheCountsOfItsStoreAsAWriterFillsIt) {
    std::string path;
    {
        LogWindowHarness window;
        window.show();
        path = window.store().path();
        ASSERT_FALSE(window.store().storeUnavailable());
        std::thread writer([&] {
            auto store = EventStore::open(path, false, SourceDescriptor::console());
            ASSERT_TRUE(store);
            std::vector<LogRow> rows(1234);
            for (size_t i = 0; i < rows.size(); ++i) {
                rows[i].timestamp = 1'700'000'000.0 + static_cast<double>(i);
                rows[i].message = "row " + std::to_string(i);
            }
            store->insert(rows);
        });
        writer.join();
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.store().rowCount() == 1234; }));
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        bool shown = false;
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
    EXPECT_GE(bar->value(), bar->maximum() - 2 * LogTableView::rowHeight) << "the table follows the new rows";
    window.table().selectRow(window.table().model()->rowCount() - 3);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !window.inspector().showsEmptyState(); }));
    AppTestSupport::saveScreenshot(window, "log-window-harness-demo");
}

}  // namespace
