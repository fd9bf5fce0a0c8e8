#pragma once
// The Android devices and emulators that the local adb server knows, listed by speaking its
// host protocol (no adb program runs). The connect sheet and the head-unit picker show the list,
// the last error and the busy flag, and ask for a new listing; the window hands both the one
// shared store. Listing only: capturing a device is AndroidLogcatSource's job.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "transports/ADBTransport.hpp"

class AndroidDeviceStore : public QObject {
    Q_OBJECT
public:
    /// A store that asks the server at `host`:`port`.
    explicit AndroidDeviceStore(std::string host = std::string(ADBTransport::defaultHost),
                                uint16_t port = ADBTransport::defaultPort, QObject* parent = nullptr);

    /// The app's one store over the local server; made on first use (on the GUI thread) and kept
    /// until the process ends.
    static AndroidDeviceStore& shared();

    /// The last successful listing, in the server's order, devices in every state.
    const std::vector<ADBTransport::Device>& devices() const { return devices_; }
    /// The message of the last failed listing; cleared by the next successful one.
    const std::optional<std::string>& lastError() const { return lastError_; }
    /// A listing is in flight.
    bool isRefreshing() const { return isRefreshing_; }

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

    /// Starts a listing off the GUI thread and returns at once; the outcome arrives in the three
    /// fields. Does nothing while a listing is in flight (that listing's result applies).
    void refresh();

Q_SIGNALS:
    void devicesChanged();
    void lastErrorChanged();
    void isRefreshingChanged();

private:
    using Listing = std::expected<std::vector<ADBTransport::Device>, ADBTransport::ADBError>;
    void apply(Listing listing);

    std::string host_;
    uint16_t port_;
    std::vector<ADBTransport::Device> devices_;
    std::optional<std::string> lastError_;
    bool isRefreshing_ = false;
};
