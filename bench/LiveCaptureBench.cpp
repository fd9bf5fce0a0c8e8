// Live capture beside its peers, in one run, with the ratios at the end:
//  - DLT over TCP: a burst of messages sent as fast as the socket takes them, stored and
//    searchable by a CaptureSession with the DLT decoder, beside `dlt-receive -o FILE` on the same
//    generator; then a paced stream, and how long after its end the store holds every message.
//  - The journal: a private systemd-journald (its own mount namespace, rate limits off) written at
//    a paced rate, captured by the engine through lumivane-log, drain and store, beside
//    `journalctl -f -o export` following the same journal; the lag from an entry sent to it
//    being stored (or printed), and the lines dropped. Then the bridge and journalctl each read the
//    whole journal as fast as they can: the bridge's own cost.
// Needs root (for the mount namespace), dlt-receive (dlt-tools) and systemd-journald.
// Options: --burst N (messages, 1000000), --dlt-rate R (200000), --journal-rate R (100000),
// --seconds S (30), --whole-read 0 (leaves out the read of the whole journal).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "GeneratedDLTFile.hpp"
#include "OnMainActor.hpp"
#include "PeerProcess.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/CaptureSession.hpp"
#include "decoders/DLTDecoder.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Signals.hpp"
#include "store/EventStore.hpp"
#include "store/StoreConnection.hpp"
#include "rows/TimestampParser.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using BenchSupport::onMain;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// ---- DLT over TCP -------------------------------------------------------------------------

/// Messages as a daemon sends them, and where each one ends in the bytes.
struct DLTStream {
    std::string bytes;
    std::vector<size_t> ends;
};

DLTStream dltStream(size_t messages) {
    DLTStream stream;
    std::string text;
    stream.ends.reserve(messages);
    for (size_t i = 0; i < messages; ++i) {
        BenchSupport::appendGeneratedDLTMessage(stream.bytes, i, /*storageHeader=*/false, text);
        stream.ends.push_back(stream.bytes.size());
    }
    return stream;
}

/// A loopback listener that sends the stream to its first client, at once or `rate` messages
/// a second, and closes the connection after the last byte.
class DLTGenerator {
public:
    DLTGenerator(const DLTStream& stream, double rate) : stream_(stream), rate_(rate) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~DLTGenerator() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    /// When the schedule's last message was due (paced), or the last byte was taken (a burst).
    Clock::time_point end() {
        thread_.join();
        return end_;
    }

private:
    void serve() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const auto start = Clock::now();
        size_t sent = 0;
        const auto sendUpTo = [&](size_t upTo) {
            while (sent < upTo) {
                const ssize_t n = ::send(client, stream_.bytes.data() + sent, upTo - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        };
        if (rate_ <= 0) {
            sendUpTo(stream_.bytes.size());
            end_ = Clock::now();
        } else {
            const double total = static_cast<double>(stream_.ends.size()) / rate_;
            end_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(total));
            for (;;) {
                const double due = std::min(since(start) * rate_, static_cast<double>(stream_.ends.size()));
                const auto count = static_cast<size_t>(due);
                if (count > 0 && !sendUpTo(stream_.ends[count - 1])) break;
                if (count == stream_.ends.size()) break;
                std::this_thread::sleep_for(1ms);
            }
        }
        ::shutdown(client, SHUT_WR);
        // The peer closes once it has read everything: the close is not taken before it.
        char byte;
        while (::recv(client, &byte, 1, 0) > 0) {}
        ::close(client);
    }

    const DLTStream& stream_;
    double rate_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    Clock::time_point end_;
};

int connectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct DLTRun {
    double seconds = 0;  // connect to the reader's end: every row committed, found by words too
    double settle = 0;   // the generator's end to the reader's end
    int64_t stored = 0;
};

/// The stream into a new store, through a CaptureSession under the tool's default cap.
DLTRun lumivaneDLT(const std::string& folder, const DLTStream& stream, double rate) {
    const std::string path = folder + "/dlt.sqlite";
    EventStore::removeFiles(path);
    auto owner = EventStore::open(path, true, SourceDescriptor::dlt()).value_or(nullptr);
    DLTGenerator generator(stream, rate);
    CaptureSession session(path, SourceDescriptor::dlt());
    session.setMaxBytes(1'000'000'000);
    std::promise<void> done;
    const auto start = Clock::now();
    const int fd = connectLoopback(generator.port());
    session.run(
        fd, [] { return std::make_unique<DLTDecoder>(&TimestampParser::now); }, [&] { done.set_value(); });
    done.get_future().wait();
    DLTRun run;
    const auto finished = Clock::now();
    run.seconds = std::chrono::duration<double>(finished - start).count();
    run.settle = std::chrono::duration<double>(finished - generator.end()).count();
    // Numbers are never used again while a store lives: the newest is every row stored, those
    // that the cap trimmed included.
    run.stored = owner ? owner->reader().maxSeq().value_or(-1) : -1;
    owner.reset();
    EventStore::removeFiles(path);
    return run;
}

/// `dlt-receive -o FILE` on the same generator: spawn to exit, which follows the close.
DLTRun dltReceive(const std::string& folder, const DLTStream& stream) {
    const std::string file = folder + "/received.dlt";
    DLTGenerator generator(stream, 0);
    const auto peer = BenchSupport::runPeer(
        {"dlt-receive", "-o", file, "-p", std::to_string(generator.port()), "127.0.0.1"}, {.quietStderr = true});
    DLTRun run;
    run.seconds = peer.exitCode == 0 || peer.started ? peer.seconds : 0;
    std::error_code error;
    run.stored = static_cast<int64_t>(fs::file_size(file, error));
    fs::remove(file, error);
    return run;
}

// ---- the journal --------------------------------------------------------------------------

/// A private systemd-journald: the process's own mount namespace, with tmpfs on /run/systemd and
/// /run/log, the journal files under `folder` and a configuration without rate limits.
class PrivateJournald {
public:
    explicit PrivateJournald(const std::string& folder) {
        const auto refuse = [this](std::string what) { refused_ = what + " (" + std::strerror(errno) + ")"; };
        fs::create_directories(folder + "/journal");
        {
            std::ofstream conf(folder + "/journald.conf");
            conf << "[Journal]\nStorage=persistent\nRateLimitIntervalSec=0\nRateLimitBurst=0\nSystemMaxUse=20G\n"
                    "SystemMaxFileSize=4G\nCompress=no\nSeal=no\nForwardToSyslog=no\nForwardToWall=no\n"
                    "MaxLevelStore=debug\n";
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            refuse("no mount namespace of its own; needs root");
            return;
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refuse("mounts stay shared");
            return;
        }
        for (const char* place : {"/run/systemd", "/run/log"})
            if (::mount("lumivane-bench", place, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
                refuse(std::string("no tmpfs on ") + place);
                return;
            }
        fs::create_directories("/run/systemd/journal");
        fs::create_directories("/run/log/journal");
        if (::mount((folder + "/journal").c_str(), "/var/log/journal", nullptr, MS_BIND, nullptr) != 0) {
            refuse("the journal folder cannot be bound");
            return;
        }
        if (::mount((folder + "/journald.conf").c_str(), "/etc/systemd/journald.conf", nullptr, MS_BIND, nullptr) !=
            0) {
            refuse("the configuration cannot be bound");
            return;
        }
        const char* binary = ::access("/lib/systemd/systemd-journald", X_OK) == 0 ? "/lib/systemd/systemd-journald"
                                                                                  : "/usr/lib/systemd/systemd-journald";
        char* argv[] = {const_cast<char*>(binary), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawn(&pid_, binary, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            refuse("systemd-journald did not start");
            return;
        }
        for (int i = 0; i < 200 && ::access("/run/systemd/journal/socket", F_OK) != 0; ++i)
            std::this_thread::sleep_for(10ms);
        // From /run to the files under `folder`, as systemd-journal-flush does at boot.
        BenchSupport::runPeer({"journalctl", "--flush"}, {.quietStderr = true});
    }
    ~PrivateJournald() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    const std::string& refused() const { return refused_; }

private:
    pid_t pid_ = -1;
    std::string refused_;
};

/// Sends journal entries over the native protocol, "lumivane-bench N words…" for N from 0.
class JournalWriter {
public:
    JournalWriter() {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        std::strcpy(address_.sun_path, "/run/systemd/journal/socket");
        address_.sun_family = AF_UNIX;
        int size = 8 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    ~JournalWriter() { ::close(fd_); }
    void send(int64_t number) {
        entry_ = fmt::format("PRIORITY={}\nSYSLOG_IDENTIFIER=lumivane-bench\nMESSAGE=lumivane-bench {} the quick "
                             "service answered a request from the client in time\n",
                             3 + number % 5, number);
        ::sendto(fd_, entry_.data(), entry_.size(), 0, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    }

private:
    int fd_ = -1;
    sockaddr_un address_{};
    std::string entry_;
};

/// The time each numbered entry was first seen by a follower: `seen(n)` notes that every entry
/// up to n has been seen now.
class Arrivals {
public:
    explicit Arrivals(size_t entries) : times_(entries, -1) {}
    void seen(int64_t upTo, double now) {
        for (; next_ <= upTo && next_ < static_cast<int64_t>(times_.size()); ++next_)
            times_[static_cast<size_t>(next_)] = now;
    }
    int64_t count() const { return next_; }
    /// Lags against the times of `earlier`, of the entries both have seen.
    std::vector<double> lags(const std::vector<double>& earlier) const {
        std::vector<double> out;
        for (size_t i = 0; i < times_.size(); ++i)
            if (times_[i] >= 0 && earlier[i] >= 0) out.push_back(times_[i] - earlier[i]);
        return out;
    }

private:
    std::vector<double> times_;
    int64_t next_ = 0;
};

int64_t numberIn(std::string_view message) {
    const auto at = message.find("lumivane-bench ");
    if (at == std::string_view::npos) return -1;
    return std::atoll(std::string(message.substr(at + 15, 20)).c_str());
}

struct JournalRun {
    double lagP95 = 0, lagMax = 0, settle = 0;
    int64_t stored = 0, dropped = 0;
    double peerLagP95 = 0;
    int64_t peerSeen = 0;
    // The rate the journal took the entries at: a journald slower than the rate asked makes the
    // sender wait.
    double journalRate = 0;
};

/// `entries` at `rate` a second into the journal while the engine captures it and journalctl
/// follows it.
JournalRun journalRun(const std::string& folder, double rate, size_t entries) {
    JournalRun run;
    const std::string path = folder + "/journal.sqlite";
    EventStore::removeFiles(path);
    auto engine = onMain([&] { return LogCaptureEngine::make(path, std::nullopt, 10); });
    // A cap above what the run stores: every row is counted in the store.
    onMain([&] { return engine->startLocalCapture(CaptureLevel::debug, 8000); });
    // The run's rows are told apart by their text: read on a connection of the bench's own.
    StoreConnection reader;
    if (!reader.open(path, false)) std::abort();
    const auto newest = [&]() -> int64_t {
        return reader
            .readValue("SELECT coalesce((SELECT CAST(substr(message, 16) AS INTEGER) FROM events WHERE message "
                       "LIKE 'lumivane-bench %' ORDER BY seq DESC LIMIT 1), -1)")
            .value_or(-1);
    };

    // journalctl follows from the journal's end, its export text read through a pipe.
    int out[2];
    ::pipe2(out, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {
        const_cast<char*>("journalctl"), const_cast<char*>("-f"), const_cast<char*>("-o"), const_cast<char*>("export"),
        const_cast<char*>("--no-pager"), const_cast<char*>("-n"), const_cast<char*>("0"),  nullptr};
    pid_t peer = -1;
    ::posix_spawnp(&peer, "journalctl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // Both followers are reading before the numbered entries start: a warm-up entry each 50 ms
    // until the store has one, then the peer.
    JournalWriter writer;
    std::atomic<int64_t> peerNewest{-1};
    const auto start = Clock::now();
    Arrivals ours(entries), theirs(entries);
    std::thread peerReader([&] {
        std::string pending;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
            if (n <= 0) break;
            pending.append(buffer.data(), static_cast<size_t>(n));
            size_t from = 0;
            for (size_t line; (line = pending.find('\n', from)) != std::string::npos; from = line + 1) {
                const std::string_view text(pending.data() + from, line - from);
                if (text.starts_with("MESSAGE=")) {
                    const int64_t number = numberIn(text);
                    if (number >= 0) theirs.seen(number, since(start)), peerNewest = number;
                }
            }
            pending.erase(0, from);
        }
    });
    for (int i = 0; i < 200 && newest() < 0; ++i) {
        writer.send(-1);  // "-1" reads as no number
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);

    std::vector<double> sent(entries);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        const auto begin = Clock::now();
        size_t next = 0;
        while (next < entries) {
            const auto due = std::min(entries, static_cast<size_t>(since(begin) * rate) + 1);
            // Each entry's time is taken as it goes: a send waits while journald's queue is
            // full, so the time is about when the journal took the entry.
            for (; next < due; ++next) {
                sent[next] = since(start);
                writer.send(static_cast<int64_t>(next));
            }
            std::this_thread::sleep_for(200us);
        }
        sending = false;
    });
    double endOfSending = 0;
    for (;;) {
        const int64_t stored = newest();
        ours.seen(stored, since(start));
        if (!sending && endOfSending == 0) endOfSending = since(start);
        if (entries == 0) break;
        if (stored >= static_cast<int64_t>(entries) - 1) break;
        // Given up once nothing has come for 20 s after the end.
        if (endOfSending > 0 && since(start) - endOfSending > 20) break;
        std::this_thread::sleep_for(20ms);
    }
    sender.join();
    run.settle = since(start) - endOfSending;
    for (int i = 0; i < 500 && peerNewest < static_cast<int64_t>(entries) - 1; ++i) std::this_thread::sleep_for(10ms);
    ::kill(peer, SIGTERM);
    peerReader.join();
    int status;
    ::waitpid(peer, &status, 0);
    ::close(out[0]);

    asio::co_spawn(MainActor::executor(), engine->stopCapture(std::nullopt), asio::use_future).get();
    while (onMain([&] { return engine->reading(); })) std::this_thread::sleep_for(20ms);
    const CaptureStatus status2 = onMain([&] { return engine->status(std::nullopt); });
    run.dropped = status2.droppedLines;
    run.stored = reader
                     .readValue("SELECT count(*) FROM events WHERE message LIKE 'lumivane-bench %' AND "
                                "message NOT LIKE 'lumivane-bench -1 %'")
                     .value_or(-1);
    const auto lags = ours.lags(sent);
    run.lagP95 = percentile(lags, 0.95);
    run.lagMax = lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end());
    run.peerLagP95 = percentile(theirs.lags(sent), 0.95);
    run.peerSeen = theirs.count();
    if (!sent.empty() && sent.back() > sent.front())
        run.journalRate = static_cast<double>(entries) / (sent.back() - sent.front());
    reader.close();
    onMain([&] { engine.reset(); });
    EventStore::removeFiles(path);
    return run;
}

double optionValue(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    Signals::ignoreBrokenPipe();
    const auto burst = static_cast<size_t>(optionValue(argc, argv, "--burst", 1'000'000));
    const double dltRate = optionValue(argc, argv, "--dlt-rate", 200'000);
    const double journalRate = optionValue(argc, argv, "--journal-rate", 100'000);
    const double seconds = optionValue(argc, argv, "--seconds", 30);
    const bool wholeRead = optionValue(argc, argv, "--whole-read", 1) != 0;
    const std::string folder =
        (fs::temp_directory_path() / ("lumivane-live-bench-" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    // Before any thread: the whole process, and the programs it starts, see the private journal.
    PrivateJournald journald(folder);

    fmt::print("DLT over TCP, a burst of {} messages\n", burst);
    const DLTStream stream = dltStream(burst);
    const DLTRun peer = dltReceive(folder, stream);
    const DLTRun ours = lumivaneDLT(folder, stream, 0);
    fmt::print("  dlt-receive -o FILE: {:.2f} s ({:.1f} MB written)\n", peer.seconds,
               static_cast<double>(peer.stored) / 1e6);
    fmt::print("  lumivane (session, DLT decoder, store): {:.2f} s, {} of {} rows stored\n", ours.seconds, ours.stored,
               burst);
    const double burstRatio = peer.seconds > 0 ? ours.seconds / peer.seconds : 0;
    fmt::print("  ratio lumivane / dlt-receive: {:.2f} (goal at most 4, nothing lost)\n", burstRatio);

    const auto paced = static_cast<size_t>(dltRate * seconds);
    const DLTStream pacedStream = dltStream(paced);
    const DLTRun steady = lumivaneDLT(folder, pacedStream, dltRate);
    fmt::print("DLT over TCP, {:.0f} msg/s for {:.0f} s: {} of {} rows stored, settled {:.2f} s after the end "
               "(goal at most 10 s)\n",
               dltRate, seconds, steady.stored, paced, steady.settle);

    bool journalMet = false;
    JournalRun journal;
    if (!journald.refused().empty()) {
        fmt::print("journal: skipped: {}\n", journald.refused());
    } else {
        const fs::path overrides = fs::path(folder) / "overrides";
        fs::create_directories(overrides);
        fs::create_symlink(fs::path(LUMIVANE_BIN_DIR) / "lumivane-log", overrides / "lumivane-log");
        ::setenv("LUMIVANE_TOOL_OVERRIDES", overrides.c_str(), 1);
        fs::create_directories(fs::path(folder) / "ledger");
        fs::permissions(fs::path(folder) / "ledger", fs::perms::owner_all, fs::perm_options::replace);
        CaptureChildren::keepList((fs::path(folder) / "ledger").string());
        std::thread mainActor(BenchSupport::runMainActor);
        const auto entries = static_cast<size_t>(journalRate * seconds);
        journal = journalRun(folder, journalRate, entries);
        fmt::print("journal, {:.0f} lines/s for {:.0f} s ({} entries):\n", journalRate, seconds, entries);
        fmt::print("  lumivane (lumivane-log, drain, store): {} stored, {} dropped, lag p95 {:.2f} s, max {:.2f} s, "
                   "settled {:.2f} s after the end\n",
                   journal.stored, journal.dropped, journal.lagP95, journal.lagMax, journal.settle);
        fmt::print("  journalctl -f -o export: {} seen, lag p95 {:.2f} s; the journal took {:.0f} entries/s\n",
                   journal.peerSeen, journal.peerLagP95, journal.journalRate);
        journalMet = journal.dropped == 0 && journal.stored == static_cast<int64_t>(entries) && journal.lagP95 <= 2;

        if (wholeRead) {
            // The bridge's own reading, beside journalctl's, of the whole journal at once.
            const std::string directory = folder + "/journal";
            const auto bridge = BenchSupport::runPeer({(fs::path(LUMIVANE_BIN_DIR) / "lumivane-log").string(), "show",
                                                       "--archive", directory, "--style", "ndjson"},
                                                      {.quietStderr = true});
            const auto exporter = BenchSupport::runPeer(
                {"journalctl", "--directory", directory, "-o", "export", "--no-pager"}, {.quietStderr = true});
            fmt::print("  the whole journal read at once: lumivane-log show {:.2f} s, journalctl -o export {:.2f} s, "
                       "ratio {:.2f}\n",
                       bridge.seconds, exporter.seconds, exporter.seconds > 0 ? bridge.seconds / exporter.seconds : 0);
        }
        MainActor::context().stop();
        mainActor.join();
    }

    fmt::print("goals: burst {} (ratio {:.2f}), paced DLT {} (settled {:.2f} s), journal {} (dropped {}, lag p95 "
               "{:.2f} s at {:.0f} entries/s)\n",
               burstRatio > 0 && burstRatio <= 4 && ours.stored == static_cast<int64_t>(burst) ? "met" : "NOT met",
               burstRatio, steady.settle <= 10 && steady.stored == static_cast<int64_t>(paced) ? "met" : "NOT met",
               steady.settle, journalMet ? "met" : "NOT met", journal.dropped, journal.lagP95, journal.journalRate);
    journald.stop();
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
