#pragma once
// `lumivane relay serve`: listens on one dual-stack TCP port and gives every connection a
// detached thread. A connection sends one JSON handshake line; the relay checks version and
// token, then streams this computer's log (the log tool's `stream --style ndjson` output,
// byte for byte), sends the catalogue of running apps, or takes an update of itself
// (RelayUpdate). The wire format is the one LumivaneCore's RelayClient speaks; a stream that the
// log tool ends, or that the relay's own end cuts short, closes with the relay's end record,
// which says why.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/SystemLog.hpp"
#include "Platform/Timekeeper.hpp"
#include "Platform/UniqueFd.hpp"
#include "relay/RelayTokenGate.hpp"

class Process;

class RelayServer {
public:
    /// What the relay reads from a handshake line; every field optional, null counts as absent.
    struct Handshake {
        std::optional<int64_t> v;
        std::optional<std::string> token;
        std::optional<std::string> level;
        std::optional<std::string> cmd;
        std::optional<std::string> version;
        std::optional<int64_t> size;
        std::optional<std::string> sha256;
        bool operator==(const Handshake&) const = default;
    };

    struct CatalogApp {
        std::string bundleId;
        std::string name;
        std::optional<std::string> processName;
        std::optional<std::string> icon;
        bool operator==(const CatalogApp&) const = default;
    };

    /// `launchArguments`: the relay command's arguments after "relay", which a restart after
    /// an update passes on (without the version override and the port).
    RelayServer(uint16_t requestedPort, std::optional<std::string> token, std::string currentVersion,
                std::vector<std::string> launchArguments);

    /// Listens and accepts for good; a fatal socket error ends the process with status 1.
    [[noreturn]] void serve() const;

    /// Runs one connection to its end and closes `fd`; `gate` paces the checks of `token`. Every
    /// wait with a limit (a handshake read, a turn at the gate, the grace a stream's log tool has
    /// to end) is on `clock`; suites hand in one they step, so that no test waits out a limit.
    static void handleClient(UniqueFd fd, const std::optional<std::string>& token, RelayTokenGate& gate,
                             const std::string& currentVersion, uint16_t boundPort,
                             const std::vector<std::string>& launchArguments, Timekeeper& clock = Timekeeper::system());

    /// Logs the refusal, writes the refusal line, shuts the socket down and closes it.
    static void refuse(UniqueFd fd, std::string_view message);
    /// Sends the command-accepted line and the catalogue line, then closes `fd`.
    static void sendCatalog(UniqueFd fd);
    /// Every byte written (no SIGPIPE); false when the peer has gone or the write failed.
    static bool writeAll(int fd, std::string_view bytes);
    /// Compares in time that depends only on the lengths.
    static bool tokensMatch(std::string_view a, std::string_view b);

    /// The handshake line decoded; no value for a line that is not one JSON object with
    /// members of the expected types.
    static std::optional<Handshake> decodeHandshake(std::string_view line);

    static std::string streamAcceptedLine(std::string_view version);
    /// What the stream's last record says when the log tool ended it (`explained`: the
    /// capture's sentence for a child's end), in words for the person at the other end.
    static std::string endReason(std::string_view explained);
    static std::string commandAcceptedLine();
    static std::string refusalLine(std::string_view message);
    /// The catalogue line (without its line feed).
    static std::string catalogLine(const std::vector<CatalogApp>& apps);
    /// The running apps of this user as catalogue entries.
    static std::vector<CatalogApp> catalog();

    /// Ends the log tool children of the running streams and waits for them; a restart into
    /// an updated program does this first, since after execv nothing would reap them.
    static void endStreamChildren();

    /// What SIGTERM, SIGINT and SIGHUP do once the relay listens: each running stream's log
    /// tool ends with its process group, the stream closes with its end record (which names the
    /// signal), and when they are written (or after a few seconds for a client that does not
    /// read) the process ends with 128 + `signal`.
    [[noreturn]] static void stop(int signal);

    /// The relay's log channel: subsystem "io.sarnwick.lumivane.relay", category "server".
    static const SystemLog::Logger& log();

    uint16_t requestedPort;
    std::optional<std::string> token;
    std::string currentVersion;
    std::vector<std::string> launchArguments;
    /// The check of every connection's token. Never destroyed: connection threads may still use
    /// it while the process exits.
    RelayTokenGate* gate;
    /// The clock of every connection's waits; it must outlive the relay.
    Timekeeper* clock = &Timekeeper::system();
};
