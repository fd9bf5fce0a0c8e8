/*
 * Checks over real sockets that ListenSocket::peerIsLoopback judges a connection by its peer's
 * address. The TCP cases open a listener on port 0, ask which port it got, connect through
 * connectTo and put the accepted end to the check. They cover IPv4, IPv6 and IPv4 peers mapped
 * into IPv6; a Unix socket pair gives a peer with no IP address. IPv6 cases are passed over when
 * their listener does not open.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "instance/ListenSocket.hpp"

namespace listen_socket_test {

namespace {

using asio::ip::tcp;

/// A socket connected to `listener` at `to` from `from` (any local address when none), and the
/// accepted end; none when a step fails.
struct Connected {
    UniqueFd client;
    UniqueFd accepted;
};

// One thread can hold both ends: the kernel completes the handshake for a listening socket, so the
// blocking connect returns before accept4 is called.
std::optional<Connected> connectTo(const UniqueFd& listener, const tcp::endpoint& to,
                                   const std::optional<asio::ip::address>& from = std::nullopt) {
    Connected pair;
    pair.client = UniqueFd(::socket(to.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!pair.client) return std::nullopt;
    if (from) {
        // Port 0 leaves the local port to the kernel. The bind must precede connect, since this is
        // the address the accepted end sees as its peer.
        const tcp::endpoint local(*from, 0);
        if (::bind(pair.client.get(), local.data(), static_cast<socklen_t>(local.size())) != 0) return std::nullopt;
    }
    if (::connect(pair.client.get(), to.data(), static_cast<socklen_t>(to.size())) != 0) return std::nullopt;
    pair.accepted = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!pair.accepted) return std::nullopt;
    return pair;
}

/// An IPv4 address of this computer other than loopback, if it has one.
std::optional<asio::ip::address_v4> otherAddress() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0) return std::nullopt;
    std::optional<asio::ip::address_v4> found;
    for (ifaddrs* a = all; a && !found; a = a->ifa_next) {
        // An interface may have no address, so the pointer is tested first; the cast below holds
        // only for AF_INET.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(*a->ifa_addr);
        const asio::ip::address_v4 address(ntohl(v4.sin_addr.s_addr));
        if (!address.is_loopback()) found = address;
    }
    ::freeifaddrs(all);
    return found;
}

}  // namespace

TEST(ListenSocketTest, EveryLoopbackPeerIsLoopbackOverEitherFamily) {
    struct Case {
        const char* name;
        const char* listenAt;
        bool v6only;
        const char* connectTo;
        const char* from;  ///< null: any local address
    };
    // The dual-stack socket of a network listener sees IPv4 peers as mapped addresses.
    const Case cases[] = {
        {"IPv4 loopback", "127.0.0.1", true, "127.0.0.1", nullptr},
        {"another address of 127/8", "127.0.0.1", true, "127.0.0.1", "127.0.0.2"},
        {"IPv6 loopback", "::1", true, "::1", nullptr},
        {"IPv4 loopback mapped into IPv6", "::", false, "127.0.0.1", nullptr},
        {"another address of 127/8 mapped into IPv6", "::", false, "127.0.0.1", "127.0.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = ListenSocket::open({asio::ip::make_address(c.listenAt), 0}, c.v6only);
        // Only an address with a colon may fail to open; an IPv4 failure reaches the assertion.
        if (!listener && std::string(c.listenAt).find(':') != std::string::npos) continue;  // no IPv6 here
        ASSERT_TRUE(listener) << listener.error().message();
        const uint16_t port = ListenSocket::boundPort(listener->get());
        ASSERT_NE(port, 0);
        std::optional<asio::ip::address> from;
        if (c.from) from = asio::ip::make_address(c.from);
        auto pair = connectTo(*listener, {asio::ip::make_address(c.connectTo), port}, from);
        ASSERT_TRUE(pair);
        EXPECT_TRUE(ListenSocket::peerIsLoopback(pair->accepted.get()));
    }
}

TEST(ListenSocketTest, APeerFromAnotherAddressOfThisComputerIsNotLoopbackNorIsOneWithoutAnAddress) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // Checked ahead of the skip below, so it runs on every computer.
    const UniqueFd local(ends[0]), other(ends[1]);
    EXPECT_FALSE(ListenSocket::peerIsLoopback(local.get()));

    const auto address = otherAddress();
    if (!address) GTEST_SKIP() << "this computer has no address besides loopback";
    for (const bool dualStack : {false, true}) {
        SCOPED_TRACE(dualStack ? "mapped into IPv6" : "IPv4");
        auto listener = dualStack ? ListenSocket::open({tcp::v6(), 0}, false)
                                  : ListenSocket::open({asio::ip::address_v4::any(), 0}, true);
        if (!listener && dualStack) continue;  // no IPv6 here
        ASSERT_TRUE(listener) << listener.error().message();
        const uint16_t port = ListenSocket::boundPort(listener->get());
        // Both ends use the same address, so the connection stays on this computer and still must
        // not count as loopback.
        auto pair = connectTo(*listener, {*address, port}, asio::ip::address(*address));
        ASSERT_TRUE(pair);
        EXPECT_FALSE(ListenSocket::peerIsLoopback(pair->accepted.get()));
    }
}

}  // namespace listen_socket_test
