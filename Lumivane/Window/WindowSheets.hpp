#pragma once
// The connect sheets and alerts of one main window: whether each sheet shows, the DLT sheet's
// texts and the remote sheet's token (its host, port and level are settings that every window
// shares), and the texts of the raised alerts. Each change of a field it keeps is told through
// `changed`, on a real change only; the settings tell of their own.
#include <functional>
#include <optional>
#include <string>

class Settings;

class WindowSheets {
public:
    /// The fields kept here, as `changed` names them.
    enum class Field {
        showDLTConnect,
        dltHost,
        dltPort,
        showAndroidConnect,
        showRemoteConnect,
        remoteToken,
        loadError,
        deviceError,
        clearError,
        showStoreUnavailable,
    };
    using Changed = std::function<void(Field)>;

    // The remote sheet's settings.
    static constexpr const char* remoteHostKey = "lumivane.remote.host";
    static constexpr const char* remotePortKey = "lumivane.remote.port";
    static constexpr const char* remoteLevelKey = "lumivane.remote.level";

    WindowSheets(Settings& settings, Changed changed);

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
    /// Assigns `value` to `field`; on a real change tells of `which`.
    template <class Value>
    void assign(Value& field, Value value, Field which);

    Settings& settings_;
    Changed changed_;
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
