/*
 * Gives tests a network namespace with loopback up, and TCP sockets whose source address the test
 * chooses. enterPrivateNetwork() goes first, on the thread that will open sockets or start
 * programs, since a socket belongs to the namespace it was made in. clientFrom() only binds; the
 * caller connects, using to and length.
 */
#include "Support/PrivateNetwork.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

std::optional<std::string> enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace here (") + std::strerror(errno) +
               "); the relay listens on every address, so it runs only inside one";
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket in the new namespace: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    // Skipped when the flags could not be read, so errno still tells of the first failure.
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // close() may change errno, so it is kept for the message.
    const int error = errno;
    ::close(fd);
    if (!up) return std::string("cannot bring up loopback in the new namespace: ") + std::strerror(error);
    return std::nullopt;
}

std::optional<SourcedClient> clientFrom(const std::string& source, uint16_t port, bool nonBlocking) {
    const bool v6 = source.find(':') != std::string::npos;
    SourcedClient client;
    client.fd = UniqueFd(
        ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!client.fd) return std::nullopt;
    sockaddr_storage from{};
    if (v6) {
        const int one = 1;
        ::setsockopt(client.fd.get(), IPPROTO_IPV6, IPV6_FREEBIND, &one, sizeof one);
        auto& a = reinterpret_cast<sockaddr_in6&>(from);
        auto& b = reinterpret_cast<sockaddr_in6&>(client.to);
        a.sin6_family = b.sin6_family = AF_INET6;
        // The comma sets errno before the empty result is returned.
        if (::inet_pton(AF_INET6, source.c_str(), &a.sin6_addr) != 1) return errno = EINVAL, std::nullopt;
        b.sin6_addr = in6addr_loopback;
        b.sin6_port = htons(port);
        client.length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(from);
        auto& b = reinterpret_cast<sockaddr_in&>(client.to);
        a.sin_family = b.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &a.sin_addr) != 1) return errno = EINVAL, std::nullopt;
        b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        b.sin_port = htons(port);
        client.length = sizeof a;
    }
    // The source port is still 0 from the zeroed storage, so the kernel picks one.
    if (::bind(client.fd.get(), reinterpret_cast<const sockaddr*>(&from), client.length) != 0) return std::nullopt;
    return client;
}

}  // namespace TestSupport
