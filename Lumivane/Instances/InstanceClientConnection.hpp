#pragma once
// The instance client as the app's windows and directory use it: one adapter for both
// connection interfaces, so a request reaches the client the same way from either.
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "Instances/AttachedInstanceConnection.hpp"
#include "Instances/InstanceLineConnection.hpp"
#include "instance/InstanceClient.hpp"

class InstanceClientConnection final : public AttachedInstanceConnection, public InstanceLineConnection {
public:
    explicit InstanceClientConnection(std::shared_ptr<InstanceClient> client);
    /// Dropping the last owner ends the connection.
    ~InstanceClientConnection() override;

    /// Connects and completes the greeting; throws InstanceError. Fits both connectors.
    static asio::awaitable<std::shared_ptr<InstanceClientConnection>> open(InstanceEndpoint endpoint, InstanceKey key,
                                                                           double timeout);
    /// `open` as a connector handing out the interface `Port` (one of the two connections).
    template <class Port>
    static asio::awaitable<std::shared_ptr<Port>> connect(InstanceEndpoint endpoint, InstanceKey key, double timeout) {
        auto opening = open(std::move(endpoint), std::move(key), timeout);
        std::shared_ptr<Port> connection = co_await std::move(opening);
        co_return connection;
    }

    asio::awaitable<InstanceStatus> status(double timeout) override;
    asio::awaitable<InstanceStatus> stopCapture(double timeout) override;
    asio::awaitable<void> quit(double timeout) override;
    asio::awaitable<std::shared_ptr<InstanceRowStream>> rows(LumivaneLogLevel level, std::string filter,
                                                             std::optional<InstanceRowStream::Position> resuming,
                                                             double timeout) override;
    void close() override;

private:
    std::shared_ptr<InstanceClient> client_;
};
