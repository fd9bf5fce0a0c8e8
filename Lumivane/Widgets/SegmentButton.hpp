#pragma once
// A toolbar picker's button, one segment of the source bar: its icon and title with no border,
// on a capsule of the text colour that shows faintly while the pointer is over it and more
// strongly while pressed. It has no selected state: a picker shows its choice in the label.
#include <QAbstractButton>

class SegmentButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SegmentButton(QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    /// The capsule's opacity now: 0.16 pressed, else 0.1 hovered, else 0.
    double fillOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int padX = 10;
    static constexpr int padY = 6;
    static constexpr int iconSize = 16;
    /// The title is cut with an ellipsis past this width, so a long app name keeps the bar usable.
    static constexpr int maxTitleWidth = 220;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int titleWidth() const;
    bool hovering_ = false;
};
