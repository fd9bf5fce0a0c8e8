#pragma once
// A value in the inspector that filters by itself when clicked: a plain click replaces the
// search, a Shift-click adds to it. Underlined in the accent colour while hovered; the cursor
// shows a copy arrow while Shift is held over it and a pointing hand otherwise.
#include <QLabel>

class PivotValue : public QLabel {
    Q_OBJECT
public:
    PivotValue(const QString& text, const QString& help, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }

Q_SIGNALS:
    /// A click, with whether Shift was held at that moment.
    void activated(bool shift);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHovering(bool hovering);
    void showCursorFor(bool shift);

    bool hovering_ = false;
    bool watchingKeys_ = false;
};
