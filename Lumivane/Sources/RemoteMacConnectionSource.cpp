#include "Sources/RemoteMacConnectionSource.hpp"

#include "Platform/ExternalTools.hpp"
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
        return Connected{std::move(connection->fd), connection->updatedTo, connection->updateFailure};
    };
}

namespace {

// The console decoder, noting whether the newest row is the relay's end record.
class RelayStreamDecoder final : public RowDecoder {
public:
    using Note = std::function<void(std::optional<std::string>)>;
    explicit RelayStreamDecoder(Note note) : note_(std::move(note)) {}
    std::vector<LogRow> consume(std::string_view bytes) override { return noted(inner_.consume(bytes)); }
    std::vector<LogRow> finish() override { return noted(inner_.finish()); }
    Losses losses() const override { return inner_.losses(); }

private:
    std::vector<LogRow> noted(std::vector<LogRow> rows) {
        if (!rows.empty()) note_(RelayClient::endReason(rows.back()));
        return rows;
    }
    ConsoleDecoder inner_;
    Note note_;
};

}  // namespace

RowDecoderFactory RemoteMacConnectionSource::decoderFactory() const {
    return [note = endNote_] {
        return std::make_unique<RelayStreamDecoder>([note](std::optional<std::string> reason) {
            std::lock_guard guard(note->lock);
            note->reason = std::move(reason);
        });
    };
}

std::optional<std::string> RemoteMacConnectionSource::endReason() const {
    std::lock_guard guard(endNote_->lock);
    return endNote_->reason;
}

void RemoteMacConnectionSource::connectedWith(const Connected& connected) {
    // Each connection notes into its own: a reader still ending from an earlier one cannot
    // speak for this one.
    endNote_ = std::make_shared<EndNote>();
    // The update's outcome goes to the log only; the window shows neither.
    if (connected.updatedTo) AppLog::ui().info("remote relay auto-updated to " + *connected.updatedTo);
    if (connected.updateFailure)
        AppLog::ui().error("remote relay update failed (still streaming the old one): " + *connected.updateFailure);
}
