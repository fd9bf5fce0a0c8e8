/*
 * Walks keyboard focus through a window with real key presses and reports which widgets it
 * reaches, which look the same with and without focus, and where Escape fails to close a sheet.
 * The focused widget of the application is the shared state: a walk starts wherever the focus is
 * and moves it, so the calls depend on their order. The Escape check builds on the rest, opening a
 * sheet, counting its stops, then opening it again for each stop to press Escape there.
 */
#include "TestSupport/KeyboardTesting.hpp"

#include "TestSupport/AppTestSupport.hpp"

#include <map>

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace KeyboardTesting {

// A count of 0 presses nothing and just answers the focused widget, which the first sheet of the
// Escape check relies on. Losing the focus midway gives null and skips the remaining presses.
QWidget* press(bool forward, int count) {
    for (int i = 0; i < count; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) return nullptr;
        if (forward) QTest::keyClick(focus, Qt::Key_Tab);
        else QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
        QApplication::processEvents();
    }
    return QApplication::focusWidget();
}

std::vector<QWidget*> chain(bool forward, const QWidget* until, int limit) {
    const QWidget* start = QApplication::focusWidget();
    std::vector<QWidget*> visited;
    for (int i = 0; i < limit; ++i) {
        QWidget* now = press(forward);
        // The starting widget is left out of the result, so a focus that does not move gives an
        // empty chain.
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
    // Only visible widgets that take Tab focus get a picture; it must be taken while the focus is
    // cleared.
    std::map<QWidget*, QImage> before;
    for (QWidget* widget : root.findChildren<QWidget*>())
        if (widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus)) before[widget] = look(*widget);
    start->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> stops{press(true)};
    // The walk starts at the first stop after the original widget and goes round, so it takes in
    // the original widget too.
    for (QWidget* next : chain(true)) stops.push_back(next);
    std::vector<QWidget*> unmarked;
    for (QWidget* stop : stops) {
        // A stop outside the root has no earlier picture to compare with.
        if (!stop || !before.contains(stop)) continue;
        stop->setFocus(Qt::TabFocusReason);
        if (look(*stop) == before[stop]) unmarked.push_back(stop);
    }
    return unmarked;
}

namespace {

/// A new sheet, active, with the focus `tabs` Tab presses after where the sheet puts it.
QWidget* present(const std::function<QWidget*()>& open, int tabs) {
    QWidget* sheet = open();
    if (!sheet) return nullptr;
    sheet->activateWindow();
    if (!QTest::qWaitForWindowActive(sheet)) return nullptr;
    if (!QApplication::focusWidget()) QTest::keyClick(sheet, Qt::Key_Tab);
    press(true, tabs);
    return sheet;
}

}  // namespace

EscapeRound escapeFromEveryStop(const std::function<QWidget*()>& open, const std::function<bool()>& closed) {
    EscapeRound round;
    QWidget* first = present(open, 0);
    if (!first || !QApplication::focusWidget()) return round;
    // The chain omits its starting widget, hence the 1: two further widgets make 3 stops, reached
    // below with 0, 1 and 2 Tab presses.
    round.stops = 1 + chain(true).size();
    round.unmarked = describe(unmarkedStops(*first));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    AppTestSupport::runUntil(closed, std::chrono::seconds(2));
    for (size_t i = 0; i < round.stops; ++i) {
        if (!present(open, static_cast<int>(i))) break;
        QWidget* focus = QApplication::focusWidget();
        if (!focus) break;
        const std::string name = describe({focus});
        QTest::keyClick(focus, Qt::Key_Escape);
        if (!AppTestSupport::runUntil(closed, std::chrono::seconds(2)))
            round.leftOpen += (round.leftOpen.empty() ? "" : ", ") + name;
    }
    return round;
}

std::string describe(const std::vector<QWidget*>& widgets) {
    std::string out;
    for (QWidget* widget : widgets) {
        QString name = widget->objectName();
        if (name.isEmpty()) name = widget->accessibleName();
        if (name.isEmpty()) name = widget->property("text").toString();
        out += std::string(out.empty() ? "" : ", ") + widget->metaObject()->className() + " \"" + name.toStdString() +
               "\"";
    }
    return out;
}

}  // namespace KeyboardTesting
