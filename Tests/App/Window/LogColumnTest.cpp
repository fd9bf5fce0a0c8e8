// The log column on screen (offscreen): the table is built afresh only for another kind of rows,
// the instance header stands above the search row only while an instance is followed, the
// inspector's widths and switch, and the search field's and inspector's callbacks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include "../Instances/AttachedInstanceTesting.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "Instances/AttachedInstance.hpp"
#include "Instances/InstanceHeader.hpp"
#include "LogView/LogInspectorView.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableModel.hpp"
#include "LogView/LogTableView.hpp"
#include "LogView/PivotValue.hpp"
#include "Search/ChipTextField.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBar.hpp"
#include "Search/SearchBarModel.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Settings.hpp"
#include "Window/LogColumn.hpp"
#include "Window/StatusBar.hpp"
#include "store/EventStore.hpp"

namespace log_column_test {

using namespace std::chrono_literals;

// Holds one shown column together with what it is handed by pointer or reference: settings, fakes,
// search models, filter store and log stores. Tests mostly act on it through setInputs(), and its
// two callbacks write into applies and pivots for the tests to read.
class LogColumnTest : public ::testing::Test {
protected:
    LogColumnTest() {
        column = std::make_unique<LogColumn>(
            LogColumn::Services{settings, clipboard, opener}, [this](bool now) { applies.push_back(now); },
            [this](const QString& term, bool shift) { pivots.emplace_back(term, shift); });
        column->resize(1100, 600);
        column->show();
        // EXPECT rather than ASSERT, because ASSERT returns from the function and so cannot be
        // used in a constructor. Waiting here gives the tests a column that is on screen before
        // they read widths or send keys.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(column.get()));
    }
    ~LogColumnTest() override {
        // The column goes first, as it was handed plain pointers to the stores. The stores are
        // then discarded but not yet freed, and the event loop runs once more, so what is still
        // queued there is handled while they exist.
        column.reset();
        for (auto& store : stores) store->discard();
        AppTestSupport::runFor(20ms);
    }

    // The fixture keeps each store until the test has ended, so a test can switch the column back
    // to an earlier one. The returned pointer stays valid when the vector grows, since only the
    // unique_ptr moves.
    LogStore* newStore(const SourceDescriptor& descriptor) {
        stores.push_back(std::make_unique<LogStore>(LogStore::sessionPath(), 50ms, descriptor));
        return stores.back().get();
    }
    // Fills in just the three pointers and leaves the other inputs at their defaults. As attached
    // is not set, passing a fresh result to setInputs() also ends the following of an instance.
    LogColumn::Inputs inputs(LogStore* store, SearchBarModel* model) {
        LogColumn::Inputs in;
        in.store = store;
        in.searchModel = model;
        in.filterStore = &filters;
        return in;
    }
    // Writes through an EventStore opened on the same path, not through the LogStore, so the rows
    // reach a table only some time later and the tests wait for the row count. A failed ASSERT
    // here leaves this function but not the test that called it.
    static void fill(LogStore& store, int count) {
        auto writer = EventStore::open(store.path(), false, store.descriptor()).value_or(nullptr);
        ASSERT_TRUE(writer);
        std::vector<LogRow> rows(static_cast<size_t>(count));
        for (size_t i = 0; i < rows.size(); ++i) {
            // One second apart, so the order in time is the order of the numbers: row 2 is stamped
            // 1'700'000'002.
            rows[i].timestamp = 1'700'000'000.0 + static_cast<double>(i);
            rows[i].level = LumivaneLogLevel::Info;
            rows[i].message = "row " + std::to_string(i);
            rows[i].s0 = "Demo";
        }
        writer->writer().insert(rows);
    }

    Settings settings{""};
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    FilterStore filters{settings, FilterStore::PickPolicy::remote()};
    SearchBarModel consoleModel{SourceDescriptor::console()};
    SearchBarModel dltModel{SourceDescriptor::dlt()};
    std::vector<std::unique_ptr<LogStore>> stores;
    // One entry for each request to apply the filter: false when it may wait, true when it has to
    // happen at once.
    std::vector<bool> applies;
    // The value that was clicked, and whether Shift was held.
    std::vector<std::pair<QString, bool>> pivots;
    std::unique_ptr<LogColumn> column;
};

TEST_F(LogColumnTest, TheTableIsBuiltAfreshOnlyForANewDescriptorId) {
    LogStore* first = newStore(SourceDescriptor::console());
    column->setInputs(inputs(first, &consoleModel));
    // A QPointer turns null when its widget is destroyed. That tells a kept table from a rebuilt
    // one even if the new widget happened to get the old address.
    QPointer<LogTableView> table = column->table();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->logModel()->columns().size(), LogTableModel::columnsFor(SourceDescriptor::console()).size());

    // Another store of the same kind (a clear, a restart): the same table shows it.
    LogStore* second = newStore(SourceDescriptor::console());
    column->setInputs(inputs(second, &consoleModel));
    EXPECT_EQ(column->table(), table.data());
    fill(*second, 3);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return table && table->model()->rowCount() == 3; }));

    // A DLT source: a new table with the DLT columns.
    LogStore* dlt = newStore(SourceDescriptor::dlt());
    column->setInputs(inputs(dlt, &dltModel));
    // A replaced widget may be deleted only once the event loop runs, so the loop gets a turn
    // before the pointer is checked.
    AppTestSupport::runFor(20ms);
    EXPECT_TRUE(table.isNull()) << "the console table went";
    ASSERT_NE(column->table(), nullptr);
    EXPECT_EQ(column->descriptorId(), SourceDescriptor::dlt().id);
    EXPECT_EQ(column->table()->logModel()->columns().size(), LogTableModel::columnsFor(SourceDescriptor::dlt()).size());
    // Guards the comparison above: if both kinds had the same number of columns, counting them
    // could not show that the table had changed.
    EXPECT_NE(LogTableModel::columnsFor(SourceDescriptor::dlt()).size(),
              LogTableModel::columnsFor(SourceDescriptor::console()).size());
    QPointer<LogTableView> dltTable = column->table();

    // Another search model of the same kind keeps the table; the filter field is made anew.
    SearchBarModel otherDlt{SourceDescriptor::dlt()};
    QPointer<SearchBar> bar = column->searchBar();
    // otherDlt ends with this test's body, while the column lives on into the fixture's
    // destructor. Handing over consoleModel below replaces it before then.
    column->setInputs(inputs(dlt, &otherDlt));
    AppTestSupport::runFor(20ms);
    EXPECT_EQ(column->table(), dltTable.data());
    EXPECT_TRUE(bar.isNull());
    EXPECT_NE(column->searchBar(), nullptr);

    // Back to the console kind: a console table again.
    column->setInputs(inputs(first, &consoleModel));
    AppTestSupport::runFor(20ms);
    EXPECT_TRUE(dltTable.isNull());
    EXPECT_EQ(column->descriptorId(), SourceDescriptor::console().id);

    // The search model turning to another kind (an instance restarting with logcat) is enough.
    QPointer<LogTableView> consoleTable = column->table();
    // No setInputs() follows: the column still has the same store and model pointers and must
    // notice the new kind from the model itself.
    consoleModel.setDescriptor(SourceDescriptor::logcat());
    AppTestSupport::runFor(20ms);
    EXPECT_TRUE(consoleTable.isNull());
    ASSERT_NE(column->table(), nullptr);
    EXPECT_EQ(column->table()->logModel()->columns().size(),
              LogTableModel::columnsFor(SourceDescriptor::logcat()).size());
}

TEST_F(LogColumnTest, TheTableFollowsTheTailUnlessItShowsAFile) {
    LogStore* store = newStore(SourceDescriptor::console());
    auto in = inputs(store, &consoleModel);
    in.followsTail = false;
    column->setInputs(in);
    ASSERT_NE(column->table(), nullptr);
    EXPECT_FALSE(column->table()->controller()->followsTail());
    in.followsTail = true;
    // Only the flag differs from the first call, so it has to take effect even when the store and
    // the model are the same as before.
    column->setInputs(in);
    EXPECT_TRUE(column->table()->controller()->followsTail());
}

TEST_F(LogColumnTest, TheInstanceHeaderStandsAboveTheSearchRowOnlyWhileAnInstanceIsFollowed) {
    LogStore* store = newStore(SourceDescriptor::console());
    column->setInputs(inputs(store, &consoleModel));
    EXPECT_EQ(column->header(), nullptr);

    // Declared before the attached instance, whose setup is given its address, so it is destroyed
    // after it.
    AttachedInstanceTesting::Time time;
    auto instance = std::make_shared<AttachedInstanceTesting::Instance>();
    const auto status = AttachedInstanceTesting::statusNamed("Lumivane AAAA0001", 0);
    const InstanceAttachment attachment{InstanceEndpoint::address("127.0.0.1", 4242), DirectoryTesting::keyOf(1),
                                        status, InstanceOrigin::address({"127.0.0.1", 4242}), false};
    AttachedInstance::Setup setup;
    setup.connector = AttachedInstanceTesting::connector(instance);
    setup.timekeeper = &time;
    setup.now = [] { return 1'700'000'000.0; };
    AttachedInstance attached(attachment, 0, setup);

    // This store belongs to the attached instance and not to the fixture's list, so the column has
    // to be turned to another store before the instance goes at the end of the test.
    auto in = inputs(&attached.store(), &consoleModel);
    in.attached = &attached;
    column->setInputs(in);
    AppTestSupport::runFor(20ms);
    ASSERT_NE(column->header(), nullptr);
    EXPECT_TRUE(column->header()->isVisible());
    EXPECT_EQ(column->header()->text(), attached.headerText());
    // The bar's top is mapped into the column's coordinates, because its own position counts from
    // whichever widget holds it.
    EXPECT_LT(column->header()->geometry().bottom(), column->searchBar()->mapTo(column.get(), QPoint(0, 0)).y())
        << "the header is above the search row";
    AppTestSupport::saveScreenshot(*column, "log-column-instance");

    column->setInputs(inputs(store, &consoleModel));
    EXPECT_EQ(column->header(), nullptr);
    AttachedInstanceTesting::closeWindow(attached);
}

TEST_F(LogColumnTest, TheInspectorStartsAtItsIdealWidthWithinItsLimitsAndFollowsItsSwitch) {
    LogStore* store = newStore(SourceDescriptor::console());
    column->setInputs(inputs(store, &consoleModel));
    AppTestSupport::runFor(20ms);
    LogInspectorView& inspector = column->inspector();
    EXPECT_EQ(inspector.minimumWidth(), 280);
    EXPECT_EQ(inspector.maximumWidth(), 560);
    EXPECT_TRUE(inspector.isVisible());
    EXPECT_EQ(inspector.width(), 340);

    // Dragged as far as it goes either way, it stays within its limits.
    column->splitter().setSizes({100, 1000});
    // The request for 1000 is cut to the maximum of 560, and the one for 100 below is raised to
    // the minimum of 280.
    EXPECT_EQ(inspector.width(), 560);
    column->splitter().setSizes({1000, 100});
    EXPECT_EQ(inspector.width(), 280);

    auto in = inputs(store, &consoleModel);
    in.inspectorShown = false;
    column->setInputs(in);
    AppTestSupport::runFor(20ms);
    EXPECT_FALSE(inspector.isVisible());
    ASSERT_NE(column->table(), nullptr);
    // The column is 1100 wide and the inspector takes at least 280, so with it still in place the
    // table could have 820 at most. More than 1000 means its room was given up.
    EXPECT_GT(column->table()->width(), 1000) << "the table takes the room";
    in.inspectorShown = true;
    column->setInputs(in);
    AppTestSupport::runFor(20ms);
    EXPECT_TRUE(inspector.isVisible());
    EXPECT_GE(inspector.width(), 280);
}

TEST_F(LogColumnTest, TheDividerBeforeTheInspectorShowsAndTakesADrag) {
    LogStore* store = newStore(SourceDescriptor::console());
    column->setInputs(inputs(store, &consoleModel));
    AppTestSupport::runFor(20ms);
    // In a QSplitter, handle(i) stands before widget i, and handle(0) is never shown. Handle 1 is
    // therefore the one between the first two parts.
    QSplitterHandle* handle = column->splitter().handle(1);
    ASSERT_NE(handle, nullptr);
    EXPECT_GE(handle->width(), 4) << "more than a line to take hold of";
    EXPECT_EQ(handle->cursor().shape(), Qt::SplitHCursor);
    ASSERT_EQ(column->inspector().width(), 340);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    // 60 to the left takes the width from the table and gives it to the inspector: 340 + 60 = 400,
    // which is within its limits of 280 and 560.
    const QPoint to = grip - QPoint(60, 0);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // A move has no button of its own, hence NoButton; the next argument lists the buttons held
    // down. The splitter's handle drags only while the left one is among them.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(handle->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
    EXPECT_EQ(column->inspector().width(), 400);

    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        const char* name = look == AppStyle::Appearance::dark ? "dark" : "light";
        qApp->setPalette(AppStyle::palette(look));
        AppTestSupport::runFor(20ms);
        // Its line stands out from the window behind the band in both looks.
        const QImage band = handle->grab().toImage();
        const QColor window = AppStyle::palette(look).color(QPalette::Window);
        // Starts at 1, the contrast of a colour with itself, and keeps the highest value found
        // across the band at mid-height. The line may thus lie at any x within the band.
        double most = 1;
        for (int x = 0; x < band.width(); ++x)
            most = std::max(most, AppTestSupport::contrast(band.pixelColor(x, band.height() / 2), window));
        EXPECT_GT(most, 1.3) << name;
        AppTestSupport::saveScreenshot(*column, std::string("log-column-divider-") + name);
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST_F(LogColumnTest, TypingAsksForALaterApplyAndAPivotReachesTheWindow) {
    LogStore* store = newStore(SourceDescriptor::console());
    fill(*store, 5);
    column->setInputs(inputs(store, &consoleModel));
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return column->table()->model()->rowCount() == 5; }));

    column->searchBar()->field().setFocus();
    QTest::keyClicks(&column->searchBar()->field(), "ro");
    // Also protects the next line, since back() on an empty vector is undefined.
    ASSERT_FALSE(applies.empty());
    EXPECT_FALSE(applies.back()) << "typing may wait";
    QTest::keyClick(&column->searchBar()->field(), Qt::Key_Return);
    EXPECT_TRUE(applies.back()) << "a committed token applies at once";

    // The inspector shows the selected row of the store it was handed, and its values pivot.
    column->table()->selectRow(2);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !column->inspector().showsEmptyState(); }));
    auto* value = column->inspector().findChild<PivotValue*>();
    ASSERT_NE(value, nullptr);
    // Shift is held so that the flag in the recorded pair has to come out true.
    QTest::mouseClick(value, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(pivots.size(), 1u);
    EXPECT_TRUE(pivots[0].second);
    EXPECT_FALSE(pivots[0].first.isEmpty());
    AppTestSupport::saveScreenshot(*column, "log-column");

    // A new store clears the inspector: no row of it is selected.
    column->setInputs(inputs(newStore(SourceDescriptor::console()), &consoleModel));
    // Checked with no turn of the event loop in between, so the inspector must be empty by the
    // time setInputs() returns.
    EXPECT_TRUE(column->inspector().showsEmptyState());
}

TEST_F(LogColumnTest, TabGoesFromTheSearchFieldThroughTheTableToTheCopyButtonsAndShiftTabBack) {
    LogStore* store = newStore(SourceDescriptor::console());
    fill(*store, 40);
    column->setInputs(inputs(store, &consoleModel));
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return column->table()->model()->rowCount() == 40; }));
    column->table()->selectRow(2);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return !column->inspector().showsEmptyState(); }));
    // Keyboard focus belongs to the active window; hasFocus() stays false in any other, and the
    // wait for it below would run out.
    column->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(column.get()));
    SearchBar& bar = *column->searchBar();
    bar.field().setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return bar.field().hasFocus(); }));
    auto* copyMessage = column->inspector().findChild<QToolButton*>("copyMessage");
    auto* copyJSON = column->inspector().findChild<QToolButton*>("copyJSON");
    ASSERT_NE(copyJSON, nullptr);

    // Each of these in this order, with only the inspector's other stops between them.
    const auto inOrder = [](const std::vector<QWidget*>& stops, const std::vector<QWidget*>& expected) {
        // The position only moves forward, so other stops may lie between but the order must hold.
        // With stops a, x, b the list a, b passes, while b, a fails because a is not found from b
        // onwards.
        auto at = stops.begin();
        for (QWidget* want : expected) {
            at = std::find(at, stops.end(), want);
            if (at == stops.end()) return false;
        }
        return true;
    };
    const auto forward = KeyboardTesting::chain(true, copyJSON);
    EXPECT_TRUE(inOrder(forward, {&bar.matchCaseButton(), column->table(), copyMessage, copyJSON}));
    EXPECT_EQ(forward.back(), copyJSON);
    EXPECT_EQ(column->table()->currentIndex().row(), 2) << "passing through the table moves nothing in it";
    // The way there ended on copyJSON, so the list for the way back begins with the stop before
    // it.
    const auto back = KeyboardTesting::chain(false, &bar.field());
    EXPECT_TRUE(inOrder(back, {copyMessage, column->table(), &bar.matchCaseButton(), &bar.field()}));
    EXPECT_EQ(KeyboardTesting::describe(KeyboardTesting::unmarkedStops(*column)), "") << "each stop shows the focus";

    // Return presses a focused copy button as Space does (it once did nothing).
    for (QToolButton* button : {copyMessage, copyJSON})
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(button->objectName().toStdString() + " " + std::to_string(key));
            // Emptied before each of the six presses; text left by the one before would otherwise
            // let a key that does nothing pass.
            clipboard.setText("");
            button->setFocus(Qt::TabFocusReason);
            // Qt reports Key_Enter for the keypad's key, which carries KeypadModifier, while the
            // main key is Key_Return without it.
            QTest::keyClick(button, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_FALSE(clipboard.text().empty());
        }
}

}  // namespace log_column_test
