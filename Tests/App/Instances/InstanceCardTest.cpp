// The instance card's background: drawn from a small tile stretched to the card's size, it must
// look as the rounded shape drawn whole does, in light and dark, at any card size.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "TestSupport/AppTestSupport.hpp"
#include "Instances/InstanceCard.hpp"

namespace instance_card_test {

namespace {

/// The card as its rounded path drawn whole at `size`: a faint fill and a faint border half a
/// pixel inside the edge, over `background`.
QImage drawnWhole(QSize size, QColor text, QColor background) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = text, border = text;
    fill.setAlphaF(0.04f);
    border.setAlphaF(0.1f);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
    return image;
}

/// The largest difference of any channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                             std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha())});
        }
    return most;
}

}  // namespace

TEST(InstanceCardTest, LooksAsTheRoundedShapeDrawnWhole) {
    struct Case {
        const char* name;
        QColor text, background;
        QSize size;
    };
    const Case cases[] = {
        {"light", QColor(0, 0, 0), QColor(236, 236, 236), {520, 96}},
        {"dark", QColor(255, 255, 255), QColor(30, 30, 30), {301, 57}},
        {"tall and narrow", QColor(0, 0, 0), QColor(255, 255, 255), {90, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceCard card("ellipsis.circle", InstanceCard::secondary());
        QPalette palette = card.palette();
        palette.setColor(QPalette::WindowText, c.text);
        card.setPalette(palette);
        card.resize(c.size);
        ASSERT_EQ(card.size(), c.size);
        QImage shown(c.size, QImage::Format_ARGB32_Premultiplied);
        shown.fill(c.background);
        {
            // Only the card's own painting: its symbol and content are not part of the shape.
            QPainter painter(&shown);
            card.render(&painter, {}, {}, {});
        }
        const QImage whole = drawnWhole(c.size, c.text, c.background);
        // Compositing the tile over the background rounds once more: one step of 255 at most.
        EXPECT_LE(largestDifference(shown, whole), 1);
    }
}

}  // namespace instance_card_test
