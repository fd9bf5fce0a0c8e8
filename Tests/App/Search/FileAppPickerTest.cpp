// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "LogView/LogStore.hpp"
#include "Search/FileAppPicker.hpp"
#include "Search/FileAppPickerModel.hpp"
#include "Search/FilterStore.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Widgets/SourceListPopup.hpp"
#include "store/EventStore.hpp"

namespace file_app_picker_test {

namespace {

using namespace std::chrono_literals;
using SourceListPopup::Row;

class FileAppPickerTest : public ::testing::Test {
protected:
    FileAppPickerTest() {
        const std::vector<std::pair<std::string, int>> apps = {
            {"kernel", 12500},        {"launchd", 3400}, {"WindowServer", 980}, {"com.apple.WebKit.WebContent", 450},
            {"mdworker_shared", 120}, {"sharingd", 7}};
        for (const auto& [app, count] : apps) {
            // The picker shows the row count beside each app, so an app gets as many rows as its
            // number here; s0 holds the app's name.
            std::vector<LogRow> rows(static_cast<size_t>(count));
            for (auto& row : rows) {
                row.message = "m";
                row.s0 = app;
            }
            EXPECT_TRUE(store.db().writer().insert(rows));
        }
        window.resize(420, 60);
        auto* layout = new QVBoxLayout(&window);
        // The callback counts applies, and the fake clock lets the test step past the popover's
        // reopen guard without waiting. The layout makes the window the picker's parent, so the
        // window deletes it.
        picker = new FileAppPicker(
            model, [this] { ++applies; }, FileAppPicker::defaultPopoverSize, nullptr, clock);
        layout->addWidget(picker, 0, Qt::AlignLeft | Qt::AlignTop);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Reads the row widgets from the list at the time of the call, and gives an empty vector while
    // there is no list. The pointers stay the list's own, so call it again after the list has
    // changed.
    std::vector<Row*> rows() const {
        std::vector<Row*> out;
        if (picker->list() == nullptr) return out;
        for (QWidget* widget : picker->list()->rows())
            if (auto* row = qobject_cast<Row*>(widget)) out.push_back(row);
        return out;
    }
    Row* row(const QString& title) const {
        for (Row* r : rows())
            if (r->title() == title) return r;
        return nullptr;
    }
    // A missing popup and a hidden one both count as closed.
    bool open() const { return picker->popover().popup() != nullptr && picker->popover().popup()->isVisible(); }

    TestSupport::TempDir dir;
    Settings settings{""};
    FilterStore filters{settings, FilterStore::PickPolicy::local(AppCatalog::empty())};
    // Members are destroyed from the bottom up, so the store goes before the directory with its
    // file, and the model before the store and filters it was built on.
    LogStore store{dir.file("f.sqlite"), 1h, SourceDescriptor::console()};
    FileAppPickerModel model{store, filters};
    FakeClock clock;  // outlives the window and its popover
    QWidget window;
    FileAppPicker* picker = nullptr;
    int applies = 0;
};

TEST_F(FileAppPickerTest, ListsTheFilesAppsAndAPickScopesTheWindow) {
    EXPECT_EQ(picker->button().text(), "All Apps");
    EXPECT_EQ(picker->button().toolTip(), "Filter to one app present in this file");
    QTest::mouseClick(&picker->button(), Qt::LeftButton);
    ASSERT_TRUE(open());
    EXPECT_EQ(picker->popover().popup()->size(), QSize(380, 420));
    EXPECT_EQ(QApplication::focusWidget(), picker->list()->searchField()->lineEdit()) << "typing filters at once";
    // Seven is the six apps plus the All Apps row. The load can finish after the popover opens, so
    // the test waits for the rows.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return rows().size() == 7U; })) << "the list follows its load";
    EXPECT_TRUE(row("All Apps")->isSelected());
    // 12500 is shown as 12k, not 13k; a count under a thousand, such as 980, is shown in full.
    EXPECT_EQ(row("kernel")->trailing(), "12k");
    EXPECT_EQ(row("WindowServer")->trailing(), "980");
    EXPECT_TRUE(row("kernel")->isVisible());
    EXPECT_GT(row("kernel")->height(), 10) << row("kernel")->geometry().y();
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "file-app-picker");

    auto* field = picker->list()->searchField()->lineEdit();
    // The leading space and the capitals do not affect the matching, though the query keeps them:
    // shar is found in mdworker_shared and sharingd, and All Apps stays listed beside them.
    QTest::keyClicks(field, " SHAR");
    EXPECT_EQ(model.query(), " SHAR");
    EXPECT_EQ(rows().size(), 3U) << "All Apps, mdworker_shared, sharingd";
    EXPECT_EQ(picker->list()->searchField()->lineEdit(), field) << "typing keeps the same field";

    const QPoint centre = row("sharingd")->rect().center();
    QTest::mouseClick(row("sharingd"), Qt::LeftButton, {}, centre);
    EXPECT_EQ(filters.processScope(), "sharingd");
    EXPECT_EQ(model.query(), "");
    EXPECT_EQ(applies, 1);
    EXPECT_FALSE(model.presented());
    // The model stops being presented within the click, while the popup may still be visible, so
    // its closing is awaited.
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return !open(); }));
    EXPECT_EQ(picker->button().text(), "sharingd");

    clock.advance(PopoverCoordinator::reopenGuard);  // past the guard against the closing click reopening it
    QTest::mouseClick(&picker->button(), Qt::LeftButton);
    ASSERT_TRUE(open());
    EXPECT_TRUE(row("sharingd")->isSelected());
    EXPECT_FALSE(row("All Apps")->isSelected());
    AppTestSupport::saveScreenshot(window, "file-app-picker-button");
}

}  // namespace

}  // namespace file_app_picker_test
