/*
 * Opens a TCP listening socket with plain system calls and inspects sockets by descriptor. The two
 * queries ask the kernel for the address of one end of the socket, then branch on its family.
 * Neither takes ownership of the descriptor, while open hands the one it made to the caller.
 */
#include "instance/ListenSocket.hpp"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ListenSocket {

std::expected<UniqueFd, std::error_code> open(const asio::ip::tcp::endpoint& at, bool v6only) {
    // Reads errno when called, so nothing may come between the failing call and this one.
    const auto failed = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
    UniqueFd fd(::socket(at.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd) return failed();
    const int one = 1;
    const int only = v6only ? 1 : 0;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set both ways, since the default is a system setting, and before bind, after which it can no
    // longer change.
    if (at.protocol() == asio::ip::tcp::v6() &&
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0)
        return failed();
    if (::bind(fd.get(), at.data(), static_cast<socklen_t>(at.size())) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
        return failed();
    return fd;
}

uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
    return 0;
}

bool peerIsLoopback(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

}  // namespace ListenSocket
