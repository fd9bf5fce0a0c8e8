#pragma once
// A network of the test's own: the calling thread moves into a new network namespace whose
// loopback interface is up, and so do the programs it starts from then on. Servers that
// listen on the wildcard address (the relay) are then reachable by nothing but the test.
#include <cstdint>
#include <optional>
#include <string>
#include <sys/socket.h>

#include "Platform/UniqueFd.hpp"

namespace TestSupport {

/// Enters a new network namespace; the reason in words when that is not possible here.
std::optional<std::string> enterPrivateNetwork();

/// A TCP client bound to `source`, an address that is routed to this namespace's loopback but
/// set on no interface (IPv6 through IPV6_FREEBIND), and the loopback address at `port` of the
/// same family, where it connects to.
struct SourcedClient {
    UniqueFd fd;
    sockaddr_storage to{};
    socklen_t length = 0;
};

/// None, with errno set, when `source` is no IPv4 or IPv6 address or the socket cannot be
/// bound to it.
std::optional<SourcedClient> clientFrom(const std::string& source, uint16_t port, bool nonBlocking = false);

}  // namespace TestSupport
