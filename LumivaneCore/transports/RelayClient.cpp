/*
 * Talks to a relay with one TCP connection per request: a JSON line goes out, a one-line Ack comes
 * back, and what follows depends on the request. After the Ack, the socket is handed to the caller
 * as a log stream, a catalogue line is read from it, or a program's bytes are sent and a second
 * Ack awaited. openRelaySocket and readReply carry this exchange for all three uses.
 * connectEnsuringCurrent chains them: it opens a stream, compares versions, and when the local
 * program is newer closes that stream, pushes the program and connects again. Nothing is
 * remembered between calls.
 */
#include "transports/RelayClient.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "Platform/Digest.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/ExternalTools.hpp"
#include "Platform/FileError.hpp"
#include "transports/FileTransport.hpp"
#include "Platform/Json.hpp"
#include "Platform/Process.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

namespace RelayClient {
namespace {

using Version = std::tuple<int64_t, int64_t, int64_t>;

// Longest Ack held, in bytes. A peer that sends this much without a line feed is read no further,
// and the cut text is parsed as it stands.
constexpr size_t replyLimit = 512;
constexpr size_t catalogChunk = 65536;
// 8,388,608 bytes. The size is tested before a read, so the buffer can end up to one chunk less a
// byte above this.
constexpr size_t catalogCap = 8u << 20;
constexpr double catalogMinimumTimeout = 10;
// Wait for the Ack after the program's bytes. It is longer than for other replies because sendAll
// can return while bytes are still on their way, and the relay answers after them. A caller's
// timeout of 5 becomes 30; one of 60 stays 60.
constexpr double updateReplyMinimumTimeout = 30;
// Together with the pause this makes 20 × 250 ms = 5 s of sleeping; the time spent connecting and
// waiting for replies comes on top.
constexpr int comebackAttempts = 20;
constexpr auto comebackPause = std::chrono::milliseconds(250);

const std::string closedBeforeAnswer =
    "The relay closed the connection before answering — check the port and the token.";
const std::string unexpectedReply = "Unexpected reply — is that host:port really a lumivane-relay?";
const std::string updateRefused = "The relay refused the update.";

// Returns the bare error, not a finished result, so functions with different value types can all
// return it directly.
std::unexpected<ConnectError> failure(std::string text) {
    return std::unexpected(ConnectError::failed(std::move(text)));
}

struct Ack {
    bool ok = false;
    std::optional<std::string> error;
    std::optional<std::string> version;
};

// One JSON line; no value when the object cannot be written as UTF-8 (a token that is not).
std::optional<std::string> encodeLine(const Json::Value& message) {
    // dump() throws on a string that is not valid UTF-8. Catching it here turns a bad token into
    // an ordinary error value for the callers.
    try {
        return message.dump() + "\n";
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// The keys common to all requests; the callers add their own. An absent token leaves the key out,
// whereas an empty one is still sent as an empty string.
Json::Value firstLine(const std::optional<std::string>& token) {
    Json::Value message = {{"v", 1}};
    if (token) message["token"] = *token;
    return message;
}

// Connects, turning the socket-level failures into the relay's wording, and sends the first line.
std::expected<UniqueFd, ConnectError> openRelaySocket(const std::string& host, uint16_t port, double timeout,
                                                      std::string_view line) {
    auto connected = SocketTransport::connect(host, port, timeout);
    // Each case returns, so the socket below is taken from a successful connect. The `failed` kind
    // already carries a sentence and passes through unchanged.
    if (!connected) {
        switch (connected.error().kind) {
        case ConnectError::Kind::refused:
            return failure("Connection refused — is lumivane-relay running on that computer (and the port right)?");
        case ConnectError::Kind::unreachable:
            return failure("Host unreachable — check the address, the network, and that the remote computer is awake.");
        case ConnectError::Kind::failed: return std::unexpected(connected.error());
        }
    }
    UniqueFd socket = std::move(*connected);
    if (!SocketTransport::sendAll(socket.get(), line))
        return failure("The connection closed while sending the handshake.");
    return socket;
}

// Reads one Ack a byte at a time, so that nothing after its line feed is consumed. The time
// limit applies to each read and is kept in milliseconds: a limit under a second is still one.
std::expected<Ack, ConnectError> readReply(int fd, double timeout) {
    const int limit = SocketTransport::timeLimitMilliseconds(timeout);
    std::string held;
    while (held.size() < replyLimit) {
        if (!SocketTransport::waitReadable(fd, limit)) return failure(closedBeforeAnswer);
        char byte;
        // The first log bytes may arrive together with the Ack. Callers pass on the bare
        // descriptor with no buffer beside it, so a larger read here would lose the start of the
        // stream.
        const ssize_t n = retryInterrupted([&] { return ::recv(fd, &byte, 1, 0); });
        // An end of stream and a read error count the same, even when part of the line has already
        // arrived.
        if (n <= 0) return failure(closedBeforeAnswer);
        if (byte == '\n') break;
        held.push_back(byte);
    }
    const auto json = Json::parse(held);
    if (!json) return failure(unexpectedReply);
    // A reply that is JSON but has no boolean "ok" is treated like one that is not JSON at all:
    // the peer is probably not a relay.
    auto ack = Json::decode([&] {
        return Ack{Json::required<bool>(*json, "ok"), Json::optional<std::string>(*json, "error"),
                   Json::optional<std::string>(*json, "version")};
    });
    if (!ack) return failure(unexpectedReply);
    return *ack;
}

// An error of "bad token" gives "The relay refused the connection: bad token."
std::string refusedConnection(const Ack& ack) {
    return "The relay refused the connection: " + ack.error.value_or("unknown reason") + ".";
}

// The handshake's reply: the relay's version, or why the connection is of no use.
std::expected<std::optional<std::string>, ConnectError> awaitAck(int fd, double timeout) {
    auto ack = readReply(fd, timeout);
    if (!ack) return std::unexpected(ack.error());
    if (!ack->ok) return failure(refusedConnection(*ack));
    // An accepted Ack without a version is a success holding an empty optional, not a failure;
    // connectEnsuringCurrent then counts the relay as 1.0.0.
    return ack->version;
}

// The timeout is applied separately to connecting and to the reply, so the call can outlast it.
// The two update fields start empty and are filled in by the update path.
std::expected<RelayConnection, ConnectError> openLogConnection(const std::string& host, uint16_t port,
                                                               const std::optional<std::string>& token,
                                                               std::string_view level, double timeout) {
    auto fd = openRelaySocket(host, port, timeout, handshakeLine(token, level));
    if (!fd) return std::unexpected(fd.error());
    auto version = awaitAck(fd->get(), timeout);
    if (!version) return std::unexpected(version.error());
    return RelayConnection{std::move(*fd), std::move(*version), {}, {}};
}

// All or nothing: one entry without a bundleId or name fails the whole catalogue. An empty array
// is a valid, empty list.
std::optional<std::vector<RelayApp>> decodeCatalog(std::string_view line) {
    const auto json = Json::parse(line);
    if (!json) return std::nullopt;
    auto apps = Json::decode([&] {
        const auto list = Json::required<Json::Value>(*json, "apps");
        // Asking for a Json::Value accepts a value of whatever type, so the array test is made
        // here and reported the way a failed decode is.
        if (!list.is_array()) throw Json::DecodeFailure{{"apps is not an array"}};
        std::vector<RelayApp> apps;
        apps.reserve(list.size());
        for (const auto& app : list)
            apps.push_back({Json::required<std::string>(app, "bundleId"), Json::required<std::string>(app, "name"),
                            Json::optional<std::string>(app, "processName"), Json::optional<std::string>(app, "icon")});
        return apps;
    });
    if (!apps) return std::nullopt;
    return std::move(*apps);
}

// Reads up to the catalogue's line feed (or the cap, the end of the stream, an error or the
// time limit, none of which is an error by itself).
std::string readCatalogLine(int fd, double timeout) {
    // The limit restarts with each wait, so a large catalogue may take longer in total as long as
    // bytes keep coming. A timeout of 3 becomes 10.
    const int limit = SocketTransport::timeLimitMilliseconds(std::max(catalogMinimumTimeout, timeout));
    std::string buffer;
    while (buffer.size() < catalogCap) {
        if (!SocketTransport::waitReadable(fd, limit)) break;
        const size_t before = buffer.size();
        // Grows by a full chunk for recv to write into, then shrinks to what arrived: with 1,000
        // bytes held and 500 received, the size goes to 66,536 and back to 1,500.
        buffer.resize(before + catalogChunk);
        const ssize_t n = retryInterrupted([&] { return ::recv(fd, buffer.data() + before, catalogChunk, 0); });
        // recv returns -1 on an error; without the clamp, the cast would turn that into an
        // enormous size.
        buffer.resize(before + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n <= 0) break;
        // Searching the new bytes is enough, since a line feed in an earlier chunk would have
        // ended the loop.
        if (std::memchr(buffer.data() + before, '\n', static_cast<size_t>(n))) break;
    }
    // Without a line feed the text is returned whole and the JSON parser decides: a catalogue cut
    // short fails there, while a complete one whose line feed never came still decodes.
    const auto end = buffer.find('\n');
    if (end != std::string::npos) buffer.resize(end);
    return buffer;
}

// An optional sign and decimal digits; anything else, or a value out of range, reads as 0.
int64_t versionPiece(std::string_view piece) {
    return IntegerText::parse<int64_t>(piece, {IntegerText::Signs::plusOrMinus}).value_or(0);
}

// Gives numbers, so that 1.10.0 ranks above 1.9.5, which a text comparison would get wrong.
// Missing parts are 0 and parts after the third are ignored: "1.4" is {1, 4, 0}. A piece with
// other characters counts as 0, so "1.4.2-rc1" is {1, 4, 0} too.
Version versionParts(std::string_view text) {
    std::array<int64_t, 3> parts{};
    size_t index = 0;
    size_t start = 0;
    while (start <= text.size() && index < parts.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        // An empty piece is skipped without using up a place: "1..4" gives {1, 4, 0}, not {1, 0,
        // 4}.
        if (dot > start) parts[index++] = versionPiece(text.substr(start, dot - start));
        start = dot + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

std::expected<std::string, FileError> readWholeFile(const std::string& path) {
    const UniqueFd fd = FileTransport::openForReading(path);
    // errno must be read straight after the open, before another call can change it.
    if (!fd) return std::unexpected(FileError::system("open", path, errno));
    auto bytes = readUpTo(fd.get(), std::numeric_limits<size_t>::max() - 1);
    if (!bytes) return std::unexpected(FileError::system("read", path, bytes.error()));
    return std::move(*bytes);
}

std::expected<void, ConnectError> pushUpdate(const std::string& host, uint16_t port,
                                             const std::optional<std::string>& token, const std::string& binary,
                                             const std::string& version, double timeout) {
    // The program is held in memory so that the announced size, the digest and the bytes sent all
    // come from the same copy, even if the file is replaced meanwhile.
    const auto program = readWholeFile(binary);
    if (!program)
        return failure("Could not read the bundled relay: " + std::string(std::strerror(program.error().code)));
    Json::Value command = firstLine(token);
    command["cmd"] = "update";
    command["version"] = version;
    command["size"] = program->size();
    const auto digest = Digest::sha256Hex(*program);
    if (!digest) return failure("Could not hash the bundled relay: " + digest.error().text);
    command["sha256"] = *digest;
    const auto line = encodeLine(command);
    if (!line) return failure("Could not encode the update command.");

    // Connects after reading, hashing and encoding are done, so a local failure never reaches the
    // relay.
    const auto fd = openRelaySocket(host, port, timeout, *line);
    if (!fd) return std::unexpected(fd.error());
    auto result = [&]() -> std::expected<void, ConnectError> {
        // The first Ack accepts the offer. The bytes must not be sent before it, because a relay
        // that refuses closes the connection.
        const auto offer = readReply(fd->get(), timeout);
        if (!offer) return std::unexpected(offer.error());
        if (!offer->ok) return failure(offer->error.value_or(updateRefused));
        if (!SocketTransport::sendAll(fd->get(), *program))
            return failure("The connection closed while sending the update.");
        const auto taken = readReply(fd->get(), std::max(updateReplyMinimumTimeout, timeout));
        if (!taken) return std::unexpected(taken.error());
        if (!taken->ok) return failure(taken->error.value_or(updateRefused));
        return {};
    }();
    return result;
}

// After an accepted update the relay restarts; give it 20 pauses of 250 ms to come back.
std::expected<RelayConnection, ConnectError> awaitComeback(const std::string& host, uint16_t port,
                                                           const std::optional<std::string>& token,
                                                           std::string_view level, double timeout) {
    std::string lastText;
    for (int attempt = 0; attempt < comebackAttempts; ++attempt) {
        // Sleeps before the first attempt as well: an immediate connection could still reach the
        // old program just before it restarts.
        std::this_thread::sleep_for(comebackPause);
        auto fd = openRelaySocket(host, port, timeout, handshakeLine(token, level));
        if (!fd) {
            lastText = fd.error().text;
            continue;
        }
        const auto ack = readReply(fd->get(), timeout);
        // A refusal or an unreadable reply is retried like a failed connection. Only the latest
        // reason is kept, for the final error.
        if (!ack || !ack->ok) {
            lastText = ack ? refusedConnection(*ack) : ack.error().text;
            continue;
        }
        // What runs now is what the relay answers: the pushed program's own claim is not proof.
        return RelayConnection{std::move(*fd), ack->version, ack->version.value_or("1.0.0"), {}};
    }
    return failure("The relay accepted the update but did not come back — " + lastText);
}

}  // namespace

// The subsystem and category are the mark endReason looks for, so both functions must keep using
// the same constants.
std::string endRecordLine(std::string_view reason, std::string_view relayPath, int64_t relayPid) {
    const Json::Value record{{"eventType", "logEvent"}, {"messageType", "Error"},        {"subsystem", endSubsystem},
                             {"category", endCategory}, {"processImagePath", relayPath}, {"processID", relayPid},
                             {"eventMessage", reason}};
    return Json::dump(record) + "\n";
}

std::optional<std::string> endReason(const LogRow& row) {
    // A marked record with an empty message gives no reason either, so a caller never receives an
    // empty text.
    if (row.s1 != endSubsystem || row.s2 != endCategory || row.message.empty()) return std::nullopt;
    return row.message;
}

std::string handshakeLine(const std::optional<std::string>& token, std::string_view level) {
    Json::Value handshake = firstLine(token);
    handshake["level"] = std::string(level);
    return Json::dump(handshake) + "\n";
}

std::expected<UniqueFd, ConnectError> connect(const std::string& host, uint16_t port,
                                              const std::optional<std::string>& token, std::string_view level,
                                              double timeout) {
    auto connection = openLogConnection(host, port, token, level, timeout);
    if (!connection) return std::unexpected(connection.error());
    return std::move(connection->fd);
}

std::expected<std::vector<RelayApp>, ConnectError> fetchApps(const std::string& host, uint16_t port,
                                                             const std::optional<std::string>& token, double timeout) {
    Json::Value command = firstLine(token);
    command["cmd"] = "apps";
    const auto line = encodeLine(command);
    if (!line) return failure("Could not encode the apps command.");
    const auto fd = openRelaySocket(host, port, timeout, *line);
    if (!fd) return std::unexpected(fd.error());
    // The catalogue follows its Ack on the same connection, so the two reads must stay in this
    // order. A refusal is passed on in the relay's own words when it gives some.
    auto result = [&]() -> std::expected<std::vector<RelayApp>, ConnectError> {
        const auto ack = readReply(fd->get(), timeout);
        if (!ack) return std::unexpected(ack.error());
        if (!ack->ok) return failure(ack->error.value_or("The relay refused the apps command."));
        auto apps = decodeCatalog(readCatalogLine(fd->get(), timeout));
        if (!apps) return failure("Unexpected app-catalog reply from the relay.");
        return std::move(*apps);
    }();
    return result;
}

std::expected<RelayConnection, ConnectError> connectEnsuringCurrent(const std::string& host, uint16_t port,
                                                                    const std::optional<std::string>& token,
                                                                    std::string_view level,
                                                                    const std::optional<std::string>& localRelay,
                                                                    double timeout) {
    auto first = openLogConnection(host, port, token, level, timeout);
    // A failed first connection is returned as it is; no update is tried on a relay that could not
    // be reached or refused the handshake.
    if (!first || !localRelay) return first;
    const auto local = binaryVersion(*localRelay);
    if (!local) return first;
    // Equal versions keep the open stream. Against a relay that reports none, a local 1.0.1 is
    // pushed and a local 1.0.0 is not.
    if (versionParts(*local) <= versionParts(first->relayVersion.value_or("1.0.0"))) return first;

    // The connection to the older relay is given up before the update is pushed.
    ::shutdown(first->fd.get(), SHUT_RDWR);
    first->fd.reset();
    const auto pushed = pushUpdate(host, port, token, *localRelay, *local, timeout);
    if (!pushed) {
        // If this reconnection fails too, its own error is returned and the reason the update
        // failed is dropped.
        auto again = openLogConnection(host, port, token, level, timeout);
        if (again) again->updateFailure = pushed.error().text;
        return again;
    }
    return awaitComeback(host, port, token, level, timeout);
}

std::optional<std::string> binaryVersion(const std::string& program, double limit) {
    if (!ExternalTools::isExecutable(program)) return std::nullopt;
    auto pipe = UniqueFd::pipe();
    if (!pipe) return std::nullopt;
    auto process = Process::make();
    process->setExecutable(program);
    process->setArguments({"relay", "--version"});
    // No input: the tool's own standard input may be an MCP session that the child must not read.
    process->setStandardInput(Stdio::nullDevice());
    // The write end is moved away, not shared: a copy left open here would keep the read below
    // from seeing the end of the output.
    process->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
    process->setStandardError(Stdio::nullDevice());
    if (!process->launch()) return std::nullopt;

    bool timedOut = false;
    // Reads before waiting for the exit. A child that filled the pipe would block on its write,
    // and a wait placed first would then never end.
    const std::string output = process->readOutput(pipe->readEnd.get(), limit, &timedOut);
    if (timedOut) {
        AppLog::lifecycle().error(fmt::format(
            "relay: `{} relay --version` did not answer within {:g} s and was stopped; no update is offered", program,
            limit));
        return std::nullopt;
    }
    process->waitUntilExit();
    if (process->terminationReason() != Process::TerminationReason::exit || process->terminationStatus() != 0)
        return std::nullopt;

    const std::string text = Text::repairUtf8(output);
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    // Searches backwards for the last word. For "lumivane 1.4.2\n", `last` stops at the final 2
    // and `first` at the space. base() of a reverse iterator points one past its character, so the
    // range from first.base() to last.base() is exactly "1.4.2". With a single word `first`
    // reaches rend(), whose base() is the start of the text.
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace);
    if (last == text.rend()) return std::nullopt;
    const auto first = std::find_if(last, text.rend(), isSpace);
    return std::string(first.base(), last.base());
}

// A path that names no executable is not an error: binaryVersion then gives no version and
// connectEnsuringCurrent leaves the relay as it is.
std::string localRelay() { return ExternalTools::besideExecutable("lumivane"); }

}  // namespace RelayClient
