#pragma once
// A main window of the app: the widgets over one WindowModel. The window owns the model and only
// observes it: the toolbar with the source bar in its middle, the home screen with the status
// bar below it or the log column, the three connect sheets while their flags hold, and the
// model's alerts one at a time. Every click goes to a model operation; every change the model
// tells of is read back into the widgets. It keeps no state of its own beyond its widgets.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QUrl>

#include "Instances/InstanceListModel.hpp"
#include "Shell/WindowManager.hpp"
#include "Window/SourceBar.hpp"
#include "Window/WindowToolbar.hpp"
#include "Window/WindowModel.hpp"

class AndroidConnectView;
class AutomotiveSourcePickerModel;
class Clipboard;
class DevicePickerModel;
class LogColumn;
class QDialog;
class QMessageBox;
class QStackedWidget;
class StatusBar;
class UrlOpener;
class WelcomeView;
class WindowSheetViews;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    /// What the window's widgets use besides the model.
    struct Services {
        Clipboard& clipboard;
        UrlOpener& opener;
        /// The home screen's instances list (its open handler is the window's).
        InstanceListModel::Setup instances;
        /// The MCP tool's path, for the AI tool setup help.
        std::string toolPath;
        /// Where the home screen's Learn links go.
        QUrl makerWebsite;
    };

    /// The smallest the window may be made.
    static constexpr int smallestWidth = 900;
    static constexpr int smallestHeight = 520;
    /// A window narrower than this opens with its inspector closed: beside the inspector the
    /// table of a DLT or logcat file would not keep its columns and 60 characters of message.
    static constexpr int inspectorRoomWidth = 1280;

    /// A window on its home screen, or, with a file, a window of the file group for it.
    MainWindow(WindowParts setup, std::optional<std::string> initialFilePath, Services services,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    WindowModel& model() const { return *model_; }

    /// A window of the file group once it has opened its file, not shown yet; or, when the file
    /// cannot be opened, why, and the window is gone.
    static std::expected<std::unique_ptr<QMainWindow>, WindowManager::Refusal> withFileOpened(
        std::unique_ptr<MainWindow> window);

    // The parts, for suites.
    WindowToolbar& toolbar() const { return *toolbar_; }
    SourceBar& sourceBar() const { return *sourceBar_; }
    QStackedWidget& pages() const { return *pages_; }
    WelcomeView& welcome() const { return *welcome_; }
    /// The status bar under the home screen; the log column has its own.
    StatusBar& homeStatusBar() const { return *homeStatus_; }
    LogColumn& logColumn() const { return *column_; }
    /// The sheet shown for the DLT, Android or remote flag; null while the flag is false.
    QDialog* dltSheet() const;
    AndroidConnectView* androidSheet() const;
    QDialog* remoteSheet() const;
    /// The alert on screen, if any.
    QMessageBox* alertBox() const;

    /// Find: the cursor goes to the search field of the log on screen; nothing on the home screen.
    void focusSearchField();
    /// Where the keys start on the page on screen: the home screen's first card, a log's search
    /// field. As the window first shows, and when it turns to the other page.
    void focusPageStart();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    /// Files and folders dropped on the window open as WindowModel::openDropped says: on the home
    /// screen the first there, as the Open File card's pick does; every other one in a window of
    /// its own, as File ▸ Open… opens a file.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makePicker(SourceBarContent::Picker picker, QWidget* parent);
    /// Follows the signals of the store and sources the model holds now.
    void watchSources();
    void showAll();
    void showBars();
    void showStatus();
    /// True when it turned to the other page.
    bool showPage();
    void showColumn();
    void showPickers();

    std::unique_ptr<WindowModel> model_;
    Services services_;
    WindowToolbar* toolbar_ = nullptr;
    SourceBar* sourceBar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QWidget* home_ = nullptr;
    WelcomeView* welcome_ = nullptr;
    StatusBar* homeStatus_ = nullptr;
    LogColumn* column_ = nullptr;
    DevicePickerModel* devicePicker_ = nullptr;
    AutomotiveSourcePickerModel* automotivePicker_ = nullptr;
    std::unique_ptr<WindowSheetViews> sheetViews_;
    /// What the toolbar shows; none before the first showing.
    std::optional<ToolbarInputs> shownToolbar_;
    std::vector<QMetaObject::Connection> watched_;
    bool appeared_ = false;
};
