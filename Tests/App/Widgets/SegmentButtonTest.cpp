/*
 * Checks the fill of a SegmentButton and the area in which it takes clicks. Hover is produced by
 * sending enter and leave events straight to the button, presses come from setDown() or from
 * QTest's mouse, and fillOpacity() is read after each step. The last test lines up three buttons
 * with the first one hovered and saves a picture, asserting nothing itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QTest>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/SymbolIcons.hpp"
#include "Widgets/SegmentButton.hpp"

namespace segment_button_test {

namespace {

void enter(QWidget& widget) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), widget.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

TEST(SegmentButtonTest, TheCapsuleFollowsHoverAndPress) {
    SegmentButton button;
    button.setText("All Apps");
    button.setIcon(SymbolIcons::icon("square.grid.2x2"));
    button.resize(button.sizeHint());
    button.show();
    EXPECT_EQ(button.fillOpacity(), 0) << "at rest";
    enter(button);
    EXPECT_EQ(button.fillOpacity(), 0.1);
    // Sets the pressed state without a mouse event, so the hover from enter() stays as it was and
    // must show again on release.
    button.setDown(true);
    EXPECT_EQ(button.fillOpacity(), 0.16) << "pressing while hovering";
    button.setDown(false);
    EXPECT_EQ(button.fillOpacity(), 0.1) << "released with the pointer inside";
    leave(button);
    EXPECT_EQ(button.fillOpacity(), 0);
}

TEST(SegmentButtonTest, APressWithTheMouseShowsTheStrongerFillUntilReleased) {
    SegmentButton button;
    button.setText("All Apps");
    button.resize(button.sizeHint());
    button.show();
    enter(button);
    const QPoint inside(button.width() / 2, button.height() / 2);
    QTest::mousePress(&button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(button.fillOpacity(), 0.16);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(button.fillOpacity(), 0.1) << "released with the pointer still inside";
    leave(button);
    EXPECT_EQ(button.fillOpacity(), 0);
}

TEST(SegmentButtonTest, AClickOnTheInsetOutsideTheLabelCounts) {
    SegmentButton button;
    button.setText("All Apps");
    button.resize(button.sizeHint());
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    // Inside the 10-px inset, beside the label, on the capsule's straight part.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, 2));
    // Half the height in from the left is where a capsule's rounded end meets its straight part,
    // so this point is on the button at mid-height.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.height() / 2, button.height() / 2));
    EXPECT_EQ(clicks, 2);
    // The capsule's rounded corner is outside it.
    // (QTest takes (0, 0) for the widget's centre.)
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    // With an end radius of 12, say, (1, 1) lies about 15.6 from the centre of the rounding at
    // (12, 12), so it is outside the shape though inside the widget's rectangle.
    EXPECT_EQ(clicks, 2);
}

TEST(SegmentButtonTest, Screenshot) {
    QWidget bar;
    bar.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&bar);
    SegmentButton* hovered = nullptr;
    for (const char* title : {"All Apps", "kernel", "Text Editor"}) {
        auto* button = new SegmentButton;
        button->setText(title);
        // The title is a plain pointer; making a std::string of one side compares the text rather
        // than two addresses.
        button->setIcon(SymbolIcons::icon(title == std::string("All Apps") ? "square.grid.2x2" : "cpu"));
        layout->addWidget(button);
        if (!hovered) hovered = button;
    }
    bar.show();
    enter(*hovered);
    AppTestSupport::saveScreenshot(bar, "segment-buttons");
}

}  // namespace

}  // namespace segment_button_test
