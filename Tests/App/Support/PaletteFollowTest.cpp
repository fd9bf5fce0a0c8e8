/*
 * Checks that colours and symbols given to a label keep following the palette of its parent
 * widget. The tests set a rule once on the label, then change the parent's palette or the parent
 * itself, and read the label's palette or pixmap without setting the rule again.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "TestSupport/AppTestSupport.hpp"
#include "Support/PaletteFollow.hpp"

namespace palette_follow_test {

namespace {

// Sets just the text colour; the other roles, Highlight among them, keep their defaults.
QPalette paletteWithText(QColor text) {
    QPalette palette;
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(PaletteFollowTest, AColourIsTakenAgainFromTheParentsPaletteWhenItChanges) {
    QWidget parent;
    parent.setPalette(paletteWithText(QColor(0x10, 0x20, 0x30)));
    auto* label = new QLabel("text", &parent);
    PaletteFollow::colour(label, PaletteFollow::text(0.5));
    EXPECT_EQ(label->palette().color(QPalette::WindowText),
              QColor::fromRgbF(0x10 / 255.f, 0x20 / 255.f, 0x30 / 255.f, 0.5f));

    // The label's own text colour is by now the half-transparent old one. A rule that read it back
    // would miss the new shade or halve the opacity again.
    parent.setPalette(paletteWithText(QColor(0xe0, 0xe0, 0xe0)));
    QColor expected(0xe0, 0xe0, 0xe0);
    expected.setAlphaF(0.5f);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), expected) << "worked out from the parent, not from itself";

    // A second colour for the same role replaces the first, also at the next change.
    PaletteFollow::colour(label, PaletteFollow::role(QPalette::Highlight));
    // This change would bring the first rule back if it were still registered: the label would
    // then show the new text colour, not Highlight.
    parent.setPalette(paletteWithText(QColor(0x20, 0x20, 0x20)));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), parent.palette().color(QPalette::Highlight));

    // Moved under another parent, it takes that one's palette.
    QWidget other;
    QPalette otherPalette = paletteWithText(Qt::black);
    // A distinct Highlight, so the last check cannot pass with the colour left from the first
    // parent.
    otherPalette.setColor(QPalette::Highlight, QColor(0x12, 0x34, 0x56));
    other.setPalette(otherPalette);
    // Neither palette changes here, so the move alone has to bring the new colour.
    label->setParent(&other);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0x12, 0x34, 0x56));
}

TEST(PaletteFollowTest, ASymbolIsPaintedAgainInTheNewShade) {
    QWidget parent;
    parent.setPalette(paletteWithText(QColor(0x20, 0x20, 0x20)));
    auto* label = new QLabel(&parent);
    PaletteFollow::symbol(label, "house", 16, PaletteFollow::text());
    // Fetches the label's pixmap anew at each call, so the second check sees a repainted one.
    // rgb() leaves the opacity out of the comparison.
    const auto darkest = [&] { return AppTestSupport::ink(label->pixmap()).rgb(); };
    EXPECT_EQ(darkest(), QColor(0x20, 0x20, 0x20).rgb());
    parent.setPalette(paletteWithText(QColor(0xe8, 0xe8, 0xea)));
    EXPECT_EQ(darkest(), QColor(0xe8, 0xe8, 0xea).rgb());
}

}  // namespace

}  // namespace palette_follow_test
