// ctest-labels: threaded
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <QLabel>
#include <QLocale>

#include "AppTestSupport.hpp"
#include "LogView/LogStore.hpp"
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
        for (const auto* label : window.findChildren<QLabel*>()) shown = shown || label->text() == QLocale::system().toString(1234);
        EXPECT_TRUE(shown) << "the row count is on screen";
        AppTestSupport::saveScreenshot(window, "log-window-harness");
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "closing the window discards its store";
}

}  // namespace
