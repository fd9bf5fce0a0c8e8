#pragma once
// The listening sockets of the instance side, opened by hand rather than by Asio so that they
// and every connection they accept are close-on-exec from the start, and the check that keeps a
// loopback listener to loopback peers.
#include <cstdint>
#include <expected>
#include <system_error>

#include <asio.hpp>

#include "Platform/UniqueFd.hpp"

namespace ListenSocket {

/// A non-blocking socket listening at `at`. `v6only` matters for IPv6 only: ::1 takes IPv6
/// alone, "::" both families. The error is the errno of the call that failed.
std::expected<UniqueFd, std::error_code> open(const asio::ip::tcp::endpoint& at, bool v6only);

/// The port `fd` is bound to; 0 when it cannot be told.
uint16_t boundPort(int fd);

/// Whether the peer of connected socket `fd` is on this computer: 127.0.0.0/8, ::1, or
/// 127.0.0.0/8 reaching a v6 socket as a mapped address. False when the peer cannot be told.
bool peerIsLoopback(int fd);

}  // namespace ListenSocket
