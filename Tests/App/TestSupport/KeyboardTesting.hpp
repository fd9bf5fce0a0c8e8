#pragma once
// Helpers for the suites that drive a view with the keyboard: walking the Tab chain with real key
// presses (so the window knows the focus moved by keyboard and draws its marks), and telling
// whether a widget looks different with the focus.
#include <functional>
#include <string>
#include <vector>

#include <QImage>

class QWidget;

namespace KeyboardTesting {

/// Presses Tab (`forward`) or Shift+Tab on the focused widget, `count` times, letting the event
/// loop turn after each; the widget that has the focus then (null: none).
QWidget* press(bool forward, int count = 1);

/// The widgets the focus visits from the focused one with Tab (`forward`) or Shift+Tab, in order,
/// until it comes back to where it started, reaches `until` (included) or `limit` presses.
std::vector<QWidget*> chain(bool forward, const QWidget* until = nullptr, int limit = 40);

/// `widget` as it draws now.
QImage look(QWidget& widget);

/// Walks the Tab chain of `root`'s window from the focused widget (which must be inside `root`)
/// round to it, and answers the stops inside `root` that draw the same with the focus as they
/// drew before it: a keyboard user cannot see where they are. Call it before anything in `root`
/// has been focused by the keyboard.
std::vector<QWidget*> unmarkedStops(QWidget& root);

/// What Escape did at each stop of a sheet's Tab chain.
struct EscapeRound {
    /// The stops of the chain.
    size_t stops = 0;
    /// The stops (as `describe` gives them) where the sheet stayed open.
    std::string leftOpen;
    /// The stops (as `describe` gives them) that do not show the focus.
    std::string unmarked;
};

/// Shows a new sheet with `open` (which answers it, or null) for each stop of its Tab chain,
/// moves the focus there with Tab from where the sheet puts it, presses Escape, and asks `closed`
/// (the event loop turning until it holds, or briefly). The first sheet is walked for its stops
/// and their focus marks.
EscapeRound escapeFromEveryStop(const std::function<QWidget*()>& open, const std::function<bool()>& closed);

/// The widgets' classes and names (object name, else accessible name, else text), for messages.
std::string describe(const std::vector<QWidget*>& widgets);

}  // namespace KeyboardTesting
