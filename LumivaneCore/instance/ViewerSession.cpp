/*
 * Serves one connection as a loop: receive a request, answer it, send the reply, then do what the
 * answer calls for, so a new stream or a quit begins after its reply went out. What lasts between
 * requests is whether the hello has come and which row task runs. A row stream is a separate
 * coroutine on the loop's executor, joined to it by a RowTask: the loop signals cancellation
 * through it, and the stream reports its end through a flag and a timer. Failed receives and sends
 * are logged and come back as an empty or false result, which ends the loop.
 */
#include "instance/ViewerSession.hpp"

#include <string>
#include <system_error>

#include "diagnostics/AppLog.hpp"
#include "instance/FailureText.hpp"
#include "instance/RowFollower.hpp"

namespace {

// Carries the request's id over, so the viewer can match the reply, and starts as a success that
// the refusing branches turn into a failure.
InstanceReply replyTo(const InstanceRequest& request) {
    InstanceReply reply;
    reply.id = request.id;
    reply.ok = true;
    return reply;
}

}  // namespace

/// A connection's running row stream. Lives on the connection's strand.
struct ViewerSession::RowTask {
    explicit RowTask(const asio::any_io_executor& executor) : finished(executor) {
        // The timer serves as an event and not as a clock: set to the farthest time, it wakes its
        // waiter when the ending stream cancels it.
        finished.expires_at(std::chrono::steady_clock::time_point::max());
    }
    asio::cancellation_signal cancel;
    asio::steady_timer finished;
    // Needed beside the timer because a cancel wakes just the waits already pending. A wait begun
    // after the stream ended would otherwise hang.
    bool done = false;
};

/// One connection's request loop: whether "hello" is still awaited, and its row stream.
struct ViewerSession::Conversation {
    bool awaitingHello = true;
    std::shared_ptr<RowTask> rows;

    // This is a request to stop and returns at once; the task still sends its last notice
    // afterwards. Terminal is the cancellation type a spawned asio coroutine reacts to by default.
    void cancelRows() {
        if (rows && !rows->done) rows->cancel.emit(asio::cancellation_type::terminal);
    }
};

/// The reply to one request, and what the loop does once it went out.
struct ViewerSession::Answer {
    enum class After { next, startRows, quit, close };
    InstanceReply reply;
    After after = After::next;
};

asio::awaitable<void> ViewerSession::run(Setup setup, std::shared_ptr<InstanceConnection> connection) {
    // Shared because a row stream holds it too, and may still be sending its end notice from
    // setup_ after this coroutine has returned.
    const std::shared_ptr<ViewerSession> self(new ViewerSession(std::move(setup)));
    const auto executor = co_await asio::this_coro::executor;
    Conversation conversation;
    for (;;) {
        auto receiving = receiveRequest(connection);
        const auto request = co_await std::move(receiving);
        if (!request) break;
        auto answering = self->answer(*request, conversation);
        const Answer answered = co_await std::move(answering);
        auto sending = sendReply(connection, answered.reply);
        // A reply that cannot be sent also drops its follow-up: no stream starts, and the quit
        // handler is not called.
        if (!co_await std::move(sending)) break;
        // Overwrites no running task, since answer() has already ended the previous stream and
        // reset the pointer.
        if (answered.after == Answer::After::startRows)
            conversation.rows = startRows(self, executor, *request, connection);
        if (answered.after == Answer::After::quit) {
            auto quitting = self->quitSequence(connection);
            co_await std::move(quitting);
            break;
        }
        if (answered.after == Answer::After::close) break;
    }
    // Does not wait for the stream, which holds its own references to the session and the
    // connection and finishes by itself.
    conversation.cancelRows();
}

asio::awaitable<void> ViewerSession::refuseFull(std::shared_ptr<InstanceConnection> connection, Timekeeper& clock,
                                                Timekeeper::Duration timeout) {
    // A viewer asks first (its hello), and a reply needs the request's id.
    const auto limit = clock.after(timeout, Timers::executor(), [connection] { connection->cancel(); });
    auto receiving = receiveRequest(connection);
    const auto request = co_await std::move(receiving);
    // The limit covers the wait for the request and not the sending of the refusal.
    limit.cancel();
    if (!request) co_return;
    InstanceReply reply = replyTo(*request);
    reply.ok = false;
    reply.error = InstanceListener::fullText();
    auto sending = sendReply(connection, reply);
    (void)co_await std::move(sending);
}

asio::awaitable<std::optional<InstanceRequest>> ViewerSession::receiveRequest(
    std::shared_ptr<InstanceConnection> connection) {
    try {
        auto receiving = connection->receiveFrame();
        auto frame = co_await std::move(receiving);
        // The kind is checked before the payload is decoded. Both failures are thrown so that they
        // end in the same handler as a lost connection.
        if (auto kind = InstanceWire::checkKind(frame.kind, InstanceWire::Receiver::instance); !kind)
            throw kind.error();
        auto decoded = InstanceWire::readRequest(frame.payload);
        if (!decoded) throw decoded.error();
        co_return std::move(*decoded);
    } catch (...) {
        AppLog::instance().debug("instance connection ended: " + failureText(std::current_exception()));
    }
    co_return std::nullopt;
}

asio::awaitable<ViewerSession::Answer> ViewerSession::answer(const InstanceRequest& request,
                                                             Conversation& conversation) {
    const InstanceListener::Handlers& handlers = *setup_.handlers;
    Answer answer;
    answer.reply = replyTo(request);
    InstanceReply& reply = answer.reply;
    if (request.op == "hello") {
        // Each version from 1 up is accepted, and the reply names this side's version, not the
        // viewer's. A missing version, 0 or a negative one is refused, and the connection closes
        // after the reply.
        if (!request.v || *request.v < 1) {
            reply.ok = false;
            reply.error = "unsupported protocol version";
            answer.after = Answer::After::close;
        } else {
            conversation.awaitingHello = false;
            reply.v = InstanceWire::version;
        }
    } else if (conversation.awaitingHello) {
        reply.ok = false;
        reply.error = "hello first";
        answer.after = Answer::After::close;
    } else if (request.op == "status") {
        // Without a handler the reply still goes out as ok, with its status left as it was.
        if (handlers.status) {
            auto asking = handlers.status();
            reply.status = co_await std::move(asking);
        }
    } else if (request.op == "stopCapture") {
        AppLog::instance().info("instance endpoint: a viewer stopped the capture");
        if (handlers.stopCapture) {
            auto stopping = handlers.stopCapture();
            reply.status = co_await std::move(stopping);
        }
    } else if (request.op == "quit") {
        AppLog::instance().info("instance endpoint: a viewer asked the instance to quit");
        // Just marks the intent; the quit handler runs in quitSequence, once the reply is out.
        answer.after = Answer::After::quit;
    } else if (request.op == "rows") {
        auto ending = endRows(conversation);
        co_await std::move(ending);
        answer.after = Answer::After::startRows;
    } else {
        // Leaves `after` at next, so unlike a failed hello, an unknown request keeps the
        // conversation open.
        reply.ok = false;
        reply.error = "unknown request '" + request.op + "'";
    }
    co_return answer;
}

asio::awaitable<void> ViewerSession::endRows(Conversation& conversation) {
    // The old stream's "replaced" notice goes out before the reply that starts the new one.
    if (!conversation.rows) co_return;
    conversation.cancelRows();
    // The flag decides, not the wake-up. The stream runs on the same strand, so it cannot finish
    // between this check and the start of the wait.
    while (!conversation.rows->done) {
        std::error_code ignored;
        // The expected wake-up is a cancelled timer, which completes with an error; redirecting it
        // keeps the normal case from throwing.
        co_await conversation.rows->finished.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    conversation.rows.reset();
}

asio::awaitable<bool> ViewerSession::sendReply(std::shared_ptr<InstanceConnection> connection,
                                               const InstanceReply& reply) {
    // Encoding is inside the try as well, so a reply that cannot be encoded ends the conversation
    // like a failed send.
    try {
        auto frame = InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(reply));
        auto sending = connection->sendFrame(std::move(frame));
        co_await std::move(sending);
        co_return true;
    } catch (...) {
        AppLog::instance().debug("instance connection ended: " + failureText(std::current_exception()));
    }
    co_return false;
}

asio::awaitable<void> ViewerSession::quitSequence(std::shared_ptr<InstanceConnection> connection) {
    // Quit once the viewer has closed its end, or after quitWait at the latest.
    // Cancelling only hands the close to the connection's strand: it runs on the timer thread.
    const auto limit = setup_.clock->after(setup_.quitWait, Timers::executor(), [connection] { connection->cancel(); });
    try {
        // A byte that arrives ends the wait too; the quit follows whichever way the wait ended.
        auto reading = connection->receiveExactly(1);
        co_await std::move(reading);
    } catch (...) {
        // The viewer closing its side is what this waits for.
        AppLog::instance().debug("instance quit wait ended: " + failureText(std::current_exception()));
    }
    limit.cancel();
    if (setup_.handlers->quit) {
        auto quitting = setup_.handlers->quit();
        co_await std::move(quitting);
    }
}

std::shared_ptr<ViewerSession::RowTask> ViewerSession::startRows(std::shared_ptr<ViewerSession> self,
                                                                 const asio::any_io_executor& executor,
                                                                 const InstanceRequest& request,
                                                                 std::shared_ptr<InstanceConnection> connection) {
    // The row task runs on the request loop's strand, where its cancellation is emitted.
    auto task = std::make_shared<RowTask>(executor);
    // streamRows takes its arguments by value because it outlives this call and the request, which
    // is local to one turn of the loop.
    auto body = streamRows(std::move(self), task, request, std::move(connection));
    // The coroutine holds the task that owns the signal, so the signal exists as long as the
    // stream runs, even if the loop has let go of it.
    asio::co_spawn(executor, std::move(body), asio::bind_cancellation_slot(task->cancel.slot(), asio::detached));
    return task;
}

asio::awaitable<void> ViewerSession::streamRows(std::shared_ptr<ViewerSession> self, std::shared_ptr<RowTask> task,
                                                InstanceRequest request,
                                                std::shared_ptr<InstanceConnection> connection) {
    // Matched by the -1 near the end, which the finished, cancelled and broken outcomes all reach.
    if (self->setup_.watchersChanged) self->setup_.watchersChanged(+1);
    // Having no store handler looks to the follower like a program that has no store at present.
    RowFollower::Place place = [self]() -> asio::awaitable<std::optional<InstanceStore>> {
        if (!self->setup_.handlers->store) co_return std::nullopt;
        auto asking = self->setup_.handlers->store();
        co_return co_await std::move(asking);
    };
    RowFollower follower(connection, request, std::move(place));
    std::string reason;
    // C++ does not allow co_await inside a catch block, so the handlers note the outcome and the
    // "replaced" notice is sent after them.
    bool cancelled = false;
    bool broken = false;
    try {
        auto following = follower.run();
        reason = co_await std::move(following);
        auto ending = follower.sendEnd(reason);
        co_await std::move(ending);
    } catch (const asio::system_error& error) {
        if (error.code() == asio::error::operation_aborted) cancelled = true;
        else broken = true;
    } catch (...) {
        AppLog::instance().info("row stream broken: " + failureText(std::current_exception()));
        broken = true;
    }
    if (cancelled) {
        reason = "the viewer asked for another stream, or left";
        // The cancellation stays recorded in this coroutine and would make the next co_await throw
        // at once. Without the reset, the "replaced" notice could not be sent.
        co_await asio::this_coro::reset_cancellation_state();
        try {
            auto ending = follower.sendEnd("replaced");
            co_await std::move(ending);
        } catch (...) {
            AppLog::instance().debug("row stream end not sent: " + failureText(std::current_exception()));
        }
    } else if (broken) {
        reason = "the connection ended";
    }
    const auto sent = follower.sent();
    AppLog::instance().info("row stream ended: " + reason + " rows=" + std::to_string(sent.rows) +
                            " bytes=" + std::to_string(sent.bytes) + " wireBytes=" + std::to_string(sent.wireBytes));
    if (self->setup_.watchersChanged) self->setup_.watchersChanged(-1);
    // Comes after the log line and the -1, so a replacement stream starts once this one is fully
    // accounted for.
    task->done = true;
    task->finished.cancel();
}
