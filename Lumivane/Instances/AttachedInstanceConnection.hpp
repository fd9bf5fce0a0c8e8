#pragma once
// A connection to one instance as a window that follows its log uses it (status, then a rows
// stream): the instance client in the app, a script in suites.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceRowStream.hpp"
#include "instance/InstanceStatus.hpp"
#include "rows/LogRow.hpp"

/// Requests throw InstanceError.
class AttachedInstanceConnection {
public:
    virtual ~AttachedInstanceConnection() = default;
    virtual asio::awaitable<InstanceStatus> status(double timeout) = 0;
    virtual asio::awaitable<std::shared_ptr<InstanceRowStream>> rows(
        LumivaneLogLevel level, std::string filter, std::optional<InstanceRowStream::Position> resuming,
        double timeout) = 0;
    /// Ends the connection and its row stream without waiting.
    virtual void close() = 0;
};

/// Connects with a key and completes the greeting; throws InstanceError.
using AttachedInstanceConnector = std::function<asio::awaitable<std::shared_ptr<AttachedInstanceConnection>>(
    InstanceEndpoint, InstanceKey, double timeout)>;
