#pragma once
// The shape the app's socket sources share (a DLT daemon, a relay): one connection at a time to
// one peer, connected off the GUI thread, read by the source's CaptureSession on a duplicate of
// the socket (LiveRead::startSocket) while the source holds the connection as the core's socket
// kind of Source, whose letting go shuts the socket down and so ends the reader.
//
// Each attempt carries a number. start() does nothing while an attempt is under way or a socket
// is held; stop() moves the number on, so an attempt that succeeds after it closes its own
// socket, and a reader's end applies only when it belongs to the connection still held (a
// descriptor number alone can be reused by a newer connection).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "Platform/UniqueFd.hpp"
#include "capture/CaptureSession.hpp"
#include "capture/Source.hpp"
#include "transports/SocketTransport.hpp"

class SocketSource : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { failed, connecting, connected, disconnected };
        Kind kind = Kind::connecting;
        /// The failure's text, or why the peer ended the stream when it said so; empty
        /// otherwise.
        std::string text;

        static Status failed(std::string text) { return {Kind::failed, std::move(text)}; }
        static Status connecting() { return {Kind::connecting, {}}; }
        static Status connected() { return {Kind::connected, {}}; }
        static Status disconnected(std::string why = {}) { return {Kind::disconnected, std::move(why)}; }
        bool operator==(const Status&) const = default;
    };

    /// What a successful attempt hands back: the connected socket and, for a relay, what
    /// happened to an update it offered.
    struct Connected {
        UniqueFd fd;
        std::optional<std::string> updatedTo;
        std::optional<std::string> updateFailure;
    };
    using Outcome = std::expected<Connected, SocketTransport::ConnectError>;
    /// One blocking connection attempt; runs on the utility pool.
    using Attempt = std::function<Outcome()>;

    static constexpr const char* dupFailed = "Couldn't start the reader (dup failed).";
    /// Why a stream ended that the peer closed without a word or an error.
    static constexpr const char* closedByPeer = "The server closed the connection.";

    ~SocketSource() override;

    const Status& status() const { return status_; }
    bool isRunning() const { return isRunning_; }
    CaptureSession& session() { return session_; }
    /// The source's own descriptor of the connected socket.
    std::optional<int> socketFD() const;
    /// True from start() until its attempt's result has been applied or stop() abandoned it.
    bool attemptPending() const { return pending_; }
    /// True from stop() until the next start(): its owner ended the connection (Pause), the
    /// peer did not.
    bool paused() const { return paused_; }

    /// Connects unless a socket is held or an attempt is under way; status `connecting`.
    void start();
    /// Shuts the socket down and closes it (which ends the reader) and abandons an attempt
    /// under way; `connecting`/`connected` become `disconnected`, a failure stays. paused()
    /// until the next start().
    void stop();

Q_SIGNALS:
    void statusChanged();
    void isRunningChanged(bool running);

protected:
    SocketSource(std::string dbPath, SourceDescriptor descriptor, QObject* parent);

    /// The blocking work of one attempt, made on the GUI thread when it starts.
    virtual Attempt makeAttempt() = 0;
    virtual RowDecoderFactory decoderFactory() const = 0;
    /// Called on the GUI thread with a successful attempt's result before the reader starts.
    virtual void connectedWith(const Connected&) {}
    /// Why the peer ended the stream that just ended, when it said so (after the reader's end).
    virtual std::optional<std::string> endReason() const { return std::nullopt; }

private:
    void apply(uint64_t attempt, Outcome outcome);
    void captureEnded(uint64_t connection, const CaptureSession::End& end);
    void setStatus(Status status);
    void setRunning(bool running);

    CaptureSession session_;
    Status status_ = Status::connecting();
    bool isRunning_ = false;
    /// The held connection: a Source of the socket kind, told "closed by the peer" at its end.
    std::optional<Source> held_;
    bool pending_ = false;
    bool paused_ = false;
    /// The current attempt's number; the held connection's is `connection_`.
    uint64_t attempt_ = 0;
    uint64_t connection_ = 0;
};
