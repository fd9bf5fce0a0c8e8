/*
 * Resolves a host name, tries its addresses in turn until one accepts a TCP connection, and offers
 * send and wait helpers for the resulting descriptor. Each try opens its own socket, makes it
 * non-blocking so that poll can bound the connect, and puts the old flags back before handing it
 * over. Nothing is kept between calls: the UniqueFd owns the socket, and the helpers only borrow
 * its number.
 */
#include "transports/SocketTransport.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Interrupted.hpp"

namespace SocketTransport {
namespace {

std::string systemText(int error) { return std::strerror(error); }

// Used both for an error connect reports at once and for one read later from SO_ERROR, so the same
// cause gives the same kind either way.
ConnectError classify(int error) {
    switch (error) {
    case ECONNREFUSED: return ConnectError::refused();
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ETIMEDOUT: return ConnectError::unreachable();
    default: return ConnectError::failed(systemText(error));
    }
}

// One address: success with the blocking socket, or why it failed (the socket is closed).
std::expected<UniqueFd, ConnectError> attempt(const addrinfo& address, int limit) {
    // Close-on-exec: the captures start child processes, which must not inherit our sockets.
    UniqueFd socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
    if (!socket) return std::unexpected(ConnectError::failed(systemText(errno)));
    const int fd = socket.get();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return std::unexpected(ConnectError::failed(systemText(errno)));

    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // EINPROGRESS means the handshake has started and goes on in the background; other codes
        // are final for this address.
        if (errno != EINPROGRESS) return std::unexpected(classify(errno));
        pollfd entry{fd, POLLOUT, 0};
        const int ready = retryInterrupted([&] { return ::poll(&entry, 1, limit); });
        // With a limit of 0 poll only looks once, so a connect still under way already counts as
        // unreachable.
        if (ready == 0) return std::unexpected(ConnectError::unreachable());
        if (ready < 0) return std::unexpected(ConnectError::failed(systemText(errno)));
        // Writable only says that the connect has ended, not that it worked; SO_ERROR holds the
        // outcome, 0 for success.
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
        if (pending != 0) return std::unexpected(classify(pending));
    }
    if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(ConnectError::failed(systemText(errno)));
    return socket;
}

}  // namespace

ConnectError ConnectError::failed(std::string text) { return {Kind::failed, std::move(text)}; }

ConnectError ConnectError::refused() {
    return {Kind::refused, "Connection refused — no DLT daemon is listening on that host:port."};
}

ConnectError ConnectError::unreachable() {
    return {Kind::unreachable, "Host unreachable — check the address, the network, and that the target is powered on."};
}

int timeLimitMilliseconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0) return 0;
    const double milliseconds = std::ceil(seconds * 1000.0);
    // Converting a double beyond int's range is undefined, so this test, which also catches
    // infinity, must come before the cast. Below it, 0.0004 s is 0.4 ms and becomes 1, where
    // truncation would give 0.
    if (milliseconds >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(milliseconds);
}

std::expected<UniqueFd, ConnectError> connect(const std::string& host, uint16_t port, double timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
        if (list) ::freeaddrinfo(list);
        return std::unexpected(ConnectError::unreachable());
    }
    const int limit = timeLimitMilliseconds(timeout);
    std::expected<UniqueFd, ConnectError> result = std::unexpected(ConnectError::unreachable());
    for (const addrinfo* address = list; address; address = address->ai_next) {
        // Three silent addresses with a timeout of 5 can take 15 seconds, and the name lookup
        // before them is not under the limit.
        result = attempt(*address, limit);
        if (result) break;
    }
    ::freeaddrinfo(list);
    return result;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = retryInterrupted([&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        if (n <= 0) return false;
        // send may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
        // After a false return the peer may thus hold a beginning of the data.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool waitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return retryInterrupted([&] { return ::poll(&entry, 1, milliseconds < 0 ? -1 : milliseconds); }) > 0;
}

}  // namespace SocketTransport
