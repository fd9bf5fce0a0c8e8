#pragma once
// A main window's toolbar: Home, New window, Pause/Resume and Clear at the leading end, the
// source bar centred between two expanding spacers, the inspector toggle at the trailing end.
// Which items show, whether they are enabled and their words come from toolbarItems() of plain
// values the window hands in; each action calls the window back.
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QKeySequence>
#include <QToolBar>

#include "Window/WindowMode.hpp"

class QAction;

struct ToolbarInputs {
    WindowMode mode = WindowMode::chooser;
    /// The window follows an instance.
    bool attached = false;
    /// The window's isCapturing.
    bool capturing = false;
    /// The window holds a live, DLT, Android or remote source object, or an instance.
    bool hasSource = false;
    bool operator==(const ToolbarInputs&) const = default;
};

struct ToolbarItem {
    enum class Id { home, newWindow, pauseResume, clear, inspector };
    Id id = Id::home;
    bool shown = true;
    bool enabled = true;
    std::string symbol;
    /// The words beside the symbol; only the inspector toggle has them.
    std::string label;
    /// The hover text.
    std::string help;
    std::string accessibleName;
    bool operator==(const ToolbarItem&) const = default;
};

/// All five items, in the order above.
std::array<ToolbarItem, 5> toolbarItems(const ToolbarInputs& inputs);

class WindowToolbar : public QToolBar {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> goHome;
        std::function<void()> openNewWindow;
        std::function<void()> togglePause;
        std::function<void()> clearWindow;
        std::function<void()> toggleInspector;
    };

    explicit WindowToolbar(Actions actions, QWidget* parent = nullptr);

    void setInputs(const ToolbarInputs& inputs);
    /// Puts `bar` in the middle, in place of the one there before (which is deleted).
    void setSourceBar(QWidget* bar);

    QAction& action(ToolbarItem::Id id) const { return *actions_[static_cast<size_t>(id)]; }
    /// The keys of the items: Home Alt+Home, Pause/Resume Ctrl+Shift+P, Clear Ctrl+L (a terminal's
    /// clear) and the inspector F9 (the desktop's side pane key). New window is the File menu's Ctrl+N.
    static std::vector<std::pair<ToolbarItem::Id, QKeySequence>> shortcuts();
    QWidget* sourceBar() const { return sourceBar_; }

private:
    Actions callbacks_;
    std::array<QAction*, 5> actions_{};
    QAction* barAction_ = nullptr;
    QWidget* sourceBar_ = nullptr;
};
