/*
 * Passes each request on to one shared InstanceClient, with the caller's timeout, and closes that
 * client when the adapter goes.
 */
#include "Instances/InstanceClientConnection.hpp"

InstanceClientConnection::InstanceClientConnection(std::shared_ptr<InstanceClient> client)
    : client_(std::move(client)) {}

InstanceClientConnection::~InstanceClientConnection() { client_->close(); }

asio::awaitable<std::shared_ptr<InstanceClientConnection>> InstanceClientConnection::open(InstanceEndpoint endpoint,
                                                                                          InstanceKey key,
                                                                                          double timeout) {
    // A failed connect throws out of the co_await, so an adapter exists only around a client that
    // was handed over.
    auto connecting = InstanceClient::connect(std::move(endpoint), key, timeout);
    auto client = co_await std::move(connecting);
    co_return std::make_shared<InstanceClientConnection>(std::move(client));
}

// Not a coroutine itself: client_ is read when the method is called, and the caller awaits the
// client's own awaitable. The other requests below work the same way.
asio::awaitable<InstanceStatus> InstanceClientConnection::status(double timeout) { return client_->status(timeout); }

asio::awaitable<InstanceStatus> InstanceClientConnection::stopCapture(double timeout) {
    return client_->stopCapture(timeout);
}

asio::awaitable<void> InstanceClientConnection::quit(double timeout) { return client_->quit(timeout); }

asio::awaitable<std::shared_ptr<InstanceRowStream>> InstanceClientConnection::rows(
    LumivaneLogLevel level, std::string filter, std::optional<InstanceRowStream::Position> resuming, double timeout) {
    return client_->rows(level, std::move(filter), std::move(resuming), timeout);
}

void InstanceClientConnection::close() { client_->close(); }
