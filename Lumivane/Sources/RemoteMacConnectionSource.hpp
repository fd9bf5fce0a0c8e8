#pragma once
// A window's live stream of another computer's log through its relay (`lumivane relay`), decoded
// as console records. Each start offers the relay an update from the tool this app carries,
// when that tool is there and runs.
#include <cstdint>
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

private:
    std::string host_;
    uint16_t port_;
    std::string level_;
    std::optional<std::string> token_;
};
