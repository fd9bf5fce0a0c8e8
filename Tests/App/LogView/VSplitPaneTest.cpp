#include <gtest/gtest.h>

#include <QLabel>

#include "AppTestSupport.hpp"
#include "LogView/VSplitPane.hpp"
#include "Support/Settings.hpp"

namespace v_split_pane_test {

namespace {

constexpr const char* key = "inspector.messagePaneHeight";

class VSplitPaneTest : public ::testing::Test {
protected:
    std::unique_ptr<VSplitPane> makePane(int height) {
        auto pane = std::make_unique<VSplitPane>(settings, key, 0.25, 72, 120);
        pane->setContent(1, [] { return new QLabel("top"); }, [] { return new QLabel("bottom"); });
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

TEST_F(VSplitPaneTest, AStoredHeightBelowTheMinimumIsIgnored) {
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
    QWidget* first = pane->topPane();
    pane->setContent(1, [] { return new QLabel("again"); }, [] { return new QLabel("again"); });
    EXPECT_EQ(pane->topPane(), first);
    pane->setContent(2, [] { return new QLabel("new top"); }, [] { return new QLabel("new bottom"); });
    EXPECT_NE(pane->topPane(), first);
    EXPECT_EQ(qobject_cast<QLabel*>(pane->bottomPane())->text(), "new bottom");
    EXPECT_EQ(top(*pane), 100) << "a rebuild keeps the divider";
}

}  // namespace

}  // namespace v_split_pane_test
