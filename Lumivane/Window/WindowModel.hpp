#pragma once
// One main window without a widget: where it is and how it moves. Its mode (the home screen or
// the log of one source), the inspector switch, the recent files, and the operations that move
// the window between its home screen and the log of one source: connecting, opening files and
// instances, device capture, the launch flags, the toolbar. What the window shows there, its store, search and sources,
// is its `WindowLog`; the sheets' fields and the alerts are its `WindowSheets`; these operations drive both. The
// widgets observe all three and call their operations; everything here runs on the GUI thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "Shell/ProductConfig.hpp"
#include "Sources/DeviceOpening.hpp"
#include "devices/LiveSourceSpec.hpp"
#include "Window/WindowAlert.hpp"
#include "Window/WindowLog.hpp"
#include "Window/WindowMode.hpp"
#include "Window/WindowParts.hpp"
#include "Window/WindowSheets.hpp"
#include "devices/SourceRef.hpp"

class AndroidDeviceStore;
class AppCatalog;
class AttachedInstance;
class DLTConnectionStore;
class ProductStore;
class Settings;
class SourceDiscovery;
struct InstanceAttachment;

class WindowModel : public QObject {
    Q_OBJECT
public:
    /// What the window shows, with the values that tell two windows of one kind apart.
    using Mode = WindowModes::Mode;

    using Alert = WindowAlert;
    using AlertKind = WindowAlert::Kind;

    /// Where `--connect-remote` finds the relay's token.
    static constexpr const char* relayTokenVariable = "LUMIVANE_RELAY_TOKEN";

    static constexpr std::chrono::seconds discoveryInterval{4};

    /// A window on its home screen, or, with a file, in file mode for that file (read once the
    /// window has appeared, unless openInitialFile() read it before).
    explicit WindowModel(WindowParts setup, std::optional<std::string> initialFilePath = std::nullopt,
                         QObject* parent = nullptr);
    /// Releases what windowClosed() has not.
    ~WindowModel() override;

    // --- State. Each value here has a change signal, sent on a real change only; the log and the
    // sheets tell of their own.

    const std::optional<std::string>& initialFilePath() const { return initialFilePath_; }
    const Mode& mode() const { return mode_; }
    /// The window shows its start page.
    bool atHome() const { return WindowModes::kindOf(mode_) == WindowMode::chooser; }
    /// What the window shows in its mode: the store, search and sources.
    WindowLog& log() { return log_; }
    const WindowLog& log() const { return log_; }
    /// The connect sheets' flags and fields and the raised alerts.
    WindowSheets& sheets() { return sheets_; }
    const WindowSheets& sheets() const { return sheets_; }

    bool inspectorShown() const { return inspectorShown_; }
    /// The recent files' paths, newest first; loaded when the window appears.
    const std::vector<std::string>& recents() const { return recents_; }

    // The shared objects the window's widgets show too.
    Settings& settings() const { return *setup_.settings; }
    ProductStore& product() const { return *setup_.product; }
    DLTConnectionStore& dltConnections() const { return *setup_.dltConnections; }
    AndroidDeviceStore& androidDevices() const { return *setup_.androidDevices; }
    SourceDiscovery* discovery() const { return setup_.discovery; }
    const AppCatalog& catalog() const { return *setup_.catalog; }

    /// Where the open panel is shown; none: a top-level dialog.
    void setDialogParent(QWidget* parent) { dialogParent_ = parent; }

    // --- Coming on screen and going away.

    /// The recent files, the store check, device discovery, the window's own file, then the
    /// launch flags while the window is still on its home screen. The first time, then also
    /// what the window does once when first shown: the capture activity follows isCapturing,
    /// and a waiting instance or device capture is taken.
    void windowAppeared();
    /// Stops and releases everything the window holds and deletes its session store.
    void windowClosed();

    // --- Connecting sources.

    void performHomeAction(HomeAction action);
    void connectDLT(const std::string& host, uint16_t port);
    void connectAndroid(const std::string& serial);
    void connectRemoteMac(const std::string& host, uint16_t port, const std::string& token, const std::string& level);
    /// Shows the file; one that cannot be opened raises the load alert and leaves the window as
    /// it was.
    void openFile(const std::string& path);
    /// The window's own file, opened before the window is first shown (then not again when it
    /// appears): none when it opened, else the load alert, which is not raised: the window that
    /// would claim the file is not shown.
    std::optional<Alert> openInitialFile();
    /// Files dropped on the window: on the home screen the first opens here and each other in a
    /// window of its own; on a log every one opens in a window of its own, the log staying as it is.
    void openDropped(const std::vector<std::string>& paths);
    void clearRecents();
    /// Shows an instance: the window's store goes, the instance's is shown and followed.
    void attach(std::shared_ptr<AttachedInstance> instance);
    /// The first window on its home screen takes the instance or device capture prepared from
    /// the launch flags; other windows leave it waiting.
    void takeWaitingInstance();
    void takeWaitingDevice();
    void showDevice(DeviceOpening::Capture capture);

    // --- Toolbar.

    void goHome();
    void openNewWindow();
    void clearWindow();
    void toggleInspector();

    // --- Source bar and instances.

    /// The picked capture target; a device or simulator may restart the live capture on it.
    void switchSource(const SourceRef& picked);
    void openInstance(const InstanceAttachment& attachment);

    // --- Live and device capture.

    void startLiveCapture();
    void startLive(const LiveSourceSpec& spec);
    /// Checks the device off the GUI thread, then captures it or raises the device alert; a
    /// result for a device the user has left is dropped.
    void captureDevice(const SourceRef& device);
    /// The live source's capture ended without being asked to.
    void captureEnded();

    // --- Utilities.

    void openFilePanel();
    void autoConnectAndroid();
    void openSettingsTab(const QString& label);

Q_SIGNALS:
    void modeChanged();
    void inspectorShownChanged(bool shown);
    void recentsChanged();

private:
    /// Opens the file into the window; none when it opened, else the load alert (not raised),
    /// with everything left as it was.
    std::optional<Alert> importFile(const std::string& path);

    void setMode(Mode mode);
    void setInspectorShown(bool shown);
    void setRecents(std::vector<std::string> recents);

    WindowParts setup_;
    /// The connect sheets and the alerts.
    WindowSheets sheets_;
    const std::optional<std::string> initialFilePath_;
    bool initialFileTried_ = false;
    Mode mode_;
    WindowLog log_;
    bool inspectorShown_ = true;
    std::vector<std::string> recents_;
    bool appeared_ = false;
    bool closed_ = false;
    QPointer<QWidget> dialogParent_;
};
