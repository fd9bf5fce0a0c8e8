// What the status bar's suites check of a reason as drawn.
#pragma once

#include <algorithm>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace StatusBarTesting {

/// A text without its spaces and the joiners that keep a path's parts on one line.
inline QString bare(QString text) { return text.remove(QRegularExpression("\\s")).remove(QChar(0x2060)); }

// True when `shown` (a reason as drawn, its lines joined) is the start of `whole` and stops after
// a whole word of it, with an ellipsis when it stops before the end; no cut anywhere else.
inline ::testing::AssertionResult readsAsTheStartOf(const QString& shown, const QString& whole) {
    const QChar ellipsis(0x2026);
    const qsizetype cut = shown.indexOf(ellipsis);
    if (cut >= 0 && cut != shown.size() - 1)
        return ::testing::AssertionFailure() << "cut inside: " << shown.toStdString();
    QString head = shown;
    if (cut >= 0) head.chop(1);
    // Lines break at spaces or after a hyphen or a slash: compare without the spaces.
    if (!bare(whole).startsWith(bare(head)))
        return ::testing::AssertionFailure() << shown.toStdString() << " is not the start of " << whole.toStdString();
    if (cut < 0)
        return bare(head) == bare(whole)
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "cut without an ellipsis: " << shown.toStdString();
    const QStringList shownWords = head.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (shownWords.isEmpty()) return ::testing::AssertionFailure() << "nothing shown before the ellipsis";
    const QString lastWord = shownWords.last();
    const QStringList words = whole.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    const bool wholeWord = std::ranges::any_of(words, [&](const QString& word) {
        return word == lastWord || (word.startsWith(lastWord) && QString(",;:").contains(word.back()) &&
                                    word.size() == lastWord.size() + 1);
    });
    if (!wholeWord) return ::testing::AssertionFailure() << "cut inside the word " << lastWord.toStdString();
    return ::testing::AssertionSuccess();
}

}  // namespace StatusBarTesting
