/*
 * Runs the viewer's end of an instance connection, pairing each request with its reply while one
 * receive loop reads the frames. connect resolves the address, opens the connection, starts the
 * loop and only then sends "hello", since the loop is what brings the answer back. A request
 * enters itself in waiting_ under its id, sends its frame and sleeps on a timer until deliver,
 * failAll or its deadline wakes it. Row batches and notices bypass that map and go to the stream
 * in the slot that client and loop share. When the loop ends, it ends that stream and posts
 * failAll, after which every new request throws the stored error at once.
 */
#include "instance/InstanceClient.hpp"

#include <chrono>

#include "Platform/MainActor.hpp"
#include "Platform/Timekeeper.hpp"
#include "instance/RowBatch.hpp"

namespace {

// Zero, negative and NaN values all fail the comparison and give zero, so such a wait is over at
// once. The cap keeps the cast in range: 1e9 s is 1e18 ns, which still fits a signed 64-bit count,
// while infinity would not.
BootClock::duration seconds(double value) {
    if (!(value > 0)) return BootClock::duration::zero();
    const double capped = std::min(value, 1e9);
    return std::chrono::duration_cast<BootClock::duration>(std::chrono::duration<double>(capped));
}

}  // namespace

/// One request waiting for its reply: resumed once, by the reply, failAll or its time-out. The
/// time-out is timed on the timer thread, so that blocking work on the pool cannot hold it back.
struct InstanceClient::Pending {
    // The timer never expires by itself; cancelling it is the wake-up signal, so whoever cancels
    // must set result or expired first.
    explicit Pending(const Strand& strand) : wake(strand, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    Timekeeper::Pending deadline;
    // Remembers a time-out that fires while the frame is still being sent, when nobody waits on
    // wake yet and the cancel would be lost.
    bool expired = false;
    std::optional<std::variant<InstanceReply, InstanceError>> result;
};

InstanceClient::InstanceClient(std::shared_ptr<InstanceConnection> connection)
    : connection_(std::move(connection)),
      slot_(std::make_shared<StreamSlot>()),
      strand_(asio::make_strand(UtilityPool::shared().get_executor())) {}

// The receive loop holds its own share of the connection, so dropping this one would not close it;
// the cancel does.
InstanceClient::~InstanceClient() {
    connection_->cancel();
    if (auto stream = slot_->take()) stream->end(InstanceRowStream::End::disconnected);
}

asio::awaitable<std::shared_ptr<InstanceClient>> InstanceClient::connect(InstanceEndpoint to, InstanceKey key,
                                                                         double timeout, DnsSd& dnsSd) {
    // The same limit goes to resolving and to establishing, and "hello" then gets the full timeout
    // again. With 5, a slow service can take about 15 s in all.
    const auto limit = std::chrono::duration_cast<InstanceConnection::Clock::duration>(seconds(timeout));
    // An address comes back as it is; a service waits for its own `timeout`.
    auto resolving = InstanceBrowser::resolveAddress(std::move(to), limit, dnsSd);
    const auto address = co_await std::move(resolving);
    auto connection = co_await InstanceConnection::establish(address, key, limit);
    std::shared_ptr<InstanceClient> client(new InstanceClient(connection));
    // The client is passed as a weak pointer, so the running loop does not keep it alive.
    auto loop = receiveLoop(client, connection, client->slot_);
    asio::co_spawn(client->strand_, std::move(loop), asio::detached);
    try {
        co_await client->hello(timeout);
    } catch (...) {
        connection->cancel();
        throw;
    }
    co_return client;
}

asio::awaitable<std::shared_ptr<InstanceClient>> InstanceClient::connect(std::string host, uint16_t port,
                                                                         InstanceKey key, double timeout) {
    auto endpoint = InstanceEndpoint::address(std::move(host), port);
    co_return co_await connect(std::move(endpoint), std::move(key), timeout);
}

asio::awaitable<void> InstanceClient::hello(double timeout) {
    InstanceRequest request;
    request.op = "hello";
    request.v = InstanceWire::version;
    const auto reply = co_await this->request(std::move(request), false, timeout);
    // A mismatch leaves protocolVersion_ at 0, and connect then cancels the connection and passes
    // the error on.
    if (reply.v != InstanceWire::version) throw InstanceError::unsupportedVersion();
    protocolVersion_ = 1;
}

asio::awaitable<InstanceStatus> InstanceClient::status(double timeout) {
    co_return co_await statusRequest("status", timeout);
}

asio::awaitable<InstanceStatus> InstanceClient::stopCapture(double timeout) {
    co_return co_await statusRequest("stopCapture", timeout);
}

asio::awaitable<InstanceStatus> InstanceClient::statusRequest(std::string op, double timeout) {
    InstanceRequest request;
    request.op = std::move(op);
    const auto reply = co_await this->request(std::move(request), false, timeout);
    // An accepted reply may still lack the status, so it is checked before it is dereferenced.
    if (!reply.status) throw InstanceError::malformed("reply without a status");
    co_return *reply.status;
}

asio::awaitable<void> InstanceClient::quit(double timeout) {
    InstanceRequest request;
    request.op = "quit";
    co_await this->request(std::move(request), false, timeout);
    // Reached only after an accepted reply; a refusal or time-out throws above and leaves the
    // connection open.
    connection_->cancel();
}

asio::awaitable<InstanceReply> InstanceClient::request(InstanceRequest request, bool hasId, double timeout) {
    // Keeps the client alive until the reply is in, even if the caller drops its last pointer
    // meanwhile, because the work on the strand uses this object throughout.
    auto self = shared_from_this();
    auto work = self->requestOnStrand(std::move(request), hasId, timeout);
    // The caller's cancellation is not forwarded: it would be emitted off the strand. A request
    // ends by its reply, its time-out or the connection's end.
    co_return co_await asio::co_spawn(strand_, std::move(work),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

asio::awaitable<InstanceReply> InstanceClient::requestOnStrand(InstanceRequest request, bool hasId, double timeout) {
    if (ended_) throw *ended_;
    // Ids count up from 1: "hello" takes 1, the next request 2. rowsOnStrand has already drawn its
    // id from the same counter and passes hasId, so that its stream and its request share it.
    if (!hasId) request.id = nextID_++;
    const uint64_t id = request.id;
    auto pending = std::make_shared<Pending>(strand_);
    // Set before the send, so sending time counts towards the limit. The weak pointer lets a
    // finished request go without waiting for its deadline.
    pending->deadline = Timekeeper::boot().after(seconds(timeout), strand_, [weak = std::weak_ptr<Pending>(pending)] {
        if (const auto expiring = weak.lock()) {
            expiring->expired = true;
            expiring->wake.cancel();
        }
    });
    // Registered before the frame leaves: a quick reply, or failAll, finds it.
    waiting_[id] = pending;
    try {
        co_await connection_->sendFrame(InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(request)));
    } catch (const InstanceError& error) {
        waiting_.erase(id);
        // A result that arrived during the send, from a reply or failAll, outranks the send's own
        // error and is handled below.
        if (!pending->result) throw;
    } catch (...) {
        AppLog::instance().info("instance request failed: " + CaughtException::describe());
        waiting_.erase(id);
        if (!pending->result) throw InstanceError::closed();
    }
    // Cancelling a timer without a waiter does nothing, so a wake-up during the send must be
    // caught here or the wait would never end. Nothing can slip in between check and wait, as both
    // run on the strand.
    if (!pending->result && !pending->expired) {
        std::error_code ignored;
        co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    pending->deadline.cancel();
    // The result is looked at, not expired, so a reply that arrives just as the deadline fires
    // still counts. Erasing the entry makes deliver drop a later reply.
    if (!pending->result) {
        waiting_.erase(id);
        throw InstanceError::timeout();
    }
    if (auto* error = std::get_if<InstanceError>(&*pending->result)) throw *error;
    auto reply = std::get<InstanceReply>(std::move(*pending->result));
    if (!reply.ok) throw InstanceError::refused(reply.error.value_or(""));
    co_return reply;
}

void InstanceClient::deliver(InstanceReply reply) {
    const auto found = waiting_.find(reply.id);
    if (found == waiting_.end()) return;  // timed out, or no request has that id
    auto pending = found->second;
    waiting_.erase(found);
    pending->result = std::move(reply);
    pending->wake.cancel();
}

void InstanceClient::failAll(const InstanceError& error) {
    // Set on the strand where requests register, so each request either is in waiting_ now and
    // fails below, or starts later and throws at its first line.
    ended_ = error;
    for (auto& [id, pending] : std::exchange(waiting_, {})) {
        pending->result = error;
        pending->wake.cancel();
    }
}

asio::awaitable<std::shared_ptr<InstanceRowStream>> InstanceClient::rows(
    LumivaneLogLevel level, std::string filter, std::optional<InstanceRowStream::Position> resuming, double timeout) {
    auto self = shared_from_this();
    auto work = self->rowsOnStrand(level, std::move(filter), std::move(resuming), timeout);
    // The caller's cancellation is not forwarded: it would be emitted off the strand. A request
    // ends by its reply, its time-out or the connection's end.
    co_return co_await asio::co_spawn(strand_, std::move(work),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

asio::awaitable<std::shared_ptr<InstanceRowStream>> InstanceClient::rowsOnStrand(
    LumivaneLogLevel level, std::string filter, std::optional<InstanceRowStream::Position> resuming, double timeout) {
    if (ended_) throw *ended_;
    InstanceRequest request;
    // Drawn here because the stream must know its id before the request goes out; the loop matches
    // batches and notices against it.
    request.id = nextID_++;
    request.op = "rows";
    request.level = LogLevel::rawValue(level);
    if (!filter.empty()) request.filter = std::move(filter);
    if (resuming) {
        request.store = resuming->store;
        request.row = resuming->row;
    }
    // resuming is moved only now, after its store and row were copied into the request.
    auto stream = InstanceRowStream::make(request.id, std::move(resuming));
    // In the slot before the request leaves, so the notices and batches sent ahead of the
    // reply reach it.
    if (auto old = slot_->exchange(stream)) old->end(InstanceRowStream::End::replaced);
    try {
        // Already on the strand, so it awaits the strand version directly instead of going through
        // request.
        co_await requestOnStrand(std::move(request), true, timeout);
    } catch (...) {
        // The previous stream has already ended as replaced and is not brought back when this
        // request fails.
        stream->end(InstanceRowStream::End::disconnected);
        throw;
    }
    co_return stream;
}

void InstanceClient::close() {
    connection_->cancel();
    if (auto stream = slot_->take()) stream->end(InstanceRowStream::End::disconnected);
}

asio::awaitable<void> InstanceClient::receiveLoop(std::weak_ptr<InstanceClient> client,
                                                  std::shared_ptr<InstanceConnection> connection,
                                                  std::shared_ptr<StreamSlot> slot) {
    std::optional<InstanceError> why;
    try {
        why = co_await receiveUntilEnd(client, connection, slot);
    } catch (const InstanceError& error) {
        why = error;
    } catch (...) {
        AppLog::instance().info("instance client: connection ended: " + CaughtException::describe());
        why = InstanceError::closed();
    }
    // The loop owns a share of the slot, so it can end the stream even when the client is already
    // gone.
    if (auto stream = slot->take()) stream->end(InstanceRowStream::End::disconnected);
    if (auto owner = client.lock()) {
        // why is set on every path here, as receiveUntilEnd returns only with an error. Posted to
        // the strand like the replies, failAll runs after those read earlier, so a request already
        // answered keeps its answer.
        asio::post(owner->strand_, [weak = client, error = *why] {
            if (auto c = weak.lock()) c->failAll(error);
        });
    }
    connection->cancel();
}

asio::awaitable<std::optional<InstanceError>> InstanceClient::receiveUntilEnd(
    std::weak_ptr<InstanceClient> client, std::shared_ptr<InstanceConnection> connection,
    std::shared_ptr<StreamSlot> slot) {
    for (;;) {
        auto frame = co_await connection->receiveFrame();
        if (auto kind = InstanceWire::checkKind(frame.kind, InstanceWire::Receiver::viewer); !kind)
            co_return kind.error();
        switch (frame.kind) {
        case InstanceWire::messageKind: {
            auto owner = client.lock();
            // Leaves the switch, not the loop; reading goes on until receiveFrame fails or a frame
            // is rejected.
            if (!owner) break;
            auto reply = InstanceWire::readReply(frame.payload);
            if (!reply) co_return InstanceError::malformed("unreadable message");
            asio::post(owner->strand_, [weak = client, reply = std::move(*reply)]() mutable {
                if (auto c = weak.lock()) c->deliver(std::move(reply));
            });
            break;
        }
        case InstanceWire::batchKind: {
            const auto header = RowBatch::header(frame.payload);
            if (!header) co_return header.error();
            auto stream = slot->current();
            // Batches still arriving for a replaced stream carry its old id and are dropped here.
            if (!stream || stream->id != header->id) break;
            // Back-pressure: the next frame is read only once the pipe took this one.
            co_await stream->deliver(InstanceWire::frame(InstanceWire::batchKind, frame.payload), *header);
            break;
        }
        case InstanceWire::noticeKind: {
            auto notice = InstanceWire::readNotice(frame.payload);
            if (!notice) co_return InstanceError::malformed("unreadable message");
            auto stream = slot->current();
            if (stream && stream->id == notice->id) stream->handle(*notice);
            break;
        }
        }
    }
}

const InstanceClient::SurveyTiming& InstanceClient::SurveyTiming::system() {
    // Never destroyed: a survey on a pool thread may still copy it while statics go.
    static const auto* timing = new SurveyTiming{&InstanceClient::sleepCountingSuspend};
    return *timing;
}

asio::awaitable<void> InstanceClient::sleepCountingSuspend(double wait) {
    try {
        // A wait of zero or less makes the timer due at once, so the look ends almost immediately.
        BootTimer timer(co_await asio::this_coro::executor, seconds(wait));
        co_await timer.async_wait(asio::use_awaitable);
    } catch (...) {
        // Cancelled: the look ends now and the survey goes on with what was found.
        AppLog::instance().debug("instance look cut short: " + CaughtException::describe());
    }
}

// Errors come back as values, so one failing instance does not disturb the others in a survey.
// Three steps in connect and one for the status, at 5 s each, let a slow instance take about 20 s.
asio::awaitable<std::variant<InstanceStatus, InstanceError>> InstanceClient::ask(InstanceEndpoint endpoint,
                                                                                 InstanceKey key, DnsSd& dnsSd) {
    std::shared_ptr<InstanceClient> client;
    try {
        client = co_await connect(std::move(endpoint), std::move(key), 5, dnsSd);
        auto status = co_await client->status(5);
        client->close();
        co_return status;
    } catch (const InstanceError& error) {
        // client is still null when connect itself threw.
        if (client) client->close();
        co_return error;
    } catch (...) {
        AppLog::instance().info("instance status failed: " + CaughtException::describe());
        if (client) client->close();
        co_return InstanceError::closed();
    }
}
