/*
 * Exercises a vertical two-part splitter as a shown widget: where its divider starts, how far it
 * can be dragged and when its contents are rebuilt. Within a test the panes share one settings
 * object and key, so the top height stored by one pane is the start of the next. Most tests move
 * the divider through dragDividerTo, one with mouse events on the handle, and then read the
 * resulting sizes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitterHandle>
#include <QTest>

#include "TestSupport/AppTestSupport.hpp"
#include "LogView/VSplitPane.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Settings.hpp"

namespace v_split_pane_test {

namespace {

constexpr const char* key = "inspector.messagePaneHeight";

class VSplitPaneTest : public ::testing::Test {
protected:
    // The pane gets a starting share of 0.25 for the top and minimum heights of 72 for the top and
    // 120 for the bottom; the expected numbers in the tests follow from these. It waits for the
    // new height because the sizes are only meaningful once the resize has taken effect.
    std::unique_ptr<VSplitPane> makePane(int height) {
        auto pane = std::make_unique<VSplitPane>(settings, key, 0.25, 72, 120);
        pane->setContent(
            1, [] { return new QLabel("top"); }, [] { return new QLabel("bottom"); });
        pane->resize(300, height);
        pane->show();
        AppTestSupport::runUntil([&] { return pane->height() == height; });
        return pane;
    }
    int top(const VSplitPane& pane) const { return pane.sizes().value(0); }
    Settings settings{""};
};

TEST_F(VSplitPaneTest, TheTopPaneStartsAtAQuarterAndKeepsADraggedHeight) {
    {
        // A quarter of 400 is 100, and it is already stored before any drag. The inner scope
        // destroys this pane before the next is built, so the 200 can reach the new one only
        // through the settings.
        auto pane = makePane(400);
        EXPECT_EQ(top(*pane), 100);
        EXPECT_DOUBLE_EQ(settings.real(key, 0), 100);
        pane->dragDividerTo(200);
        EXPECT_EQ(top(*pane), 200);
        EXPECT_DOUBLE_EQ(settings.real(key, 0), 200);
        AppTestSupport::saveScreenshot(*pane, "split-pane");
    }
    auto rebuilt = makePane(400);
    EXPECT_EQ(top(*rebuilt), 200) << "a new pane starts with the stored height";
}

TEST_F(VSplitPaneTest, TheDividerIsABandThePointerCanDrag) {
    auto pane = makePane(400);
    QSplitterHandle* handle = pane->handle(1);
    ASSERT_NE(handle, nullptr);
    EXPECT_GE(handle->height(), 5) << "more than a line to take hold of";
    EXPECT_EQ(handle->cursor().shape(), Qt::SplitVCursor);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    const QPoint to = grip + QPoint(0, 60);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // A move has no button of its own, so the button is NoButton and the held left one goes into
    // the buttons state, which is what makes it a drag. The pointer travels 60 down, taking the
    // top from 100 to 160.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(handle->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
    EXPECT_EQ(top(*pane), 160);
    EXPECT_DOUBLE_EQ(settings.real(key, 0), 160);
    for (const auto look : {AppStyle::Appearance::light, AppStyle::Appearance::dark}) {
        qApp->setPalette(AppStyle::palette(look));
        // Lets the event loop handle the palette change before the handle is grabbed.
        AppTestSupport::runFor(std::chrono::milliseconds(20));
        // The line through the band shows against the window in both looks.
        const QImage band = handle->grab().toImage();
        const QColor line = band.pixelColor(band.width() / 2, handle->height() / 2);
        const QColor window = AppStyle::palette(look).color(QPalette::Window);
        EXPECT_GT(std::abs(line.lightness() - window.lightness()), 20) << line.name().toStdString();
        AppTestSupport::saveScreenshot(*pane,
                                       look == AppStyle::Appearance::dark ? "split-pane-dark" : "split-pane-light");
    }
    // The application object outlives this test, so the light palette is put back for those that
    // follow.
    qApp->setPalette(AppStyle::palette(AppStyle::Appearance::light));
}

TEST_F(VSplitPaneTest, AStoredHeightBelowTheMinimumIsIgnored) {
    // 50 is under the minimum of 72. It is dropped rather than raised to 72, so the pane starts at
    // its quarter, 100.
    settings.setReal(key, 50);
    auto pane = makePane(400);
    EXPECT_EQ(top(*pane), 100);
}

TEST_F(VSplitPaneTest, DraggingStaysWithinTheLimits) {
    auto pane = makePane(400);
    pane->dragDividerTo(10);
    EXPECT_EQ(top(*pane), 72);
    pane->dragDividerTo(390);
    EXPECT_EQ(top(*pane), 400 - pane->handleWidth() - 120);
    // The two minimums need 72 + 120 = 192, more than the 150 available, so one has to give way
    // and it is the bottom's.
    auto low = makePane(150);
    low->dragDividerTo(100);
    EXPECT_EQ(top(*low), 72) << "too low for both minimums: the divider stays at the top's";
}

TEST_F(VSplitPaneTest, GrowingThePaneGrowsOnlyTheBottom) {
    auto pane = makePane(400);
    pane->dragDividerTo(150);
    pane->resize(300, 700);
    AppTestSupport::runUntil([&] { return pane->height() == 700; });
    EXPECT_EQ(top(*pane), 150);
    EXPECT_EQ(pane->sizes().value(1), 700 - pane->handleWidth() - 150);
}

TEST_F(VSplitPaneTest, PanesAreRebuiltOnlyForANewContentKey) {
    auto pane = makePane(400);
    // Kept only to compare addresses: after the rebuild the widget behind it may be gone, so it
    // must not be dereferenced.
    QWidget* first = pane->topPane();
    pane->setContent(
        1, [] { return new QLabel("again"); }, [] { return new QLabel("again"); });
    EXPECT_EQ(pane->topPane(), first);
    // The new key makes the pane run both builders again, while key 1 above left the old widgets
    // in place.
    pane->setContent(
        2, [] { return new QLabel("new top"); }, [] { return new QLabel("new bottom"); });
    EXPECT_NE(pane->topPane(), first);
    EXPECT_EQ(qobject_cast<QLabel*>(pane->bottomPane())->text(), "new bottom");
    EXPECT_EQ(top(*pane), 100) << "a rebuild keeps the divider";
}

}  // namespace

}  // namespace v_split_pane_test
