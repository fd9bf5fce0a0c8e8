#pragma once
// A window's live stream from a DLT daemon over TCP into its store, decoded as DLT.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "Sources/SocketSource.hpp"

class DLTConnectionSource final : public SocketSource {
    Q_OBJECT
public:
    using Status = SocketSource::Status;
    /// The blocking connect; SocketTransport::connect unless a suite hands in its own.
    using Connector = std::function<std::expected<UniqueFd, SocketTransport::ConnectError>(
        const std::string& host, uint16_t port, double timeout)>;
    static constexpr double connectTimeout = 5.0;

    /// Not connected (status `connecting`, not running) until start(). The session writes into
    /// the store at `dbPath` with the DLT descriptor.
    DLTConnectionSource(std::string host, uint16_t port, std::string dbPath, QObject* parent = nullptr,
                        Connector connector = {});

    const std::string& host() const { return host_; }
    uint16_t port() const { return port_; }

protected:
    Attempt makeAttempt() override;
    RowDecoderFactory decoderFactory() const override;

private:
    std::string host_;
    uint16_t port_;
    Connector connector_;
};
