/*
 * Creates, tracks and closes the application's windows. Both groups pass through adopt(), which
 * sizes a window, gives it its menus, records it and shows it; a file window is then also entered
 * in files_ under its canonical path. Windows delete themselves on closing, so the lists hold
 * guarded pointers and are pruned when a window is destroyed. Opening a file yields a window, a
 * refusal or, without a file factory, null; refusals turn into alerts that do not block, placed
 * over a window chosen by refuse().
 */
#include "Shell/WindowManager.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "Sources/SourceRegistry.hpp"
#include "Support/AlertBox.hpp"
#include "Support/FilePicker.hpp"
#include "Support/ScreenFit.hpp"
#include "Update/SoftwareUpdater.hpp"

// The picker is kept by reference and must outlive the manager. No window is made yet; that starts
// with openAtLaunch() or one of the other opening calls.
WindowManager::WindowManager(MainFactory makeMain, FileFactory makeFile, FilePicker& picker, Commands commands,
                             QObject* parent)
    : QObject(parent),
      makeMain_(std::move(makeMain)),
      makeFile_(std::move(makeFile)),
      picker_(picker),
      commands_(std::move(commands)) {}

// The lists are emptied first and each window is disconnected before it is deleted, so the
// destroyed handler from adopt() does not run on a manager that is going away. The null checks
// matter because deleting one object can take others with it, such as an alert that is a child of
// its window.
WindowManager::~WindowManager() {
    const auto open = std::move(windows_);
    windows_.clear();
    files_.clear();
    for (const auto& window : open) {
        if (!window) continue;
        window->disconnect(this);
        delete window.data();
    }
    for (const auto& alert : std::exchange(refusals_, {}))
        if (alert) delete alert.data();
}

// Resolves links and dots in the part of the path that exists and tidies the rest, so a missing
// file still gets a key. Without links, "/data/a/../b.log" becomes "/data/b.log". The fallback
// works on the text alone, so a relative path stays relative there.
std::string WindowManager::canonicalPath(const std::string& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) return std::filesystem::path(path).lexically_normal().string();
    return resolved.string();
}

// Ownership passes from the unique pointer to the window itself, which is deleted when it closes.
// The window's own actions must already be on it, because addMenus() reads them once, here.
// Showing comes last, when size and menus are settled.
QMainWindow& WindowManager::adopt(std::unique_ptr<QMainWindow> made) {
    QMainWindow* window = made.release();
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A window that names what it shows keeps its own title.
    if (window->windowTitle().isEmpty()) window->setWindowTitle(QString::fromLatin1(title));
    ScreenFit::open(*window, {defaultWidth, defaultHeight});
    addMenus(*window);
    windows_.emplace_back(window);
    // When this signal arrives, guarded pointers to the window already read null, so both lists
    // drop it by removing their null entries.
    connect(window, &QObject::destroyed, this, [this] {
        std::erase_if(windows_, [](const QPointer<QMainWindow>& w) { return w.isNull(); });
        std::erase_if(files_, [](const auto& entry) { return entry.second.isNull(); });
    });
    window->show();
    return *window;
}

QMainWindow& WindowManager::newWindow() { return adopt(makeMain_()); }

QMainWindow* WindowManager::openFile(const std::string& path, QWidget* asking) {
    auto opened = tryOpenFile(path);
    if (!opened) {
        refuse(opened.error(), asking);
        return nullptr;
    }
    return *opened;
}

std::expected<QMainWindow*, WindowManager::Refusal> WindowManager::tryOpenFile(const std::string& path) {
    // Null here counts as success without a window, so openFile() shows no alert for it.
    if (!makeFile_) return nullptr;
    const std::string key = canonicalPath(path);
    if (QMainWindow* open = fileWindow(key)) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto made = makeFile_(key);
    if (!made) return std::unexpected(std::move(made.error()));
    QMainWindow& window = adopt(std::move(*made));
    // Entered only once the window exists, so a refused file leaves no key behind.
    files_[key] = &window;
    return &window;
}

// A window belongs to the main group when no entry in files_ points to it. The list runs from
// oldest to newest, so the first match is the oldest.
QMainWindow& WindowManager::homeScreen() {
    for (const auto& window : windows_) {
        const bool fileWindow = std::ranges::any_of(files_, [&](const auto& entry) { return entry.second == window; });
        if (window && !fileWindow) return *window;
    }
    return newWindow();
}

void WindowManager::refuse(const Refusal& refusal, QWidget* asking) {
    // `asking` may be a widget deep inside a window, so its top-level window is used. homeScreen()
    // is called only when nobody asked, since it may create a window.
    QWidget* over = asking ? asking->window() : &homeScreen();
    QMessageBox* alert = AlertBox::make(refusal.title, refusal.message, over);
    // Closed alerts are cleared out here, when the next one is added; until then refusals() skips
    // them.
    std::erase_if(refusals_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    refusals_.emplace_back(alert);
    alert->open();
}

void WindowManager::openFiles(const std::vector<std::string>& files, QWidget* asking) {
    // The files that open get their windows first; the alerts of those that do not stand over
    // the first of them, and over the asking window or a home screen only when none opened, so
    // no window is an extra, empty one.
    std::vector<Refusal> refused;
    QMainWindow* first = nullptr;
    // For a bad file, a good one and another bad one, `first` is the second file's window, and
    // both alerts then open over it in the order of the files.
    for (const auto& file : files) {
        auto opened = tryOpenFile(file);
        if (!opened) refused.push_back(std::move(opened.error()));
        else if (!first) first = *opened;
    }
    for (const Refusal& refusal : refused) refuse(refusal, first ? first : asking);
}

void WindowManager::openAtLaunch(const std::vector<std::string>& files) {
    openFiles(files);
    // When all the given files are refused, no window is made here: the first alert creates a home
    // screen, and the next ones find it.
    if (files.empty()) newWindow();
}

void WindowManager::openFileCommand(QWidget* parent) {
    const auto picked = picker_.pick(parent, SourceRegistry::openFileRequest());
    if (!picked || picked->empty()) return;
    openFile(picked->front(), parent);
}

std::vector<QMainWindow*> WindowManager::windows() const {
    std::vector<QMainWindow*> open;
    for (const auto& window : windows_)
        if (window) open.push_back(window.data());
    return open;
}

std::vector<QWidget*> WindowManager::refusals() const {
    std::vector<QWidget*> open;
    for (const auto& alert : refusals_)
        if (alert) open.push_back(alert.data());
    return open;
}

void WindowManager::quitApplication() {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

// The actions belong to the window and go with it. `quit` is called without a check, so it must
// not be empty.
void WindowManager::addCloseKeys(QWidget& window, std::function<void()> quit) {
    auto* close = new QAction(QStringLiteral("Close Window"), &window);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, &window, [w = &window] { w->close(); });
    auto* quitting = new QAction(QStringLiteral("Quit"), &window);
    quitting->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitting, &QAction::triggered, &window, [quit = std::move(quit)] { quit(); });
    // The shortcuts respond only once the actions have been added to a widget.
    window.addActions({close, quitting});
}

QMainWindow* WindowManager::fileWindow(const std::string& path) const {
    // Any spelling of the path will do, as it is brought to the key's form first.
    const auto found = files_.find(canonicalPath(path));
    return found == files_.end() ? nullptr : found->second.data();
}

void WindowManager::addMenus(QMainWindow& window) {
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    // The local action hides the method of the same name, hence the explicit `this`.
    QAction* newWindow = file->addAction(QStringLiteral("New Window"), this, [this] { this->newWindow(); });
    newWindow->setShortcut(QKeySequence::New);
    if (makeFile_) {
        QAction* open = file->addAction(QStringLiteral("Open…"), &window, [this, w = &window] { openFileCommand(w); });
        open->setShortcut(QKeySequence::Open);
    }
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("Close Window"), &window, [w = &window] { w->close(); });
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    QAction* quit = file->addAction(QStringLiteral("Quit"), this, [this] {
        if (commands_.quit) commands_.quit();
        else quitApplication();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* edit = window.menuBar()->addMenu(QStringLiteral("&Edit"));
    // Ctrl+C stays with the focused view (the log table copies its rows, a field its text); the
    // item does what that key does there.
    QAction* copy = edit->addAction(QStringLiteral("Copy"), &window, [w = &window] {
        // The window remembers its focused child even while the open menu holds the keyboard.
        QWidget* focus = w->focusWidget();
        if (!focus) return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QCoreApplication::sendEvent(focus, &press);
    });
    copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the menu itself, so it is displayed there without catching the key
    // before the focused view gets it.
    copy->setShortcutContext(Qt::WidgetShortcut);
    if (commands_.find) {
        QAction* find = edit->addAction(QStringLiteral("Find"), &window, [this, w = &window] { commands_.find(*w); });
        find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    }
    if (commands_.openSettings) {
        edit->addSeparator();
        QAction* settings = edit->addAction(QStringLiteral("Preferences…"), this, [this] { commands_.openSettings(); });
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }

    // The window's own commands (a main window's toolbar items), under the menus they name.
    std::vector<std::pair<QString, QMenu*>> own;
    // A menu is created when its title first turns up and reused afterwards: actions naming
    // "&View", "&Capture" and "&View" give two menus, the first with two items.
    for (QAction* action : window.actions()) {
        const QString title = action->property(menuProperty).toString();
        if (title.isEmpty()) continue;
        auto found = std::ranges::find(own, title, &std::pair<QString, QMenu*>::first);
        if (found == own.end()) found = own.insert(own.end(), {title, window.menuBar()->addMenu(title)});
        found->second->addAction(action);
    }

    QMenu* help = window.menuBar()->addMenu(QStringLiteral("&Help"));
    if (commands_.about) help->addAction(commands_.aboutTitle, this, [this] { commands_.about(); });
    if (SoftwareUpdater* updater = commands_.updater) {
        QAction* check = help->addAction(QStringLiteral("Check for Updates…"), updater,
                                         [updater] { updater->checkForUpdates(); });
        // Sets the starting state, since the signal connected next reports only later changes.
        check->setEnabled(updater->canCheckForUpdates());
        connect(updater, &SoftwareUpdater::canCheckForUpdatesChanged, check, &QAction::setEnabled);
    }
}
