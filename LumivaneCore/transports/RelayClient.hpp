#pragma once
// The client side of the relay protocol: a relay (`lumivane relay` on another machine) serves
// that machine's log stream, a catalogue of its running apps, and takes a newer relay program.
//
// Framing: every message is one JSON object in UTF-8 on one line ending in a line feed.
// Client to relay, as the first line of a connection:
//   log stream  {"v":1,"token":T,"level":"default"|"info"|"debug"}
//   catalogue   {"v":1,"token":T,"cmd":"apps"}
//   update      {"v":1,"token":T,"cmd":"update","version":V,"size":N,"sha256":HEX}
// ("token" is left out when there is none). The relay answers every first line with one Ack
// {"ok":bool,"error":text?,"version":text?} and closes after ok false. After ok true: the raw
// `log stream --style ndjson` output (log stream); one {"apps":[{"bundleId","name",
// "processName"?,"icon"?}]} line (catalogue); or the client sends the N program bytes and the
// relay answers with a second Ack, then restarts as the new program (update).
// A log stream that the relay ends by itself (its log tool cannot read the journal, fails or
// ends) closes with one more record of the stream's own form, from the relay: subsystem
// `endSubsystem`, category `endCategory`, the reason as its message. Every reader stores it as
// an ordinary row; one that knows the mark can tell why the stream ended.
//
// Every call blocks and returns SocketTransport::ConnectError::failed with a sentence for
// people on failure. The token is never logged and never appears in an error text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rows/LogRow.hpp"
#include "transports/SocketTransport.hpp"

namespace RelayClient {

inline constexpr uint16_t defaultPort = 21570;

/// One running app on the relay's machine. `icon` is PNG data in Base64, passed on undecoded.
struct RelayApp {
    std::string bundleId;
    std::string name;
    std::optional<std::string> processName;
    std::optional<std::string> icon;
    bool operator==(const RelayApp&) const = default;
};

/// A log connection: `fd` is positioned at the first byte of the log stream. `updatedTo` / `updateFailure` say whether
/// connectEnsuringCurrent pushed the local relay (at most one of them is set).
struct RelayConnection {
    UniqueFd fd;
    std::optional<std::string> relayVersion;
    std::optional<std::string> updatedTo;
    std::optional<std::string> updateFailure;
};

using ConnectError = SocketTransport::ConnectError;

inline constexpr std::string_view endSubsystem = "io.sarnwick.lumivane.relay";
inline constexpr std::string_view endCategory = "stream-end";

/// The record a relay ends a stream with, as one line with its line feed. It has no timestamp,
/// so a reader stamps it as it arrives; `processImagePath`/`processID` name the relay.
std::string endRecordLine(std::string_view reason, std::string_view relayPath, int64_t relayPid);
/// The reason an end record carries; none for every other row.
std::optional<std::string> endReason(const LogRow& row);

/// The log connection's first line for `level` ("default", "info" or "debug").
std::string handshakeLine(const std::optional<std::string>& token, std::string_view level);

/// A socket carrying the relay's log stream at `level`.
std::expected<UniqueFd, ConnectError> connect(const std::string& host, uint16_t port,
                                              const std::optional<std::string>& token, std::string_view level,
                                              double timeout);

/// The relay's running apps, in the order it sent them.
std::expected<std::vector<RelayApp>, ConnectError> fetchApps(const std::string& host, uint16_t port,
                                                             const std::optional<std::string>& token, double timeout);

/// Connects like `connect`, and when `localRelay` reports a newer version than the relay
/// (one that reports none counts as 1.0.0), sends it as an update, waits for the relay to come
/// back and connects again; `updatedTo` is then the version the relay reports after its
/// restart. A failed update still streams from the old relay.
std::expected<RelayConnection, ConnectError> connectEnsuringCurrent(const std::string& host, uint16_t port,
                                                                    const std::optional<std::string>& token,
                                                                    std::string_view level,
                                                                    const std::optional<std::string>& localRelay,
                                                                    double timeout);

/// How long `relay --version` may take, in seconds.
inline constexpr double versionLimit = 5;

/// The last word that `<program> relay --version` prints, when it exits with status 0 within
/// `limit` (else it is stopped, logged, and there is none).
std::optional<std::string> binaryVersion(const std::string& program, double limit = versionLimit);

/// The relay program this installation carries: the `lumivane` tool beside the running
/// executable (or the test override folder's one).
std::string localRelay();

}  // namespace RelayClient
