#include "Sources/RemoteMacConnectionSource.hpp"

#include "ExternalTools.hpp"
#include "decoders/ConsoleDecoder.hpp"
#include "diagnostics/AppLog.hpp"
#include "rows/SourceDescriptor.hpp"
#include "transports/RelayClient.hpp"

RemoteMacConnectionSource::RemoteMacConnectionSource(std::string host, uint16_t port, std::string level,
                                                     std::optional<std::string> token, std::string dbPath,
                                                     QObject* parent)
    : SocketSource(std::move(dbPath), SourceDescriptor::console(), parent),
      host_(std::move(host)),
      port_(port),
      level_(std::move(level)),
      token_(std::move(token)) {}

SocketSource::Attempt RemoteMacConnectionSource::makeAttempt() {
    // Looked for at every start: the carried tool may have come or gone since.
    std::optional<std::string> localRelay = RelayClient::localRelay();
    if (!ExternalTools::isExecutable(*localRelay)) localRelay.reset();
    return [host = host_, port = port_, token = token_, level = level_, localRelay]() -> Outcome {
        auto connection = RelayClient::connectEnsuringCurrent(host, port, token, level, localRelay, connectTimeout);
        if (!connection) return std::unexpected(connection.error());
        return Connected{connection->fd, connection->updatedTo, connection->updateFailure};
    };
}

RowDecoderFactory RemoteMacConnectionSource::decoderFactory() const {
    return [] { return std::make_unique<ConsoleDecoder>(); };
}

void RemoteMacConnectionSource::connectedWith(const Connected& connected) {
    // The update's outcome goes to the log only; the window shows neither.
    if (connected.updatedTo) AppLog::ui().info("remote relay auto-updated to " + *connected.updatedTo);
    if (connected.updateFailure)
        AppLog::ui().error("remote relay update failed (still streaming the old one): " + *connected.updateFailure);
}
