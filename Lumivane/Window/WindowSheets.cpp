/*
 * Holds the state behind a window's connect sheets and alerts and signals its changes. Flags, DLT
 * texts, token and errors are members, whose setters signal only when the value differs. The
 * remote host, port and level are not held here: reads and writes go to the settings, and
 * observers registered in the constructor turn changes there into this object's signals. The list
 * of alerts is not stored either but built from the error members on each call.
 */
#include "Window/WindowSheets.hpp"

#include <utility>

#include "Support/Observed.hpp"
#include "Support/Settings.hpp"

namespace {

// Text, because the port is kept as typed and may not be a number yet.
constexpr const char* remotePortDefault = "21570";
constexpr const char* remoteLevelDefault = "default";

}  // namespace

WindowSheets::WindowSheets(Settings& settings) : settings_(settings) {
    // None of these runs for the initial values.
    settings_.observe(remoteHostKey, this, [this] { Q_EMIT remoteHostChanged(); });
    settings_.observe(remotePortKey, this, [this] { Q_EMIT remotePortChanged(); });
    settings_.observe(remoteLevelKey, this, [this] { Q_EMIT remoteLevelChanged(); });
}

WindowSheets::~WindowSheets() = default;

std::string WindowSheets::remoteHost() const { return settings_.text(remoteHostKey, ""); }
std::string WindowSheets::remotePort() const { return settings_.text(remotePortKey, remotePortDefault); }
std::string WindowSheets::remoteLevel() const { return settings_.text(remoteLevelKey, remoteLevelDefault); }

void WindowSheets::setShowDLTConnect(bool shown) {
    // The assignment reports whether the value differed, so clearing a flag that is already false
    // signals nothing. That ends the round trip between a sheet and its flag.
    if (Observed::assign(showDLTConnect_, shown)) Q_EMIT showDLTConnectChanged(shown);
}
void WindowSheets::setDLTHost(std::string host) {
    if (Observed::assign(dltHost_, std::move(host))) Q_EMIT dltHostChanged();
}
void WindowSheets::setDLTPort(std::string port) {
    if (Observed::assign(dltPort_, std::move(port))) Q_EMIT dltPortChanged();
}
void WindowSheets::setShowAndroidConnect(bool shown) {
    if (Observed::assign(showAndroidConnect_, shown)) Q_EMIT showAndroidConnectChanged(shown);
}
void WindowSheets::setShowRemoteConnect(bool shown) {
    if (Observed::assign(showRemoteConnect_, shown)) Q_EMIT showRemoteConnectChanged(shown);
}

// The settings tell every window of the change, this one included.
void WindowSheets::setRemoteHost(const std::string& host) { settings_.setText(remoteHostKey, host); }
void WindowSheets::setRemotePort(const std::string& port) { settings_.setText(remotePortKey, port); }
void WindowSheets::setRemoteLevel(const std::string& level) { settings_.setText(remoteLevelKey, level); }

void WindowSheets::setRemoteToken(std::string token) {
    // Signalled directly, as there is no settings observer for the token.
    if (Observed::assign(remoteToken_, std::move(token))) Q_EMIT remoteTokenChanged();
}

std::vector<WindowAlert> WindowSheets::alerts() const {
    using Kind = WindowAlert::Kind;
    // The order below decides which alert is seen first. With a device error and an unavailable
    // store, the list has two entries, the device error in front.
    std::vector<WindowAlert> raised;
    // An alert is raised when its optional holds a text, even an empty one.
    if (loadError_) raised.push_back({Kind::loadError, loadErrorTitle_, QString::fromStdString(*loadError_)});
    if (deviceError_)
        raised.push_back({Kind::deviceError, WindowAlert::deviceErrorTitle, QString::fromStdString(*deviceError_)});
    if (clearError_)
        raised.push_back({Kind::clearError, WindowAlert::clearErrorTitle, QString::fromStdString(*clearError_)});
    if (showStoreUnavailable_)
        raised.push_back(
            {Kind::storeUnavailable, WindowAlert::storeUnavailableTitle, WindowAlert::storeUnavailableMessage});
    return raised;
}

void WindowSheets::raiseLoadError(const WindowAlert& alert) {
    // The title has to be set first: setLoadError signals before it returns, and a listener that
    // then calls alerts() reads the title.
    loadErrorTitle_ = alert.title;
    setLoadError(alert.message.toStdString());
}

void WindowSheets::setLoadError(std::optional<std::string> text) {
    if (!Observed::assign(loadError_, std::move(text))) return;
    Q_EMIT loadErrorChanged();
    Q_EMIT alertsChanged();
}
void WindowSheets::setDeviceError(std::optional<std::string> text) {
    if (!Observed::assign(deviceError_, std::move(text))) return;
    Q_EMIT deviceErrorChanged();
    Q_EMIT alertsChanged();
}
void WindowSheets::setClearError(std::optional<std::string> text) {
    if (!Observed::assign(clearError_, std::move(text))) return;
    Q_EMIT clearErrorChanged();
    Q_EMIT alertsChanged();
}
void WindowSheets::setShowStoreUnavailable(bool shown) {
    if (!Observed::assign(showStoreUnavailable_, shown)) return;
    Q_EMIT showStoreUnavailableChanged(shown);
    Q_EMIT alertsChanged();
}

void WindowSheets::dismissAlert(WindowAlert::Kind kind) {
    using Kind = WindowAlert::Kind;
    // Each case goes through its setter, so a dismissal is signalled like other changes, and
    // dismissing an alert that is not raised does nothing.
    switch (kind) {
    case Kind::loadError: setLoadError(std::nullopt); break;
    case Kind::deviceError: setDeviceError(std::nullopt); break;
    case Kind::clearError: setClearError(std::nullopt); break;
    case Kind::storeUnavailable: setShowStoreUnavailable(false); break;
    }
}

// Only the link from the settings is cut; flags, texts and alerts held here still signal their
// changes.
void WindowSheets::close() { disconnect(&settings_, nullptr, this, nullptr); }
