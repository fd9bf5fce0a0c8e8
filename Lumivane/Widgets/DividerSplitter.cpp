/*
 * Replaces the splitter's stock handles with ones that paint only a thin line, leaving the rest of
 * the grab band undrawn.
 */
#include "Widgets/DividerSplitter.hpp"

#include <QPainter>
#include <QSplitterHandle>

namespace {

class DividerHandle final : public QSplitterHandle {
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor line = palette().color(QPalette::Mid);
        // A vertical splitter stacks its panes, so its handle lies flat: 6 high, the line is at y
        // = 3.
        if (orientation() == Qt::Vertical) painter.fillRect(QRect(0, height() / 2, width(), 1), line);
        else painter.fillRect(QRect(width() / 2, 0, 1, height()), line);
    }
};

}  // namespace

DividerSplitter::DividerSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    setHandleWidth(bandWidth);
}

QSplitterHandle* DividerSplitter::createHandle() { return new DividerHandle(orientation(), this); }
