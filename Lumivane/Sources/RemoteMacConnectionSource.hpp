#pragma once
// A window's live stream of another computer's log through its relay (`lumivane relay`), decoded
// as console records. Each start offers the relay an update from the tool this app carries,
// when that tool is there and runs. A relay that ends the stream itself says why in its last
// record; the source's status then carries that reason.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Sources/SocketSource.hpp"

class RemoteMacConnectionSource final : public SocketSource {
    Q_OBJECT
public:
    using Status = SocketSource::Status;
    static constexpr double connectTimeout = 5.0;

    /// `level` is "default", "info" or "debug"; no token for a relay that runs without one.
    RemoteMacConnectionSource(std::string host, uint16_t port, std::string level, std::optional<std::string> token,
                              std::string dbPath, QObject* parent = nullptr);

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }
    const std::string& level() const { return level_; }
    const std::optional<std::string>& token() const { return token_; }

protected:
    Attempt makeAttempt() override;
    RowDecoderFactory decoderFactory() const override;
    void connectedWith(const Connected& connected) override;
    std::optional<std::string> endReason() const override;

private:
    /// The newest row's end reason, written by the reader thread of one connection.
    struct EndNote {
        mutable std::mutex lock;
        std::optional<std::string> reason;
    };
    std::shared_ptr<EndNote> endNote_ = std::make_shared<EndNote>();

    std::string host_;
    uint16_t port_;
    std::string level_;
    std::optional<std::string> token_;
};
