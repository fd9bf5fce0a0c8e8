/*
 * Supplies the parts of a socket source that are particular to logcat over adb: how to connect,
 * how to decode, and how a status looks and reads. makeAttempt() and decoderFactory() both return
 * functions that hold no pointer to this object, so running them does not depend on its lifetime.
 */
#include "Sources/AndroidLogcatSource.hpp"

#include "decoders/LogcatDecoder.hpp"
#include "rows/SourceDescriptor.hpp"
#include "rows/TimestampParser.hpp"
#include "transports/ADBTransport.hpp"

AndroidLogcatSource::AndroidLogcatSource(std::string serial, std::string dbPath, QObject* parent, std::string host,
                                         uint16_t port)
    : SocketSource(std::move(dbPath), SourceDescriptor::logcat(), parent),
      serial_(std::move(serial)),
      host_(std::move(host)),
      port_(port) {}

// Stopped here, while this class's members and overrides still exist; during the base destructor
// virtual calls no longer reach them.
AndroidLogcatSource::~AndroidLogcatSource() { stop(); }

SocketSource::Attempt AndroidLogcatSource::makeAttempt() {
    // Serial, host and port are copied in, so the attempt can run away from this object.
    return [serial = serial_, host = host_, port = port_]() -> Outcome {
        auto fd = ADBTransport::connectLogcat(serial, host, port, command);
        if (!fd) return std::unexpected(SocketTransport::ConnectError::failed(fd.error().message()));
        return Connected{std::move(*fd), {}, {}};
    };
}

RowDecoderFactory AndroidLogcatSource::decoderFactory() const {
    // A fresh decoder per connection; it takes the year of the lines from the date it is made.
    return [] { return std::make_unique<LogcatDecoder>(&TimestampParser::now); };
}

QColor AndroidLogcatSource::statusColour(const Status* status) {
    // The system's yellow, green, orange and red (the shades the platform's status dots use).
    static const QColor yellow(255, 204, 0), green(52, 199, 89), orange(255, 149, 0), red(255, 59, 48);
    using Kind = Status::Kind;
    // A null status counts as connecting, hence yellow.
    switch (status ? status->kind : Kind::connecting) {
    case Kind::connecting: return yellow;
    case Kind::connected: return green;
    case Kind::disconnected: return orange;
    case Kind::failed: return red;
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind is left out.
    return yellow;
}

QString AndroidLogcatSource::statusText(const Status& status) {
    using Kind = Status::Kind;
    switch (status.kind) {
    case Kind::connecting: return QStringLiteral("Connecting…");
    case Kind::connected: return QStringLiteral("Connected — streaming logcat");
    case Kind::disconnected: return QStringLiteral("Disconnected");
    case Kind::failed: return QString::fromStdString(status.text);
    }
    return {};
}
