#pragma once
// A window's live logcat of one Android device or emulator: the local adb server runs
// "logcat -v threadtime" on the device and the source reads the resulting socket into the
// window's store with a LogcatDecoder. No adb program runs.
//
// It is a SocketSource, so each connection attempt carries a number: start() does nothing while
// an attempt is pending or a socket is held, stop() abandons a pending attempt (a late success
// closes its socket), and a reader's end applies only to the connection it was started for. A
// source released while connected is stopped, so its socket and reader do not outlive it.
#include <cstdint>
#include <string>

#include <QColor>
#include <QString>

#include "Sources/SocketSource.hpp"
#include "transports/ADBTransport.hpp"

class AndroidLogcatSource final : public SocketSource {
    Q_OBJECT
public:
    using Status = SocketSource::Status;
    static constexpr const char* command = "logcat -v threadtime";

    /// Not connected (status `connecting`, not running) until start(). The session writes into
    /// the store at `dbPath` with the logcat descriptor. `host` and `port` name the adb server.
    AndroidLogcatSource(std::string serial, std::string dbPath, QObject* parent = nullptr,
                        std::string host = std::string(ADBTransport::defaultHost),
                        uint16_t port = ADBTransport::defaultPort);
    ~AndroidLogcatSource() override;

    /// The adb serial of the device, for example "emulator-5554".
    const std::string& serial() const { return serial_; }

    /// The window's colour for a head-unit source's status: yellow while connecting (and with no
    /// source at all), green when connected, orange when disconnected, red when failed.
    static QColor statusColour(const Status* status);
    /// The window's text for the status: "Connecting…", "Connected — streaming logcat",
    /// "Disconnected" or the failure's own message.
    static QString statusText(const Status& status);
    QColor statusColour() const { return statusColour(&status()); }
    QString statusText() const { return statusText(status()); }

protected:
    Attempt makeAttempt() override;
    RowDecoderFactory decoderFactory() const override;

private:
    std::string serial_;
    std::string host_;
    uint16_t port_;
};
