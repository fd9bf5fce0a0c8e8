#include "Window/WindowSheets.hpp"

#include "Support/Observed.hpp"
#include "Support/Settings.hpp"
#include "Window/WindowModel.hpp"

namespace {

constexpr const char* remotePortDefault = "21570";
constexpr const char* remoteLevelDefault = "default";

}  // namespace

WindowSheets::WindowSheets(WindowModel& window, Settings& settings) : window_(window), settings_(settings) {}

std::string WindowSheets::remoteHost() const { return settings_.text(WindowModel::remoteHostKey, ""); }
std::string WindowSheets::remotePort() const { return settings_.text(WindowModel::remotePortKey, remotePortDefault); }
std::string WindowSheets::remoteLevel() const {
    return settings_.text(WindowModel::remoteLevelKey, remoteLevelDefault);
}

void WindowSheets::setShowDLTConnect(bool shown) {
    if (Observed::assign(showDLTConnect_, shown)) Q_EMIT window_.showDLTConnectChanged(shown);
}

void WindowSheets::setDLTHost(std::string host) {
    if (Observed::assign(dltHost_, std::move(host))) Q_EMIT window_.dltHostChanged();
}

void WindowSheets::setDLTPort(std::string port) {
    if (Observed::assign(dltPort_, std::move(port))) Q_EMIT window_.dltPortChanged();
}

void WindowSheets::setShowAndroidConnect(bool shown) {
    if (Observed::assign(showAndroidConnect_, shown)) Q_EMIT window_.showAndroidConnectChanged(shown);
}

void WindowSheets::setShowRemoteConnect(bool shown) {
    if (Observed::assign(showRemoteConnect_, shown)) Q_EMIT window_.showRemoteConnectChanged(shown);
}

// The settings tell every window of the change, this one included.
void WindowSheets::setRemoteHost(const std::string& host) { settings_.setText(WindowModel::remoteHostKey, host); }
void WindowSheets::setRemotePort(const std::string& port) { settings_.setText(WindowModel::remotePortKey, port); }
void WindowSheets::setRemoteLevel(const std::string& level) { settings_.setText(WindowModel::remoteLevelKey, level); }

void WindowSheets::setRemoteToken(std::string token) {
    if (Observed::assign(remoteToken_, std::move(token))) Q_EMIT window_.remoteTokenChanged();
}

void WindowSheets::setLoadError(std::optional<std::string> text) {
    if (!Observed::assign(loadError_, std::move(text))) return;
    Q_EMIT window_.loadErrorChanged();
    Q_EMIT window_.alertsChanged();
}

void WindowSheets::setDeviceError(std::optional<std::string> text) {
    if (!Observed::assign(deviceError_, std::move(text))) return;
    Q_EMIT window_.deviceErrorChanged();
    Q_EMIT window_.alertsChanged();
}

void WindowSheets::setClearError(std::optional<std::string> text) {
    if (!Observed::assign(clearError_, std::move(text))) return;
    Q_EMIT window_.clearErrorChanged();
    Q_EMIT window_.alertsChanged();
}

void WindowSheets::setShowStoreUnavailable(bool shown) {
    if (!Observed::assign(showStoreUnavailable_, shown)) return;
    Q_EMIT window_.showStoreUnavailableChanged(shown);
    Q_EMIT window_.alertsChanged();
}
