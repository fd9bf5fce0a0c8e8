// The home screen on screen (offscreen): both products' pages, clicks on cards, rows, Clear and
// the Learn links, the setup help as a sheet, hover fills, the columns' widths, and pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "../Instances/ListTesting.hpp"
#include "TestSupport/FakeClipboard.hpp"
#include "TestSupport/FakeUrlOpener.hpp"
#include "TestSupport/KeyboardTesting.hpp"
#include "Instances/InstanceAddressSheet.hpp"
#include "Instances/InstanceKeySheet.hpp"
#include "Instances/InstanceList.hpp"
#include "Instances/InstanceQuitAlert.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/SetupHelpDialog.hpp"
#include "Shell/WelcomeView.hpp"
#include "Search/SearchPalette.hpp"
#include "Support/AppStyle.hpp"
#include "Support/ClampedLabel.hpp"

namespace welcome_view_test {

using namespace std::chrono_literals;

// Drives a real WelcomeView with mouse, key and hover events and checks what comes out: the
// callbacks' records, the addresses handed to the opener, the widgets' state and the drawn pixels.
// The fixture's make builds and shows a view whose callbacks write into the fixture's members, so
// a view must be gone before the fixture is. Tests change the recent files through the view's
// model, standing in for the window. Some tests set the palette of the whole application, which
// the others share, and put the light one back when they finish.
const QUrl maker("https://maker.example/");

// Sends the event straight to the widget without moving a pointer, so the hover state has changed
// on return and several widgets can be hovered at the same time.
void enter(QWidget& widget) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

/// A point in a button's empty right part, away from its words.
QPoint emptyPart(const QWidget& widget) { return {widget.width() - 20, widget.height() / 2}; }

class WelcomeViewTest : public ::testing::Test {
protected:
    // Gives the event loop a moment for work still queued by closed views and sheets while the
    // fixture's members are alive.
    void TearDown() override { AppTestSupport::runFor(20ms); }

    /// Makes the view the active window with nothing focused, then presses Tab on it once.
    void tabInto(WelcomeView& view) {
        view.activateWindow();
        // A failed ASSERT in a helper leaves only the helper, so the tests check for themselves
        // which widget has the focus afterwards.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        // Activation may already have focused a child; Tab would then start from that one and miss
        // the first stop.
        if (QWidget* given = QApplication::focusWidget()) given->clearFocus();
        QTest::keyClick(&view, Qt::Key_Tab);
    }

    std::unique_ptr<WelcomeView> make(ProductMode mode, std::vector<std::string> recents, QSize size = {1100, 820}) {
        WelcomeModel::Setup setup;
        setup.config = ProductConfig::forMode(mode, BundleInfo{});
        setup.recents = std::move(recents);
        setup.onCard = [this](HomeAction action) { cards.push_back(action); };
        setup.onOpenRecent = [this](const std::string& path) { opened.push_back(path); };
        setup.onClearRecents = [this] { ++clears; };
        // Does nothing when called, but has to be set: the instance list reports canOpen() because
        // a handler is there, which the first test checks.
        setup.onOpenInstance = [](const InstanceAttachment&) {};
        setup.makerWebsite = maker;
        auto view = std::make_unique<WelcomeView>(std::move(setup),
                                                  WelcomeView::Services{ListTesting::listSetup(*directory), clipboard,
                                                                        opener, "/opt/lumivane/bin/lumivane-mcp"});
        view->resize(size);
        view->show();
        // Lets the show and the layout settle, so that widths and click positions read by the
        // tests are the final ones.
        AppTestSupport::runFor(20ms);
        return view;
    }

    DirectoryTesting::Rig rig;
    // Made from rig, so it must stay declared after it: members are built in this order and
    // destroyed in reverse.
    std::unique_ptr<InstanceDirectory> directory = rig.make(ListTesting::searchOff());
    FakeClipboard clipboard;
    FakeUrlOpener opener;
    std::vector<HomeAction> cards;
    std::vector<std::string> opened;
    int clears = 0;
};

std::vector<std::string> titles(const WelcomeView& view) {
    std::vector<std::string> out;
    for (auto* card : view.cards()) out.push_back(card->card().title);
    return out;
}

std::vector<std::string> paths(const WelcomeView& view) {
    std::vector<std::string> out;
    for (auto* row : view.recentRows()) out.push_back(row->path());
    return out;
}

TEST_F(WelcomeViewTest, TheStandardHomeWithRecents) {
    const std::vector<std::string> recents = {"/home/me/logs/Crash Before Launch.logarchive", "/home/me/logs/boot.log",
                                              "/home/me/Downloads/export"};
    auto view = make(ProductMode::standard, recents);
    EXPECT_EQ(view->nameLabel().text(), "Lumivane");
    // Compared with the config and not with fixed words, so a new tagline needs no change here;
    // the name and card titles are spelled out.
    EXPECT_EQ(view->taglineLabel().text().toStdString(), view->model().config().tagline);
    EXPECT_EQ(titles(*view), (std::vector<std::string>{"Start Live Capture", "Connect to Another Computer…",
                                                       "Open File…", "Connect your AI tools"}));
    EXPECT_EQ(paths(*view), recents) << "the window's order";
    // isVisibleTo asks whether the widget would show once the view does, so the answer depends on
    // the page's own choice to hide it.
    EXPECT_TRUE(view->clearButton().isVisibleTo(view.get()));
    EXPECT_FALSE(view->noRecentsLabel().isVisibleTo(view.get()));
    EXPECT_TRUE(view->instanceList().model().canOpen()) << "the window's open handler reaches the list";
    AppTestSupport::saveScreenshot(*view, "home-standard");
}

TEST_F(WelcomeViewTest, TheAutomotiveHomeWithoutRecents) {
    auto view = make(ProductMode::automotive, {});
    EXPECT_EQ(view->nameLabel().text(), "Lumivane for Automotive");
    EXPECT_EQ(titles(*view), (std::vector<std::string>{"Connect to DLT Server…", "Connect to Android Auto OS",
                                                       "Open DLT or logcat File…", "Connect your AI tools"}));
    EXPECT_TRUE(view->recentRows().empty());
    EXPECT_FALSE(view->clearButton().isVisibleTo(view.get())) << "no Clear beside an empty list";
    EXPECT_TRUE(view->noRecentsLabel().isVisibleTo(view.get()));
    EXPECT_EQ(view->noRecentsLabel().text(), "No recent files.");
    AppTestSupport::saveScreenshot(*view, "home-automotive");
}

TEST_F(WelcomeViewTest, CardsAnswerClicksAnywhereAndTheAIToolsCardShowsTheHelp) {
    auto view = make(ProductMode::standard, {});
    for (auto* card : view->cards()) {
        if (card->card().action == HomeAction::aiTools) continue;
        // The click lands 20 pixels from the right edge at half height, e.g. at (380, 40) on a
        // card of 400 by 80, so the whole card has to react and not only its words.
        QTest::mouseClick(card, Qt::LeftButton, {}, emptyPart(*card));
    }
    EXPECT_EQ(cards,
              (std::vector<HomeAction>{HomeAction::liveCapture, HomeAction::connectRemoteMac, HomeAction::openFile}));
    EXPECT_EQ(view->setupHelp(), nullptr);

    QTest::mouseClick(view->cards().back(), Qt::LeftButton, {}, emptyPart(*view->cards().back()));
    EXPECT_EQ(cards.size(), 3u) << "the AI-tools card is not the window's";
    ASSERT_NE(view->setupHelp(), nullptr);
    EXPECT_TRUE(view->setupHelp()->isVisible());
    EXPECT_TRUE(view->model().showMCPSetup());
    AppTestSupport::saveScreenshot(*view->setupHelp(), "home-setup-help");

    view->setupHelp()->doneButton()->click();
    // The sheet goes away through the event loop, not within the click, hence the wait before the
    // pointer is null.
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return view->setupHelp() == nullptr; }));
    EXPECT_FALSE(view->model().showMCPSetup()) << "the help closing itself ends the state";

    // And again: a new sheet.
    view->cards().back()->click();
    ASSERT_NE(view->setupHelp(), nullptr);
    // Read with no wait in between: dismissing the sheet has to end the model's state at once,
    // even if the dialog itself goes later.
    view->setupHelp()->reject();
    EXPECT_FALSE(view->model().showMCPSetup());
}

TEST_F(WelcomeViewTest, RecentRowsOpenAndClearWaitsForTheWindow) {
    auto view = make(ProductMode::standard, {"/a/one.log", "/b/two.logarchive"});
    // The second row is clicked, so a row that opened the first path instead of its own would be
    // caught.
    QTest::mouseClick(view->recentRows()[1], Qt::LeftButton, {}, emptyPart(*view->recentRows()[1]));
    EXPECT_EQ(opened, std::vector<std::string>{"/b/two.logarchive"});

    QTest::mouseClick(&view->clearButton(), Qt::LeftButton);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(view->recentRows().size(), 2u) << "the rows go only when the window hands in its emptied list";

    // The rows are rebuilt within this call, as no event loop turn comes before the checks. Ask
    // for recentRows() again after it rather than keeping earlier row pointers.
    view->model().setRecents({});
    EXPECT_TRUE(view->recentRows().empty());
    EXPECT_TRUE(view->noRecentsLabel().isVisibleTo(view.get()));
    EXPECT_FALSE(view->clearButton().isVisibleTo(view.get()));

    view->model().setRecents({"/c/three.dlt"});
    EXPECT_EQ(paths(*view), std::vector<std::string>{"/c/three.dlt"});
    EXPECT_TRUE(view->clearButton().isVisibleTo(view.get()));
}

TEST_F(WelcomeViewTest, LearnRowsOpenTheMakersWebsite) {
    auto view = make(ProductMode::standard, {});
    // Without this check, an empty section would run the loop zero times and say nothing about
    // tooltips.
    ASSERT_EQ(view->learnRows().size(), 2u);
    for (auto* row : view->learnRows()) {
        EXPECT_EQ(row->toolTip(), "https://maker.example/") << "the whole address it opens";
        QTest::mouseClick(row, Qt::LeftButton, {}, emptyPart(*row));
    }
    EXPECT_EQ(opener.opened, (std::vector<QUrl>{maker, maker}));
}

TEST_F(WelcomeViewTest, WithoutTheMakersWebsiteThereIsNoLearnSection) {
    // Built by hand because make sets makerWebsite, and this test needs it left out.
    WelcomeModel::Setup setup;
    setup.config = ProductConfig::forMode(ProductMode::standard, BundleInfo{});
    WelcomeView view(std::move(setup), {ListTesting::listSetup(*directory), clipboard, opener, "lumivane-mcp"});
    view.resize(1000, 800);
    view.show();
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    // Links that lead nowhere are not offered, nor the title over them.
    EXPECT_TRUE(view.learnRows().empty());
    // Looks through every label instead of asking the view for one. A label with the title may
    // exist, as long as it is hidden.
    for (const auto* label : view.findChildren<QLabel*>())
        EXPECT_FALSE(label->text() == WelcomeModel::learnTitle && label->isVisibleTo(&view));
    EXPECT_TRUE(opener.opened.empty());
    AppTestSupport::saveScreenshot(view, "home-without-learn-links");
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::dark));
    AppTestSupport::runFor(std::chrono::milliseconds(20));
    AppTestSupport::saveScreenshot(view, "home-without-learn-links-dark");
    // The palette belongs to the application and would carry over into the tests that follow.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST_F(WelcomeViewTest, ALongFolderIsCutInTheMiddleAndTheColumnsKeepTheirWidths) {
    // 114 characters in all: too long for the row at each of the three widths, with a different
    // run of letters at either end to show which parts survive the cut.
    const std::string folder = "/home/me/projects/" + std::string(30, 'a') + "/very/deep/folder/of/saved/captures/" +
                               std::string(30, 'z');
    const std::string path = folder + "/trace.logarchive";
    // Wide enough for both columns at their maximum, then a middle size, then a narrow one. The
    // limits are checked at all three, exact widths only at 1600.
    for (const QSize size : {QSize(1600, 900), QSize(1000, 800), QSize(760, 700)}) {
        SCOPED_TRACE(size.width());
        auto view = make(ProductMode::standard, {path}, size);
        EXPECT_LE(view->leftColumn().width(), WelcomeView::columnMaxWidth);
        EXPECT_GE(view->rightColumn().width(), WelcomeView::rightColumnMinWidth);
        EXPECT_LE(view->rightColumn().width(), WelcomeView::columnMaxWidth);
        RecentRow* row = view->recentRows().front();
        EXPECT_LE(row->width(), WelcomeView::columnMaxWidth);
        // shownLines gives the text as drawn after cutting; U+2026, looked for below, is the
        // ellipsis character.
        const QStringList lines = row->folderLabel().shownLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(QChar(0x2026))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].startsWith("/home/me/")) << "cut in the middle";
        EXPECT_TRUE(lines[0].endsWith("zzz"));
        EXPECT_EQ(row->toolTip().toStdString(), path) << "the tooltip keeps the whole path";
        if (size.width() == 1600) {
            EXPECT_EQ(view->leftColumn().width(), WelcomeView::columnMaxWidth)
                << "a wide window gives both columns their most";
            EXPECT_EQ(view->rightColumn().width(), WelcomeView::columnMaxWidth);
        }
    }
}

TEST_F(WelcomeViewTest, CardsAndRowsLightUpOnlyUnderThePointer) {
    auto view = make(ProductMode::standard, {"/a/one.log"});
    StartCard& card = *view->cards().front();
    RecentRow& row = *view->recentRows().front();
    DocLinkRow& link = *view->learnRows().front();
    EXPECT_EQ(card.fillOpacity(), 0.04);
    EXPECT_EQ(row.fillOpacity(), 0);
    EXPECT_EQ(link.fillOpacity(), 0);
    // The values are compared exactly and right after the events, so a fill has to jump to its
    // hover value; a fade would fail here.
    enter(card);
    enter(row);
    enter(link);
    EXPECT_EQ(card.fillOpacity(), 0.09);
    EXPECT_EQ(row.fillOpacity(), 0.06);
    EXPECT_EQ(link.fillOpacity(), 0.06);
    EXPECT_EQ(view->cards()[1]->fillOpacity(), 0.04) << "each card has its own state";
    AppTestSupport::saveScreenshot(*view, "home-hovered");
    leave(card);
    leave(row);
    leave(link);
    EXPECT_EQ(card.fillOpacity(), 0.04);
    EXPECT_EQ(row.fillOpacity(), 0);
    EXPECT_EQ(link.fillOpacity(), 0);
}

TEST_F(WelcomeViewTest, ADarkPaletteRecoloursTheTextsAtOnce) {
    auto view = make(ProductMode::standard, {"/home/me/logs/boot.log"});
    const QPalette dark = AppStyle::palette(AppStyle::Appearance::dark);
    // Guards the test itself: if the tagline already had the dark colour, the check after the
    // change would pass with nothing recoloured.
    ASSERT_NE(view->taglineLabel().palette().color(QPalette::WindowText), dark.color(QPalette::PlaceholderText));
    // Set on the view and not on the application, so nothing has to be put back. No event loop
    // turn follows, so the texts must recolour within the call.
    view->setPalette(dark);
    EXPECT_EQ(view->taglineLabel().palette().color(QPalette::WindowText), dark.color(QPalette::PlaceholderText));
    // Hidden here, since there is a recent file, yet recoloured too, so it is right when the list
    // empties later.
    EXPECT_EQ(view->noRecentsLabel().palette().color(QPalette::WindowText), AppStyle::tertiaryText(dark));
    EXPECT_EQ(view->recentRows().front()->folderLabel().palette().color(QPalette::WindowText),
              AppStyle::tertiaryText(dark));
    EXPECT_EQ(view->clearButton().palette().color(QPalette::ButtonText), dark.color(QPalette::Link));
    EXPECT_EQ(view->nameLabel().palette().color(QPalette::WindowText), SearchPalette::primary(dark));
    AppTestSupport::saveScreenshot(*view, "home-standard-dark");
}

TEST_F(WelcomeViewTest, TabGoesFromCardToCardEachRingedAndReturnOrSpaceOpensIt) {
    auto view = make(ProductMode::standard, {"/home/me/logs/boot.log"});
    std::vector<QImage> unfocused;
    // Pictures taken before anything has the focus, one for each card, to compare with the same
    // card once Tab has reached it.
    for (auto* card : view->cards()) unfocused.push_back(KeyboardTesting::look(*card));
    tabInto(*view);
    // The first Tab reaches the first card (not the page around it), the next ones the others.
    for (size_t i = 0; i < view->cards().size(); ++i) {
        StartCard* card = view->cards()[i];
        // tabInto has already pressed Tab once, which accounts for the first card.
        if (i > 0) KeyboardTesting::press(true);
        ASSERT_EQ(QApplication::focusWidget(), card) << "Tab " << i + 1;
        EXPECT_TRUE(KeyboardTesting::look(*card) != unfocused[i]) << "Tab " << i + 1 << ": the card shows the focus";
    }
    AppTestSupport::runFor(20ms);

    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        size_t card;
    };
    // Each key goes to a different card, so the recorded actions show which key worked: Return
    // gives liveCapture, the keypad's Enter connectRemoteMac, Space openFile. The keypad's key
    // carries its modifier, as a real press does.
    const Press presses[] = {{Qt::Key_Return, {}, 0}, {Qt::Key_Enter, Qt::KeypadModifier, 1}, {Qt::Key_Space, {}, 2}};
    for (const Press& press : presses) {
        StartCard* card = view->cards()[press.card];
        card->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card, press.key, press.modifiers);
    }
    EXPECT_EQ(cards,
              (std::vector<HomeAction>{HomeAction::liveCapture, HomeAction::connectRemoteMac, HomeAction::openFile}));

    // The AI-tools card opens its sheet from the keyboard; Escape closes it.
    view->cards().back()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->cards().back(), Qt::Key_Return);
    ASSERT_NE(view->setupHelp(), nullptr);
    QTest::keyClick(view->setupHelp(), Qt::Key_Escape);
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return view->setupHelp() == nullptr; }));
    EXPECT_FALSE(view->model().showMCPSetup());
}

TEST_F(WelcomeViewTest, EveryStopOfTheTabChainShowsItHasTheFocusInBothLooks) {
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        const char* name = look == AppStyle::Appearance::light ? "light" : "dark";
        SCOPED_TRACE(name);
        // Set before the view is made, so the page is built in this look and not recoloured
        // afterwards.
        qApp->setPalette(AppStyle::palette(look));
        auto view = make(ProductMode::standard, {"/home/me/logs/boot.log"});
        tabInto(*view);
        ASSERT_EQ(QApplication::focusWidget(), view->cards().front());
        AppTestSupport::saveScreenshot(*view, std::string("home-card-focused-") + name);
        // Compares a description and not a count, so a failure names the stops that show no focus.
        EXPECT_EQ(KeyboardTesting::describe(KeyboardTesting::unmarkedStops(*view)), "");
    }
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

// Every text of the page, links and the folder beside a recent file included, reads at 4.5:1
// from its pixels on what it stands on: the window, a card's fill, a row's hover fill.
TEST_F(WelcomeViewTest, EveryTextReadsInBothLooksAtRestAndUnderThePointer) {
    struct Page {
        ProductMode mode;
        std::vector<std::string> recents;
    };
    const Page pages[] = {
        {ProductMode::standard, {"/home/me/logs/Crash Before Launch.logarchive", "/home/me/logs/boot.log"}},
        {ProductMode::automotive, {}}};
    for (const Page& page : pages) {
        // One view serves both looks: it is restyled while shown, so colours that failed to follow
        // the palette would be measured too.
        auto view = make(page.mode, page.recents);
        // The texts: labels, the folder beside a recent file and "Clear".
        std::vector<std::pair<QWidget*, QString>> texts = {{&view->clearButton(), view->clearButton().text()}};
        // Finds labels at any depth, those inside cards and rows included. Empty ones are left
        // out, as they have no drawn text to measure.
        for (auto* label : view->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts.emplace_back(label, label->text());
        for (auto* row : view->recentRows())
            texts.emplace_back(&row->folderLabel(), "folder of " + row->accessibleName());
        // Cards, recent rows and Learn rows share HomeButton as their base, so one list can hover
        // them all.
        std::vector<HomeButton*> buttons(view->cards().begin(), view->cards().end());
        buttons.insert(buttons.end(), view->recentRows().begin(), view->recentRows().end());
        buttons.insert(buttons.end(), view->learnRows().begin(), view->learnRows().end());
        for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
            qApp->setPalette(AppStyle::palette(look));
            for (const bool hovered : {false, true}) {
                // All buttons change together, so a single picture covers every hover fill. The
                // round at rest comes first and sends each a leave, which also ends the hover left
                // by the previous look.
                for (auto* button : buttons) hovered ? enter(*button) : leave(*button);
                AppTestSupport::runFor(20ms);
                const QImage shot = view->grab().toImage();
                int read = 0;
                for (const auto& [text, words] : texts) {
                    // "Clear" and the empty-list text take turns being hidden; measuring a hidden
                    // one would read the pixels of whatever lies there instead.
                    if (!text->isVisibleTo(view.get())) continue;
                    EXPECT_GE(AppTestSupport::drawnContrast(shot, AppTestSupport::areaIn(*text, *view)), 4.5)
                        << (look == AppStyle::Appearance::dark ? "dark" : "light") << (hovered ? " hovered: " : ": ")
                        << words.toStdString();
                    ++read;
                }
                // Keeps the loop from passing with little measured: at least 12 visible texts on
                // the page without recent files, 16 on the one with two.
                EXPECT_GE(read, page.recents.empty() ? 12 : 16);
            }
            // Taken after the hovered round, so these pictures show the buttons with their hover
            // fills.
            AppTestSupport::saveScreenshot(*view, std::string("home-contrast-") +
                                                      (page.recents.empty() ? "empty-" : "") +
                                                      (look == AppStyle::Appearance::dark ? "dark" : "light"));
        }
        qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
    }
}

}  // namespace welcome_view_test
