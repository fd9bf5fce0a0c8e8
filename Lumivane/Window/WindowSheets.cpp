#include "Window/WindowSheets.hpp"

#include "Support/Observed.hpp"
#include "Support/Settings.hpp"

namespace {

constexpr const char* remotePortDefault = "21570";
constexpr const char* remoteLevelDefault = "default";

}  // namespace

WindowSheets::WindowSheets(Settings& settings, Changed changed) : settings_(settings), changed_(std::move(changed)) {}

template <class Value>
void WindowSheets::assign(Value& field, Value value, Field which) {
    if (Observed::assign(field, std::move(value)) && changed_) changed_(which);
}

std::string WindowSheets::remoteHost() const { return settings_.text(remoteHostKey, ""); }
std::string WindowSheets::remotePort() const { return settings_.text(remotePortKey, remotePortDefault); }
std::string WindowSheets::remoteLevel() const { return settings_.text(remoteLevelKey, remoteLevelDefault); }

void WindowSheets::setShowDLTConnect(bool shown) { assign(showDLTConnect_, shown, Field::showDLTConnect); }
void WindowSheets::setDLTHost(std::string host) { assign(dltHost_, std::move(host), Field::dltHost); }
void WindowSheets::setDLTPort(std::string port) { assign(dltPort_, std::move(port), Field::dltPort); }
void WindowSheets::setShowAndroidConnect(bool shown) { assign(showAndroidConnect_, shown, Field::showAndroidConnect); }
void WindowSheets::setShowRemoteConnect(bool shown) { assign(showRemoteConnect_, shown, Field::showRemoteConnect); }

// The settings tell every window of the change, this one included.
void WindowSheets::setRemoteHost(const std::string& host) { settings_.setText(remoteHostKey, host); }
void WindowSheets::setRemotePort(const std::string& port) { settings_.setText(remotePortKey, port); }
void WindowSheets::setRemoteLevel(const std::string& level) { settings_.setText(remoteLevelKey, level); }

void WindowSheets::setRemoteToken(std::string token) { assign(remoteToken_, std::move(token), Field::remoteToken); }

void WindowSheets::setLoadError(std::optional<std::string> text) {
    assign(loadError_, std::move(text), Field::loadError);
}
void WindowSheets::setDeviceError(std::optional<std::string> text) {
    assign(deviceError_, std::move(text), Field::deviceError);
}
void WindowSheets::setClearError(std::optional<std::string> text) {
    assign(clearError_, std::move(text), Field::clearError);
}
void WindowSheets::setShowStoreUnavailable(bool shown) {
    assign(showStoreUnavailable_, shown, Field::showStoreUnavailable);
}
