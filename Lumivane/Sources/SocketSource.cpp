#include "Sources/SocketSource.hpp"

#include <QPointer>

#include "Platform/MainActor.hpp"
#include "capture/LiveRead.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"

namespace {

asio::awaitable<SocketSource::Outcome> attemptOffMain(SocketSource::Attempt attempt) {
    co_return co_await UtilityPool::offload(std::move(attempt));
}

}  // namespace

SocketSource::SocketSource(std::string dbPath, SourceDescriptor descriptor, QObject* parent)
    : QObject(parent), session_(std::move(dbPath), std::move(descriptor)) {}

SocketSource::~SocketSource() = default;

std::optional<int> SocketSource::socketFD() const {
    if (!held_) return std::nullopt;
    return held_->socket()->fd().get();
}

void SocketSource::start() {
    if (held_ || pending_) return;
    pending_ = true;
    paused_ = false;
    const uint64_t attempt = ++attempt_;
    setStatus(Status::connecting());
    asio::co_spawn(GuiActor::executor(), attemptOffMain(makeAttempt()),
                   [guard = QPointer<SocketSource>(this), attempt](std::exception_ptr failure, Outcome outcome) {
                       if (failure) {
                           GuiActor::detail::logFailure(failure);
                           outcome = std::unexpected(
                               SocketTransport::ConnectError::failed("The connection attempt failed."));
                       }
                       // The source went while it connected: the socket closes with the outcome.
                       if (guard) guard->apply(attempt, std::move(outcome));
                   });
}

void SocketSource::apply(uint64_t attempt, Outcome outcome) {
    // Stopped (and perhaps started again) meanwhile: this connection is nobody's, and closes.
    if (attempt != attempt_) return;
    pending_ = false;
    if (!outcome) {
        setStatus(Status::failed(outcome.error().text));
        setRunning(false);
        return;
    }
    connectedWith(*outcome);
    // The reader calls back on its own thread; the end is applied on the GUI thread, and only
    // to the connection it belonged to.
    auto ended = [guard = QPointer<SocketSource>(this), attempt](const CaptureSession::End& end) {
        if (guard) guard->captureEnded(attempt, end);
    };
    if (!LiveRead::startSocket(outcome->fd, session_, decoderFactory(), GuiActor::executor(), std::move(ended))) {
        setStatus(Status::failed(dupFailed));
        return;
    }
    held_.emplace(SourceKind::Socket(std::move(outcome->fd)), closedByPeer);
    connection_ = attempt;
    setRunning(true);
    setStatus(Status::connected());
}

void SocketSource::captureEnded(uint64_t connection, const CaptureSession::End& end) {
    if (!held_ || connection != connection_) return;
    // Without a word of the peer's or a read error, the peer closed the stream: the bar says
    // so rather than a bare end.
    const std::string closed = held_->endedText();
    held_.reset();
    setRunning(false);
    // The peer's own word on why it ended comes first; a read error is the next best account.
    std::string why = endReason().value_or("");
    if (why.empty() && end.readFailure) why = "Reading the connection failed: " + *end.readFailure;
    if (why.empty()) why = closed;
    setStatus(Status::disconnected(std::move(why)));
}

void SocketSource::stop() {
    ++attempt_;
    pending_ = false;
    paused_ = true;
    held_.reset();
    setRunning(false);
    if (status_.kind == Status::Kind::connecting || status_.kind == Status::Kind::connected)
        setStatus(Status::disconnected());
}

void SocketSource::setStatus(Status status) {
    if (Observed::assign(status_, std::move(status))) Q_EMIT statusChanged();
}

void SocketSource::setRunning(bool running) {
    if (Observed::assign(isRunning_, running)) Q_EMIT isRunningChanged(running);
}
