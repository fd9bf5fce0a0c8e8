/*
 * Runs one pre-shared-key TLS stream over TCP, from either end. An establish call builds the
 * object, starts a deadline, opens or adopts a socket, sets its options and completes the
 * handshake before the caller gets the connection. Sending, receiving and closing run on the
 * connection's strand, so the stream, the turn counters and cancelled_ need no lock there. Sends
 * queue by ticket, while reads rely on the caller to keep to one at a time. Closing sets
 * cancelled_, which makes interrupted and later operations fail with closed.
 */
#include "instance/InstanceConnection.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "instance/InstanceWire.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/Timekeeper.hpp"
#include "Platform/MainActor.hpp"

namespace {

using asio::ip::tcp;

// Where each SSL_CTX keeps its connection's pre-shared key for the callbacks.
int pskIndex() {
    // A function-local static is initialised once even with several threads, so every context uses
    // the same slot.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

const std::array<uint8_t, 32>* pskOf(SSL* ssl) {
    return static_cast<const std::array<uint8_t, 32>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pskIndex()));
}

// Returns the number of key bytes written, 32, or 0 for no key, which makes the handshake fail.
// The identity goes out as a C string, so its buffer needs one byte more than the name.
unsigned int clientPsk(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                       unsigned int maxPsk) {
    const auto* key = pskOf(ssl);
    const auto& name = InstanceKey::pskIdentity;
    if (!key || maxIdentity < name.size() + 1 || maxPsk < key->size()) return 0;
    std::memcpy(identity, name.data(), name.size());
    identity[name.size()] = '\0';
    std::memcpy(psk, key->data(), key->size());
    return static_cast<unsigned int>(key->size());
}

unsigned int serverPsk(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxPsk) {
    const auto* key = pskOf(ssl);
    // Only our own identity is admitted; any other fails the handshake.
    if (!key || !identity || InstanceKey::pskIdentity != identity || maxPsk < key->size()) return 0;
    std::memcpy(psk, key->data(), key->size());
    return static_cast<unsigned int>(key->size());
}

// Reads errno when called, so it must directly follow the failed system call.
std::error_code lastSystemError() { return {errno, std::system_category()}; }

// Puts a failure into `error` instead of throwing it, so the caller can look at the deadline or
// cancelled_ before choosing what to throw. `error` must outlive the await.
auto awaitWith(std::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

}  // namespace

/// The one deadline of an establish call: when it passes first it ends whatever step is running.
struct InstanceConnection::Deadline {
    explicit Deadline(const Strand& strand) : resolver(strand) {}
    Timekeeper::Pending timer;
    tcp::resolver resolver;
    bool done = false;
    bool expired = false;
};

/// The TLS settings of one connection. They must be in place before the stream is made,
/// since each SSL object copies its context's settings when it is created.
asio::ssl::context InstanceConnection::makeContext(Role role, const std::array<uint8_t, 32>& psk) {
    asio::ssl::context context(role == Role::client ? asio::ssl::context::tls_client : asio::ssl::context::tls_server);
    SSL_CTX* ctx = context.native_handle();
    // Both bounds matter: the cipher list below governs TLS 1.2 and older only, so allowing 1.3
    // would let in suites that it does not name.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, cipherName);
    // Without tickets or a session cache no session is resumed, so each connection proves the key
    // in a full handshake.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Stores the address, not a copy, so the key must outlive the context. psk_ is declared before
    // context_ and is therefore destroyed after it.
    SSL_CTX_set_ex_data(ctx, pskIndex(), const_cast<std::array<uint8_t, 32>*>(&psk));
    if (role == Role::client) SSL_CTX_set_psk_client_callback(ctx, clientPsk);
    else SSL_CTX_set_psk_server_callback(ctx, serverPsk);
    return context;
}

InstanceConnection::InstanceConnection(Role role, const InstanceKey& key)
    : role_(role),
      psk_(preSharedKey(key)),
      strand_(asio::make_strand(UtilityPool::shared())),
      context_(makeContext(role, psk_)),
      stream_(strand_, context_),
      sendTurn_(strand_) {
    // The timer is never meant to expire: it serves as a signal, and a wait on it ends when
    // someone cancels it.
    sendTurn_.expires_at(Clock::time_point::max());
}

InstanceConnection::~InstanceConnection() { OPENSSL_cleanse(psk_.data(), psk_.size()); }

// The connection must be owned by a shared_ptr before its work starts, because startDeadline calls
// shared_from_this. A failure in the work is rethrown by the co_await, so the caller never
// receives a half-open connection.
asio::awaitable<std::shared_ptr<InstanceConnection>> InstanceConnection::establish(InstanceEndpoint::Address to,
                                                                                   InstanceKey key,
                                                                                   Clock::duration timeout) {
    // Tasks are made before they are awaited: g++ 12 destroys temporaries made inside a
    // co_await expression twice.
    std::shared_ptr<InstanceConnection> connection(new InstanceConnection(Role::client, key));
    auto work = connection->connectOnStrand(to.host, to.port, timeout);
    co_await asio::co_spawn(connection->strand_, std::move(work), asio::use_awaitable);
    co_return connection;
}

asio::awaitable<std::shared_ptr<InstanceConnection>> InstanceConnection::establishAccepted(UniqueFd socket,
                                                                                           InstanceKey key,
                                                                                           Clock::duration timeout) {
    std::shared_ptr<InstanceConnection> connection(new InstanceConnection(Role::server, key));
    auto work = connection->acceptOnStrand(std::move(socket), timeout);
    co_await asio::co_spawn(connection->strand_, std::move(work), asio::use_awaitable);
    co_return connection;
}

// Resolving, connecting, accepting and the handshake share one deadline: when it passes first,
// it cancels the resolver and closes the connection, which ends whatever the step awaits.
std::shared_ptr<InstanceConnection::Deadline> InstanceConnection::startDeadline(Clock::duration timeout) {
    auto deadline = std::make_shared<Deadline>(strand_);
    // Timed on the timer thread, so that blocking work on the pool cannot hold the deadline back.
    deadline->timer = Timekeeper::system().after(timeout, strand_, [deadline, self = shared_from_this()] {
        // A callback that still runs after the work has ended must not close the established
        // connection.
        if (deadline->done) return;
        // The step woken by the cancelling below checks this flag, and so reports a timeout
        // instead of an aborted operation.
        deadline->expired = true;
        deadline->resolver.cancel();
        self->closeOnStrand();
    });
    return deadline;
}

// Opening the socket (`opening`), its options and the handshake, under `deadline`; on any failure
// the connection is closed.
asio::awaitable<void> InstanceConnection::secureUnder(std::shared_ptr<Deadline> deadline,
                                                      asio::awaitable<void> opening) {
    const auto end = [&](bool failed) {
        deadline->done = true;
        deadline->timer.cancel();
        if (failed) closeOnStrand();
    };
    try {
        // An asio awaitable starts only when it is awaited, so anything `opening` throws lands in
        // this try block.
        co_await std::move(opening);
        configureSocket();
        co_await handshake(deadline);
    } catch (...) {
        end(true);
        throw;
    }
    end(false);
}

asio::awaitable<void> InstanceConnection::connectOnStrand(std::string host, uint16_t port, Clock::duration timeout) {
    // Started before the lookup, so that every step draws on the same time: with a timeout of 10
    // s, a lookup of 4 s leaves 6 s for connecting and the handshake.
    const auto deadline = startDeadline(timeout);
    auto opening = connectSocket(std::move(host), port, deadline);
    co_await secureUnder(deadline, std::move(opening));
}

asio::awaitable<void> InstanceConnection::acceptOnStrand(UniqueFd socket, Clock::duration timeout) {
    // The socket is already connected, so the deadline mainly bounds the handshake: a peer that
    // connects and then stays silent is dropped when it passes.
    const auto deadline = startDeadline(timeout);
    auto opening = adoptSocket(std::move(socket));
    co_await secureUnder(deadline, std::move(opening));
}

asio::awaitable<void> InstanceConnection::connectSocket(std::string host, uint16_t port,
                                                        std::shared_ptr<Deadline> deadline) {
    std::error_code error;
    const auto results = co_await deadline->resolver.async_resolve(host, std::to_string(port),
                                                                   tcp::resolver::numeric_service, awaitWith(error));
    // Tested before `error`, since an expired deadline also cancels the lookup and would otherwise
    // surface as unreachable.
    if (deadline->expired) throw InstanceError::timeout();
    if (error) throw InstanceError::unreachable(error.message());
    // Each address in turn; the socket is made close-on-exec from the start, which asio's
    // own open does not do.
    bool connected = false;
    // Thrown if the list is empty. Otherwise each failed attempt overwrites it, so the caller
    // hears why the last address failed.
    error = asio::error::host_not_found;
    auto& socket = stream_.next_layer();
    for (const auto& entry : results) {
        std::error_code ignored;
        // Drops the socket of the previous attempt, because assign refuses a socket that is
        // already open. On the first pass there is nothing to close.
        socket.close(ignored);
        const auto endpoint = entry.endpoint();
        UniqueFd fd(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!fd) {
            error = lastSystemError();
            continue;
        }
        socket.assign(endpoint.protocol(), fd.get(), error);
        // `fd` has not been released yet, so it still owns the descriptor when assign fails.
        if (error) continue;
        fd.release();  // the socket owns it now
        co_await socket.async_connect(endpoint, awaitWith(error));
        // Without this test the loop would take the aborted connect for an ordinary failure and
        // open a socket for the next address after the deadline.
        if (deadline->expired) throw InstanceError::timeout();
        if (!error) {
            connected = true;
            break;
        }
    }
    if (!connected) throw InstanceError::unreachable(error.message());
}

// Awaits nothing; it is a coroutine so that secureUnder can take it in the same form as
// connectSocket.
asio::awaitable<void> InstanceConnection::adoptSocket(UniqueFd socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // asio needs the protocol to take over a descriptor, so the address family is asked of the
    // socket itself.
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw InstanceError::unreachable(lastSystemError().message());
    const auto protocol = address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
    std::error_code error;
    stream_.next_layer().assign(protocol, socket.get(), error);
    if (error) throw InstanceError::unreachable(error.message());
    // Released only after assign has succeeded, so the descriptor has exactly one owner on either
    // path.
    socket.release();
    co_return;
}

asio::awaitable<void> InstanceConnection::handshake(std::shared_ptr<Deadline> deadline) {
    std::error_code error;
    co_await stream_.async_handshake(
        role_ == Role::client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server, awaitWith(error));
    if (deadline->expired) throw InstanceError::timeout();
    if (error) throw instanceError(error);
    // negotiatedSuite gives 0 when no cipher is set, so that case is turned away here too.
    if (negotiatedSuite() != cipherSuite) throw InstanceError::unreachable("unexpected cipher suite");
}

// Failures are ignored: the options tune delay and the detection of dead peers, and the stream
// works without them.
void InstanceConnection::configureSocket() {
    auto& socket = stream_.next_layer();
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    // The first probe goes out after 30 s of silence and further ones 10 s apart; with three
    // unanswered, a vanished peer is noticed after about 30 + 3 * 10 = 60 s.
    for (const auto& [option, value] : {std::pair{TCP_KEEPIDLE, 30}, {TCP_KEEPINTVL, 10}, {TCP_KEEPCNT, 3}})
        ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
}

uint16_t InstanceConnection::negotiatedSuite() const {
    // The cast is needed because asio's native_handle is not const; the call only reads.
    const SSL_CIPHER* cipher = SSL_get_current_cipher(const_cast<InstanceConnection*>(this)->stream_.native_handle());
    return cipher ? SSL_CIPHER_get_protocol_id(cipher) : 0;
}

std::expected<tcp::acceptor, InstanceError> InstanceConnection::listen(const asio::any_io_executor& executor,
                                                                       const tcp::endpoint& at) {
    tcp::acceptor acceptor(executor);
    UniqueFd fd(::socket(at.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd) return std::unexpected(InstanceError::listen(lastSystemError().message()));
    std::error_code error;
    acceptor.assign(at.protocol(), fd.get(), error);
    if (error) return std::unexpected(InstanceError::listen(error.message()));
    fd.release();  // the acceptor owns it now
    // Set before bind, where it takes effect: a restarted listener can then take its port again
    // while old connections linger in TIME_WAIT. Each later step runs only if `error` is still
    // clear, so the first failure is the one reported.
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(at, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    // accept calls accept4 on the raw descriptor, which must return at once when no connection is
    // left to take.
    if (!error) acceptor.native_non_blocking(true, error);
    if (error) return std::unexpected(InstanceError::listen(error.message()));
    return acceptor;
}

asio::awaitable<UniqueFd> InstanceConnection::accept(tcp::acceptor& acceptor) {
    for (;;) {
        std::error_code error;
        co_await acceptor.async_wait(tcp::acceptor::wait_read, awaitWith(error));
        if (error) throw InstanceError::listen(error.message());
        // accept4 makes the new socket close-on-exec at once; asio's accept does not.
        const int fd = retryInterrupted(
            [&] { return ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); });
        if (fd >= 0) co_return UniqueFd(fd);
        // Readiness is only a hint: the waiting connection may be gone or aborted by the time
        // accept4 runs. That is no fault of the listener, so it waits again.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
        throw InstanceError::listen(lastSystemError().message());
    }
}

asio::awaitable<void> InstanceConnection::sendFrame(std::string frame) {
    // Held in the coroutine's frame, this keeps the connection alive until the send has ended.
    auto self = shared_from_this();
    auto work = self->sendOnStrand(std::move(frame));
    co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

asio::awaitable<void> InstanceConnection::sendOnStrand(std::string frame) {
    // Two writes in flight at once would interleave their records in one TLS stream, so each
    // send waits for its turn and writes its frame whole.
    const uint64_t ticket = nextTicket_++;
    // Each finished send wakes all waiters, and those whose turn has not come wait again. With
    // tickets 0, 1 and 2, the end of 0 sets serving_ to 1: ticket 1 goes on, while 2 sees 1 and
    // waits.
    while (serving_ != ticket) {
        std::error_code ignored;
        co_await sendTurn_.async_wait(awaitWith(ignored));
    }
    // A destructor passes the turn on even when the write throws; otherwise later tickets would
    // wait forever. It is made only after the wait, since only the ticket being served may advance
    // serving_.
    struct NextTurn {
        InstanceConnection* connection;
        ~NextTurn() {
            ++connection->serving_;
            connection->sendTurn_.cancel();
        }
    } nextTurn{this};
    if (cancelled_) throw InstanceError::closed();
    std::error_code error;
    co_await asio::async_write(stream_, asio::buffer(frame), awaitWith(error));
    // After a local close the error is merely its consequence, so closed is reported whatever it
    // says.
    if (error) throw cancelled_ ? InstanceError::closed() : instanceError(error);
}

asio::awaitable<std::string> InstanceConnection::receiveExactly(size_t count) {
    auto self = shared_from_this();
    auto work = self->receiveOnStrand(count);
    co_return co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

asio::awaitable<std::string> InstanceConnection::receiveOnStrand(size_t count) {
    if (cancelled_) throw InstanceError::closed();
    std::string bytes(count, '\0');
    std::error_code error;
    const size_t n = co_await asio::async_read(stream_, asio::buffer(bytes), awaitWith(error));
    // Tested before cancelled_, so bytes that arrived in full are still returned if the connection
    // closed meanwhile.
    if (n == count) co_return bytes;
    if (cancelled_ || !error) throw InstanceError::closed();
    throw instanceError(error);
}

asio::awaitable<InstanceConnection::Frame> InstanceConnection::receiveFrame() {
    auto self = shared_from_this();
    auto work = self->receiveFrameOnStrand();
    co_return co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

asio::awaitable<InstanceConnection::Frame> InstanceConnection::receiveFrameOnStrand() {
    const auto header = co_await receiveOnStrand(4);
    const auto length = InstanceWire::frameLength(header);
    if (!length) throw length.error();
    // The body grows as its bytes arrive, so a header alone never costs its full length.
    constexpr size_t firstStep = 64 * 1024;
    std::string body;
    size_t have = 0;
    while (have < *length) {
        // For a length of 200,000 the body grows to 65,536, then 131,072, then 200,000. Each step
        // is filled before the next, so `have` equals the body's size at the top of the loop.
        const size_t next = std::min<size_t>(*length, std::max(firstStep, body.size() * 2));
        body.resize(next);
        std::error_code error;
        have += co_await asio::async_read(stream_, asio::buffer(body.data() + have, next - have), awaitWith(error));
        if (have < next) throw cancelled_ || !error ? InstanceError::closed() : instanceError(error);
    }
    Frame frame;
    // The first byte is the kind and the rest the payload: a body of 5 bytes gives a payload of 4.
    frame.kind = static_cast<uint8_t>(body[0]);
    body.erase(0, 1);
    frame.payload = std::move(body);
    co_return frame;
}

void InstanceConnection::cancel() {
    // The close is only queued here, so it may not have happened yet when cancel returns. The
    // captured pointer keeps the connection alive until it has.
    asio::post(strand_, [self = shared_from_this()] { self->closeOnStrand(); });
}

// May run twice, as when the deadline closes the connection and secureUnder then does so again;
// the errors of the second pass are ignored.
void InstanceConnection::closeOnStrand() {
    cancelled_ = true;
    auto& socket = stream_.next_layer();
    std::error_code ignored;
    socket.cancel(ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // A woken sender whose turn has not come waits again, then fails with closed once NextTurn
    // reaches it.
    sendTurn_.cancel();
}

InstanceError InstanceConnection::instanceError(const std::error_code& error) {
    // A truncated stream counts as closed because closeOnStrand itself ends TCP without a TLS
    // close message, which the other end sees as truncation.
    if (error == asio::error::eof || error == asio::error::connection_reset || error == asio::error::broken_pipe ||
        error == asio::error::operation_aborted || error == asio::error::connection_aborted ||
        error == asio::error::not_connected || error == asio::ssl::error::stream_truncated)
        return InstanceError::closed();
    if (error.category() == asio::error::get_ssl_category()) {
        const int reason = ERR_GET_REASON(static_cast<unsigned long>(error.value()));
        // With differing keys the first encrypted handshake record does not decrypt: the end that
        // reads it gets the first reason, and its peer gets one of the alerts.
        if (reason == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC || reason == SSL_R_SSLV3_ALERT_BAD_RECORD_MAC ||
            reason == SSL_R_TLSV1_ALERT_DECRYPT_ERROR)
            return InstanceError::wrongKey();
    }
    return InstanceError::unreachable(error.message());
}
