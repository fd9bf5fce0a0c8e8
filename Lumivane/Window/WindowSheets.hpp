#pragma once
// The connect sheets and alerts of one main window: whether each sheet shows, the DLT sheet's
// texts and the remote sheet's token (its host, port and level are settings that every window
// shares), and the texts of the raised alerts. Each change is told by the window model's own
// signal, on a real change only.
#include <optional>
#include <string>

class Settings;
class WindowModel;

class WindowSheets {
public:
    WindowSheets(WindowModel& window, Settings& settings);

    bool showDLTConnect() const { return showDLTConnect_; }
    const std::string& dltHost() const { return dltHost_; }
    const std::string& dltPort() const { return dltPort_; }
    bool showAndroidConnect() const { return showAndroidConnect_; }
    bool showRemoteConnect() const { return showRemoteConnect_; }
    std::string remoteHost() const;
    std::string remotePort() const;
    std::string remoteLevel() const;
    const std::string& remoteToken() const { return remoteToken_; }

    void setShowDLTConnect(bool shown);
    void setDLTHost(std::string host);
    void setDLTPort(std::string port);
    void setShowAndroidConnect(bool shown);
    void setShowRemoteConnect(bool shown);
    void setRemoteHost(const std::string& host);
    void setRemotePort(const std::string& port);
    void setRemoteLevel(const std::string& level);
    void setRemoteToken(std::string token);

    const std::optional<std::string>& loadError() const { return loadError_; }
    const std::optional<std::string>& deviceError() const { return deviceError_; }
    const std::optional<std::string>& clearError() const { return clearError_; }
    bool showStoreUnavailable() const { return showStoreUnavailable_; }

    void setLoadError(std::optional<std::string> text);
    void setDeviceError(std::optional<std::string> text);
    void setClearError(std::optional<std::string> text);
    void setShowStoreUnavailable(bool shown);

private:
    WindowModel& window_;
    Settings& settings_;
    bool showDLTConnect_ = false;
    std::string dltHost_ = "localhost";
    std::string dltPort_ = "3490";
    bool showAndroidConnect_ = false;
    bool showRemoteConnect_ = false;
    std::string remoteToken_;
    std::optional<std::string> loadError_;
    std::optional<std::string> deviceError_;
    std::optional<std::string> clearError_;
    bool showStoreUnavailable_ = false;
};
