#pragma once
// The connect sheets and alerts of one main window: whether each sheet shows, the DLT sheet's
// texts and the remote sheet's token (its host, port and level are settings that every window
// shares; their changes are told here too), and the raised alerts with the load alert's title.
// Each change is told by its signal, on a real change only; a change of an alert is told by its
// own signal, then by alertsChanged. Everything here runs on the GUI thread.
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "Window/WindowAlert.hpp"

class Settings;

class WindowSheets : public QObject {
    Q_OBJECT
public:
    // The remote sheet's settings.
    static constexpr const char* remoteHostKey = "lumivane.remote.host";
    static constexpr const char* remotePortKey = "lumivane.remote.port";
    static constexpr const char* remoteLevelKey = "lumivane.remote.level";

    explicit WindowSheets(Settings& settings);
    ~WindowSheets() override;

    bool showDLTConnect() const { return showDLTConnect_; }
    const std::string& dltHost() const { return dltHost_; }
    const std::string& dltPort() const { return dltPort_; }
    bool showAndroidConnect() const { return showAndroidConnect_; }
    bool showRemoteConnect() const { return showRemoteConnect_; }
    /// Settings shared by every window: the last remote computer's host, port (as typed) and
    /// capture level.
    std::string remoteHost() const;
    std::string remotePort() const;
    std::string remoteLevel() const;
    /// The remote sheet's token field; never written to the settings.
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
    /// The raised alerts, in stacking order.
    std::vector<WindowAlert> alerts() const;

    /// Raises the load alert with the title (a file's or a folder's) and text of `alert`.
    void raiseLoadError(const WindowAlert& alert);
    void setLoadError(std::optional<std::string> text);
    void setDeviceError(std::optional<std::string> text);
    void setClearError(std::optional<std::string> text);
    void setShowStoreUnavailable(bool shown);
    /// Dismissing an alert clears what raised it; nothing else changes.
    void dismissAlert(WindowAlert::Kind kind);

    /// The window closed: the settings' changes are no longer told.
    void close();

Q_SIGNALS:
    void showDLTConnectChanged(bool shown);
    void dltHostChanged();
    void dltPortChanged();
    void showAndroidConnectChanged(bool shown);
    void showRemoteConnectChanged(bool shown);
    void remoteHostChanged();
    void remotePortChanged();
    void remoteLevelChanged();
    void remoteTokenChanged();
    void loadErrorChanged();
    void deviceErrorChanged();
    void clearErrorChanged();
    void showStoreUnavailableChanged(bool shown);
    /// Any of the four alerts was raised or dismissed.
    void alertsChanged();

private:
    Settings& settings_;
    bool showDLTConnect_ = false;
    std::string dltHost_ = "localhost";
    std::string dltPort_ = "3490";
    bool showAndroidConnect_ = false;
    bool showRemoteConnect_ = false;
    std::string remoteToken_;
    std::optional<std::string> loadError_;
    /// The raised load alert's title: a file's or a folder's.
    QString loadErrorTitle_ = QString::fromLatin1(WindowAlert::loadErrorTitle);
    std::optional<std::string> deviceError_;
    std::optional<std::string> clearError_;
    bool showStoreUnavailable_ = false;
};
