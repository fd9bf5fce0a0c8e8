#include "relay/RelayServer.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <set>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "Platform/ExitSignals.hpp"
#include "Platform/ExternalTools.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Process.hpp"
#include "Platform/RunningApps.hpp"
#include "Platform/ThreadName.hpp"
#include "Platform/UniqueFd.hpp"
#include "relay/RelayCommand.hpp"
#include "relay/RelayUpdate.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/ErrorTail.hpp"
#include "transports/RelayClient.hpp"
#include "transports/SocketTransport.hpp"

namespace {

constexpr size_t handshakeLimit = 4096;
constexpr std::chrono::milliseconds handshakeRead{5000};
// How long a stream's log tool has after SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds stopGrace{2000};
// How long a log tool that closed its output has to exit before the end record is written.
constexpr std::chrono::milliseconds endedToolExit{1000};
constexpr size_t pumpChunk = 65536;
constexpr int backlog = 8;
constexpr std::string_view clientThreadName = "lumivane.relay";

std::string systemError(int error) { return std::strerror(error); }

// How long the relay, told to end, waits for its streams to write their end records: a client
// that reads nothing could hold a write for ever.
constexpr std::chrono::milliseconds endRecordsLimit{5000};

// The streams that run now, so that a restart into an updated program or the relay's own end
// can end their log tools first (after execv or exit nothing would reap them) and wait for
// their end records. Never destroyed: connection threads may still use it while the process
// exits.
struct Streams {
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::shared_ptr<Process>> children;
    // The streams between their log tool's start and their connection's close.
    int open = 0;
    // Set once the children are ended for a restart or a signal: their streams end for that,
    // not by themselves, and no new stream starts.
    std::optional<std::string> endingReason;
};
Streams& streams() {
    static auto* all = new Streams();
    return *all;
}

// Ends each child with its process group (whatever the log tool started goes too, and with it
// every writer of the stream's pipe): SIGTERM, then SIGKILL after the grace for any that is
// left. Signalled all at once, so that the grace runs once however many there are.
void endChildren(const std::vector<std::shared_ptr<Process>>& children, Timekeeper& clock) {
    // A child that had already ended is only waited for: its group number may be free again.
    std::vector<std::shared_ptr<Process>> running;
    for (const auto& child : children)
        if (child->isRunning() && child->signalGroup(SIGTERM)) running.push_back(child);
    const auto deadline = clock.now() + stopGrace;
    for (const auto& child : running) {
        if (!clock.exitedWithin(*child, deadline - clock.now())) child->signalGroup(SIGKILL);
        child->waitUntilExit();
        // A member that outlived its leader would keep the stream's pipe open; the group keeps
        // the leader's number while any member lives.
        child->signalGroup(SIGKILL);
    }
    for (const auto& child : children) child->waitUntilExit();
}

void endChild(const std::shared_ptr<Process>& child, Timekeeper& clock) { endChildren({child}, clock); }

// Ends every running stream's log tool; each stream then closes with `reason` as its end record.
void endStreams(std::string reason) {
    std::vector<std::shared_ptr<Process>> children;
    {
        std::lock_guard guard(streams().lock);
        if (!streams().endingReason) streams().endingReason = std::move(reason);
        children.assign(streams().children.begin(), streams().children.end());
    }
    endChildren(children, Timekeeper::system());
}

// Shuts the connection down for both directions, then closes it.
void closeConnection(UniqueFd fd) { ::shutdown(fd.get(), SHUT_RDWR); }

/// Where the far end of `fd` is, as the token gate counts it.
RelayTokenGate::Source peerSource(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {"unknown", "unknown"};
    return RelayTokenGate::sourceOf(reinterpret_cast<const sockaddr*>(&address), length);
}

// Reads the handshake a byte at a time, so that nothing after its line feed (an update's
// program bytes) is taken. Every read waits at most 5 s; no value when the line does not come.
std::optional<std::string> readHandshakeLine(int fd, Timekeeper& clock) {
    std::string line;
    for (;;) {
        if (line.size() >= handshakeLimit) return std::nullopt;
        if (!clock.readableWithin(fd, handshakeRead)) return std::nullopt;
        char byte;
        const ssize_t n = retryInterrupted([&] { return ::recv(fd, &byte, 1, 0); });
        if (n <= 0) return std::nullopt;
        if (byte == '\n') return line;
        line.push_back(byte);
    }
}

bool isLevel(std::string_view level) { return level == "default" || level == "info" || level == "debug"; }

void streamLog(UniqueFd fd, const std::string& level, const std::string& currentVersion, Timekeeper& clock) {
    // The log tool starts before the answer, so that a tool that cannot start is a refusal the
    // client reads as such, not a stream that ends at once.
    auto pipe = UniqueFd::pipe();
    auto child = Process::make();
    const auto errors = ErrorTail::make();
    std::expected<void, Process::LaunchError> launched = std::unexpected(
        Process::LaunchError{Process::LaunchError::Kind::other, "cannot make a pipe: " + systemError(errno)});
    if (pipe) {
        child->setExecutable(ExternalTools::logTool());
        child->setArguments({"stream", "--style", "ndjson", "--level", level});
        child->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
        child->setStandardError(errors->pipe());
        std::unique_lock guard(streams().lock);
        if (streams().endingReason) {
            guard.unlock();
            RelayServer::refuse(std::move(fd), "the relay is ending");
            return;
        }
        launched = child->launch();
        if (launched) {
            streams().children.insert(child);
            ++streams().open;
        }
    }
    if (!launched) {
        const std::string why = ExternalTools::logToolFailure(ExternalTools::logTool(), launched.error());
        RelayServer::log().error("log stream failed to launch: " + why);
        RelayServer::refuse(std::move(fd), "log stream failed to launch: " + why);
        return;
    }
    const auto forget = [&] {
        endChild(child, clock);
        std::lock_guard guard(streams().lock);
        streams().children.erase(child);
    };
    const auto closed = [&] {
        closeConnection(std::move(fd));
        std::lock_guard guard(streams().lock);
        --streams().open;
        streams().changed.notify_all();
    };
    if (!RelayServer::writeAll(fd.get(), RelayServer::streamAcceptedLine(currentVersion))) {
        forget();
        closed();
        return;
    }
    RelayServer::log().info("client connected — streaming level " + level + ", log stream pid " +
                            std::to_string(child->pid()));

    // One buffer, one chunk in hand: memory stays flat whatever the log volume.
    std::unique_ptr<char[]> buffer(new char[pumpChunk]);
    uint64_t bytes = 0;
    bool clientLeft = false;
    char lastByte = '\n';
    for (;;) {
        const ssize_t n = retryInterrupted([&] { return ::read(pipe->readEnd.get(), buffer.get(), pumpChunk); });
        if (n <= 0) break;
        if (!RelayServer::writeAll(fd.get(), std::string_view(buffer.get(), static_cast<size_t>(n)))) {
            clientLeft = true;
            break;
        }
        bytes += static_cast<uint64_t>(n);
        lastByte = buffer[static_cast<size_t>(n) - 1];
    }
    if (!clientLeft) {
        // The log tool ended the stream by itself: tell the client why before closing.
        (void)clock.exitedWithin(*child, endedToolExit);
        errors->waitForEndNow(std::chrono::milliseconds(500));
        std::optional<std::string> ending;
        {
            std::lock_guard guard(streams().lock);
            ending = streams().endingReason;
        }
        const std::string reason = ending ? *ending
                                          : RelayServer::endReason(
                                                CaptureChildren::explainEnd(*child, *errors, std::nullopt).reason);
        RelayServer::log().error("log stream ended: " + reason);
        // A line the tool left unfinished ends here, so that the record is a line of its own.
        const std::string record = RelayClient::endRecordLine(reason, "lumivane-relay", ::getpid());
        (void)RelayServer::writeAll(fd.get(), lastByte == '\n' ? record : "\n" + record);
    }
    forget();
    pipe->readEnd.reset();
    RelayServer::log().info("client disconnected after " + std::to_string(bytes) + " bytes");
    closed();
}

// accept() failures that concern one connection, or a shortage that passes; the relay goes on.
bool acceptCanGoOn(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return false;
    }
}

bool isShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

}  // namespace

RelayServer::RelayServer(uint16_t requestedPort, std::optional<std::string> token, std::string currentVersion,
                         std::vector<std::string> launchArguments)
    : requestedPort(requestedPort),
      token(std::move(token)),
      currentVersion(std::move(currentVersion)),
      launchArguments(std::move(launchArguments)),
      gate(new RelayTokenGate(this->token ? this->token->size() : 0)) {}

const SystemLog::Logger& RelayServer::log() {
    // Never destroyed: connection threads may still log while the process exits.
    static const auto& logger = *new SystemLog::Logger("io.sarnwick.lumivane.relay", "server");
    return logger;
}

void RelayServer::serve() const {
    // A program that replaced us in place leaves its predecessor's folder for us to remove.
    RelayUpdate::removeLeftovers();

    const UniqueFd listening(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int listener = listening.get();
    if (listener < 0) RelayCommand::fail("socket() failed: " + systemError(errno));
    const int one = 1, zero = 0;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(requestedPort);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        RelayCommand::fail("could not bind port " + std::to_string(requestedPort) + ": " + systemError(errno));
    if (::listen(listener, backlog) != 0) RelayCommand::fail("listen() failed: " + systemError(errno));
    sockaddr_in6 bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    const uint16_t boundPort = ntohs(bound.sin6_port);

    // From here on the three termination signals end the streams cleanly; they are blocked in
    // this thread and the connection threads, and taken by a thread of their own.
    ExitSignals::install(&RelayServer::stop);

    if (token)
        if (const std::string warning = RelayTokenGate::shortTokenWarning(token->size()); !warning.empty()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
            log().error(warning);
        }
    // Bound to the wildcard address of a dual-stack socket: reachable from every network here.
    const std::string line = "lumivane-relay: listening on port " + std::to_string(boundPort) +
                             " on every interface, IPv4 and IPv6" + (token ? "" : " (NO AUTH)") + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    log().info("listening on port " + std::to_string(boundPort));

    for (;;) {
        UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            const int error = errno;
            if (!acceptCanGoOn(error)) RelayCommand::fail("accept() failed: " + systemError(error));
            // Out of descriptors or memory: let the running connections finish some work
            // rather than spin or give up serving.
            if (isShortage(error)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        try {
            std::thread([fd = client.get(), this, boundPort] {
                ThreadName::set(clientThreadName);
                handleClient(UniqueFd(fd), token, *gate, currentVersion, boundPort, launchArguments, *clock);
            }).detach();
            client.release();  // the connection's thread owns it now
        } catch (const std::system_error&) {
            // No thread for it now: the client may try again.
            closeConnection(std::move(client));
        }
    }
}

void RelayServer::handleClient(UniqueFd fd, const std::optional<std::string>& token, RelayTokenGate& gate,
                               const std::string& currentVersion, uint16_t boundPort,
                               const std::vector<std::string>& launchArguments, Timekeeper& clock) {
    const auto line = readHandshakeLine(fd.get(), clock);
    if (!line) return refuse(std::move(fd), "handshake timeout");
    const auto handshake = decodeHandshake(*line);
    if (!handshake) return refuse(std::move(fd), "malformed handshake");
    if (handshake->v && *handshake->v != 1) return refuse(std::move(fd), "unsupported protocol version");
    if (token) {
        // Tries wait for their turn, slower after every wrong token (RelayTokenGate).
        const auto source = peerSource(fd.get());
        const auto turn = gate.admit(source, clock.now());
        if (!turn) {
            switch (turn.error()) {
            case RelayTokenGate::Crowd::address:
                return refuse(std::move(fd), "too many invalid tokens from this address: try again later");
            case RelayTokenGate::Crowd::network:
                return refuse(std::move(fd), "too many invalid tokens from this network: try again later");
            case RelayTokenGate::Crowd::everyone:
                return refuse(std::move(fd), "too many invalid tokens from many addresses: try again later");
            }
        }
        if (turn->wait > RelayTokenGate::Duration::zero()) clock.pause(turn->wait);
        const bool matched = tokensMatch(handshake->token.value_or(""), *token);
        gate.settle(source, *turn, matched, clock.now());
        if (!matched) return refuse(std::move(fd), "invalid token");
    }
    if (handshake->cmd) {
        if (*handshake->cmd == "update")
            return RelayUpdate::receiveUpdate(std::move(fd), *handshake, token.has_value(), currentVersion, boundPort,
                                              launchArguments);
        if (*handshake->cmd == "apps") return sendCatalog(std::move(fd));
        return refuse(std::move(fd), "unknown command");
    }
    const std::string level = handshake->level && isLevel(*handshake->level) ? *handshake->level : "default";
    streamLog(std::move(fd), level, currentVersion, clock);
}

void RelayServer::refuse(UniqueFd fd, std::string_view message) {
    log().info("refused connection: " + std::string(message));
    (void)writeAll(fd.get(), refusalLine(message));
    closeConnection(std::move(fd));
}

void RelayServer::sendCatalog(UniqueFd fd) {
    const auto apps = catalog();
    if (!writeAll(fd.get(), commandAcceptedLine())) {
        closeConnection(std::move(fd));
        return;
    }
    (void)writeAll(fd.get(), catalogLine(apps) + "\n");
    closeConnection(std::move(fd));
    log().info("served app catalog (" + std::to_string(apps.size()) + " apps)");
}

bool RelayServer::writeAll(int fd, std::string_view bytes) { return SocketTransport::sendAll(fd, bytes); }

bool RelayServer::tokensMatch(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<RelayServer::Handshake> RelayServer::decodeHandshake(std::string_view line) {
    const auto json = Json::parse(line);
    if (!json || !json->is_object()) return std::nullopt;
    auto handshake = Json::decode([&] {
        return Handshake{Json::optional<int64_t>(*json, "v"),           Json::optional<std::string>(*json, "token"),
                         Json::optional<std::string>(*json, "level"),   Json::optional<std::string>(*json, "cmd"),
                         Json::optional<std::string>(*json, "version"), Json::optional<int64_t>(*json, "size"),
                         Json::optional<std::string>(*json, "sha256")};
    });
    if (!handshake) return std::nullopt;
    return *handshake;
}

// The reply lines are fixed text: the inserted versions hold only digits and dots, and the
// refusal messages are the relay's own, without quotes, backslashes or control characters.
std::string RelayServer::endReason(std::string_view explained) {
    constexpr std::string_view own = "the log stream ";
    if (explained.starts_with(own)) return "The relay's log stream " + std::string(explained.substr(own.size()));
    return "The relay's log stream ended: " + std::string(explained);
}

std::string RelayServer::streamAcceptedLine(std::string_view version) {
    return R"({"ok":true,"version":")" + std::string(version) + "\"}\n";
}

std::string RelayServer::commandAcceptedLine() { return "{\"ok\":true}\n"; }

std::string RelayServer::refusalLine(std::string_view message) {
    return R"({"ok":false,"error":")" + std::string(message) + "\"}\n";
}

std::string RelayServer::catalogLine(const std::vector<CatalogApp>& apps) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& app : apps) {
        nlohmann::ordered_json entry;
        entry["bundleId"] = app.bundleId;
        entry["name"] = app.name;
        if (app.processName) entry["processName"] = *app.processName;
        if (app.icon) entry["icon"] = *app.icon;
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json catalog;
    catalog["apps"] = std::move(list);
    return catalog.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<RelayServer::CatalogApp> RelayServer::catalog() {
    std::vector<CatalogApp> apps;
    for (const auto& app : RunningApps::regularApplications()) {
        CatalogApp entry{app.bundleId, app.name.empty() ? app.bundleId : app.name, std::nullopt, std::nullopt};
        if (!app.executable.empty()) entry.processName = std::string(Paths::baseName(app.executable));
        if (app.iconPng) entry.icon = base64(*app.iconPng);
        apps.push_back(std::move(entry));
    }
    return apps;
}

void RelayServer::endStreamChildren() { endStreams("The relay is restarting as a newer version."); }

void RelayServer::stop(int signal) {
    const char* name = ::sigabbrev_np(signal);
    endStreams("The relay was stopped (" + (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal)) +
               ").");
    {
        std::unique_lock guard(streams().lock);
        (void)streams().changed.wait_for(guard, endRecordsLimit, [] { return streams().open == 0; });
    }
    log().info("stopped by signal " + std::to_string(signal));
    std::fflush(nullptr);
    // Not exit(): the connection threads still run.
    ::_exit(128 + signal);
}
