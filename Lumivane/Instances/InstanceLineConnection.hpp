#pragma once
// A connection to one instance as the instance directory uses it (its lines poll the status, its
// entry actions stop the capture or quit): the instance client in the app, a script in suites.
#include <functional>
#include <memory>

#include <asio.hpp>

#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceStatus.hpp"

/// Requests throw InstanceError.
class InstanceLineConnection {
public:
    virtual ~InstanceLineConnection() = default;
    virtual asio::awaitable<InstanceStatus> status(double timeout) = 0;
    virtual asio::awaitable<InstanceStatus> stopCapture(double timeout) = 0;
    virtual asio::awaitable<void> quit(double timeout) = 0;
    /// Ends the connection without waiting.
    virtual void close() = 0;
};

/// Opens a connection with a key and completes its greeting; throws InstanceError.
using InstanceLineConnector = std::function<asio::awaitable<std::shared_ptr<InstanceLineConnection>>(
    InstanceEndpoint, InstanceKey, double timeout)>;
