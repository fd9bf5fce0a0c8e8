#pragma once
// The viewer side of one connection to an instance: greets it, asks for its status, stops its
// capture, makes it quit, follows its rows. Requests and replies meet by id; a receive loop
// takes every frame off the connection, resumes the request a reply answers and hands batches
// and notices to the current row stream. State lives on a strand of the utility pool; the
// loop holds the client only weakly, so dropping the last owner closes the connection.
// Failures throw InstanceError.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "BootClock.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/InstanceRowStream.hpp"
#include "instance/InstanceStatus.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/StreamSlot.hpp"
#include "rows/LogRow.hpp"

class InstanceClient : public std::enable_shared_from_this<InstanceClient> {
public:
    using Strand = asio::strand<asio::thread_pool::executor_type>;

    /// Connects (resolve, TCP, TLS under `timeout` seconds) and completes "hello". A service
    /// endpoint must have been resolved to an address by discovery first.
    static asio::awaitable<std::shared_ptr<InstanceClient>> connect(InstanceEndpoint to, InstanceKey key, double timeout);
    static asio::awaitable<std::shared_ptr<InstanceClient>> connect(std::string host, uint16_t port, InstanceKey key,
                                                                    double timeout);

    ~InstanceClient();
    InstanceClient(const InstanceClient&) = delete;
    InstanceClient& operator=(const InstanceClient&) = delete;

    asio::awaitable<InstanceStatus> status(double timeout);
    /// The status after the capture stopped.
    asio::awaitable<InstanceStatus> stopCapture(double timeout);
    /// On success the connection is closed.
    asio::awaitable<void> quit(double timeout);
    /// Follows the instance's rows from `resuming` (or from its first row). The stream is the
    /// current one before the request leaves, and the previous one ends as replaced.
    asio::awaitable<std::shared_ptr<InstanceRowStream>> rows(LumivaneLogLevel level, std::string filter,
                                                             std::optional<InstanceRowStream::Position> resuming,
                                                             double timeout);
    /// Closes the connection without waiting; waiting requests fail as the loop sees it.
    void close();

    /// 0 until "hello" succeeded, then 1.
    int64_t protocolVersion() const { return protocolVersion_.load(); }

private:
    struct Pending;
    explicit InstanceClient(std::shared_ptr<InstanceConnection> connection);

    asio::awaitable<void> hello(double timeout);
    /// Sends `op` (with `id`, or the next id) and waits for its reply; refused when not ok.
    asio::awaitable<InstanceReply> request(InstanceRequest request, bool hasId, double timeout);
    asio::awaitable<InstanceReply> requestOnStrand(InstanceRequest request, bool hasId, double timeout);
    asio::awaitable<std::shared_ptr<InstanceRowStream>> rowsOnStrand(LumivaneLogLevel level, std::string filter,
                                                                     std::optional<InstanceRowStream::Position> resuming,
                                                                     double timeout);
    asio::awaitable<InstanceStatus> statusRequest(std::string op, double timeout);
    void deliver(InstanceReply reply);
    void failAll(const InstanceError& error);

    static asio::awaitable<void> receiveLoop(std::weak_ptr<InstanceClient> client,
                                             std::shared_ptr<InstanceConnection> connection,
                                             std::shared_ptr<StreamSlot> slot);
    static asio::awaitable<std::optional<InstanceError>> receiveUntilEnd(std::weak_ptr<InstanceClient> client,
                                                                        std::shared_ptr<InstanceConnection> connection,
                                                                        std::shared_ptr<StreamSlot> slot);

    const std::shared_ptr<InstanceConnection> connection_;
    const std::shared_ptr<StreamSlot> slot_;
    Strand strand_;
    // On the strand only.
    uint64_t nextID_ = 1;
    std::map<uint64_t, std::shared_ptr<Pending>> waiting_;
    std::optional<InstanceError> ended_;
    std::atomic<int64_t> protocolVersion_{0};
};
