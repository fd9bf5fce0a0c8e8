#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "TestSupport/AppTestSupport.hpp"
#include "TestSupport/FakeClock.hpp"
#include "Widgets/InstantPopover.hpp"
#include "Widgets/SegmentButton.hpp"

namespace instant_popover_test {

namespace {

/// A toolbar with one picker button whose click toggles the flag, as the pickers do.
class InstantPopoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 120);
        auto* layout = new QVBoxLayout(&window);
        button = new SegmentButton;
        button->setText("All Apps");
        layout->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
        popover = new InstantPopover(
            button, QSize(200, 150), InstantPopover::ArrowEdge::bottom, [this] { return presented; },
            [this](bool value) { setPresented(value); },
            [this] {
                ++built;
                return new QLabel(text);
            },
            [this](QWidget* content) { static_cast<QLabel*>(content)->setText(text); }, clock);
        QObject::connect(button, &QAbstractButton::clicked, [this] { setPresented(!presented); });
    }

    void setPresented(bool value) {
        if (value == presented) return;
        presented = value;
        popover->update();
    }
    bool open() const { return popover->popup() != nullptr && popover->popup()->isVisible(); }

    FakeClock clock;  // outlives the window and its popover
    QWidget window;
    SegmentButton* button = nullptr;
    InstantPopover* popover = nullptr;
    bool presented = false;
    int built = 0;
    QString text = "first";
};

TEST_F(InstantPopoverTest, AClickOpensItBelowTheButtonAndASecondClosesItForGood) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(open()) << "opens in the same update";
    EXPECT_EQ(popover->popup()->size(), QSize(200, 150));
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    // (The offscreen platform may add a frame of a few pixels around top-level windows.)
    const QPoint placed = InstantPopover::placement(*button, QSize(200, 150), InstantPopover::ArrowEdge::bottom);
    EXPECT_NEAR(popover->popup()->geometry().x(), placed.x(), 4);
    EXPECT_NEAR(popover->popup()->geometry().y(), placed.y(), 4);
    EXPECT_GT(placed.y(), anchor.bottom());

    // The second click goes to the open popup first, which closes; the button's toggle must not
    // reopen it.
    QTest::mouseClick(button, Qt::LeftButton);
    AppTestSupport::runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(open());
    EXPECT_FALSE(presented);
    EXPECT_EQ(built, 1);
}

TEST_F(InstantPopoverTest, ClosingByItselfResetsTheFlagAndAClickLaterReopens) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    setPresented(true);
    ASSERT_TRUE(open());
    popover->popup()->hide();  // what a click outside does to a popup
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return !presented; }));
    clock.advance(PopoverCoordinator::reopenGuard);  // past the guard against the closing click reopening it
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(open());
    EXPECT_EQ(built, 2) << "a popup and its content are made anew on each opening";
}

TEST_F(InstantPopoverTest, ContentFollowsChangesWhileOpenAndAPresentedPickerOpensOnceShown) {
    setPresented(true);
    EXPECT_FALSE(open()) << "the button is in no window yet";
    window.show();
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return open(); }));
    QWidget* popup = popover->popup();
    text = "second";
    popover->update();
    EXPECT_EQ(popover->popup(), popup) << "the same popup";
    EXPECT_EQ(static_cast<QLabel*>(popover->content())->text(), "second");
    EXPECT_EQ(built, 1);
    setPresented(false);
    EXPECT_FALSE(open());
    EXPECT_EQ(popover->popup(), nullptr);
}

}  // namespace

}  // namespace instant_popover_test
