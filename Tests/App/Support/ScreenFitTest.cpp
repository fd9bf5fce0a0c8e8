// A window's first size within the free area of its screen, its frame counted; where a frame
// that sticks out is moved to; and a window that asks for more than the screen has, its least
// size included, opening wholly on it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "Support/ScreenFit.hpp"
#include "TestSupport/AppTestSupport.hpp"

namespace screen_fit_test {

// The frame takes 1 + 1 from the width and 24 + 1 from the height, which leaves 1022 x 615 of 1024
// x 640. Width and height are cut separately: 900 x 640 becomes 900 x 615. An area's position
// plays no part, and an empty area leaves the wanted size as it is.
TEST(ScreenFitTest, TheSizeIsCutToTheFreeAreaLessTheFrame) {
    const QRect area(0, 0, 1024, 640);
    const QMargins frame(1, 24, 1, 1);
    const struct {
        const char* name;
        QSize wanted;
        QRect available;
        QMargins frame;
        QSize fitted;
    } cases[] = {
        {"room enough", {800, 500}, area, frame, {800, 500}},
        {"too wide and too high", {1100, 640}, area, frame, {1022, 615}},
        {"too high only", {900, 640}, area, frame, {900, 615}},
        {"no frame known", {1100, 640}, area, {}, {1024, 640}},
        {"an area off the origin", {1100, 640}, QRect(1024, 0, 1920, 1080), frame, {1100, 640}},
        {"no screen", {1100, 640}, QRect(), frame, {1100, 640}},
    };
    for (const auto& c : cases) EXPECT_EQ(ScreenFit::size(c.wanted, c.available, c.frame), c.fitted) << c.name;
}

// The frame is moved but never resized. One 500 wide at x = 700 would end at 1200, so it goes back
// to 1024 - 500 = 524; likewise 640 - 400 = 240 for the bottom. One that cannot fit starts at the
// area's top left corner, so that its beginning stays visible.
TEST(ScreenFitTest, AFrameThatSticksOutMovesInsideAsLittleAsItTakes) {
    const QRect area(0, 0, 1024, 640);
    const struct {
        const char* name;
        QRect outer;
        QPoint placed;
    } cases[] = {
        {"inside stays", {10, 20, 500, 400}, {10, 20}},
        {"past the right edge", {700, 20, 500, 400}, {524, 20}},
        {"past the bottom", {10, 500, 500, 400}, {10, 240}},
        {"above and left of it", {-30, -10, 500, 400}, {0, 0}},
        {"larger than the area", {100, 100, 1200, 700}, {0, 0}},
    };
    for (const auto& c : cases) {
        const QRect placed = ScreenFit::inside(c.outer, area);
        EXPECT_EQ(placed.topLeft(), c.placed) << c.name;
        EXPECT_EQ(placed.size(), c.outer.size()) << c.name;
    }
}

TEST(ScreenFitTest, AWindowLargerThanTheScreenOpensWhollyOnItItsLeastSizeLowered) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    QWidget window;
    // A minimum above the free area would by itself keep the window too large, whatever size is
    // asked for, so opening it has to lower the minimum too.
    window.setMinimumSize(area.width() + 200, area.height() + 100);
    // Starts away from the corner, so that cutting the size alone would still leave it sticking
    // out.
    window.move(area.topLeft() + QPoint(300, 200));
    ScreenFit::open(window, QSize(area.width() + 400, area.height() + 300));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The frame's size and place may settle only some time after the window is exposed, so they
    // are polled and not read once.
    EXPECT_TRUE(AppTestSupport::runUntil([&] {
        return area.contains(window.frameGeometry()) && window.frameGeometry().size() == area.size();
    })) << window.frameGeometry().width()
        << "x" << window.frameGeometry().height();
    EXPECT_EQ(window.frameGeometry().size(), area.size()) << "as large as the screen leaves it";
    EXPECT_LE(window.minimumWidth(), window.width());
    EXPECT_LE(window.minimumHeight(), window.height());
}

}  // namespace screen_fit_test
