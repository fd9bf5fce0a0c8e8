#pragma once
// A label that keeps to a number of lines, eliding what does not fit: in the middle or at the end
// for one line, at the end of the last line for more. A cut at the end falls after a whole word,
// so what shows never stops inside one. Its whole text stays in `text()` and in its accessible
// name.
#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QStringList>
#include <QWidget>

class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    ClampedLabel(int maxLines, Qt::TextElideMode elide, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    /// An end of the text that a one-line middle cut keeps whole (the cut falls before it), with
    /// room kept for it and an ellipsis; empty: the plain middle cut. Only an end the text has.
    void setKeptEnd(const QString& end);
    /// The lines as drawn at the label's width.
    QStringList shownLines() const { return lines(width()); }
    /// `text` laid out in `font` on at most `maxLines` lines of `width`: broken between words,
    /// the last line cut after its last whole word that fits with an ellipsis; a single line with
    /// a `elide` other than the end is cut there instead. None for an empty text or width.
    static QStringList clamp(const QString& text, const QFont& font, int width, int maxLines,
                             Qt::TextElideMode elide = Qt::ElideRight);
    /// `text` cut after the last whole word that fits in `width` with an ellipsis after it; cut
    /// inside its first word only when even that is too wide. Unchanged when it fits.
    static QString elideAtWord(const QString& text, const QFontMetrics& metrics, int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList lines(int width) const;
    void keepRoomForEnd();

    int maxLines_;
    Qt::TextElideMode elide_;
    QString text_;
    QString keptEnd_;
};
