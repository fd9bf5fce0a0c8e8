#pragma once
// Every outgoing TCP connection of the core goes through here: name resolution, a connect
// with a time limit per address, and a failure that says which of three things went wrong.
// The helpers below are the socket primitives the adb and relay clients share.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "Platform/UniqueFd.hpp"

namespace SocketTransport {

/// Why a connect failed. `text` is always what to show people: the system's reason (or a
/// caller's own sentence) for `failed`, the fixed advice for `refused` and `unreachable`.
struct ConnectError {
    enum class Kind { failed, refused, unreachable };
    Kind kind = Kind::failed;
    std::string text;

    static ConnectError failed(std::string text);
    /// Nothing listens on the port.
    static ConnectError refused();
    /// The name did not resolve, there is no route, or the time limit passed.
    static ConnectError unreachable();

    const std::string& message() const { return text; }
    bool operator==(const ConnectError&) const = default;
};

/// A connected TCP socket in blocking mode (close-on-exec).
/// `timeout` (seconds) applies to each resolved address anew; addresses are tried in the
/// resolver's order and the last one's failure is reported.
std::expected<UniqueFd, ConnectError> connect(const std::string& host, uint16_t port, double timeout);

/// A time limit in seconds as whole milliseconds for poll: fractions round up, so a limit
/// under a second stays a limit; not-a-number and negatives give 0; huge values are capped.
int timeLimitMilliseconds(double seconds);

/// Writes every byte, retrying interrupted writes. Sends with MSG_NOSIGNAL, so a peer that
/// has gone makes this return false instead of raising SIGPIPE.
bool sendAll(int fd, std::string_view bytes);

/// Waits up to `milliseconds` (negative: without limit) for `fd` to become readable or to
/// report end of stream or an error. False when the time passed or poll failed.
bool waitReadable(int fd, int milliseconds);

}  // namespace SocketTransport
