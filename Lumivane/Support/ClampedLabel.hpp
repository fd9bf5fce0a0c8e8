#pragma once
// A label that keeps to a number of lines, eliding what does not fit: in the middle or at the end
// for one line, at the end of the last line for more. Its whole text stays in `text()` and in
// its accessible name.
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
