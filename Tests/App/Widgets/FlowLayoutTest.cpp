#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "Widgets/FlowLayout.hpp"

namespace flow_layout_test {

namespace {

using Item = FlowLayout::Item;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<Item> arrange(std::vector<QSizeF> sizes, double width, bool stretch, double minLast = 140) {
    return FlowLayout::arrange(sizes, width, 6, 6, minLast, stretch);
}

TEST(FlowLayoutTest, ArrangeWrapsStretchesAndCentres) {
    EXPECT_THAT(arrange({}, 300, true), IsEmpty());
    // One stretched item fills the row, and is never narrower than the least width.
    EXPECT_THAT(arrange({{50, 20}}, 300, true), ElementsAre(Item{0, 0, 0, 300, 20}));
    EXPECT_THAT(arrange({{50, 20}}, 100, true), ElementsAre(Item{0, 0, 0, 140, 20}));
    // 120 and 80 leave 88 points, fewer than 140: the last starts a new row.
    EXPECT_THAT(arrange({{120, 20}, {80, 20}, {60, 20}}, 300, true),
                ElementsAre(Item{0, 0, 0, 120, 20}, Item{1, 126, 0, 80, 20}, Item{2, 0, 26, 300, 20}));
    // Without the stretch the last keeps its width and wraps only when it does not fit.
    EXPECT_THAT(arrange({{120, 20}, {80, 20}, {60, 20}}, 300, false),
                ElementsAre(Item{0, 0, 0, 120, 20}, Item{1, 126, 0, 80, 20}, Item{2, 212, 0, 60, 20}));
    // Too wide for any row: a row of its own, overflowing, at its ideal width.
    EXPECT_THAT(arrange({{10, 20}, {500, 20}, {10, 20}}, 300, false),
                ElementsAre(Item{0, 0, 0, 10, 20}, Item{1, 0, 26, 500, 20}, Item{2, 0, 52, 10, 20}));
    // Heights 20 and 28: the row is 28 high and the shorter item sits 4 points down.
    EXPECT_THAT(arrange({{50, 20}, {50, 28}, {400, 10}}, 300, false),
                ElementsAre(Item{0, 0, 4, 50, 20}, Item{1, 56, 0, 50, 28}, Item{2, 0, 34, 400, 10}));
    // No width limit: one row, nothing stretched.
    EXPECT_THAT(arrange({{100, 20}, {200, 24}, {30, 20}}, FlowLayout::unlimited, true),
                ElementsAre(Item{0, 0, 2, 100, 20}, Item{1, 106, 0, 200, 24}, Item{2, 312, 2, 30, 20}));
}

TEST(FlowLayoutTest, TheWidgetLayoutPlacesByArrangeAndReportsItsHeightForAWidth) {
    QWidget host;
    auto* layout = new FlowLayout(&host);
    layout->setSpacings(6, 6);
    layout->setMinLastWidth(140);
    layout->setStretchLast(true);
    std::vector<QWidget*> widgets;
    for (int w : {120, 80, 60}) {
        auto* child = new QWidget;
        child->setFixedSize(w, 20);
        layout->addWidget(child);
        widgets.push_back(child);
    }
    EXPECT_EQ(layout->heightForWidth(300), 46);
    EXPECT_EQ(layout->heightForWidth(1000), 20);
    layout->setGeometry(QRect(0, 0, 300, 46));
    EXPECT_EQ(widgets[1]->geometry(), QRect(126, 0, 80, 20));
    EXPECT_EQ(widgets[2]->geometry().topLeft(), QPoint(0, 26));

    // Moving an item keeps one entry per widget.
    layout->insertWidget(0, widgets[2]);
    EXPECT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget(), widgets[2]);
    // A hidden widget takes no place.
    widgets[0]->hide();
    EXPECT_EQ(layout->heightForWidth(300), 20);
}

}  // namespace

}  // namespace flow_layout_test
