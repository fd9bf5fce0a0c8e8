// The window toolbar: the mode × item table (shown, enabled, symbol, help, accessible name) on
// the widget's buttons, the pause texts, the callbacks, and the source bar in the middle.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/AppStyle.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "Window/WindowToolbar.hpp"

namespace window_toolbar_test {

using Id = ToolbarItem::Id;

// Expected values for one mode. Both arrays are in Id order, because the loop below turns the
// array index into an Id: index 2 is the pause item, index 4 the inspector.
struct Row {
    WindowMode mode;
    // home, new window, pause, clear, inspector
    std::array<bool, 5> shown;
    // Checked for hidden items too. In file mode the pause item is hidden but still expected to be
    // enabled, so the two flags are independent.
    std::array<bool, 5> enabled;
};

TEST(WindowToolbarTest, ItemsByMode) {
    const Row rows[] = {
        {WindowMode::chooser, {true, true, true, true, false}, {false, true, false, false, true}},
        {WindowMode::file, {true, true, false, false, true}, {true, true, true, true, true}},
        {WindowMode::live, {true, true, true, true, true}, {true, true, true, true, true}},
        {WindowMode::server, {true, true, true, true, true}, {true, true, true, true, true}},
        {WindowMode::android, {true, true, true, true, true}, {true, true, true, true, true}},
        {WindowMode::remoteMac, {true, true, true, true, true}, {true, true, true, true, true}},
        {WindowMode::instance, {true, true, true, true, true}, {true, true, true, true, true}},
    };
    for (const auto& row : rows) {
        // The home screen has no source object after goHome; every other mode here has one.
        const ToolbarInputs in{row.mode, false, false, row.mode != WindowMode::chooser};
        const auto items = toolbarItems(in);
        for (size_t i = 0; i < items.size(); ++i) {
            // Pins the order of the returned items. Other checks in this file pick items by
            // position, such as items[2] for pause and items[3] for clear.
            EXPECT_EQ(items[i].id, Id(i));
            EXPECT_EQ(items[i].shown, row.shown[i]) << int(row.mode) << " item " << i;
            EXPECT_EQ(items[i].enabled, row.enabled[i]) << int(row.mode) << " item " << i;
        }
    }
    // A window that holds no source object greys out Pause/Resume in any mode.
    EXPECT_FALSE(toolbarItems({WindowMode::live, false, false, false})[2].enabled);
}

TEST(WindowToolbarTest, WordsFollowTheInstanceAndTheCapture) {
    struct Case {
        bool attached;
        bool capturing;
        const char* symbol;
        const char* help;
        const char* name;
    };
    // All four combinations of the two flags. The symbol follows capturing alone, while the help
    // and the name depend on attached as well.
    const Case cases[] = {
        {true, true, "pause.fill",
         "Pause this window: it takes no more rows and stays connected as a viewer of the instance",
         "Pause this window"},
        {true, false, "play.fill", "Follow the instance again, after the last row this window has",
         "Follow the instance again"},
        {false, true, "pause.fill", "Pause log collection", "Pause log collection"},
        {false, false, "play.fill", "Resume log collection", "Resume log collection"},
    };
    for (const auto& c : cases) {
        // The mode stays instance in all four cases, so a difference in the words can come only
        // from the two flags.
        const auto items = toolbarItems({WindowMode::instance, c.attached, c.capturing, true});
        EXPECT_EQ(items[2].symbol, c.symbol);
        EXPECT_EQ(items[2].help, c.help);
        EXPECT_EQ(items[2].accessibleName, c.name);
        EXPECT_EQ(items[3].help,
                  c.attached ? "Clear this window. The instance keeps its rows." : "Clear all captured logs");
        EXPECT_EQ(items[3].accessibleName, c.attached ? "Clear this window" : "Clear all captured logs");
    }
    const auto items = toolbarItems({WindowMode::live, false, true, true});
    // Compares whole items, so a change in any compared field of home, new window or inspector
    // shows up here. Of these three, just the inspector has a text in the fifth field.
    EXPECT_EQ(items[0], (ToolbarItem{Id::home, true, true, "house", "", "Back to the home screen", "Home"}));
    EXPECT_EQ(items[1],
              (ToolbarItem{Id::newWindow, true, true, "macwindow.badge.plus", "", "Open a new window", "New window"}));
    EXPECT_EQ(items[4], (ToolbarItem{Id::inspector, true, true, "sidebar.trailing", "Inspector",
                                     "Hide or show the inspector", "Inspector"}));
}

// Puts a real toolbar into a shown main window. Each callback appends its own word to `calls`, so
// a test can check which callbacks ran, how often and in what order.
class WindowToolbarWidgetTest : public ::testing::Test {
protected:
    // The callbacks are passed by position, in the same order as the Ids. EXPECT is used for the
    // exposure check because googletest's ASSERT macros return from the function, which a
    // constructor does not allow.
    WindowToolbarWidgetTest() {
        toolbar = new WindowToolbar({[this] { calls.push_back("home"); }, [this] { calls.push_back("new"); },
                                     [this] { calls.push_back("pause"); }, [this] { calls.push_back("clear"); },
                                     [this] { calls.push_back("inspector"); }});
        window.addToolBar(toolbar);
        window.resize(900, 120);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // widgetForAction gives the widget the toolbar made for the action. The cast yields null if
    // that is no QToolButton, so callers get null rather than a wrong type.
    QToolButton* button(Id id) { return qobject_cast<QToolButton*>(toolbar->widgetForAction(&toolbar->action(id))); }

    QMainWindow window;
    // Not deleted by the fixture: addToolBar makes the window its parent, and the window deletes
    // it.
    WindowToolbar* toolbar;
    std::vector<std::string> calls;
};

// Compares the buttons with what toolbarItems returns for the same inputs. The literal values of
// that function are pinned by the tests above, so here it serves as the expected result.
TEST_F(WindowToolbarWidgetTest, ButtonsShowTheTableAndCallBack) {
    // The three modes differ in what they hide: chooser hides the inspector, file hides pause and
    // clear, live hides nothing. Live comes last because the clicks after the loop need all five
    // buttons shown and enabled.
    for (const WindowMode mode : {WindowMode::chooser, WindowMode::file, WindowMode::live}) {
        const ToolbarInputs in{mode, false, mode == WindowMode::live, mode == WindowMode::live};
        toolbar->setInputs(in);
        AppTestSupport::runFor(std::chrono::milliseconds(10));
        for (const auto& item : toolbarItems(in)) {
            QToolButton* b = button(item.id);
            // Stops the test here, since the checks below dereference the button.
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->isVisible(), item.shown) << int(mode) << " " << int(item.id);
            // Qt disables a hidden action's button as well.
            if (item.shown) {
                EXPECT_EQ(b->isEnabled(), item.enabled) << int(mode) << " " << int(item.id);
            }
            EXPECT_EQ(b->toolTip().toStdString(), item.help);
            EXPECT_EQ(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name).toStdString(),
                      item.accessibleName);
        }
        if (mode == WindowMode::live) AppTestSupport::saveScreenshot(window, "window-toolbar-live");
        if (mode == WindowMode::chooser) AppTestSupport::saveScreenshot(window, "window-toolbar-chooser");
    }
    for (const Id id : {Id::home, Id::newWindow, Id::pauseResume, Id::clear, Id::inspector})
        QTest::mouseClick(button(id), Qt::LeftButton);
    // Comparing the whole list also catches a click that calls back twice or reaches the wrong
    // callback.
    EXPECT_EQ(calls, (std::vector<std::string>{"home", "new", "pause", "clear", "inspector"}));
    // A disabled item calls nothing.
    toolbar->setInputs({WindowMode::chooser, false, false, false});
    // Removes the five words from the clicks above. Home is shown but disabled in the chooser, so
    // an empty list afterwards is due to the disabling and not to a hidden button.
    calls.clear();
    QTest::mouseClick(button(Id::home), Qt::LeftButton);
    EXPECT_TRUE(calls.empty());
}

// A keyboard reaches every item (no menu item or key reached Pause, Clear, Home or the inspector,
// and Tab passed the toolbar by): Tab stops at each button, which shows it has the focus, and
// each item but New window (File's Ctrl+N) has its key, which works from anywhere in the window.
TEST_F(WindowToolbarWidgetTest, EveryItemIsReachedByTabWithAMarkAndByItsKey) {
    // These inputs show and enable all five items. Qt leaves hidden and disabled widgets out of
    // the Tab order, so other inputs could drop buttons from the chain.
    toolbar->setInputs({WindowMode::live, false, true, true});
    auto* field = new QLineEdit;  // the rest of the window, where the focus starts
    window.setCentralWidget(field);
    window.activateWindow();
    // Keyboard focus and window shortcuts need an active window, so nothing below could be judged
    // without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    AppTestSupport::runFor(std::chrono::milliseconds(10));
    std::vector<QWidget*> buttons;
    for (const Id id : {Id::home, Id::newWindow, Id::pauseResume, Id::clear, Id::inspector})
        buttons.push_back(button(id));
    const std::vector<QWidget*> stops = KeyboardTesting::chain(true, buttons.back());
    // Keeps the toolbar's buttons in the order they were visited and drops other stops such as the
    // line edit. The comparison therefore fails on a missing button, a wrong order or a button
    // visited twice.
    std::vector<QWidget*> reached;
    for (QWidget* stop : stops)
        if (std::ranges::find(buttons, stop) != buttons.end()) reached.push_back(stop);
    EXPECT_EQ(KeyboardTesting::describe(reached), KeyboardTesting::describe(buttons));
    field->setFocus();
    EXPECT_EQ(KeyboardTesting::describe(KeyboardTesting::unmarkedStops(window)), "");
    button(Id::pauseResume)->setFocus(Qt::TabFocusReason);
    AppTestSupport::runFor(std::chrono::milliseconds(10));
    AppTestSupport::saveScreenshot(window, "window-toolbar-focused");
    AppStyle::apply(*qApp, AppStyle::Appearance::dark);
    AppTestSupport::runFor(std::chrono::milliseconds(10));
    AppTestSupport::saveScreenshot(window, "window-toolbar-focused-dark");
    // The appearance is set on the application object, which later tests in the same process
    // share, so it is put back to light.
    AppStyle::apply(*qApp, AppStyle::Appearance::light);

    const struct {
        Id id;
        QKeySequence keys;
        const char* call;
    } keys[] = {
        {Id::home, QKeySequence(Qt::ALT | Qt::Key_Home), "home"},
        {Id::pauseResume, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), "pause"},
        {Id::clear, QKeySequence(Qt::CTRL | Qt::Key_L), "clear"},
        {Id::inspector, QKeySequence(Qt::Key_F9), "inspector"},
    };
    // A shortcut added to the toolbar without a row in this table fails here instead of going
    // untested.
    ASSERT_EQ(WindowToolbar::shortcuts().size(), std::size(keys));
    // The focus is in the text field, outside the toolbar, so the keys must work without a button
    // having the focus.
    field->setFocus();
    for (const auto& k : keys) {
        SCOPED_TRACE(k.call);
        EXPECT_EQ(toolbar->action(k.id).shortcut(), k.keys);
        calls.clear();
        QTest::keySequence(&window, k.keys);
        // Expects exactly one call, so a key that triggers two items or none fails.
        EXPECT_EQ(calls, std::vector<std::string>{k.call});
    }
    EXPECT_TRUE(toolbar->action(Id::newWindow).shortcut().isEmpty()) << "Ctrl+N is the File menu's";
}

TEST_F(WindowToolbarWidgetTest, TheSourceBarSitsBetweenTheGroups) {
    toolbar->setInputs({WindowMode::live, false, true, true});
    auto* first = new QWidget;
    first->setFixedSize(200, 24);
    toolbar->setSourceBar(first);
    // A QPointer turns null when its object is destroyed, so the test can see the deletion without
    // touching the old widget.
    QPointer<QWidget> gone = first;
    auto* second = new QWidget;
    second->setFixedSize(240, 24);
    toolbar->setSourceBar(second);
    // The deletion and the layout are checked after a short run of 20 ms, so neither has to be
    // finished when setSourceBar returns.
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone.isNull()) << "the replaced bar is deleted";
    EXPECT_EQ(toolbar->sourceBar(), second);
    // geometry() is relative to the parent widget, so these edges can be compared only among
    // direct children of the same toolbar.
    const int clear = button(Id::clear)->geometry().right();
    const int inspector = button(Id::inspector)->geometry().left();
    EXPECT_LT(clear, second->geometry().left());
    EXPECT_LT(second->geometry().right(), inspector);
    // Centred by the two expanding spacers: the room on both sides differs by little.
    const int leftRoom = second->geometry().left() - clear;
    const int rightRoom = inspector - second->geometry().right();
    // The window is 900 pixels wide and the bar 240. A spacer that collapsed would push the bar
    // against one group and leave almost no room on that side.
    EXPECT_GT(leftRoom, 20);
    EXPECT_GT(rightRoom, 20);
}

}  // namespace window_toolbar_test
