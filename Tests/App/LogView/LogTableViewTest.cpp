// ctest-labels: threaded
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "LogView/LogStore.hpp"
#include "LogView/LogTableView.hpp"
#include "Support/AppStyle.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"
#include "store/QueryParser.hpp"

namespace log_table_view_test {

namespace {

using namespace std::chrono_literals;

LogRow row(int64_t i) {
    LogRow r;
    r.timestamp = 1'700'000'000.0 + static_cast<double>(i) / 1000.0;
    r.level = i % 10 == 3 ? LumivaneLogLevel::Error : LumivaneLogLevel::Info;
    r.message = "message " + std::to_string(i);
    r.s0 = i % 2 ? "alpha" : "beta";
    r.s1 = "com.example";
    r.s2 = "1000";
    r.s3 = "/src/app/Store.code.txt";
    r.s4 = "load()";
    r.s7 = std::to_string(i % 100);
    return r;
}

class LogTableViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(900, 400);
        view.show();
    }
    void TearDown() override {
        view.setStore(nullptr, SourceDescriptor::console(), false);
        if (store) store->discard();
    }
    void makeStore(const SourceDescriptor& descriptor, bool live,
                   std::chrono::nanoseconds poll = std::chrono::hours(1)) {
        store = std::make_unique<LogStore>(dir.file(descriptor.id + ".sqlite"), poll, descriptor);
        view.setStore(store.get(), descriptor, live);
    }
    /// Appends rows on a writer thread, as a capture does, then lets the table catch up.
    void append(int64_t from, int64_t count, const std::function<LogRow(int64_t)>& make = row) {
        std::thread writer([&] {
            auto db = EventStore::open(store->path(), false, store->descriptor()).value_or(nullptr);
            std::vector<LogRow> rows;
            for (int64_t i = from; i < from + count; ++i) rows.push_back(make(i));
            db->writer().insert(rows);
        });
        writer.join();
        store->refresh();
        settle();
    }
    void settle() { AppTestSupport::runFor(30ms); }
    /// `window` on screen and active, its `table` showing a console file store of `rows` rows.
    void showWithRows(QWidget& window, LogTableView& table, const std::string& file, int64_t rows) {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        store = std::make_unique<LogStore>(dir.file(file), std::chrono::hours(1), SourceDescriptor::console());
        table.setStore(store.get(), SourceDescriptor::console(), false);
        append(1, rows);
    }
    QScrollBar& bar() const { return *view.verticalScrollBar(); }
    QPoint rowCentre(int r) const { return {200, view.rowViewportPosition(r) + LogTableView::rowHeight / 2}; }

    TestSupport::TempDir dir;
    FakeClipboard clipboard;
    LogTableView view{clipboard};
    std::unique_ptr<LogStore> store;
};

TEST_F(LogTableViewTest, ALiveTableFollowsTheTailOfAGrowingStore) {
    makeStore(SourceDescriptor::console(), true, 20ms);
    EXPECT_FALSE(view.jumpButton()->isVisible());
    std::thread writer([path = store->path()] {
        auto db = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
        for (int64_t batch = 0; batch < 20; ++batch) {
            std::vector<LogRow> rows;
            for (int64_t i = 0; i < 10'000; ++i) rows.push_back(row(batch * 10'000 + i + 1));
            db->writer().insert(rows);
            std::this_thread::sleep_for(10ms);
        }
    });
    writer.join();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return view.model()->rowCount() == 200'000; }, 20s));
    settle();
    EXPECT_EQ(bar().value(), bar().maximum());
    EXPECT_FALSE(view.jumpButton()->isVisible());
    EXPECT_EQ(view.model()->data(view.model()->index(199'999, 0)).toString(), "200000");
    AppTestSupport::saveScreenshot(view, "log-table-console");
}

TEST_F(LogTableViewTest, AClickPausesAndTheButtonResumesKeepingTheSelection) {
    makeStore(SourceDescriptor::console(), true);
    append(1, 500);
    ASSERT_EQ(bar().value(), bar().maximum());
    const int last = view.model()->rowCount() - 1;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowCentre(last - 2));
    EXPECT_TRUE(view.controller()->tailingPaused());
    EXPECT_TRUE(view.jumpButton()->isVisible()) << "shown while paused, even at the end";
    EXPECT_EQ(store->selectedSeq(), last - 1);
    append(501, 100);
    EXPECT_LT(bar().value(), bar().maximum()) << "paused: new rows are not followed";

    view.jumpButton()->click();
    settle();
    EXPECT_FALSE(view.controller()->tailingPaused());
    EXPECT_EQ(bar().value(), bar().maximum());
    EXPECT_FALSE(view.jumpButton()->isVisible());
    EXPECT_EQ(store->selectedSeq(), last - 1) << "the jump keeps the selection";
    EXPECT_EQ(view.selectedRowIndexes(), std::vector<int64_t>{last - 2});
}

TEST_F(LogTableViewTest, ScrollingUpShowsTheButtonWithoutPausing) {
    makeStore(SourceDescriptor::console(), true);
    append(1, 500);
    bar().setValue(bar().maximum() - 2 * LogTableView::rowHeight);
    settle();
    EXPECT_TRUE(view.jumpButton()->isVisible());
    EXPECT_FALSE(view.controller()->tailingPaused());
    const int held = bar().value();
    append(501, 50);
    EXPECT_EQ(bar().value(), held) << "away from the end the view stays put";
    bar().setValue(bar().maximum());
    settle();
    EXPECT_FALSE(view.jumpButton()->isVisible());
    append(551, 50);
    EXPECT_EQ(bar().value(), bar().maximum()) << "back at the end, following resumes without a click";
}

// A live view scrolled up, sideways and paused on a row goes back to the newest row and follows
// again by End, by Ctrl+End and by the jump button, with the row numbers in view: End once went
// to the last column of the row, Ctrl+End to the last row's last column (the "#" scrolled away),
// and neither followed again.
TEST_F(LogTableViewTest, EndCtrlEndAndTheJumpButtonFollowTheNewestRowFromTheFirstColumn) {
    const struct {
        const char* name;
        std::function<void()> press;
    } ways[] = {
        {"End", [&] { QTest::keyClick(&view, Qt::Key_End); }},
        {"Ctrl+End", [&] { QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier); }},
        {"the jump button", [&] { view.jumpButton()->click(); }},
    };
    view.resize(420, 300);  // narrower than the columns: the table scrolls sideways
    makeStore(SourceDescriptor::console(), true);
    append(1, 500);
    int64_t next = 501;
    QScrollBar& sideways = *view.horizontalScrollBar();
    ASSERT_GT(sideways.maximum(), 0);
    int picked = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        bar().setValue(0);
        settle();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowCentre(++picked));  // another row each time
        sideways.setValue(sideways.maximum());
        append(next, 100);
        next += 100;
        ASSERT_TRUE(view.controller()->tailingPaused());
        ASSERT_EQ(bar().value(), 0) << "paused: the view stays where it was";

        way.press();
        settle();
        // The store goes on growing: the view follows it.
        for (int batch = 0; batch < 3; ++batch, next += 50) append(next, 50);
        const int last = view.model()->rowCount() - 1;
        EXPECT_EQ(last + 1, next - 1);
        EXPECT_FALSE(view.controller()->tailingPaused());
        EXPECT_FALSE(view.jumpButton()->isVisible());
        EXPECT_EQ(bar().value(), bar().maximum());
        EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(view.model()->index(last, 0)).bottomLeft()))
            << "the newest row shown";
        EXPECT_EQ(sideways.value(), 0) << "the first column in view";
        EXPECT_EQ(view.columnAt(1), 0);
    }
    AppTestSupport::saveScreenshot(view, "log-table-end-follows");
}

TEST_F(LogTableViewTest, AFollowingViewKeepsTheEndThroughEveryResize) {
    makeStore(SourceDescriptor::console(), true);
    append(1, 300);
    int64_t next = 301;
    const auto lastRowShows = [&] {
        const QRect last = view.visualRect(view.model()->index(view.model()->rowCount() - 1, 0));
        return view.viewport()->rect().contains(last);
    };
    const struct {
        const char* what;
        QSize size;
    } steps[] = {
        {"much smaller", {900, 150}},         {"a row smaller", {900, 128}}, {"larger", {900, 500}},
        {"narrower and shorter", {600, 120}}, {"back", {900, 400}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        view.resize(step.size);
        settle();
        EXPECT_TRUE(lastRowShows()) << "right after the resize";
        append(next, 20);
        next += 20;
        EXPECT_EQ(bar().value(), bar().maximum());
        EXPECT_TRUE(lastRowShows()) << "rows that came after it";
        EXPECT_FALSE(view.jumpButton()->isVisible());
        EXPECT_FALSE(view.controller()->tailingPaused());
    }

    // Paused (a row picked), a resize does not bring following back.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowCentre(view.model()->rowCount() - 1));
    ASSERT_TRUE(view.controller()->tailingPaused());
    view.resize(900, 150);
    settle();
    append(next, 20);
    EXPECT_LT(bar().value(), bar().maximum());
    EXPECT_TRUE(view.jumpButton()->isVisible());
}

TEST_F(LogTableViewTest, TheJumpButtonStandsOnItsOwnBackingInBothLooks) {
    // Rows of long text and empty rows by turns, so that one row's scroll puts text under the
    // button where there was none.
    makeStore(SourceDescriptor::console(), true);
    append(1, 300, [](int64_t i) {
        LogRow r = row(i);
        r.message = i % 2 ? std::string(200, 'W') : std::string(" ");
        r.level = LumivaneLogLevel::Info;
        return r;
    });
    QToolButton& button = *view.jumpButton();
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        const char* name = look == AppStyle::Appearance::dark ? "dark" : "light";
        SCOPED_TRACE(name);
        qApp->setPalette(AppStyle::palette(look));
        const QPalette palette = AppStyle::palette(look);
        std::vector<QImage> shots;
        for (const int rowsUp : {6, 7}) {
            bar().setValue(bar().maximum() - rowsUp * LogTableView::rowHeight);
            settle();
            ASSERT_TRUE(button.isVisible());
            shots.push_back(view.grab().toImage().copy(button.geometry()));
        }
        const QPointF centre(button.width() / 2.0, button.height() / 2.0);
        int differ = 0;
        for (int y = 0; y < shots[0].height(); ++y)
            for (int x = 0; x < shots[0].width(); ++x)
                if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) < button.width() / 2.0 - 1.5 &&
                    shots[0].pixel(x, y) != shots[1].pixel(x, y))
                    ++differ;
        EXPECT_EQ(differ, 0) << "what lies under the button never shows through it";
        // A disc in the accent colour, inside a ring of the table's background.
        const int cy = static_cast<int>(centre.y());
        EXPECT_EQ(shots[0].pixelColor(static_cast<int>(centre.x()) - 10, cy), palette.color(QPalette::Highlight));
        EXPECT_EQ(shots[0].pixelColor(2, cy), palette.color(QPalette::Base));
        EXPECT_GE(AppTestSupport::drawnContrast(shots[0], QRect(QPoint(0, 0), shots[0].size()).adjusted(6, 6, -6, -6)),
                  4.5)
            << "the arrow reads on its disc";
        AppTestSupport::saveScreenshot(view, std::string("log-table-jump-button-") + name);
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST_F(LogTableViewTest, ARefilterRestoresAndRevealsTheSelection) {
    makeStore(SourceDescriptor::console(), true);
    append(1, 2000);
    view.scrollTo(view.model()->index(10, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowCentre(10));  // seq 11, alpha
    ASSERT_EQ(store->selectedSeq(), 11);
    bar().setValue(bar().maximum());
    store->setFilter(QueryParser::parse("process:alpha", SourceDescriptor::console(), false));
    settle();
    EXPECT_FALSE(view.controller()->tailingPaused());
    EXPECT_EQ(view.selectedRowIndexes(), std::vector<int64_t>{5});
    const int y = view.rowViewportPosition(5);
    EXPECT_TRUE(y >= 0 && y < view.viewport()->height()) << "the restored row is scrolled into view";
}

// A search that matches nothing says so over the empty table (it once left a blank table and no
// word); a capture that has no rows yet, or a search with rows, shows none.
TEST_F(LogTableViewTest, ASearchThatMatchesNothingSaysSo) {
    makeStore(SourceDescriptor::console(), true);
    const auto shown = [&] {
        return view.noMatchLabel()->isVisible() ? view.noMatchLabel()->text().toStdString() : "";
    };
    store->setFilter(QueryParser::parse("tuner", SourceDescriptor::console(), false));
    settle();
    EXPECT_EQ(shown(), "") << "no rows at all: a capture waiting for its first";
    const struct {
        const char* search;  // none: no filter
        std::string text;
        std::string words;
    } cases[] = {
        {"tuner", "tuner", "No rows match \u201Ctuner\u201D."},
        {"process:gamma <b>", "process:gamma <b>", "No rows match \u201Cprocess:gamma <b>\u201D."},
        {"tuner", "", "No rows match the search."},
        {"process:alpha", "process:alpha", ""},
        {nullptr, "", ""},
    };
    append(1, 40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search ? c.search : "no filter");
        std::optional<LogQuery> filter;
        if (c.search) filter = QueryParser::parse(c.search, SourceDescriptor::console(), false);
        store->setFilter(filter);
        view.setSearchText(c.text);
        settle();
        EXPECT_EQ(shown(), c.words);
        if (c.words == "No rows match \u201Ctuner\u201D.") AppTestSupport::saveScreenshot(view, "log-table-no-match");
    }
    EXPECT_EQ(view.noMatchLabel()->textFormat(), Qt::PlainText);
}

TEST_F(LogTableViewTest, AFileWindowGoesToTheTopAfterARefilter) {
    makeStore(SourceDescriptor::console(), false);
    append(1, 2000);
    EXPECT_EQ(bar().value(), 0);
    bar().setValue(bar().maximum() / 2);
    store->setFilter(QueryParser::parse("process:beta", SourceDescriptor::console(), false));
    settle();
    EXPECT_EQ(bar().value(), 0);
    EXPECT_FALSE(view.jumpButton()->isVisible());
}

QStringList headers(const QAbstractItemModel& model) {
    QStringList titles;
    for (int c = 0; c < model.columnCount(); ++c)
        titles << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return titles;
}

TEST_F(LogTableViewTest, ColumnsFollowTheDescriptor) {
    struct Case {
        const SourceDescriptor* descriptor;
        QStringList titles;
        std::vector<int> widths;
    };
    const Case cases[] = {
        // -1: the payload fills the width the others leave (in a console window, all but the
        // Source's after it).
        {&SourceDescriptor::console(), {"#", "Timestamp", "Level", "Payload", "Source"}, {64, 140, 70, -1, 300}},
        {&SourceDescriptor::dlt(),
         {"#", "Timestamp", "Level", "ECU", "App", "Context", "Type", "Count", "Payload"},
         {64, 140, 70, 66, 66, 88, 88, 66, -1}},
        {&SourceDescriptor::logcat(),
         {"#", "Timestamp", "Level", "Tag", "PID", "Payload"},
         {64, 140, 70, 110, 110, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptor->id);
        makeStore(*c.descriptor, true);
        EXPECT_EQ(headers(*view.model()), c.titles);
        for (size_t i = 0; i < c.widths.size(); ++i)
            EXPECT_EQ(view.columnWidth(static_cast<int>(i)), c.widths[i] < 0 ? view.payloadFillWidth() : c.widths[i]);
        const int last = static_cast<int>(c.widths.size()) - 1;
        EXPECT_EQ(view.columnViewportPosition(last) + view.columnWidth(last), view.viewport()->width());
        store->discard();
    }
}

TEST_F(LogTableViewTest, TheFirstRowsFitTheColumnsAndThePayloadTakesTheRest) {
    const auto dltRow = [](int64_t i) {
        LogRow r = row(i);
        r.s0 = "ECU1";
        r.s1 = i == 2 ? "A-VERY-LONG-APPLICATION-NAME" : "NAV";  // longer than its column's default
        r.s2 = "ROUT";
        r.s3 = "log";
        r.s4 = std::to_string(i % 256);
        r.message = "route engine stopped: code " + std::to_string(i);
        return r;
    };
    makeStore(SourceDescriptor::dlt(), true);
    append(1, 30, dltRow);
    const auto& columns = view.logModel()->columns();
    const int payload = static_cast<int>(columns.size()) - 1;
    const QFontMetrics metrics(view.font());
    for (int c = 0; c < payload; ++c) {
        SCOPED_TRACE(columns[static_cast<size_t>(c)].title);
        // Sized to what it shows, never below its title.
        EXPECT_GE(view.columnWidth(c), view.horizontalHeader()->sectionSizeHint(c));
        if (columns[static_cast<size_t>(c)].kind == LogTableModel::ColumnKind::other) {
            EXPECT_LE(view.columnWidth(c), columns[static_cast<size_t>(c)].width) << "a long slot is cut, not widened";
        }
        for (int r = 0; r < 30; ++r) {
            const QModelIndex cell = view.model()->index(r, c);
            const bool cut = view.cutText(cell).has_value();
            EXPECT_EQ(cut, c == 4 && r == 1) << "row " << r;  // only the long app name
        }
    }
    EXPECT_LT(view.columnWidth(1), 140) << "the timestamp's own width, not the wide default";
    EXPECT_GE(view.columnWidth(1), metrics.horizontalAdvance("00:00:00.000000"));
    EXPECT_GE(view.columnWidth(2), metrics.horizontalAdvance("WARNING")) << "every level fits, not only those shown";
    EXPECT_EQ(view.columnViewportPosition(payload) + view.columnWidth(payload), view.viewport()->width());

    // Another column made wider by hand takes its room from the payload, down to its least width;
    // beyond that the table scrolls sideways.
    const int before = view.columnWidth(payload);
    view.horizontalHeader()->resizeSection(3, view.columnWidth(3) + 50);
    EXPECT_EQ(view.columnWidth(payload), before - 50);
    view.horizontalHeader()->resizeSection(3, 2000);
    EXPECT_EQ(view.columnWidth(payload),
              view.fontMetrics().averageCharWidth() * LogTableView::payloadMinimumCharacters);
    settle();
    EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
}

// A console window's message and Source share what the first columns leave: the Source keeps
// its width (its default, or what the user dragged it to) while the message keeps its least,
// and narrows to its own least before the message goes under it; beyond both, the table
// scrolls sideways. Dragging the message's edge moves the line between the two.
TEST_F(LogTableViewTest, AConsoleTableKeepsItsSourceInViewAndGivesTheRestToThePayload) {
    makeStore(SourceDescriptor::console(), false);
    append(1, 30);
    const int payload = 3, source = 4;
    const int payloadLeast = view.fontMetrics().averageCharWidth() * LogTableView::payloadMinimumCharacters;
    const int sourceLeast = std::max(view.horizontalHeader()->sectionSizeHint(source),
                                     view.fontMetrics().averageCharWidth() * LogTableView::sourceMinimumCharacters);
    const auto first = [&] { return view.columnWidth(0) + view.columnWidth(1) + view.columnWidth(2); };
    const auto endsAtTheEdge = [&] {
        return view.columnViewportPosition(source) + view.columnWidth(source) == view.viewport()->width();
    };
    const struct {
        const char* name;
        int width;
        bool sourceWhole;  // at its default width
        bool bothAtLeast;  // the Source at its least, the message at its
    } cases[] = {
        {"wide", 1100, true, false},
        {"the inspector beside it in a small window", 660, false, false},
        {"narrower than both least widths", 420, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.resize(c.width, 400);
        settle();
        const int room = view.viewport()->width() - first();
        if (c.sourceWhole) {
            EXPECT_EQ(view.columnWidth(source), 300);
            EXPECT_EQ(view.columnWidth(payload), room - 300);
        } else if (!c.bothAtLeast) {
            EXPECT_EQ(view.columnWidth(payload), payloadLeast);
            EXPECT_EQ(view.columnWidth(source), room - payloadLeast);
            EXPECT_GT(view.columnWidth(source), sourceLeast);
        } else {
            EXPECT_EQ(view.columnWidth(payload), payloadLeast);
            EXPECT_EQ(view.columnWidth(source), sourceLeast);
            EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
        }
        if (!c.bothAtLeast) {
            EXPECT_TRUE(endsAtTheEdge());
            EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << "nothing beyond the view";
        }
    }

    view.resize(1100, 400);
    settle();
    view.horizontalHeader()->resizeSection(source, 200);
    EXPECT_EQ(view.columnWidth(source), 200);
    EXPECT_TRUE(endsAtTheEdge()) << "the message takes what the Source gave up";
    view.resize(1000, 400);
    settle();
    EXPECT_EQ(view.columnWidth(source), 200) << "the user's width stays";
    EXPECT_TRUE(endsAtTheEdge());
    const int room = view.viewport()->width() - first();
    view.horizontalHeader()->resizeSection(payload, room - 250);
    EXPECT_EQ(view.columnWidth(payload), room - 250);
    EXPECT_EQ(view.columnWidth(source), 250) << "the message's edge moved the line";
    EXPECT_TRUE(endsAtTheEdge());
}

// Rows are picked whole: moving from row to row scrolls up and down only, whatever cell the
// pointer or the keys last stood on (once, with a message's cell current, the next row pushed
// the row numbers and the times out of a narrowed view). Left and Right still go sideways.
TEST_F(LogTableViewTest, GoingToARowNeverScrollsSideways) {
    view.resize(420, 300);  // narrower than the columns: the table scrolls sideways
    makeStore(SourceDescriptor::console(), false);
    append(1, 50);
    QScrollBar& sideways = *view.horizontalScrollBar();
    ASSERT_GT(sideways.maximum(), 0);
    view.setFocus();
    const QModelIndex message = view.model()->index(3, 3);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(message).center());
    ASSERT_EQ(view.currentIndex(), message);
    sideways.setValue(0);
    for (const auto key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Up}) {
        QTest::keyClick(&view, key);
        EXPECT_EQ(sideways.value(), 0) << "key " << key;
    }
    view.scrollTo(view.model()->index(40, 4));
    EXPECT_EQ(sideways.value(), 0);
    EXPECT_TRUE(view.viewport()->rect().intersects(view.visualRect(view.model()->index(40, 0)))) << "row 40 in view";

    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_GT(sideways.value(), 0) << "Right shows the Source";
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(sideways.value(), 0);
}

// Where rows cross midnight the time of the first row of the new day shows its date, with a line
// above it, so that 22:59 followed by 01:21 does not read as time going back; so does a row
// that goes back to an earlier day. The Timestamp column makes room for the date.
TEST_F(LogTableViewTest, ARowOnAnotherDayThanTheOneAboveShowsItsDate) {
    const auto local = [](int month, int day, int hour, int minute) {
        return static_cast<double>(QDateTime(QDate(2025, month, day), QTime(hour, minute)).toSecsSinceEpoch());
    };
    const struct {
        double timestamp;
        const char* shown;
    } rows[] = {
        {local(12, 24, 22, 58), "22:58:00.000000"},        // the first row: no row above it
        {local(12, 24, 22, 59), "22:59:00.000000"},        // the same day
        {local(12, 25, 1, 21), "Dec 25 01:21:00.000000"},  // past midnight
        {local(12, 25, 1, 22), "01:22:00.000000"},
        {local(12, 24, 23, 0), "Dec 24 23:00:00.000000"},     // back to the day before
        {local(1, 2, 9, 0) + 0.25, "Jan 2 09:00:00.250000"},  // a day of another month
    };
    makeStore(SourceDescriptor::console(), false);
    const auto dated = [&](int64_t i) {
        LogRow r = row(i);
        r.timestamp = rows[i - 1].timestamp;
        return r;
    };
    // The columns are fitted to the first day's rows; the rest arrive into a view that is not
    // full, so no scroll brings them into it.
    append(1, 2, dated);
    ASSERT_EQ(view.verticalScrollBar()->maximum(), 0);
    append(3, static_cast<int64_t>(std::size(rows)) - 2, dated);
    ASSERT_EQ(view.model()->rowCount(), static_cast<int>(std::size(rows)));
    ASSERT_EQ(view.verticalScrollBar()->maximum(), 0);
    const int column = 1;
    for (int r = 0; r < static_cast<int>(std::size(rows)); ++r) {
        SCOPED_TRACE(rows[r].shown);
        const QModelIndex cell = view.model()->index(r, column);
        EXPECT_EQ(cell.data().toString(), rows[r].shown);
        EXPECT_EQ(cell.data(LogTableModel::DayStartRole).toBool(), QString(rows[r].shown).contains(' '));
        EXPECT_EQ(view.cutText(cell), std::nullopt) << "the column has room for the date";
    }
    // The line above the row past midnight, and none between two rows of one day.
    const QImage shot = view.viewport()->grab().toImage();
    const int x = view.columnViewportPosition(3) + 40;  // in the message, past its text's start
    const QColor base = shot.pixelColor(x, view.rowViewportPosition(2) + LogTableView::rowHeight / 2);
    EXPECT_NE(shot.pixelColor(x, view.rowViewportPosition(2)), base);
    EXPECT_EQ(shot.pixelColor(x, view.rowViewportPosition(1)).name().toStdString(),
              shot.pixelColor(x, view.rowViewportPosition(1) + 2).name().toStdString());
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        qApp->setPalette(AppStyle::palette(look));
        settle();
        AppTestSupport::saveScreenshot(view,
                                       look == AppStyle::Appearance::dark ? "log-table-day-dark" : "log-table-day");
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

// A search's rows come in by a reload: a file window at the top shows them without a scroll, a
// live one scrolls to their end. Either way the first row of a new day among them shows its date
// whole, as it does in the unfiltered view.
TEST_F(LogTableViewTest, ASearchWhoseRowsSpanMidnightShowsTheDateWhole) {
    const auto local = [](int day, int hour, int minute, int second) {
        return static_cast<double>(QDateTime(QDate(2025, 12, day), QTime(hour, minute, second)).toSecsSinceEpoch());
    };
    const struct {
        const char* name;
        bool live;
        int matches;  // fewer than a screenful, or more
    } cases[] = {
        {"file-few", false, 8},
        {"file-many", false, 40},
        {"live-few", true, 8},
        {"live-many", true, 40},
    };
    constexpr int64_t rows = 2000, firstMatch = 900, every = 5;
    const int column = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row past midnight lies where the search's view shows it: near the top of a file
        // window, near the end of a live one; the unfiltered view shows neither.
        const int dayStart = c.live ? c.matches - 3 : 2;
        const int64_t midnightRow = firstMatch + every * dayStart;
        const auto make = [&](int64_t i) {
            LogRow r = row(i);
            r.timestamp = i < midnightRow ? local(30, 22, 0, 0) + static_cast<double>(i)
                                          : local(31, 1, 21, 45) + static_cast<double>(i - midnightRow);
            const int64_t from = i - firstMatch;
            if (from >= 0 && from % every == 0 && from / every < c.matches) r.s0 = "gamma";
            return r;
        };
        std::unique_ptr<LogStore> old = std::move(store);
        store = std::make_unique<LogStore>(dir.file(std::string(c.name) + ".sqlite"), std::chrono::hours(1),
                                           SourceDescriptor::console());
        view.setStore(store.get(), SourceDescriptor::console(), c.live);
        if (old) old->discard();
        append(1, rows, make);
        ASSERT_GT(bar().maximum(), 0) << "a full view";
        const QString dated = "Dec 31 01:21:45.000000";
        const int needed = QFontMetrics(view.font()).horizontalAdvance(dated);
        ASSERT_LT(view.columnWidth(column), needed) << "no date in the unfiltered view";

        store->setFilter(QueryParser::parse("process:gamma", SourceDescriptor::console(), false));
        settle();
        ASSERT_EQ(view.model()->rowCount(), c.matches);
        const QModelIndex cell = view.model()->index(dayStart, column);
        ASSERT_EQ(cell.data().toString(), dated);
        const int y = view.rowViewportPosition(dayStart);
        ASSERT_TRUE(y >= 0 && y + LogTableView::rowHeight <= view.viewport()->height()) << "the row is in view";
        EXPECT_GE(view.columnWidth(column), needed);
        EXPECT_EQ(view.cutText(cell), std::nullopt) << "the column has room for the date";
        AppTestSupport::saveScreenshot(view, std::string("log-table-search-day-") + c.name);
    }
}

TEST_F(LogTableViewTest, ACutTextShowsWholeInItsTooltip) {
    const std::string longMessage(300, 'w');
    makeStore(SourceDescriptor::console(), false);
    append(1, 3, [&](int64_t i) {
        LogRow r = row(i);
        r.message = i == 1 ? "short" : longMessage;
        if (i == 3) r.s5 = "log";  // LumivaneKit: the badge
        return r;
    });
    const struct {
        int row;
        std::optional<QString> tip;
    } cases[] = {
        {0, std::nullopt},
        {1, QString::fromStdString(longMessage)},
        {2, QString::fromStdString(longMessage)},
    };
    const int payload = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        const QModelIndex cell = view.model()->index(c.row, payload);
        EXPECT_EQ(view.cutText(cell), c.tip);
        const QPoint at = (view.visualRect(cell) & view.viewport()->rect()).center();
        QToolTip::hideText();
        QHelpEvent hover(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &hover);
        EXPECT_EQ(QToolTip::text(), c.tip.value_or(QString())) << "a text that fits has no tooltip of its own";
    }
    QToolTip::hideText();
}

TEST_F(LogTableViewTest, CellsTintsAndTheBadge) {
    const auto make = [](int64_t i) {
        LogRow r = row(i);
        if (i == 2) r.s5 = "Log";
        if (i == 3) r.s5 = "AppStarted";
        if (i == 4) r.message = "  first line\nsecond\n ";
        return r;
    };
    for (const auto* descriptor : {&SourceDescriptor::console(), &SourceDescriptor::logcat()}) {
        SCOPED_TRACE(descriptor->id);
        makeStore(*descriptor, false);
        append(1, 6, make);
        const auto* model = view.logModel();
        const int payload = descriptor == &SourceDescriptor::console() ? 3 : 5;
        const auto at = [&](int r, int c, int role = Qt::DisplayRole) { return model->data(model->index(r, c), role); };
        EXPECT_EQ(at(1, payload, LogTableModel::BadgeRole).toBool(), descriptor == &SourceDescriptor::console());
        EXPECT_FALSE(at(0, payload, LogTableModel::BadgeRole).toBool());
        EXPECT_EQ(at(2, 0, Qt::BackgroundRole).value<QColor>(), LogTableModel::tint(make(3)).value())
            << "the app-start tint in every window";
        EXPECT_EQ(at(2, 0, Qt::BackgroundRole).value<QColor>().green(), 199);
        EXPECT_EQ(at(3, payload).toString(), "first line second");
        EXPECT_EQ(at(3, 2).toString(), "INFO");
        if (descriptor == &SourceDescriptor::console()) {
            EXPECT_EQ(at(0, 4).toString(), "Store:load():1");
        } else {
            EXPECT_EQ(at(0, 3).toString(), "alpha");
            EXPECT_EQ(at(0, 4).toString(), "com.example");
        }
        AppTestSupport::saveScreenshot(view, "log-table-" + descriptor->id);
        store->discard();
    }
}

TEST_F(LogTableViewTest, ARowIsDrawnAcrossTheTablesWholeWidth) {
    view.resize(1500, 300);
    makeStore(SourceDescriptor::logcat(), false);
    append(1, 6);  // the third row is an error
    view.selectRow(4);
    const int lastColumn = view.model()->columnCount() - 1;
    // The payload, last, narrowed by hand: room past it.
    view.horizontalHeader()->resizeSection(lastColumn, 200);
    const int end = view.columnViewportPosition(lastColumn) + view.columnWidth(lastColumn);
    ASSERT_LT(end + 40, view.viewport()->width());
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        qApp->setPalette(AppStyle::palette(look));
        settle();
        const QImage shot = view.viewport()->grab().toImage();
        const auto at = [&](int r, int x) {
            return shot.pixelColor(x, view.rowViewportPosition(r) + LogTableView::rowHeight / 2);
        };
        for (int r = 0; r < 6; ++r) {
            // The last cell's own background, beside its short text, goes on to the edge.
            EXPECT_EQ(at(r, view.viewport()->width() - 8).name().toStdString(), at(r, end - 3).name().toStdString())
                << "row " << r << " look " << int(look);
            EXPECT_EQ(at(r, end + 20).name().toStdString(), at(r, end - 3).name().toStdString())
                << "row " << r << " look " << int(look);
        }
        EXPECT_NE(at(2, end + 20), at(0, end + 20)) << "the error's tint";
        EXPECT_NE(at(1, end + 20), at(0, end + 20)) << "the stripe";
        EXPECT_EQ(at(4, end + 20), view.hasFocus() ? view.palette().color(QPalette::Highlight)
                                                   : AppStyle::unemphasizedSelection(view.palette()))
            << "the selection";
        AppTestSupport::saveScreenshot(view, look == AppStyle::Appearance::dark ? "log-table-full-width-dark"
                                                                                : "log-table-full-width");
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

// Row numbers are the faint column: still 4.5:1 from their pixels on every kind of row (plain,
// striped, each tint, selected with and without the focus), in both looks.
TEST_F(LogTableViewTest, RowNumbersReadOnEveryRowInBothLooks) {
    const LumivaneLogLevel levels[] = {LumivaneLogLevel::Info,  LumivaneLogLevel::Info,  LumivaneLogLevel::Warning,
                                       LumivaneLogLevel::Error, LumivaneLogLevel::Fatal, LumivaneLogLevel::Info,
                                       LumivaneLogLevel::Debug};
    constexpr int appStart = 5, selected = 6;
    makeStore(SourceDescriptor::console(), false);
    append(1, static_cast<int64_t>(std::size(levels)), [&](int64_t i) {
        LogRow r = row(i);
        r.level = levels[i - 1];
        if (i - 1 == appStart) r.s5 = "AppStarted";
        return r;
    });
    view.selectRow(selected);
    ASSERT_EQ(view.model()->headerData(0, Qt::Horizontal).toString(), "#");
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    for (const bool focused : {false, true}) {
        if (focused) view.setFocus();
        else view.clearFocus();
        ASSERT_EQ(view.hasFocus(), focused);
        for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
            const std::string name = std::string(look == AppStyle::Appearance::dark ? "dark" : "light") +
                                     (focused ? "-focused" : "");
            qApp->setPalette(AppStyle::palette(look));
            settle();
            const QImage shot = view.viewport()->grab().toImage();
            for (int r = 0; r < int(std::size(levels)); ++r) {
                // The digits only: the focused row's ring runs round the cell's edges.
                const QRect cell = view.visualRect(view.model()->index(r, 0)).adjusted(5, 5, 0, -5);
                EXPECT_GE(AppTestSupport::drawnContrast(shot, cell), 4.5) << name << " row " << r;
            }
            AppTestSupport::saveScreenshot(view, "log-table-row-numbers-" + name);
        }
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST_F(LogTableViewTest, TheFocusedRowIsPlainlyMarkedInBothLooks) {
    // The table beside a field that can take the focus from it.
    QWidget window;
    QLineEdit field(&window);
    LogTableView table(clipboard, &window);
    field.setGeometry(0, 0, 200, 24);
    table.setGeometry(0, 30, 900, 300);
    window.resize(900, 340);
    showWithRows(window, table, "focus.sqlite", 12);
    table.selectRow(3);
    // A spot of the row with no text on it, and one on its ring (just inside the row's top edge).
    const auto at = [&](const QImage& shot, int row, int dy) {
        return shot.pixelColor(table.viewport()->width() - 40, table.rowViewportPosition(row) + dy);
    };
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        const char* name = look == AppStyle::Appearance::dark ? "dark" : "light";
        SCOPED_TRACE(name);
        qApp->setPalette(AppStyle::palette(look));
        const QPalette palette = AppStyle::palette(look);
        const QColor base = palette.color(QPalette::Base);

        // Focused: the selection in the highlight with a ring that stands out from it.
        table.setFocus(Qt::TabFocusReason);
        table.selectionModel()->setCurrentIndex(table.model()->index(3, 0), QItemSelectionModel::NoUpdate);
        settle();
        ASSERT_TRUE(table.hasFocus());
        QImage shot = table.viewport()->grab().toImage();
        EXPECT_EQ(at(shot, 3, 11), palette.color(QPalette::Highlight));
        EXPECT_GE(AppTestSupport::contrast(at(shot, 3, 2), palette.color(QPalette::Highlight)), 3.0)
            << at(shot, 3, 2).name().toStdString();
        AppTestSupport::saveScreenshot(table, std::string("log-table-focus-") + name);

        // The keys moved on without selecting (Ctrl+Down): that row is ringed on its own.
        QTest::keyClick(&table, Qt::Key_Down, Qt::ControlModifier);
        settle();
        ASSERT_EQ(table.selectionModel()->currentIndex().row(), 4);
        EXPECT_EQ(table.selectedRowIndexes(), std::vector<int64_t>{3});
        shot = table.viewport()->grab().toImage();
        EXPECT_GE(AppTestSupport::contrast(at(shot, 4, 2), base), 3.0) << at(shot, 4, 2).name().toStdString();
        EXPECT_EQ(at(shot, 3, 2), palette.color(QPalette::Highlight)) << "the ring left the row it was on";
        AppTestSupport::saveScreenshot(table, std::string("log-table-focus-moved-") + name);

        // Without the focus: a neutral selection the text reads on, and no ring.
        field.setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_FALSE(table.hasFocus());
        shot = table.viewport()->grab().toImage();
        const QColor unemphasized = AppStyle::unemphasizedSelection(palette);
        EXPECT_EQ(at(shot, 3, 11), unemphasized);
        EXPECT_EQ(at(shot, 3, 2), unemphasized);
        EXPECT_LT(AppTestSupport::contrast(at(shot, 4, 2), base), 1.2) << "no ring without the focus";
        EXPECT_GE(AppTestSupport::drawnContrast(shot, table.visualRect(table.model()->index(3, 3))), 4.5);
        AppTestSupport::saveScreenshot(table, std::string("log-table-unfocused-") + name);
        table.selectionModel()->setCurrentIndex(table.model()->index(3, 0), QItemSelectionModel::NoUpdate);
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
    table.setStore(nullptr, SourceDescriptor::console(), false);
}

TEST_F(LogTableViewTest, CopiesGoTopDownAndOnlyWithASelection) {
    view.resize(900, 700);  // room below the last row
    makeStore(SourceDescriptor::console(), false);
    append(1, 20);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard.writes, 0) << "no selection: the clipboard is untouched";

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowCentre(7));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(4));  // bottom up
    EXPECT_EQ(view.selectedRowIndexes(), (std::vector<int64_t>{4, 5, 6, 7}));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(clipboard.writes, 1);
    const QStringList lines = QString::fromStdString(clipboard.text()).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].contains("\"message\":\"message 5\""));
    EXPECT_TRUE(lines[3].contains("\"message\":\"message 8\""));

    // A right click on a selected row keeps the selection; on another row it selects only that.
    QMenu* menu = view.rowMenuAt(rowCentre(5));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(view.selectedRowIndexes(), (std::vector<int64_t>{4, 5, 6, 7}));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy as NDJSON");
    EXPECT_EQ(menu->actions()[1]->text(), "Copy as Plain Text");
    EXPECT_EQ(menu->actions()[2]->text(), "Copy as CSV");
    EXPECT_TRUE(menu->actions()[2]->isEnabled());
    menu->actions()[2]->trigger();
    EXPECT_TRUE(clipboard.text().starts_with("timestamp,level,process,"));
    menu = view.rowMenuAt(rowCentre(12));
    EXPECT_EQ(view.selectedRowIndexes(), std::vector<int64_t>{12});
    menu->actions()[1]->trigger();
    EXPECT_EQ(QString::fromStdString(clipboard.text()).count('\n'), 0);
    EXPECT_EQ(view.rowMenuAt(QPoint(200, view.viewport()->height() - 2)), nullptr) << "below the last row: no menu";
}

TEST_F(LogTableViewTest, TabLeavesTheTableAndTheArrowsMoveWithinIt) {
    // The table between two fields of one window, its rows wider than it shows.
    QWidget window;
    QLineEdit before(&window), after(&window);
    LogTableView table(clipboard, &window);
    QWidget::setTabOrder(&before, &table);
    QWidget::setTabOrder(&table, &after);
    before.setGeometry(0, 0, 200, 24);
    table.setGeometry(0, 30, 500, 300);
    after.setGeometry(0, 340, 200, 24);
    window.resize(520, 380);
    showWithRows(window, table, "keys.sqlite", 30);
    const auto horizontal = [&] { return table.horizontalScrollBar()->value(); };
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, QPoint(20, table.rowViewportPosition(2) + 5));
    ASSERT_EQ(table.currentIndex(), table.model()->index(2, 0));

    struct Step {
        const char* what;
        QWidget* from;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* to;
    };
    const Step steps[] = {
        {"Tab from the field before", &before, Qt::Key_Tab, {}, &table},
        {"Tab", &table, Qt::Key_Tab, {}, &after},
        {"Shift+Tab back", &after, Qt::Key_Backtab, Qt::ShiftModifier, &table},
        {"Shift+Tab", &table, Qt::Key_Backtab, Qt::ShiftModifier, &before},
        {"Ctrl+Tab", &table, Qt::Key_Tab, Qt::ControlModifier, &after},
        {"Ctrl+Shift+Tab", &table, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, &before},
    };
    for (const Step& step : steps) {
        step.from->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return step.from->hasFocus(); })) << step.what;
        const QModelIndex current = table.currentIndex();
        QTest::keyClick(step.from, step.key, step.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), step.to) << step.what;
        EXPECT_EQ(table.currentIndex(), current) << step.what << ": no cell to cell";
        EXPECT_EQ(horizontal(), 0) << step.what << ": no sideways scroll";
    }

    // Inside, the arrows move from row to row.
    table.setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.selectedRowIndexes(), std::vector<int64_t>{3});
    QTest::keyClick(&table, Qt::Key_Up);
    QTest::keyClick(&table, Qt::Key_Up);
    EXPECT_EQ(table.selectedRowIndexes(), std::vector<int64_t>{1});
    EXPECT_TRUE(table.hasFocus());
    table.setStore(nullptr, SourceDescriptor::console(), false);
}

}  // namespace

}  // namespace log_table_view_test
