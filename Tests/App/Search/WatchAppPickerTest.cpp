// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "TestSupport/FakeAppCatalog.hpp"
#include "Search/FilterStore.hpp"
#include "Search/WatchAppPicker.hpp"
#include "Search/WatchAppPickerModel.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Settings.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"
#include "Widgets/SourceListPopup.hpp"

namespace watch_app_picker_test {

namespace {

using namespace std::chrono_literals;
using SourceListPopup::Row;

// Drives the real picker widget in a shown window with mouse and key events, on top of a model fed
// by a fake catalogue and a fixed list of running apps. The window is declared after the model,
// the stores and the clock, so it is destroyed before them and its widgets never outlive what they
// refer to.
class WatchAppPickerTest : public ::testing::Test {
protected:
    WatchAppPickerTest() {
        catalog.add("org.gnome.TextEditor", {"/apps/org.gnome.TextEditor.desktop", "gnome-text-editor", "Text Editor",
                                             SymbolIcons::icon("doc.text")});
        // One recent app is in the catalogue and one is not, so the list has to show both a proper
        // name and a bare identifier.
        filters.setRecentlyWatched({"org.gnome.TextEditor", "com.example.gone"});
        // Filled after the model was built, which works because the provider reads the list only
        // when a fetch runs.
        running = {{"org.gnome.Terminal", "Terminal", "gnome-terminal-server", std::nullopt},
                   {"org.mozilla.firefox", "Firefox", "firefox", std::nullopt},
                   {"org.gnome.TextEditor", "Text Editor", "gnome-text-editor", std::nullopt}};
        window.resize(480, 60);
        auto* layout = new QVBoxLayout(&window);
        picker = new WatchAppPicker(
            model, [this] { ++applies; }, WatchAppPicker::defaultPopoverSize, nullptr, clock);
        // Adding the picker to the layout makes the window its parent and owner; the member
        // pointer is only a view of it.
        layout->addWidget(picker, 0, Qt::AlignLeft | Qt::AlignTop);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    WatchAppPickerModel::Provider provider() {
        return [this]() -> asio::awaitable<std::vector<RunningApp>> { co_return running; };
    }
    std::vector<Row*> rows() const {
        std::vector<Row*> out;
        // There is no list while the popover is closed. Returning no rows lets row() answer null,
        // so openPopover can poll before the list exists.
        if (picker->list() == nullptr) return out;
        for (QWidget* widget : picker->list()->rows())
            if (auto* row = qobject_cast<Row*>(widget)) out.push_back(row);
        return out;
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (Row* row : rows()) out.push_back(row->title());
        return out;
    }
    // Looks the row up afresh on each call, since typing changes which rows there are. Null when
    // no row has the title.
    Row* row(const QString& title) const {
        for (Row* r : rows())
            if (r->title() == title) return r;
        return nullptr;
    }
    void openPopover() {
        QTest::mouseClick(&picker->button(), Qt::LeftButton);
        // Firefox is known only from the running apps, so its row shows that the fetch has
        // arrived; a recent app's row would not prove that.
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return row("Firefox") != nullptr; }));
    }

    Settings settings{""};
    FakeAppCatalog catalog;
    FilterStore filters{settings, FilterStore::PickPolicy::local(catalog)};
    std::vector<RunningApp> running;
    WatchAppPickerModel model{filters, WatchAppPickerModel::localResolve(catalog), provider(), catalog, true};
    FakeClock clock;  // outlives the window and its popover
    QWidget window;
    WatchAppPicker* picker = nullptr;
    int applies = 0;
};

TEST_F(WatchAppPickerTest, ListsRecentAndRunningAppsAndAPickBecomesTheFilter) {
    EXPECT_EQ(picker->button().text(), "All Apps");
    EXPECT_EQ(picker->button().toolTip(), "Watch one app's logs — by app id, a recent app, or a running app");
    openPopover();
    EXPECT_EQ(picker->popover().popup()->size(), QSize(440, 440));
    // Text Editor is both recent and running but appears once, among the recent apps.
    EXPECT_EQ(titles(), (std::vector<QString>{"All Apps", "Text Editor", "com.example.gone", "Terminal", "Firefox"}));
    EXPECT_EQ(row("Text Editor")->trailing(), "org.gnome.TextEditor");
    // No switch between an app's own logs and everything in its process: a journal row cannot
    // tell them apart, and no text speaks of another platform's frameworks.
    EXPECT_EQ(picker->list()->findChild<QAbstractButton*>("ownLogs"), nullptr);
    for (const auto* label : picker->popover().popup()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("Apple")) << label->text().toStdString();

    // The text has a dot and no space, so it counts as an identifier and a row offering to watch
    // it comes first. Firefox stays because its identifier contains the text, though its name does
    // not.
    QTest::keyClicks(picker->list()->searchField()->lineEdit(), "org.mozilla");
    EXPECT_EQ(titles(), (std::vector<QString>{"Watch “org.mozilla”", "All Apps", "Firefox"}));
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "watch-app-picker-typing");

    QTest::mouseClick(row("Firefox"), Qt::LeftButton, {}, row("Firefox")->rect().center());
    // The process name comes from the running app's entry, as the catalogue has no Firefox.
    EXPECT_EQ(filters.filter(), (BundleFilter{"org.mozilla.firefox", "firefox"}));
    EXPECT_EQ(applies, 1);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return picker->popover().popup() == nullptr; }));
    EXPECT_EQ(picker->button().text(), "Firefox");

    clock.advance(PopoverCoordinator::reopenGuard);  // past the guard against the closing click reopening it
    openPopover();
    EXPECT_TRUE(row("Firefox")->isSelected());
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "watch-app-picker");
    AppStyle::apply(*qApp, AppStyle::Appearance::dark);
    // Lets the event loop run so that the new style is painted before the picture is taken.
    AppTestSupport::runFor(20ms);
    AppTestSupport::saveScreenshot(*picker->popover().popup(), "watch-app-picker-dark");
    // The style belongs to the whole application, so it is set back to light for the tests that
    // follow.
    AppStyle::apply(*qApp, AppStyle::Appearance::light);
}

// Return on a full identifier picks it without a row being clicked. The process name in the
// filter, "gnome-text-editor", was never typed: it is looked up in the catalogue, as is the name
// on the button.
TEST_F(WatchAppPickerTest, ATypedIdentifierIsWatchedOnReturn) {
    openPopover();
    auto* field = picker->list()->searchField()->lineEdit();
    // The filter field has focus as the list opens: what is typed (or pasted) at once lands there.
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, "org.gnome.TextEditor");
    QTest::keyClick(field, Qt::Key_Return);
    // Typed text is resolved in a coroutine, so the result is awaited here and not read straight
    // after the key press.
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return applies == 1; }));
    EXPECT_EQ(filters.filter(), (BundleFilter{"org.gnome.TextEditor", "gnome-text-editor"}));
    EXPECT_EQ(settings.text(FilterStore::bundleIdKey, ""), "org.gnome.TextEditor");
    EXPECT_EQ(picker->button().text(), "Text Editor");
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return picker->popover().popup() == nullptr; }));
}

}  // namespace

}  // namespace watch_app_picker_test
