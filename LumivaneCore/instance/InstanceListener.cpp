/*
 * Accepts viewer connections on loopback or on the network, takes each through an encrypted
 * handshake and a count check, and then hands it to a viewer session. The listener's sockets, peer
 * lists and counters are worked on one strand, while a connection runs on a strand of its own and
 * comes back to the listener's to be admitted and later forgotten. start() leads through open() to
 * one accept loop per socket; a failure closes the sockets and opens new ones after a delay, until
 * stop(). A generation counter, raised on each open and close, tells tasks left over from earlier
 * sockets to end.
 */
#include "instance/InstanceListener.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <openssl/rand.h>

#include "Platform/Interrupted.hpp"
#include "Platform/MainActor.hpp"
#include "diagnostics/AppLog.hpp"
#include "instance/FailureText.hpp"
#include "instance/ListenSocket.hpp"
#include "instance/ViewerSession.hpp"

namespace {

using asio::ip::tcp;

std::string errnoText(int error) { return std::error_code(error, std::system_category()).message(); }

/// Accepting failed for want of something that running connections give back as they end.
bool isShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

// Shared between the listener and an accept loop, since the loop may still be suspended on the
// acceptor when closeListener() drops the listener's reference. The acceptor is built on the
// listener's strand, so waits on it complete there.
struct InstanceListener::Socket {
    explicit Socket(const Strand& strand) : acceptor(strand) {}
    tcp::acceptor acceptor;
};

/// One accepted connection. `handle` is a close-on-exec duplicate of its socket, kept until
/// admission so that a connection still in its handshake can be cut off from the strand.
struct InstanceListener::Peer {
    // Key in viewers_, taken from a counter that goes up with every accepted peer.
    uint64_t id = 0;
    // Clock reading at accept; the handshake grace of the oldest waiting peer is measured from it.
    Timekeeper::Duration since{};
    UniqueFd handle;
    // Empty until admitOnStrand() admits the peer. From then on cancelPeer() works through it, as
    // `handle` is given up in the same step.
    std::shared_ptr<InstanceConnection> connection;
    // Remembers a cancellation that a finishing handshake may overtake: admitOnStrand() reads it
    // and drops the peer.
    bool cancelled = false;
};

// Carries the outcome of one start() from the strand to the awaiting caller. The buffer of one
// lets try_send store the result even when the caller has not begun to receive; without it such a
// result would be lost.
struct InstanceListener::Starting {
    explicit Starting(const Strand& strand) : result(strand, 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, std::expected<uint16_t, InstanceError>)> result;
};

// Keeps the low 32 bits of the random number as eight upper-case digits: 0x123456789ABCDEF0 gives
// "Lumivane 9ABCDEF0", 17 characters and a terminator in a buffer of 32. When RAND_bytes fails,
// std::random_device supplies the number.
std::string InstanceListener::newName() {
    uint64_t drawn = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&drawn), sizeof drawn) != 1) drawn = std::random_device{}();
    char text[32];
    std::snprintf(text, sizeof text, "Lumivane %08X", static_cast<unsigned>(drawn & 0xFFFFFFFFu));
    return text;
}

// The object has to be owned by a shared_ptr from the outset, because start(), stop() and the
// connection tasks call shared_from_this(). A null publisher selects DnsSd::system().
std::shared_ptr<InstanceListener> InstanceListener::make(std::string name, InstanceKey key, Options options,
                                                         Handlers handlers, Timing timing, DnsSd* publisher) {
    return std::shared_ptr<InstanceListener>(new InstanceListener(std::move(name), std::move(key), options,
                                                                  std::move(handlers), timing,
                                                                  publisher ? *publisher : DnsSd::system()));
}

std::shared_ptr<InstanceListener> InstanceListener::make(std::string name, InstanceKey key, Options options,
                                                         Handlers handlers) {
    return make(std::move(name), std::move(key), options, std::move(handlers), Timing{}, nullptr);
}

InstanceListener::InstanceListener(std::string name, InstanceKey key, Options options, Handlers handlers, Timing timing,
                                   DnsSd& publisher)
    : name_(std::move(name)),
      key_(std::move(key)),
      options_(options),
      handlers_(std::move(handlers)),
      timing_(timing),
      strand_(asio::make_strand(UtilityPool::shared())),
      announcement_(InstanceAnnouncement::make(name_, options.announce, publisher, strand_,
                                               {timing.reopenDelay, timing.announcementCheck, timing.clock})),
      limitWake_(std::make_shared<asio::steady_timer>(strand_)) {
    // With an expiry that is never reached the timer serves as a signal: a wait on it ends when it
    // is cancelled, not by time passing.
    limitWake_->expires_at(Clock::time_point::max());
}

InstanceListener::~InstanceListener() {
    // The last owner may be a connection task on another strand: the sockets are closed, and
    // accept loops held back by the limit released, on the listener's own strand.
    asio::post(strand_, [sockets = std::move(sockets_), wake = limitWake_] {
        // The work holds the sockets and the timer but not the listener, which may be gone when it
        // runs. Accept loops woken by it find their weak pointer expired and return.
        std::error_code ignored;
        for (auto& socket : sockets) socket->acceptor.close(ignored);
        wake->cancel();
    });
}

// ---- lifecycle -------------------------------------------------------------------------------

asio::awaitable<uint16_t> InstanceListener::start() {
    // start() is no coroutine itself, so the sockets are opened once it is called, even before its
    // result is awaited. The inner coroutine takes the channel as a parameter and needs nothing of
    // the listener while it waits.
    auto starting = std::make_shared<Starting>(strand_);
    asio::post(strand_, [self = shared_from_this(), starting] { self->beginStart(starting); });
    return [](std::shared_ptr<Starting> starting) -> asio::awaitable<uint16_t> {
        auto result = co_await starting->result.async_receive(asio::use_awaitable);
        if (!result) throw result.error();
        co_return *result;
    }(std::move(starting));
}

// Allows one start per object: startedOnce_ stays set after a failure or a stop, and a further
// call is answered with an error at once, leaving a start in progress untouched.
void InstanceListener::beginStart(std::shared_ptr<Starting> starting) {
    if (startedOnce_ || stopped_ || starting_) {
        starting->result.try_send(asio::error_code{}, std::unexpected(InstanceError::listen("already started")));
        return;
    }
    startedOnce_ = true;
    starting_ = std::move(starting);
    open();
}

// Answers the pending start() once and then forgets it, so ready(), fail() and stopOnStrand() may
// each call this without knowing whether a caller still waits. After a reopening it does nothing.
void InstanceListener::finishStarting(std::expected<uint16_t, InstanceError> result) {
    if (!starting_) return;
    starting_->result.try_send(asio::error_code{}, std::move(result));
    starting_.reset();
}

// Off the strand this blocks the calling thread until the strand has answered, which is why the
// lambda may refer to locals. On the strand it must answer directly: waiting there for work queued
// behind itself would never end.
std::optional<uint16_t> InstanceListener::port() const {
    if (strand_.running_in_this_thread()) return listeningPort_;
    std::promise<std::optional<uint16_t>> answer;
    auto value = answer.get_future();
    asio::post(strand_, [this, &answer] { answer.set_value(listeningPort_); });
    return value.get();
}

// Returns before anything is closed; the posted task keeps the listener alive until it has run.
void InstanceListener::stop() {
    asio::post(strand_, [self = shared_from_this()] { self->stopOnStrand(); });
}

// Setting stopped_ first makes a reopen() that is already scheduled do nothing, and
// admitOnStrand() drop a handshake that completes afterwards. A start() still waiting is answered
// with the closed error.
void InstanceListener::stopOnStrand() {
    stopped_ = true;
    announcement_->stop();
    closeListener();
    // The connections' own tasks take them out of the lists as they end.
    for (auto& peer : waiting_) cancelPeer(*peer);
    // cancelPeer() leaves both containers unchanged, so it may be called while walking them.
    for (auto& [id, peer] : viewers_) cancelPeer(*peer);
    finishStarting(std::unexpected(InstanceError::closed()));
}

// Holds the listener weakly, so a delayed action does not prolong its life; if the listener is
// gone by then, the action is skipped.
void InstanceListener::after(Clock::duration delay, std::function<void(InstanceListener&)> action) {
    timing_.clock->after(delay, strand_, [weak = weak_from_this(), action = std::move(action)] {
        if (auto self = weak.lock()) action(*self);
    });
}

// Collects new sockets in a local list and takes them over only when at least one is usable;
// otherwise fail() schedules the next try. `port` ends up as the port actually bound, which
// matters when options_.port is 0.
void InstanceListener::open() {
    const uint64_t generation = ++generation_;
    std::vector<std::shared_ptr<Socket>> opened;
    std::string failure;
    uint16_t port = 0;
    // The acceptor owns the descriptor once it has taken it.
    auto adopt = [&](UniqueFd& fd, const tcp& protocol) {
        auto socket = std::make_shared<Socket>(strand_);
        std::error_code error;
        socket->acceptor.assign(protocol, fd.get(), error);
        if (error) {
            failure = error.message();
            return false;
        }
        // Without the release both the acceptor and `fd` would close the same descriptor. Because
        // of it, callers read the bound port before calling adopt().
        fd.release();
        opened.push_back(std::move(socket));
        return true;
    };
    if (options_.network) {
        auto fd = ListenSocket::open({tcp::v6(), options_.port}, false);
        if (!fd) failure = fd.error().message();
        else if (const uint16_t bound = ListenSocket::boundPort(fd->get()); adopt(*fd, tcp::v6())) port = bound;
    } else {
        // 127.0.0.1 first; ::1 then takes the same port. With any port allowed, a port that is
        // free on one family only is given up for another.
        for (int attempt = 0; attempt < 8 && opened.empty(); ++attempt) {
            // An earlier attempt's message must not be reported for a later one.
            failure.clear();
            auto v4 = ListenSocket::open({asio::ip::make_address_v4("127.0.0.1"), options_.port}, true);
            if (!v4) {
                failure = v4.error().message();
                break;
            }
            // With port 0 the system picks one, say 50000, and ::1 is then asked for 50000 as
            // well. If that is taken there, the IPv4 socket is closed again and the next attempt
            // gets a newly picked port.
            port = ListenSocket::boundPort(v4->get());
            if (!adopt(*v4, tcp::v4())) break;
            auto v6 = ListenSocket::open({asio::ip::make_address_v6("::1"), port}, true);
            if (v6) {
                if (!adopt(*v6, tcp::v6())) opened.clear();
                // Ends the loop when the sockets were adopted, since `opened` is then not empty;
                // after a failed adoption it leads to another attempt.
                continue;
            }
            // A system without IPv6 on loopback serves IPv4 alone.
            if (v6.error().value() == EADDRNOTAVAIL || v6.error().value() == EAFNOSUPPORT) continue;
            opened.clear();
            failure = v6.error().message();
            // A fixed port would only meet the same conflict again.
            if (options_.port != 0) break;
        }
    }
    if (opened.empty()) {
        fail(failure.empty() ? std::string("no socket could be opened") : failure);
        return;
    }
    sockets_ = std::move(opened);
    // Peers still in their handshake outlive a reopening, but closeListener() cancelled the check
    // that frees a place. If the waiting list is full, this sets the check again.
    updateConnectionLimit();
    for (auto& socket : sockets_) {
        auto loop = acceptLoop(weak_from_this(), socket, generation);
        asio::co_spawn(strand_, std::move(loop), asio::detached);
    }
    // Readiness is reported in a turn of its own, as a platform listener reports its state.
    asio::post(strand_, [weak = weak_from_this(), generation, port] {
        // The generation travels along so that a stop or failure before this turn makes ready()
        // ignore the report.
        if (auto self = weak.lock()) self->ready(generation, port);
    });
}

// The port becomes visible here, not in open(), so port() has no value until this turn has run.
void InstanceListener::ready(uint64_t generation, uint16_t port) {
    if (generation != generation_ || sockets_.empty()) return;
    listeningPort_ = port;
    AppLog::instance().info("instance endpoint listening name=" + name_ + " port=" + std::to_string(port) +
                            " scope=" + (options_.network ? "network" : "loopback"));
    // Recorded before start() answers: whoever is told the port may look for the endpoint at once.
    if (handlers_.listening) handlers_.listening(port);
    finishStarting(port);
    announcement_->listening(port);
}

// Reports the failure to a waiting start(), yet goes on trying: a caller that got the error may
// still see the endpoint listen later. Closing raises the generation, so a second accept loop ends
// quietly instead of scheduling another reopening.
void InstanceListener::fail(const std::string& reason) {
    AppLog::instance().error("instance endpoint failed: " + reason);
    closeListener();
    finishStarting(std::unexpected(InstanceError::listen(reason)));
    after(timing_.reopenDelay, [](InstanceListener& self) { self.reopen(); });
}

// Runs after a delay in which the listener may have been stopped or opened already.
void InstanceListener::reopen() {
    if (stopped_ || !sockets_.empty()) return;
    open();
}

// Serves stopping and failing alike, also when nothing is open. Closing an acceptor ends a wait on
// it, and cancelling limitWake_ frees loops held by the limit; both then see the new generation
// and return. Peers are left alone, so viewers outlast a reopening.
void InstanceListener::closeListener() {
    ++generation_;
    std::error_code ignored;
    for (auto& socket : sockets_) socket->acceptor.close(ignored);
    sockets_.clear();
    // Told only when a port had been reported, so a failed first opening causes no such call.
    if (listeningPort_ && handlers_.listening) handlers_.listening(std::nullopt);
    listeningPort_.reset();
    announcement_->closed();
    limitCheck_.cancel();
    limitWake_->cancel();
}

// ---- admission -------------------------------------------------------------------------------

size_t InstanceListener::connectionLimit() {
    if (sockets_.empty()) return 0;
    // The comparison also keeps the unsigned subtraction from wrapping.
    if (waiting_.size() < maxWaiting) return maxWaiting - waiting_.size();
    // The list is in order of arrival, so the front is the oldest. With a grace of 2 s and a front
    // accepted at 10 s, the limit is 0 at 11 s and 1 from 12 s on, when accept() may drop that
    // peer for a new one.
    return timing_.clock->now() >= waiting_.front()->since + timing_.handshakeGrace ? 1 : 0;
}

// Has to follow each change to waiting_: it either wakes the held accept loops or sets one check
// for the moment the oldest peer's grace runs out. Without that check a list full of silent peers
// would block accepting until one of them ended.
void InstanceListener::updateConnectionLimit() {
    if (sockets_.empty()) return;
    if (connectionLimit() > 0) {
        limitWake_->cancel();
        return;
    }
    limitCheck_.cancel();
    // A limit of 0 with open sockets means a full list, so there is a front to read and its grace
    // has not yet run out.
    const auto left = waiting_.front()->since + timing_.handshakeGrace - timing_.clock->now();
    limitCheck_ = timing_.clock->after(left, strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->updateConnectionLimit();
    });
}

// Holds the listener weakly and lets go of its strong reference before each wait, so an idle loop
// does not keep the listener alive. The generation is compared again after waits, because the
// sockets may have been replaced meanwhile.
asio::awaitable<void> InstanceListener::acceptLoop(std::weak_ptr<InstanceListener> weak, std::shared_ptr<Socket> socket,
                                                   uint64_t generation) {
    for (;;) {
        std::shared_ptr<asio::steady_timer> wake;
        {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) co_return;
            // A full set of handshakes holds new connections back in the kernel's queue.
            if (self->connectionLimit() == 0) wake = self->limitWake_;
        }
        // No other strand work runs between reading the limit and starting this wait, so a cancel
        // cannot slip in between and be missed. After waking, the limit is read afresh.
        if (wake) {
            std::error_code ignored;
            co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            continue;
        }
        auto self = weak.lock();
        if (!self || self->generation_ != generation) co_return;
        // Accept first and wait only when nothing is queued: the wait reports a change, and
        // connections held back by the limit or a pause are queued already.
        // accept4 makes the socket close-on-exec at once; asio's accept does not.
        UniqueFd fd(retryInterrupted([&] {
            return ::accept4(socket->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        }));
        if (!fd) {
            // Saved at once, before another call can change errno.
            const int failure = errno;
            // The client gave up while queued; the next connection may be fine.
            if (failure == ECONNABORTED) continue;
            if (failure == EAGAIN || failure == EWOULDBLOCK) {
                self.reset();
                std::error_code error;
                co_await socket->acceptor.async_wait(tcp::acceptor::wait_read,
                                                     asio::redirect_error(asio::use_awaitable, error));
                self = weak.lock();
                // Checked before `error`: closing the acceptor on purpose also ends the wait with
                // an error, which must not count as a failure.
                if (!self || self->generation_ != generation) co_return;
                if (error) {
                    self->fail(error.message());
                    co_return;
                }
                continue;
            }
            if (isShortage(failure)) {
                // The connection waits in the kernel's queue meanwhile; a closed socket would
                // lose it, and its port with every viewer that knows it.
                const auto pause = self->pauseAccepting(failure);
                // The pause may outlast the listener; the next round looks whether it is still
                // there.
                self.reset();
                std::error_code ignored;
                co_await pause->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
                continue;
            }
            self->fail(errnoText(failure));
            co_return;
        }
        // Logged once per shortage, on the first connection that gets through.
        if (self->shortOfDescriptors_) {
            self->shortOfDescriptors_ = false;
            AppLog::instance().info("instance endpoint accepts connections again");
        }
        self->accept(std::move(fd));
    }
}

// Returns a timer already running, for the accept loop to wait on. The flag keeps repeated
// failures in one shortage from writing a log line every pause.
std::shared_ptr<asio::steady_timer> InstanceListener::pauseAccepting(int error) {
    if (!shortOfDescriptors_) {
        shortOfDescriptors_ = true;
        AppLog::instance().error(
            "instance endpoint cannot accept a connection now: " + errnoText(error) +
            "; it keeps its port and tries again every " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timing_.acceptPause).count()) + " ms");
    }
    // A timer of the strand's own context: the clock's timer thread may yet have to be made,
    // and making it takes the descriptors that are lacking.
    auto pause = std::make_shared<asio::steady_timer>(strand_);
    pause->expires_after(timing_.acceptPause);
    return pause;
}

// Registers the connection as waiting and starts its task. On return `fd` belongs to that task,
// while the peer keeps a duplicate for cancelPeer().
void InstanceListener::accept(UniqueFd fd) {
    if (!options_.network && !ListenSocket::peerIsLoopback(fd.get())) return;  // closed at once
    // Reached with a full list only once connectionLimit() has granted the oldest peer's place.
    // That peer leaves the list here, and forget() later finds nothing to erase.
    if (waiting_.size() >= maxWaiting) {
        AppLog::instance().info("instance endpoint: " + std::to_string(maxWaiting) +
                                " connections wait for the handshake; dropped the oldest for a new one");
        auto oldest = waiting_.front();
        waiting_.pop_front();
        cancelPeer(*oldest);
    }
    auto peer = std::make_shared<Peer>();
    peer->id = nextPeer_++;
    peer->since = timing_.clock->now();
    // If no duplicate can be made the connection still proceeds; cancelPeer() can then only mark
    // it, and admitOnStrand() turns it away after the handshake.
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) peer->handle = UniqueFd(copy);
    waiting_.push_back(peer);
    updateConnectionLimit();
    // A strand of its own keeps handshakes and sessions from holding up the listener's strand.
    auto task = runConnection(shared_from_this(), peer, std::move(fd));
    asio::co_spawn(asio::make_strand(UtilityPool::shared()), std::move(task), asio::detached);
}

// Must run on the listener's strand, and may be repeated. shutdown() acts on the socket itself, so
// it reaches the descriptor used by the handshake; closing the duplicate would not.
void InstanceListener::cancelPeer(Peer& peer) {
    peer.cancelled = true;
    if (peer.connection) peer.connection->cancel();
    // Still in its handshake: shutting the socket down ends the handshake as closed.
    if (peer.handle) ::shutdown(peer.handle.get(), SHUT_RDWR);
}

InstanceListener::Admission InstanceListener::admitOnStrand(const std::shared_ptr<Peer>& peer,
                                                            const std::shared_ptr<InstanceConnection>& connection) {
    // Whatever the decision, the handshake is over and its place becomes free for another
    // connection.
    std::erase(waiting_, peer);
    updateConnectionLimit();
    const bool full = viewers_.size() >= maxViewers;
    if (full)
        AppLog::instance().error("instance endpoint has " + std::to_string(maxViewers) + " viewers; refused another");
    // Comes before the count, so a cancelled peer is dropped without being sent a refusal.
    if (peer->cancelled || stopped_) return Admission::dropped;
    if (full) return Admission::full;
    peer->connection = connection;
    // A duplicate left open would keep the socket open after the connection had closed its own
    // descriptor.
    peer->handle = UniqueFd();
    viewers_[peer->id] = peer;
    return Admission::admitted;
}

// Fits a peer at any stage, as erasing one that is in neither container has no effect.
void InstanceListener::forget(const std::shared_ptr<Peer>& peer) {
    std::erase(waiting_, peer);
    viewers_.erase(peer->id);
    peer->handle = UniqueFd();
    updateConnectionLimit();
}

// Sessions call this from their own strands; posting makes the changes to the sum one at a time.
// The handler receives the new total, not the delta: 2 watchers and a delta of -1 report 1.
void InstanceListener::addWatchers(int64_t delta) {
    asio::post(strand_, [self = shared_from_this(), delta] {
        self->watchers_ += delta;
        if (self->handlers_.watching) self->handlers_.watching(self->watchers_);
    });
}

// ---- a connection ----------------------------------------------------------------------------

asio::awaitable<void> InstanceListener::runConnection(std::shared_ptr<InstanceListener> self,
                                                      std::shared_ptr<Peer> peer, UniqueFd fd) {
    // Catching everything here ensures that the cleanup below is posted however the connection
    // ends.
    try {
        co_await self->serve(peer, std::move(fd));
    } catch (...) {
        AppLog::instance().debug("instance connection ended: " + failureText(std::current_exception()));
    }
    asio::post(self->strand_, [self, peer] {
        // Comes before forget(), which closes the handle that the shutdown needs.
        self->cancelPeer(*peer);
        self->forget(peer);
    });
}

// Runs on the connection's strand, so it reaches the peer lists through admit() alone. A failed
// handshake ends here without reaching admission, and runConnection() then removes the peer from
// the waiting list.
asio::awaitable<void> InstanceListener::serve(std::shared_ptr<Peer> peer, UniqueFd fd) {
    std::shared_ptr<InstanceConnection> connection;
    try {
        auto handshake = InstanceConnection::establishAccepted(std::move(fd), key_, timing_.handshakeTimeout);
        connection = co_await std::move(handshake);
    } catch (...) {
        AppLog::instance().info("instance endpoint dropped a connection before it was encrypted: " +
                                failureText(std::current_exception()));
        co_return;
    }
    auto admission = admit(peer, connection);
    const Admission admitted = co_await std::move(admission);
    if (admitted != Admission::admitted) {
        // A viewer over the limit has completed the handshake, so it can be refused over the
        // connection before that is cancelled. A dropped one is cancelled straight away.
        if (admitted == Admission::full) {
            auto refusing = ViewerSession::refuseFull(connection, *timing_.clock, timing_.handshakeTimeout);
            co_await std::move(refusing);
        }
        connection->cancel();
        co_return;
    }
    // The session's hold on the handlers keeps the listener too, as the connection task does.
    ViewerSession::Setup setup{std::shared_ptr<const Handlers>(shared_from_this(), &handlers_),
                               [self = shared_from_this()](int64_t delta) { self->addWatchers(delta); }, timing_.clock,
                               timing_.quitWait};
    auto session = ViewerSession::run(std::move(setup), connection);
    co_await std::move(session);
}

// Runs the decision on the listener's strand and resumes the caller on its own, so two handshakes
// finishing together cannot both take the last viewer place.
asio::awaitable<InstanceListener::Admission> InstanceListener::admit(std::shared_ptr<Peer> peer,
                                                                     std::shared_ptr<InstanceConnection> connection) {
    auto decide = [](std::shared_ptr<InstanceListener> self, std::shared_ptr<Peer> peer,
                     std::shared_ptr<InstanceConnection> connection) -> asio::awaitable<Admission> {
        co_return self->admitOnStrand(peer, connection);
    };
    auto work = decide(shared_from_this(), std::move(peer), std::move(connection));
    co_return co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

// Built from maxViewers, so the number in the text follows the limit that admitOnStrand() applies.
std::string InstanceListener::fullText() {
    return "the instance already has " + std::to_string(maxViewers) +
           " viewers, the most it admits; try again once one has left";
}
