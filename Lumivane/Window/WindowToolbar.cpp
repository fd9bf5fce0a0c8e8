/*
 * Turns a window's plain state into the look of five buttons and keeps a tool bar in step with it.
 * toolbarItems() works out symbols, words and flags without touching a widget; setInputs() copies
 * them onto the actions, which the constructor makes once and the bar then keeps. A click travels
 * the other way, through its action to the matching callback. The actions are indexed by
 * ToolbarItem::Id, so the order of that enum binds the arrays here.
 */
#include "Window/WindowToolbar.hpp"

#include <QAction>
#include <QSizePolicy>
#include <QToolButton>

#include "Support/SymbolIcons.hpp"

std::array<ToolbarItem, 5> toolbarItems(const ToolbarInputs& in) {
    using Id = ToolbarItem::Id;
    const bool home = in.mode == WindowMode::chooser;
    const bool file = in.mode == WindowMode::file;
    // Hidden for a file, disabled without a source. The symbol follows capturing alone, while the
    // words also depend on attached: attached but not capturing gives play.fill with "Follow the
    // instance again".
    ToolbarItem pause{Id::pauseResume, !file, in.hasSource, in.capturing ? "pause.fill" : "play.fill", {}, {}, {}};
    if (in.attached && in.capturing) {
        pause.help = "Pause this window: it takes no more rows and stays connected as a viewer of the instance";
        pause.accessibleName = "Pause this window";
    } else if (in.attached) {
        pause.help = "Follow the instance again, after the last row this window has";
        pause.accessibleName = "Follow the instance again";
    } else {
        pause.help = pause.accessibleName = in.capturing ? "Pause log collection" : "Resume log collection";
    }
    // On the home screen this item stays visible but disabled; a file window hides it.
    ToolbarItem clear{Id::clear, !file, !home, "trash", {}, {}, {}};
    clear.help = in.attached ? "Clear this window. The instance keeps its rows." : "Clear all captured logs";
    clear.accessibleName = in.attached ? "Clear this window" : "Clear all captured logs";
    return {
        ToolbarItem{Id::home, true, !home, "house", {}, "Back to the home screen", "Home"},
        ToolbarItem{Id::newWindow, true, true, "macwindow.badge.plus", {}, "Open a new window", "New window"},
        pause,
        clear,
        ToolbarItem{Id::inspector, !home, true, "sidebar.trailing", "Inspector", "Hide or show the inspector",
                    "Inspector"},
    };
}

namespace {

QWidget* spacer(QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

}  // namespace

WindowToolbar::WindowToolbar(Actions actions, QWidget* parent) : QToolBar(parent), callbacks_(std::move(actions)) {
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Must keep the order of ToolbarItem::Id, because actions_[i] is wired to calls[i]: index 2 is
    // both pauseResume and togglePause. The pointers aim into the member callbacks_, not into the
    // parameter, which has been moved from, so they stay valid while the bar lives.
    const std::array<std::function<void()>*, 5> calls = {&callbacks_.goHome, &callbacks_.openNewWindow,
                                                         &callbacks_.togglePause, &callbacks_.clearWindow,
                                                         &callbacks_.toggleInspector};
    for (size_t i = 0; i < actions_.size(); ++i) {
        actions_[i] = new QAction(this);
        connect(actions_[i], &QAction::triggered, this, [call = calls[i]] {
            if (*call) (*call)();
        });
    }
    using Id = ToolbarItem::Id;
    addAction(actions_[size_t(Id::home)]);
    addAction(actions_[size_t(Id::newWindow)]);
    addSeparator();
    addAction(actions_[size_t(Id::pauseResume)]);
    addAction(actions_[size_t(Id::clear)]);
    addWidget(spacer(this));
    // An empty placeholder, so that setSourceBar() has an action to insert before from its first
    // call on.
    barAction_ = addWidget(new QWidget(this));
    addWidget(spacer(this));
    addAction(actions_[size_t(Id::inspector)]);
    // The keyboard reaches every item: by Tab (a tool bar's buttons take no focus of their own)
    // and by a key, the same action in the window's View and Capture menus.
    for (QAction* action : actions_)
        if (QWidget* button = widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
    for (const auto& [id, keys] : shortcuts()) actions_[size_t(id)]->setShortcut(keys);
    // Comes after the actions are added, since widgetForAction() finds no button before that. The
    // default inputs describe the home screen without a source: Home, Pause and Clear are disabled
    // and the inspector is hidden.
    setInputs({});
}

std::vector<std::pair<ToolbarItem::Id, QKeySequence>> WindowToolbar::shortcuts() {
    using Id = ToolbarItem::Id;
    return {
        {Id::home, QKeySequence(Qt::ALT | Qt::Key_Home)},
        {Id::pauseResume, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {Id::clear, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {Id::inspector, QKeySequence(Qt::Key_F9)},
    };
}

void WindowToolbar::setInputs(const ToolbarInputs& inputs) {
    for (const ToolbarItem& item : toolbarItems(inputs)) {
        QAction& a = action(item.id);
        a.setVisible(item.shown);
        a.setEnabled(item.enabled);
        a.setIcon(SymbolIcons::icon(item.symbol));
        a.setText(QString::fromStdString(item.label.empty() ? item.accessibleName : item.label));
        // The button's accessible name is the action's text; the tooltip is the help.
        a.setToolTip(QString::fromStdString(item.help));
    }
    // Only the inspector toggle shows its words beside the symbol.
    if (auto* button = widgetForAction(&action(ToolbarItem::Id::inspector)))
        if (auto* tool = qobject_cast<QToolButton*>(button)) tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void WindowToolbar::setSourceBar(QWidget* bar) {
    QAction* old = barAction_;
    // The new bar goes in before the old action while that is still in the tool bar, which keeps
    // the place between the spacers; deleting first would lose the position.
    barAction_ = insertWidget(old, bar);
    delete old;  // with the widget it carries
    sourceBar_ = bar;
}
