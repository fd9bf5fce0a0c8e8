// Where a clamped text is cut: after a whole word at the end (never inside one unless the first
// word alone is too wide), on the last of its lines when it has more than one.
#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include "Support/ClampedLabel.hpp"

namespace clamped_label_test {

const QString ellipsis(QChar(0x2026));

TEST(ClampedLabelTest, AnEndCutFallsAfterAWholeWord) {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const auto fits = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    struct Case {
        const char* name;
        QString text;
        int width;
        QString shown;
    };
    const Case cases[] = {
        {"fits", "start systemd-journald", fits("start systemd-journald"), "start systemd-journald"},
        {"room for two words and a half", "no journal in /var/log/journal", fits("no journal in /var/lo" + ellipsis),
         "no journal in" + ellipsis},
        {"a word's trailing punctuation goes", "no journal; start it", fits("no journal; st" + ellipsis),
         "no journal" + ellipsis},
        {"a dash inside stays", "holds none — it is damaged", fits("holds none — it" + ellipsis),
         "holds none — it" + ellipsis},
        {"a dash left last goes", "holds none — it is damaged", fits("holds none — i" + ellipsis),
         "holds none" + ellipsis},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClampedLabel::elideAtWord(c.text, metrics, c.width), c.shown) << c.name;
        EXPECT_EQ(ClampedLabel::clamp(c.text, font, c.width, 1), QStringList{c.shown}) << c.name;
    }
    // One word too wide for the width: cut where it must be, never shown wider than the width.
    const QString word = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    const QString cut = ClampedLabel::elideAtWord(word, metrics, fits(word) / 2);
    EXPECT_TRUE(cut.endsWith(ellipsis)) << cut.toStdString();
    EXPECT_LE(fits(cut), fits(word) / 2);
}

TEST(ClampedLabelTest, TheLastOfSeveralLinesIsCutAfterAWholeWord) {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const QString text = "This machine has no journal in /run/log/journal or /var/log/journal; start systemd-journald "
                         "so there is a log to read.";
    // A little more than the first line needs: the next word is far longer than that.
    const int width = metrics.horizontalAdvance("This machine has no journal in") + metrics.averageCharWidth();
    const QStringList lines = ClampedLabel::clamp(text, font, width, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "This machine has no journal in");
    EXPECT_TRUE(lines[1].endsWith(ellipsis)) << lines[1].toStdString();
    const QString last = lines[1].chopped(1);
    EXPECT_TRUE(text.contains(last + " ")) << "stops after a word: " << last.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(lines[1]), width);
    // Enough lines for all of it: nothing is cut, and it reads as the text did.
    const QStringList all = ClampedLabel::clamp(text, font, width, 10);
    EXPECT_FALSE(all.join(' ').contains(ellipsis));
    EXPECT_EQ(all.join(' ').remove(' '), QString(text).remove(' '));
}

}  // namespace clamped_label_test
