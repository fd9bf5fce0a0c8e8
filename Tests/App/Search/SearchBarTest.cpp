// ctest-labels: threaded
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeAppCatalog.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "LogView/LogStore.hpp"
#include "TestSupport/LogWindowHarness.hpp"
#include "Search/ChipTextField.hpp"
#include "Search/CommittedTokenView.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBar.hpp"
#include "Search/SearchChip.hpp"
#include "Search/SearchPalette.hpp"
#include "Search/SearchSuggestionsView.hpp"
#include "Search/SuggestionRow.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"

namespace search_bar_test {

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// A window with a line edit before the bar (for focus chaining) over a store of demo rows.
class SearchBarTest : public ::testing::Test {
protected:
    // The order of the steps matters. The rows are written and the writer is closed before the
    // store refreshes, so the store can read them. The window must be active before the field can
    // take the focus, and focus arrives through the event loop, hence the wait. Calls recorded
    // during this setup are dropped last, so a test sees just its own.
    SearchBarTest() {
        {
            auto writer = EventStore::open(path, false, SourceDescriptor::console()).value_or(nullptr);
            std::vector<LogRow> rows;
            for (int i = 0; i < 2000; ++i) rows.push_back(LogWindowHarness::demoRow(i));
            writer->writer().insert(rows);
        }
        store.refresh();
        // The layout makes `before` and the bar children of the window, which deletes them;
        // neither pointer is deleted by hand.
        auto* column = new QVBoxLayout(&window);
        column->addWidget(before);
        // The bar gets its value suggestions from the store and reports changes through the
        // callback, which records them for the tests.
        bar = new SearchBar(model, filters, SearchBar::storeValues(store),
                            [this](bool now) { applies.push_back(now); });
        column->addWidget(bar);
        column->addStretch(1);
        window.resize(640, 360);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field().setFocus();
        AppTestSupport::runUntil([&] { return field().hasFocus(); });
        applies.clear();
    }
    // The body runs before the members are destroyed, so the window and its bar still exist here.
    ~SearchBarTest() override { store.discard(); }

    ChipTextField& field() { return bar->field(); }
    bool listVisible() { return bar->suggestionsView().isVisible(); }
    // Runs the event loop for 30 ms, so that work the bar puts off after a key or a click is done
    // before the checks.
    void settle() { AppTestSupport::runFor(30ms); }
    /// The tokens of `committed` in the bar and "p" typed after them: its suggestions shown.
    void typeAfter(const std::string& committed) {
        // Loading with true replaces the tokens and empties the field, so the "p" that follows
        // starts a new token, and process and pid are suggested.
        model.load(committed, true);
        settle();
        QTest::keyClicks(&field(), "p");
        settle();
    }

    // Declaration order is a dependency order: the path needs the directory, the store needs the
    // path, and the filters need the settings and the catalog. Members are destroyed in reverse,
    // so the window takes the bar down while the model, the filters and the store it was built
    // with are still there.
    TestSupport::TempDir dir;
    std::string path = dir.file("window.sqlite");
    LogStore store{path, 1h, SourceDescriptor::console()};
    FakeAppCatalog catalog;
    Settings settings{""};
    FilterStore filters{settings, FilterStore::PickPolicy::local(catalog)};
    SearchBarModel model;
    QWidget window;
    // Comes before the bar in the layout, so Shift+Tab from the field has somewhere to go.
    QLineEdit* before = new QLineEdit;
    SearchBar* bar = nullptr;
    // The argument of each callback call, in order: true for a change to apply at once, false for
    // one that may wait.
    std::vector<bool> applies;
};

TEST_F(SearchBarTest, TheEmptyFieldSuggestsTheFieldsOfTheWindowsSource) {
    EXPECT_EQ(field().placeholderText(), "Search — type text, or process: subsystem: level: …");
    // Only the filter store is told of the new source, and the placeholder is checked straight
    // away, without running the event loop.
    filters.setDescriptor(SourceDescriptor::logcat());
    EXPECT_EQ(field().placeholderText(), "Search — type text, or tag: pid: level: …");
    filters.setDescriptor(SourceDescriptor::dlt());
    EXPECT_EQ(field().placeholderText(), "Search — type text, or app: context: level: …");
    field().clearFocus();
    settle();
    AppTestSupport::saveScreenshot(window, "search-bar-dlt-placeholder");
}

TEST_F(SearchBarTest, ASpaceAfterATokenCommitsAChipAndAppliesAtOnce) {
    // The trailing space ends the token; without it the text would stay in the field.
    QTest::keyClicks(&field(), "level:error ");
    settle();
    EXPECT_THAT(model.committed(), ElementsAre("level:error"));
    EXPECT_EQ(field().text(), "");
    EXPECT_EQ(applies.back(), true);
    ASSERT_EQ(bar->tokenViews().size(), 1u);
    // chip() is null for a token drawn as a plain word, so this must hold before the next line
    // uses it.
    ASSERT_NE(bar->tokenViews()[0]->chip(), nullptr);
    EXPECT_EQ(bar->tokenViews()[0]->chip()->field(), "level");
    EXPECT_EQ(filters.searchText(), "level:error");

    applies.clear();
    // Inside an open quote a space is part of the text, so nothing is committed. The list of calls
    // was cleared just before, since the true from the first commit would fail the check.
    QTest::keyClicks(&field(), "\"a b");
    settle();
    EXPECT_THAT(model.committed(), ElementsAre("level:error"));
    EXPECT_TRUE(std::ranges::none_of(applies, [](bool now) { return now; })) << "an open quote only refreshes";
}

TEST_F(SearchBarTest, ReturnOnTheFirstSuggestionTypesTheFieldName) {
    QTest::keyClicks(&field(), "p");
    settle();
    EXPECT_TRUE(listVisible());
    // The two rows are process and pid, with process first and selected.
    EXPECT_EQ(bar->suggestionsView().rows().size(), 2u);
    QTest::keyClick(&field(), Qt::Key_Return);
    settle();
    EXPECT_EQ(field().text(), "process:");
    // Position 8 is the end of "process:", so the value can be typed straight on.
    EXPECT_EQ(field().cursorPosition(), 8);
    EXPECT_FALSE(listVisible());
    // A value typed after it is suggested from the store.
    QTest::keyClicks(&field(), "De");
    settle();
    // Stops the test if there is no list, as the next line reads its first row.
    ASSERT_TRUE(listVisible());
    EXPECT_EQ(bar->suggestionsView().rows()[0]->title(), "Demo");
}

TEST_F(SearchBarTest, EscapeHidesTheListThenEndsAReEdit) {
    typeAfter("level:error kernel");
    ASSERT_TRUE(listVisible());
    // The first Escape closes the list and nothing else: the typed "p" stays in the field.
    QTest::keyClick(&field(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(listVisible());
    EXPECT_EQ(field().text(), "p");

    // QLineEdit::clear() does not emit textEdited, so the model's text is emptied separately. The
    // click below then starts its re-edit with nothing left over from typing.
    field().clear();
    model.setEditing("");
    QTest::mouseClick(bar->tokenViews()[1], Qt::LeftButton);
    settle();
    // Index 1 is "kernel", the second token; a plain word can be re-edited just like a chip.
    ASSERT_EQ(model.editingIndex(), 1);
    EXPECT_EQ(field().text(), "kernel");
    applies.clear();
    QTest::keyClick(&field(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(model.editingIndex(), std::nullopt);
    EXPECT_THAT(model.committed(), ElementsAre("level:error", "kernel"));
    // Ending the re-edit leaves both tokens as they were and applies once, at once.
    EXPECT_THAT(applies, ElementsAre(true));
}

TEST_F(SearchBarTest, TabPicksAndBacktabIsLeftToFocusChaining) {
    QTest::keyClicks(&field(), "lev");
    settle();
    // With the list open, Tab accepts the selected suggestion and the focus stays in the field.
    QTest::keyClick(&field(), Qt::Key_Tab);
    settle();
    EXPECT_EQ(field().text(), "level:");
    EXPECT_TRUE(field().hasFocus());
    // Backtab is sent with Shift, as a keyboard does. The list is closed by now, since "level:"
    // has no value yet, and the focus goes back to the line edit before the bar.
    QTest::keyClick(&field(), Qt::Key_Backtab, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(before->hasFocus());
}

TEST_F(SearchBarTest, TabReachesEachButtonWhichShowsItsFocusAndTakesSpace) {
    // The space commits the word, which closes the list: Tab with an open list would pick a
    // suggestion instead of moving on. The committed token also gives the clear button something
    // to clear, as it hides once the query is empty.
    QTest::keyClicks(&field(), "kernel ");
    settle();
    ASSERT_THAT(model.committed(), ElementsAre("kernel"));
    ASSERT_FALSE(listVisible());
    QToolButton& aa = bar->matchCaseButton();
    QToolButton& clear = bar->clearButton();
    // Pictures of both buttons without the focus, taken before the first Tab, to compare with
    // later.
    const QImage aaBefore = KeyboardTesting::look(aa), clearBefore = KeyboardTesting::look(clear);

    // Field, Aa, clear, then out of the bar; Shift+Tab walks back the same way.
    EXPECT_THAT(KeyboardTesting::chain(true, before), ElementsAre(&aa, &clear, before));
    EXPECT_THAT(KeyboardTesting::chain(false, &field()), ElementsAre(&clear, &aa, &field()));

    // The walk back ended in the field, so a single Tab reaches Aa.
    EXPECT_EQ(KeyboardTesting::press(true), &aa);
    EXPECT_TRUE(KeyboardTesting::look(aa) != aaBefore) << "Aa shows that it has the focus";
    // Leaves just the call that Space causes for the check below.
    applies.clear();
    QTest::keyClick(&aa, Qt::Key_Space);
    EXPECT_TRUE(filters.matchCase());
    EXPECT_THAT(applies, ElementsAre(true));
    // Return as well (it once did nothing on Aa).
    QTest::keyClick(&aa, Qt::Key_Return);
    // Space turned match case on, so the first Return turns it off and the second turns it on
    // again; the focus stays on the button throughout.
    EXPECT_FALSE(filters.matchCase());
    QTest::keyClick(&aa, Qt::Key_Return);
    EXPECT_TRUE(filters.matchCase());
    EXPECT_TRUE(aa.hasFocus());

    EXPECT_EQ(KeyboardTesting::press(true), &clear);
    EXPECT_TRUE(KeyboardTesting::look(clear) != clearBefore) << "the clear button shows that it has the focus";
    AppTestSupport::saveScreenshot(window, "search-bar-clear-focused");
    QTest::keyClick(&clear, Qt::Key_Space);
    settle();
    EXPECT_THAT(model.committed(), IsEmpty());
    EXPECT_FALSE(clear.isVisible());
    // The clear button hides itself while it has the focus, so the focus has to move to another
    // widget.
    EXPECT_NE(QApplication::focusWidget(), nullptr) << "the keyboard is not left without a focus";
}

TEST_F(SearchBarTest, BackspaceInTheEmptyFieldRemovesChipsThenTheAppFilter) {
    // Choosing an app puts its chip in the bar next to the tokens; it is a filter of its own and
    // not one of the committed tokens.
    filters.selectBundleId("com.example.Demo");
    model.load("a b", true);
    settle();
    ASSERT_NE(bar->appChip(), nullptr);
    QTest::keyClick(&field(), Qt::Key_Backspace);
    settle();
    EXPECT_THAT(model.committed(), ElementsAre("a"));
    // Two more presses: the first removes "a", and with no token left the second removes the app
    // filter.
    QTest::keyClick(&field(), Qt::Key_Backspace);
    QTest::keyClick(&field(), Qt::Key_Backspace);
    settle();
    EXPECT_THAT(model.committed(), IsEmpty());
    EXPECT_FALSE(filters.filter());
    // The stored choice goes together with the filter.
    EXPECT_FALSE(settings.contains("lumivane.filter.bundleId"));
    EXPECT_EQ(bar->appChip(), nullptr);
    // One immediate apply per Backspace. The list was not cleared in this test, so it also shows
    // that selecting the app and loading the tokens from code added no calls.
    EXPECT_THAT(applies, ElementsAre(true, true, true));
}

// Ctrl+A selects the whole query, chips and words as well as what is typed after them, so that
// Backspace or a typed key replaces all of it (it once selected the last word only, and
// Backspace left the earlier ones). With nothing committed it is the field's own select-all.
TEST_F(SearchBarTest, CtrlASelectsTheWholeQuery) {
    for (const auto replacing : {Qt::Key_Backspace, Qt::Key_X}) {
        SCOPED_TRACE(replacing == Qt::Key_Backspace ? "backspace" : "typed");
        // Both rounds start from an empty bar, whatever the round before left in it.
        model.clear();
        // The two spaces commit two tokens, and "full" is left as typed text.
        QTest::keyClicks(&field(), "level:error disk full");
        settle();
        ASSERT_THAT(model.committed(), ElementsAre("level:error", "disk"));
        ASSERT_EQ(bar->tokenViews().size(), 2u);
        QTest::keyClick(&field(), Qt::Key_A, Qt::ControlModifier);
        settle();
        // The tokens have moved into the field as text, so the field's own selection can cover the
        // whole query and one key replaces it.
        EXPECT_EQ(field().selectedText(), "level:error disk full");
        EXPECT_EQ(filters.searchText(), "level:error disk full") << "selecting changes no search";
        QTest::keyClick(&field(), replacing);
        settle();
        EXPECT_THAT(model.committed(), IsEmpty());
        EXPECT_EQ(model.editing(), replacing == Qt::Key_Backspace ? "" : "x");
        EXPECT_EQ(filters.searchText(), replacing == Qt::Key_Backspace ? "" : "x");
        EXPECT_TRUE(bar->tokenViews().empty());
    }
    // Removes the "x" left by the second round, so that nothing is committed when Ctrl+A is
    // pressed.
    model.clear();
    QTest::keyClicks(&field(), "typed");
    QTest::keyClick(&field(), Qt::Key_A, Qt::ControlModifier);
    settle();
    EXPECT_EQ(field().selectedText(), "typed");
}

// A value picked from the suggestions of a field of the window's own source becomes a chip, as
// a level does (a logcat window's tag once stayed a plain word), and so does one typed whole.
TEST(SearchBarSourceTest, AValueOfTheWindowsOwnFieldBecomesAChip) {
    // What is typed, the token that Return should commit, and the field its chip should name. The
    // typed values are prefixes, so the rest of the token has to come from the suggestion.
    const struct {
        const SourceDescriptor* descriptor;
        const char* typed;
        const char* token;
        const char* field;
    } cases[] = {
        {&SourceDescriptor::logcat(), "tag:Activ", "tag:ActivityManager", "tag"},
        {&SourceDescriptor::logcat(), "level:e", "level:error", "level"},
        {&SourceDescriptor::dlt(), "app:NA", "app:NAVI", "app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        // Each case gets its own directory, so one source's database is not opened with another's
        // descriptor.
        TestSupport::TempDir dir;
        const std::string path = dir.file("window.sqlite");
        LogStore store{path, 1h, *c.descriptor};
        {
            auto writer = EventStore::open(path, false, *c.descriptor).value_or(nullptr);
            // Ends the test if the database did not open, before the writer is used.
            ASSERT_TRUE(writer);
            LogRow row;
            row.timestamp = 1'700'000'000;
            row.message = "started";
            // One row serves both sources: logcat's tag is suggested from s0 and DLT's app from
            // s1, so "Activ" and "NA" each find their value. The level needs no row.
            row.s0 = "ActivityManager";
            row.s1 = "NAVI";
            writer->writer().insert(std::vector<LogRow>{row});
        }
        store.refresh();
        Settings settings{""};
        FakeAppCatalog catalog;
        FilterStore filters{settings, FilterStore::PickPolicy::local(catalog)};
        // The filters and the model are both given the case's source, so the bar and its
        // suggestions work with the same fields.
        filters.setDescriptor(*c.descriptor);
        SearchBarModel model(*c.descriptor);
        // Declared after the store, the filters and the model, so it is destroyed first and takes
        // the bar with it.
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* bar = new SearchBar(model, filters, SearchBar::storeValues(store), [](bool) {});
        column->addWidget(bar);
        column->addStretch(1);
        window.resize(640, 120);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        bar->field().setFocus();
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return bar->field().hasFocus(); }));
        QTest::keyClicks(&bar->field(), c.typed);
        AppTestSupport::runFor(30ms);
        // Return should pick a suggestion here; with an empty list this would test something else.
        ASSERT_FALSE(model.suggestions().empty());
        QTest::keyClick(&bar->field(), Qt::Key_Return);
        AppTestSupport::runFor(30ms);
        EXPECT_THAT(model.committed(), ElementsAre(c.token));
        ASSERT_EQ(bar->tokenViews().size(), 1u);
        ASSERT_NE(bar->tokenViews()[0]->chip(), nullptr) << "drawn as a chip";
        EXPECT_EQ(bar->tokenViews()[0]->chip()->field(), c.field);
        // The checks are done; the loop takes a picture in each look. The source and the field are
        // both in the file name because logcat appears twice in the table.
        for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
            AppStyle::apply(*qApp, look);
            AppTestSupport::runFor(20ms);
            AppTestSupport::saveScreenshot(window, std::string("search-bar-chip-") + c.descriptor->id + "-" + c.field +
                                                       (look == AppStyle::Appearance::dark ? "-dark" : ""));
        }
        // The style belongs to the whole application, so it is put back for the next case and for
        // later tests.
        AppStyle::apply(*qApp, AppStyle::Appearance::light);
        store.discard();
    }
}

TEST_F(SearchBarTest, ClickingAChipSelectsItsValueWithoutSuggestions) {
    model.load("process:kernel", true);
    settle();
    ASSERT_EQ(bar->tokenViews().size(), 1u);
    QLabel* text = bar->tokenViews()[0]->chip()->textLabel();
    // The click lands on the label inside the chip, not on the token's view, and still has to
    // start the re-edit.
    QTest::mouseClick(text, Qt::LeftButton, {}, text->rect().center());
    settle();
    EXPECT_EQ(model.editingIndex(), 0);
    EXPECT_TRUE(field().hasFocus());
    // The field holds the whole token, but the selection leaves out "process:", so typing replaces
    // just the value.
    EXPECT_EQ(field().selectedText(), "kernel");
    EXPECT_FALSE(listVisible());
    // Starting a re-edit does not change the query yet, so the one call does not ask to apply at
    // once.
    EXPECT_THAT(applies, ElementsAre(false));
}

TEST_F(SearchBarTest, LosingFocusWhileReEditingCommits) {
    model.load("process:kernel", true);
    settle();
    bar->controller().editChip(0);
    settle();
    // Selected first, so the typed text replaces the whole token and not just its value.
    field().selectAll();
    QTest::keyClicks(&field(), "process:Demo");
    // Neither Return nor a space was pressed: moving the focus away is what commits the text.
    before->setFocus();
    settle();
    EXPECT_THAT(model.committed(), ElementsAre("process:Demo"));
    EXPECT_EQ(model.editingIndex(), std::nullopt);
    // Just the last call is checked, because the typing before it made calls too.
    EXPECT_EQ(applies.back(), true);
}

TEST_F(SearchBarTest, MatchCaseAppliesWithoutTouchingTheText) {
    // This text is set in the filters alone while the model stays empty. If the button wrote the
    // model's text back, "kept" would be lost.
    filters.setSearchText("kept");
    QTest::mouseClick(&bar->matchCaseButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(filters.matchCase());
    // The choice is also written to the settings.
    EXPECT_TRUE(settings.boolValue("lumivane.filter.matchCase", false));
    EXPECT_THAT(applies, ElementsAre(true));
    EXPECT_EQ(filters.searchText(), "kept");
}

TEST_F(SearchBarTest, TheListNeverTakesFocusAndAClickPicks) {
    // The capital D narrows the list to com.example.Demo, which makes row 0 the one to click.
    QTest::keyClicks(&field(), "subsystem:com.example.D");
    settle();
    ASSERT_TRUE(listVisible());
    EXPECT_EQ(bar->suggestionsView().focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(bar->suggestionsView().isWindow()) << "a child overlay, not a popup window";
    auto* row = bar->suggestionsView().rows()[0];
    QTest::mouseMove(row);
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    EXPECT_TRUE(field().hasFocus());
    // Picking a value commits the whole token, where picking a field name would just type it into
    // the field.
    EXPECT_THAT(model.committed(), ElementsAre("subsystem:com.example.Demo"));
    EXPECT_EQ(applies.back(), true);
}

TEST_F(SearchBarTest, ScreenshotWithChipsAppFilterAndSuggestions) {
    filters.selectBundleId("com.example.Demo");
    // One query with chips, operators, parentheses and a quoted phrase, followed by a typed "p"
    // that opens the list.
    typeAfter("level:error OR ( process:kernel NOT \"cache miss\" )");
    ASSERT_TRUE(listVisible());
    window.resize(640, 300);
    settle();
    AppTestSupport::saveScreenshot(window, "search-bar");
}

// The bar's fainter texts read at 4.5:1 in both looks, by their colours and from their pixels: a
// chip's field name on the chip's fill, operators and parentheses on the field, a suggestion's
// kind on the list and on the selected row's accent.
TEST_F(SearchBarTest, ChipFieldsOperatorsAndSuggestionKindsReadInBothLooks) {
    typeAfter("level:error OR ( process:kernel NOT \"cache miss\" )");
    ASSERT_TRUE(listVisible());
    window.resize(640, 300);
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        const char* name = look == AppStyle::Appearance::dark ? "dark" : "light";
        // Just the palette is switched; the event loop then runs so that the bar has the new
        // colours before they are read and drawn.
        qApp->setPalette(AppStyle::palette(look));
        settle();
        const QPalette p = bar->palette();
        const QColor base = p.color(QPalette::Base);
        // The chip fills are translucent, 0.14 and 0.18, so they are laid over the field's base
        // first: the contrast has to be measured against the colour that is really seen.
        const struct {
            const char* what;
            QColor text, background;
        } colours[] = {
            {"field name on a chip", SearchPalette::secondary(p),
             AppTestSupport::over(SearchPalette::primary(p, 0.14), base)},
            {"field name on a prominent chip", SearchPalette::secondary(p),
             AppTestSupport::over(SearchPalette::accent(p, 0.18), base)},
            {"operator", SearchPalette::secondary(p), base},
            {"suggestion kind", SearchPalette::tertiary(p), base},
        };
        for (const auto& c : colours)
            EXPECT_GE(AppTestSupport::contrast(c.text, c.background), 4.5) << name << ": " << c.what;

        // One picture per look, which the pixel checks below share; their areas are therefore in
        // window coordinates.
        const QImage shot = window.grab().toImage();
        const auto expectRead = [&](const QRect& area, const std::string& what) {
            EXPECT_GE(AppTestSupport::drawnContrast(shot, area), 4.5) << name << ": " << what;
        };
        int chips = 0, words = 0;
        for (const CommittedTokenView* token : bar->tokenViews()) {
            if (const SearchChip* chip = token->chip()) {
                // Only the field name: the value after it is in the primary shade.
                const QLabel* text = chip->findChild<QLabel*>();
                ASSERT_NE(text, nullptr);
                // The width of the field name in the label's own font. Measuring the full label
                // would let the stronger value text hide a faint name.
                const int width = text->fontMetrics().horizontalAdvance(chip->field());
                expectRead(QRect(text->mapTo(&window, QPoint(0, 0)), QSize(width, text->height())),
                           "field name " + chip->field().toStdString());
                ++chips;
            } else if (const QLabel* text = token->findChild<QLabel*>()) {
                expectRead(AppTestSupport::areaIn(*text, window), "token " + text->text().toStdString());
                ++words;
            }
        }
        // The query has seven tokens: level:error and process:kernel are chips, and OR, (, NOT,
        // "cache miss" and ) are words. The counts also make sure the loop really measured them.
        EXPECT_EQ(chips, 2) << name;
        EXPECT_EQ(words, 5) << name;
        // What is being typed, short of the cursor after it.
        const int typed = field().fontMetrics().horizontalAdvance(field().text()) + 1;
        // The area is as wide as the typed text plus one pixel, so the empty rest of the field
        // stays out of it.
        expectRead(QRect(field().mapTo(&window, QPoint(0, 0)), QSize(typed, field().height())), "the typed text");
        // The kind is right-aligned in the row's right margin: its last letters stand alone there.
        int selected = 0;
        for (const SuggestionRow* row : bar->suggestionsView().rows()) {
            const QRect area = AppTestSupport::areaIn(*row, window);
            // A strip 12 pixels wide that ends 8 pixels short of the row's right edge: for a right
            // edge at 599 it covers 579 to 590.
            expectRead(QRect(area.right() - 8 - 12, area.top(), 12, area.height()),
                       "kind " + row->kindText().toStdString() + (row->isSelected() ? " (selected)" : ""));
            selected += row->isSelected();
        }
        EXPECT_GE(bar->suggestionsView().rows().size(), 2u) << name;
        // Exactly one selected row among at least two, so the kind was measured both on the accent
        // and on the plain list.
        EXPECT_EQ(selected, 1) << name;
        AppTestSupport::saveScreenshot(window, std::string("search-bar-contrast-") + name);
    }
    // The palette is shared by the application, so later tests get the light one back.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST(ChipTextFieldTest, SelectionRequestsAreCutToTheText) {
    QWidget window;
    auto* field = new ChipTextField(&window);
    field->setText("level:error");
    window.show();
    struct Case {
        // A start and a length: {6, 5} covers the five letters of "error".
        ChipTextField::Range request;
        int start;
        QString selected;
        int cursor;
    };
    // "level:error" has 11 characters, so 6 + 50 is cut to end at 11 and a start of 40 moves to
    // 11. The start reads -1 where nothing is selected, which is what QLineEdit returns without a
    // selection.
    const Case cases[] = {
        {{6, 5}, 6, "error", 11},
        {{6, 50}, 6, "error", 11},  // longer than the text: cut at its end
        {{40, 3}, -1, "", 11},      // past the end: an empty selection at the end
        {{0, 0}, -1, "", 0},
    };
    // The cases share one field, so the empty requests must also drop the selection left by the
    // case before.
    for (const auto& c : cases) {
        field->requestSelection(c.request);
        // Lets the event loop run before the result is read.
        AppTestSupport::runFor(10ms);
        EXPECT_EQ(field->selectionStart(), c.start);
        EXPECT_EQ(field->selectedText(), c.selected);
        EXPECT_EQ(field->cursorPosition(), c.cursor);
    }
}

TEST(LogWindowHarnessTest, ThePivotAndTheSearchBarFilterTheTable) {
    LogWindowHarness window;
    window.show();
    {
        // The rows come in through a separate writer on the same file, and the window has to
        // notice them by itself: the test does not refresh the store but waits until it counts
        // 500.
        auto writer = EventStore::open(window.store().path(), false, SourceDescriptor::console()).value_or(nullptr);
        std::vector<LogRow> rows;
        for (int i = 0; i < 500; ++i) rows.push_back(LogWindowHarness::demoRow(i));
        writer->writer().insert(rows);
    }
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.store().rowCount() == 500; }));
    // With false the pivot replaces the query and with true it adds to it. The quotes around the
    // value are gone in the token.
    window.pivot("process:\"Demo\"", false);
    EXPECT_EQ(window.store().rowCount(), 100) << "a pivot applies at once";
    EXPECT_THAT(window.searchModel().committed(), ElementsAre("process:Demo"));
    window.pivot("level:\"error\"", true);
    EXPECT_THAT(window.searchModel().committed(), ElementsAre("process:Demo", "level:error"));
    // Both tokens must match: 13 of the 100 Demo rows are errors.
    EXPECT_EQ(window.store().rowCount(), 13);

    // Typing applies after the delay; the timer restarts with each change.
    window.searchBar().controller().clearAll();
    // Clearing applies without a wait, so the full 500 rows are back at once.
    EXPECT_EQ(window.store().rowCount(), 500);
    window.searchBar().controller().textEdited("process:kernel");
    // Still the full count right after the edit, which shows that typing is not applied at once;
    // the wait below ends when the 100 kernel rows are left.
    EXPECT_EQ(window.store().rowCount(), 500);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return window.store().rowCount() == 100; }));
}

}  // namespace

}  // namespace search_bar_test
