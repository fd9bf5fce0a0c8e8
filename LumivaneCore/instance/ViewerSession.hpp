#pragma once
// One admitted viewer's conversation with the instance: reads its requests ("hello" first),
// answers them through the serving program's handlers, replies, and runs its row stream. Runs on
// the connection's own strand; the request loop and the row stream share the connection's one
// send queue, so frames never interleave. Also the one reply a viewer past the limit is given.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <asio.hpp>

#include "Platform/Timekeeper.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceListener.hpp"
#include "instance/InstanceWire.hpp"

class ViewerSession {
public:
    struct Setup {
        /// The serving program's answers. The pointer keeps their owner alive for as long as the
        /// conversation or its row stream runs.
        std::shared_ptr<const InstanceListener::Handlers> handlers;
        /// Told +1 as a row stream starts and -1 once it has ended.
        std::function<void(int64_t)> watchersChanged;
        /// Waits for the quit wait; it must outlive the session.
        Timekeeper* clock = &Timekeeper::system();
        /// After a "quit" reply, the longest wait for the viewer to close before quitting.
        Timekeeper::Duration quitWait = std::chrono::seconds(1);
    };

    /// Reads, answers and replies until the connection ends, closes or quits; a running row
    /// stream is then told to end.
    static asio::awaitable<void> run(Setup setup, std::shared_ptr<InstanceConnection> connection);

    /// Answers the first request of a viewer refused for the limit with InstanceListener::fullText().
    /// One that asks nothing within `timeout` is closed without a word.
    static asio::awaitable<void> refuseFull(std::shared_ptr<InstanceConnection> connection, Timekeeper& clock,
                                            Timekeeper::Duration timeout);

private:
    struct RowTask;
    struct Conversation;
    struct Answer;

    explicit ViewerSession(Setup setup) : setup_(std::move(setup)) {}

    /// The next request; none when the connection ended or sent something else.
    static asio::awaitable<std::optional<InstanceRequest>> receiveRequest(
        std::shared_ptr<InstanceConnection> connection);
    asio::awaitable<Answer> answer(const InstanceRequest& request, Conversation& conversation);
    /// Ends the conversation's row stream and waits until it has.
    static asio::awaitable<void> endRows(Conversation& conversation);
    /// False when the connection ended.
    static asio::awaitable<bool> sendReply(std::shared_ptr<InstanceConnection> connection, const InstanceReply& reply);
    asio::awaitable<void> quitSequence(std::shared_ptr<InstanceConnection> connection);
    static std::shared_ptr<RowTask> startRows(std::shared_ptr<ViewerSession> self,
                                              const asio::any_io_executor& executor, const InstanceRequest& request,
                                              std::shared_ptr<InstanceConnection> connection);
    static asio::awaitable<void> streamRows(std::shared_ptr<ViewerSession> self, std::shared_ptr<RowTask> task,
                                            InstanceRequest request, std::shared_ptr<InstanceConnection> connection);

    const Setup setup_;
};
