#include "Shell/WindowManager.hpp"

#include <filesystem>
#include <system_error>

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "Sources/SourceRegistry.hpp"
#include "Support/FilePicker.hpp"
#include "Update/SoftwareUpdater.hpp"

WindowManager::WindowManager(MainFactory makeMain, FileFactory makeFile, FilePicker& picker, Commands commands,
                             QObject* parent)
    : QObject(parent),
      makeMain_(std::move(makeMain)),
      makeFile_(std::move(makeFile)),
      picker_(picker),
      commands_(std::move(commands)) {}

WindowManager::~WindowManager() {
    const auto open = std::move(windows_);
    windows_.clear();
    files_.clear();
    for (const auto& window : open) {
        if (!window) continue;
        window->disconnect(this);
        delete window.data();
    }
}

std::string WindowManager::canonicalPath(const std::string& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) return std::filesystem::path(path).lexically_normal().string();
    return resolved.string();
}

QMainWindow& WindowManager::adopt(std::unique_ptr<QMainWindow> made) {
    QMainWindow* window = made.release();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromLatin1(title));
    window->resize(defaultWidth, defaultHeight);
    addMenus(*window);
    windows_.emplace_back(window);
    connect(window, &QObject::destroyed, this, [this] {
        std::erase_if(windows_, [](const QPointer<QMainWindow>& w) { return w.isNull(); });
        std::erase_if(files_, [](const auto& entry) { return entry.second.isNull(); });
    });
    window->show();
    return *window;
}

QMainWindow& WindowManager::newWindow() { return adopt(makeMain_()); }

QMainWindow* WindowManager::openFile(const std::string& path) {
    if (!makeFile_) return nullptr;
    const std::string key = canonicalPath(path);
    if (QMainWindow* open = fileWindow(key)) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    QMainWindow& window = adopt(makeFile_(key));
    files_[key] = &window;
    return &window;
}

void WindowManager::openFileCommand(QWidget* parent) {
    const auto picked = picker_.pick(parent, SourceRegistry::openFileRequest(SourceRegistry::Panel::menu));
    if (!picked || picked->empty()) return;
    openFile(picked->front());
}

std::vector<QMainWindow*> WindowManager::windows() const {
    std::vector<QMainWindow*> open;
    for (const auto& window : windows_)
        if (window) open.push_back(window.data());
    return open;
}

QMainWindow* WindowManager::fileWindow(const std::string& path) const {
    const auto found = files_.find(canonicalPath(path));
    return found == files_.end() ? nullptr : found->second.data();
}

void WindowManager::addMenus(QMainWindow& window) {
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newWindow = file->addAction(QStringLiteral("New Window"), this, [this] { this->newWindow(); });
    newWindow->setShortcut(QKeySequence::New);
    if (makeFile_) {
        QAction* open = file->addAction(QStringLiteral("Open…"), &window, [this, w = &window] { openFileCommand(w); });
        open->setShortcut(QKeySequence::Open);
    }
    if (commands_.openSettings) {
        file->addSeparator();
        QAction* settings = file->addAction(QStringLiteral("Settings…"), this, [this] { commands_.openSettings(); });
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }

    QMenu* help = window.menuBar()->addMenu(QStringLiteral("&Help"));
    if (commands_.about) help->addAction(commands_.aboutTitle, this, [this] { commands_.about(); });
    if (SoftwareUpdater* updater = commands_.updater) {
        QAction* check = help->addAction(QStringLiteral("Check for Updates…"), updater,
                                         [updater] { updater->checkForUpdates(); });
        check->setEnabled(updater->canCheckForUpdates());
        connect(updater, &SoftwareUpdater::canCheckForUpdatesChanged, check, &QAction::setEnabled);
    }
}
