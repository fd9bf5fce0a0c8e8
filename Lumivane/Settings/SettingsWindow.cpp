/*
 * Builds the settings window, a toolbar of exclusive tab actions over a stack of fixed-size pages,
 * and the means to open it at a given tab. One index ties labels, symbols, actions and pages
 * together, so their orders must agree. A click on an action, or a search by label that triggers
 * it, ends in showTab(), which moves the checked action and the visible page together.
 */
#include "Settings/SettingsWindow.hpp"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>

#include "Settings/AboutSettingsView.hpp"
#include "Settings/AppearanceSettingsView.hpp"
#include "Settings/GeneralSettingsView.hpp"
#include "Settings/StorageLimitModel.hpp"
#include "Sources/DiagnosticsModel.hpp"
#include "Sources/DiagnosticsView.hpp"
#include "Support/SymbolIcons.hpp"
#include "diagnostics/AppLog.hpp"

namespace {

// In the order of tabLabels: the constructor and tintIcons() pick a symbol by the tab's index.
constexpr std::array<const char*, 4> tabSymbols = {"gearshape", "paintbrush", "stethoscope", "info.circle"};

}  // namespace

SettingsWindow::SettingsWindow(Services services, QWidget* parent) : QMainWindow(parent) {
    setObjectName("settings-window");
    // Named as the app's settings, whichever tab shows: a task switcher lists it by this.
    setWindowTitle(QString::fromLatin1(title));
    // The models come before the pages because the pages are constructed with references to them.
    storageModel_ = std::make_unique<StorageLimitModel>(services.settings, services.largestStore);
    diagnosticsModel_ = std::make_unique<DiagnosticsModel>(DiagnosticsModel::standardEscapeHatches(),
                                                           services.clipboard);

    stack_ = new QStackedWidget;
    stack_->setFixedSize(contentWidth, contentHeight);
    // The order of these calls sets each page's index, which must match its label: the third page
    // added, index 2, is shown by the third action.
    stack_->addWidget(new GeneralSettingsView(*storageModel_));
    stack_->addWidget(new AppearanceSettingsView(services.appearance));
    stack_->addWidget(new DiagnosticsView(*diagnosticsModel_));
    stack_->addWidget(new AboutSettingsView(std::move(services.about), services.updater, services.settings,
                                            std::move(services.setShareTelemetry), services.opener));
    setCentralWidget(stack_);

    auto* bar = new QToolBar("Settings");
    bar->setObjectName("settings-tabs");
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize({24, 24});
    // With this action disabled and the context menu off, the user has no menu entry that hides
    // the tabs.
    bar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    actions_ = new QActionGroup(this);
    actions_->setExclusive(true);
    for (size_t i = 0; i < tabLabels.size(); ++i) {
        auto* action = bar->addAction(SymbolIcons::icon(tabSymbols[i]), tabLabels[i]);
        action->setCheckable(true);
        actions_->addAction(action);
        // triggered is not emitted by setChecked(), so showTab() can check the action without
        // calling itself again.
        connect(action, &QAction::triggered, this, [this, i] { showTab(static_cast<int>(i)); });
        // The checked state shows the tab; a focus frame on another button would look like a second one.
        if (auto* button = bar->widgetForAction(action)) button->setFocusPolicy(Qt::NoFocus);
    }
    addToolBar(Qt::TopToolBarArea, bar);
    tintIcons();
    // Every tab is the same size, so the window is too.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    showTab(0);
}

// Members are destroyed before QWidget deletes its children, so pages left to the base class would
// outlive the models they refer to.
SettingsWindow::~SettingsWindow() {
    // The tabs go first: the diagnostics pane still tells its model that it is hidden.
    delete takeCentralWidget();
}

void SettingsWindow::tintIcons() {
    // The theme's symbolic icons are drawn black: repaint them in the text colour of the look in force.
    const QColor color = palette().color(QPalette::WindowText);
    const auto list = actions_->actions();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Starts from the symbol again at each change of look, not from the icon tinted last time.
        QPixmap pixmap = SymbolIcons::icon(tabSymbols[static_cast<size_t>(i)]).pixmap(48, 48);
        QPainter painter(&pixmap);
        // SourceIn keeps the alpha already in the pixmap and replaces its colour: a
        // half-transparent edge pixel becomes the text colour at half strength, and the empty
        // background stays empty.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.end();
        list[i]->setIcon(QIcon(pixmap));
    }
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) tintIcons();
    QMainWindow::changeEvent(event);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window, as it closes a dialog; a control that uses Escape keeps it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// The index is used unchecked and must be that of an existing tab. The exclusive group unchecks
// the previous action.
void SettingsWindow::showTab(int index) {
    actions_->actions()[index]->setChecked(true);
    stack_->setCurrentIndex(index);
}

QString SettingsWindow::currentTab() const { return tabLabels[static_cast<size_t>(stack_->currentIndex())]; }

QWidget* SettingsWindow::tab(const QString& label) const {
    for (size_t i = 0; i < tabLabels.size(); ++i)
        if (label == tabLabels[i]) return stack_->widget(static_cast<int>(i));
    return nullptr;
}

QList<QAction*> SettingsWindow::tabActions() const { return actions_->actions(); }

// Searches the toolbars of all top-level windows, hidden ones included, and stops at the first
// action whose text equals the label exactly. Triggering it switches the page as a click would,
// before the window is shown and raised. Without a match it logs an error and returns false.
bool selectSettingsTab(const QString& label) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        const auto bars = window->findChildren<QToolBar*>();
        for (QToolBar* bar : bars) {
            for (QAction* action : bar->actions()) {
                if (action->isSeparator() || action->text() != label) continue;
                action->trigger();
                window->show();
                window->raise();
                window->activateWindow();
                return true;
            }
        }
    }
    AppLog::ui().error("Could not find the " + label.toStdString() + " settings tab");
    return false;
}

SettingsOpener::SettingsOpener(Factory make) : make_(std::move(make)) {}

SettingsOpener::~SettingsOpener() = default;

// The factory runs only while there is no window; later calls bring the same one to the front,
// with the tab it last showed.
SettingsWindow& SettingsOpener::open() {
    if (!window_) window_ = make_();
    window_->show();
    window_->raise();
    window_->activateWindow();
    return *window_;
}

void SettingsOpener::openSettingsTab(const QString& label) {
    open();
    // A zero timer puts the selection off until control is back in the event loop. The lambda
    // holds its own copy of the label and does not use this object, so it can run after the
    // caller's string is gone.
    QTimer::singleShot(0, [label] { selectSettingsTab(label); });
}
