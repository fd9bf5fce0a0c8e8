#include "relay/RelayUpdate.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LumivaneTool/CommandLine.hpp"
#include "Platform/Digest.hpp"
#include "Platform/Directories.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"
#include "relay/RelaySignature.hpp"
#include "transports/RelayClient.hpp"
#include "transports/SocketTransport.hpp"

namespace RelayUpdate {
namespace {

constexpr size_t chunk = 65536;
constexpr int transferReadMilliseconds = 30000;
constexpr std::string_view previousName = "previous";

// One update at a time stages, replaces and restarts.
std::mutex updateLock;

bool isVersionText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Exactly `size` bytes; each read waits at most 30 s. No value when they do not all come.
std::optional<std::string> receiveProgram(int fd, size_t size) {
    std::string program;
    program.reserve(size);
    while (program.size() < size) {
        if (!SocketTransport::waitReadable(fd, transferReadMilliseconds)) return std::nullopt;
        const size_t want = std::min(chunk, size - program.size());
        const size_t before = program.size();
        program.resize(before + want);
        const ssize_t n = retryInterrupted([&] { return ::recv(fd, program.data() + before, want, 0); });
        program.resize(before + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n <= 0) return std::nullopt;
    }
    return program;
}

std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return std::string(Paths::baseName(path)); }

std::string leftoverPrefix(const std::string& executable) {
    return "." + nameOf(executable) + ".update-" + std::to_string(::getpid()) + "-";
}

// Removes a staging folder and the files in it (it holds no folders of its own).
void removeFolder(const std::string& folder) {
    for (const auto& name : Directories::entryNames(folder).value_or(std::vector<std::string>{}))
        ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

// The staging folder (private, beside the executable, so that the rename stays on one file
// system) with the program written into a new file that no one else can have prepared.
std::optional<std::pair<std::string, std::string>> stage(const std::string& executable, std::string_view program) {
    std::string folder = folderOf(executable) + "/" + leftoverPrefix(executable) + "XXXXXX";
    if (!::mkdtemp(folder.data())) return std::nullopt;
    const std::string staged = folder + "/" + nameOf(executable);
    UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    const bool written = fd.valid() && writeAll(fd.get(), program) && ::fsync(fd.get()) == 0 &&
                         ::fchmod(fd.get(), 0755) == 0;
    fd.reset();
    if (!written) {
        removeFolder(folder);
        return std::nullopt;
    }
    return std::make_pair(folder, staged);
}

void refuseAndRemove(UniqueFd fd, const std::string& folder, std::string_view message) {
    removeFolder(folder);
    RelayServer::refuse(std::move(fd), message);
}

[[noreturn]] void restart(const std::string& executable, const std::string& folder,
                          const std::vector<std::string>& arguments) {
    RelayServer::endStreamChildren();
    std::vector<std::string> texts{executable};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    // The mask survives execv: this connection thread blocks the termination signals (the
    // relay's signal thread takes them), and the new program must get them.
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&exitSignals, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &exitSignals, nullptr);
    ::execv(executable.c_str(), argv.data());

    // The new program cannot run: put the previous one back, so that whatever restarts the
    // relay (its user service) starts a program that works.
    const int error = errno;
    const bool restored = ::rename((folder + "/" + std::string(previousName)).c_str(), executable.c_str()) == 0;
    RelayServer::log().error(
        std::string("restart into the updated program failed: ") + std::strerror(error) +
        (restored ? "; the previous program is back" : "; the previous program could not be put back"));
    removeFolder(folder);
    std::fflush(nullptr);
    ::_exit(1);
}

}  // namespace

Triple versionTriple(std::string_view version) {
    uint64_t parts[3] = {0, 0, 0};
    size_t index = 0;
    size_t start = 0;
    while (start <= version.size() && index < 3) {
        size_t dot = version.find('.', start);
        if (dot == std::string_view::npos) dot = version.size();
        const std::string_view piece = version.substr(start, dot - start);
        if (!piece.empty()) parts[index++] = IntegerText::parse<uint64_t>(piece).value_or(0);
        start = dot + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

std::vector<std::string> restartArguments(const std::vector<std::string>& launchArguments, uint16_t boundPort) {
    std::vector<std::string> out{"relay"};
    for (size_t i = 0; i < launchArguments.size(); ++i) {
        if (launchArguments[i] == "--version-override" || launchArguments[i] == "--port") {
            ++i;
            continue;
        }
        out.push_back(launchArguments[i]);
    }
    out.push_back("--port");
    out.push_back(std::to_string(boundPort));
    return out;
}

void removeLeftovers() {
    const std::string executable = CommandLine::executablePath();
    if (executable.empty()) return;
    const std::string folder = folderOf(executable);
    const std::string prefix = leftoverPrefix(executable);
    for (const auto& name : Directories::entryNames(folder).value_or(std::vector<std::string>{})) {
        if (!name.starts_with(prefix)) continue;
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) removeFolder(path);
    }
}

void receiveUpdate(UniqueFd fd, const RelayServer::Handshake& handshake, bool hasToken,
                   const std::string& currentVersion, uint16_t boundPort,
                   const std::vector<std::string>& launchArguments) {
    if (!hasToken) return RelayServer::refuse(std::move(fd), "update requires a relay started with --token");
    if (!handshake.version || !isVersionText(*handshake.version) || !handshake.size || *handshake.size < 1 ||
        *handshake.size > sizeLimit || !handshake.sha256)
        return RelayServer::refuse(std::move(fd), "malformed update");
    const std::string& offered = *handshake.version;
    if (versionTriple(offered) <= versionTriple(currentVersion))
        return RelayServer::refuse(std::move(fd),
                                   "downgrade refused (running " + currentVersion + ", offered " + offered + ")");
    if (!RelayServer::writeAll(fd.get(), RelayServer::commandAcceptedLine())) {
        ::shutdown(fd.get(), SHUT_RDWR);
        return;
    }

    const auto program = receiveProgram(fd.get(), static_cast<size_t>(*handshake.size));
    if (!program) return RelayServer::refuse(std::move(fd), "update transfer interrupted");
    // A digest that could not be computed says nothing about the bytes: not a mismatch.
    const auto digest = Digest::sha256Hex(*program);
    if (!digest) {
        RelayServer::log().error("update: " + digest.error().text);
        return RelayServer::refuse(std::move(fd), "could not hash update");
    }
    if (*digest != Text::asciiLower(*handshake.sha256)) return RelayServer::refuse(std::move(fd), "sha256 mismatch");
    // Checked in memory: nothing unsigned is ever written to disk, let alone run.
    if (const auto signature = RelaySignature::verify(*program, RelaySignature::signerKeyPath()); !signature) {
        RelayServer::log().error("update: " + signature.error().text);
        return RelayServer::refuse(std::move(fd), "signature rejected");
    }

    std::lock_guard guard(updateLock);
    const std::string executable = CommandLine::executablePath();
    if (executable.empty()) return RelayServer::refuse(std::move(fd), "could not stage update");
    const auto staged = stage(executable, *program);
    if (!staged) return RelayServer::refuse(std::move(fd), "could not stage update");
    const auto& [folder, stagedPath] = *staged;
    // The signature covers the bytes, not the version the client claims for them: the program
    // itself must report the offered version, or an older signed build could pass as newer.
    if (RelayClient::binaryVersion(stagedPath) != offered)
        return refuseAndRemove(std::move(fd), folder, "version mismatch");
    if (::link(executable.c_str(), (folder + "/" + std::string(previousName)).c_str()) != 0 ||
        ::rename(stagedPath.c_str(), executable.c_str()) != 0)
        return refuseAndRemove(std::move(fd), folder, "could not install update");

    RelayServer::log().info("updated " + currentVersion + " → " + offered + ", restarting in place");
    (void)RelayServer::writeAll(fd.get(), R"({"ok":true,"updated":")" + offered + "\"}\n");
    ::shutdown(fd.get(), SHUT_RDWR);
    fd.reset();
    restart(executable, folder, restartArguments(launchArguments, boundPort));
}

}  // namespace RelayUpdate
