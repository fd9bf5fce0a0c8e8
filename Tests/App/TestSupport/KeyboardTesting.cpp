#include "TestSupport/KeyboardTesting.hpp"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace KeyboardTesting {

QWidget* press(bool forward, int count) {
    for (int i = 0; i < count; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return nullptr;
        if (forward)
            QTest::keyClick(focus, Qt::Key_Tab);
        else
            QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::processEvents();
    }
    return QApplication::focusWidget();
}

std::vector<QWidget*> chain(bool forward, const QWidget* until, int limit) {
    const QWidget* start = QApplication::focusWidget();
    std::vector<QWidget*> visited;
    for (int i = 0; i < limit; ++i) {
        QWidget* now = press(forward);
        if (!now || now == start) break;
        visited.push_back(now);
        if (now == until) break;
    }
    return visited;
}

QImage look(QWidget& widget) { return widget.grab().toImage(); }

}  // namespace KeyboardTesting
