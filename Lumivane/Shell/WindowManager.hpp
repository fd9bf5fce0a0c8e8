#pragma once
// The app's two window groups and their menu commands. The main group opens a window at launch
// and on File ▸ New Window; the file group keeps one window per file (by canonical path), and
// opening a file that a window already shows brings that window forward; a file that cannot be
// opened leaves no window that claims it: its alert opens over the window that asked, or over a
// home screen when none did (the command line, the file manager). Every window carries
// the same menus where Linux desktops keep them: File (New Window, Open…, Close Window, Quit),
// Edit (Copy, Find, Preferences…) and Help ("About <product>", Check for Updates…).
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class FilePicker;
class QMainWindow;
class QWidget;
class SoftwareUpdater;

class WindowManager : public QObject {
    Q_OBJECT
public:
    /// A new window of the main group.
    using MainFactory = std::function<std::unique_ptr<QMainWindow>()>;
    /// Why a file opens in no window: the alert's title and message.
    struct Refusal {
        QString title;
        QString message;
    };

    /// A new window of the file group that has opened the file at that canonical path, not shown
    /// yet; or why the file cannot be opened, and then no window.
    using FileFactory = std::function<std::expected<std::unique_ptr<QMainWindow>, Refusal>(const std::string& path)>;

    struct Commands {
        /// "About " and the product's name.
        QString aboutTitle;
        std::function<void()> about;
        /// Preferences…: the settings window; no item without one.
        std::function<void()> openSettings;
        /// Check for Updates…, enabled while it can check; no item without one.
        SoftwareUpdater* updater = nullptr;
        /// Find: puts the cursor in the window's search field; no item without one.
        std::function<void(QMainWindow& window)> find;
        /// Quit; by default `quitApplication`.
        std::function<void()> quit;
    };

    /// A new window's size, cut to the free area of the screen it opens on.
    static constexpr int defaultWidth = 1100;
    static constexpr int defaultHeight = 640;
    static constexpr const char* title = "Lumivane";
    /// A window's action with this property (a menu's title, "&View") goes into that menu, after
    /// Edit and before Help; its keys work through the menu as through the window.
    static constexpr const char* menuProperty = "lumivaneMenu";

    /// Without a file factory there is no file group: no Open… item, and files do not open.
    WindowManager(MainFactory makeMain, FileFactory makeFile, FilePicker& picker, Commands commands,
                  QObject* parent = nullptr);
    ~WindowManager() override;

    /// A new window of the main group, shown.
    QMainWindow& newWindow();
    /// The file group's window of `path`: brought forward when one shows that file, else made
    /// and shown. Null without a file group, and for a file that cannot be opened, whose alert
    /// opens over `asking` (the window whose command asked), or over a home screen without one.
    QMainWindow* openFile(const std::string& path, QWidget* asking = nullptr);
    /// Each of `files` in the file group, as the file manager opens them. The alerts of files
    /// that do not open stand over the window of the first that did, else over `asking` (over a
    /// home screen without one).
    void openFiles(const std::vector<std::string>& files, QWidget* asking = nullptr);
    /// The launch's windows: openFiles() of `files`, or a window of the main group when none is
    /// given.
    void openAtLaunch(const std::vector<std::string>& files);
    /// Open…: the menu's open panel (one file; every kind in both products); a pick opens in the
    /// file group, a cancelled panel does nothing. `parent` is the window that asked.
    void openFileCommand(QWidget* parent = nullptr);

    /// The open windows, oldest first.
    std::vector<QMainWindow*> windows() const;
    /// The file group's window of `path`, if one is open.
    QMainWindow* fileWindow(const std::string& path) const;

    /// The alerts of files that could not be opened, while they are on screen.
    std::vector<QWidget*> refusals() const;

    /// Closes every window (each stops what it captures), then ends the event loop.
    static void quitApplication();
    /// Close Window (Ctrl+W) and Quit (Ctrl+Q) as keys of a window without these menus.
    static void addCloseKeys(QWidget& window, std::function<void()> quit = quitApplication);

    /// The file group's key of `path`: its canonical form (lexically normal when it cannot be
    /// resolved).
    static std::string canonicalPath(const std::string& path);

private:
    QMainWindow& adopt(std::unique_ptr<QMainWindow> window);
    /// openFile() without the alert: why the file does not open.
    std::expected<QMainWindow*, Refusal> tryOpenFile(const std::string& path);
    void addMenus(QMainWindow& window);
    /// The oldest open window of the main group, or a new one: a home screen for an alert that
    /// no window asked for.
    QMainWindow& homeScreen();
    void refuse(const Refusal& refusal, QWidget* asking);

    MainFactory makeMain_;
    FileFactory makeFile_;
    FilePicker& picker_;
    Commands commands_;
    std::vector<QPointer<QMainWindow>> windows_;
    std::map<std::string, QPointer<QMainWindow>> files_;
    std::vector<QPointer<QWidget>> refusals_;
};
