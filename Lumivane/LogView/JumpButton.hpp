#pragma once
// The log table's jump-to-latest button: the arrow knocked out of a disc in the accent colour,
// on an opaque ring of the table's own background, so that it never stands over bare row text.
#include <QToolButton>

class JumpButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
