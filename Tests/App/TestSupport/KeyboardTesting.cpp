#include "TestSupport/KeyboardTesting.hpp"

#include <map>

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

std::vector<QWidget*> unmarkedStops(QWidget& root) {
    QWidget* start = QApplication::focusWidget();
    if (!start) return {};
    // Every looks first without the focus, then the keyboard moves it once, so that the window
    // draws its keyboard marks from then on.
    start->clearFocus();
    std::map<QWidget*, QImage> before;
    for (QWidget* widget : root.findChildren<QWidget*>())
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus)) before[widget] = look(*widget);
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops{press(true)};
    for (QWidget* next : chain(true)) stops.push_back(next);
    std::vector<QWidget*> unmarked;
    for (QWidget* stop : stops) {
        if (!stop || !before.contains(stop)) continue;
        stop->setFocus(Qt::TabFocusReason);
        if (look(*stop) == before[stop]) unmarked.push_back(stop);
    }
    return unmarked;
}

std::string describe(const std::vector<QWidget*>& widgets) {
    std::string out;
    for (QWidget* widget : widgets) {
        QString name = widget->objectName();
        if (name.isEmpty()) name = widget->accessibleName();
        if (name.isEmpty()) name = widget->property("text").toString();
        out += std::string(out.empty() ? "" : ", ") + widget->metaObject()->className() + " \"" + name.toStdString() + "\"";
    }
    return out;
}

}  // namespace KeyboardTesting
