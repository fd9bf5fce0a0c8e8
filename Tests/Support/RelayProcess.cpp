/*
 * Starts a child program with its output redirected, learns its port from the first line it
 * prints, and then watches it from outside through waitpid and /proc. The constructor does all the
 * starting; if the pipe or the spawn fails, the process id stays -1 and the port 0. The exit
 * status is stored the first time the child is reaped, and the later queries and the destructor go
 * by that stored value, because a child can be reaped only once.
 */
#include "Support/RelayProcess.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace TestSupport {
namespace {

// The error_code overloads keep a process that vanishes from throwing: a folder that cannot be
// opened counts 0, and a listing that breaks off gives the count so far.
int countEntries(const std::string& path) {
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(path, error); !error && it != std::filesystem::end(it);
         it.increment(error))
        ++count;
    return count;
}

}  // namespace

RelayProcess::RelayProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment)
    : dir_(std::make_unique<TempDir>()) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText;
    // Compares up to and including the '=', so HOME=/a and HOME=/b match as "HOME=", while
    // HOMEDIR=/b does not. Inherited entries that match are dropped below, which leaves no
    // duplicate name for the child to choose between.
    const auto sameName = [](const std::string& a, const std::string& b) {
        return a.substr(0, a.find('=') + 1) == b.substr(0, b.find('=') + 1);
    };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : environment) replaced = replaced || sameName(entry, extra);
        if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), environment.begin(), environment.end());
    // These arrays point into argvText and envText, so neither may change before the spawn call.
    // Both end with a null pointer, as posix_spawn requires.
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate on descriptor 1 has no close-on-exec flag, so the child keeps its output while
    // the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, dir_->file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns its error instead of setting errno and may leave pid_ undefined, hence
    // the reset to -1, which the destructor and running() take as "no child".
    if (failed != 0) {
        pid_ = -1;
        ::close(out[0]);
        return;
    }
    // The first line, a byte at a time; later output is left in the pipe (the relay prints
    // nothing more) and the pipe is closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms brings the loop back to its deadline even when the child
        // stays silent.
        pollfd entry{out[0], POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) continue;
        char byte;
        const ssize_t n = ::read(out[0], &byte, 1);
        // With this process's own write end closed above, a child that ends without a line feed
        // shows up as a read of 0, not as a wait for the full 10 s. The test of n comes first,
        // since byte is unset when nothing was read.
        if (n <= 0 || byte == '\n') break;
        firstLine_.push_back(byte);
    }
    ::close(out[0]);
    static const std::string prefix = "lumivane-relay: listening on port ";
    // "... port 4711" gives 4711. Any other first line leaves the port at 0, though the child may
    // still run.
    if (firstLine_.starts_with(prefix)) port_ = static_cast<uint16_t>(std::stoi(firstLine_.substr(prefix.size())));
}

RelayProcess::~RelayProcess() {
    // Once reaped, the process id may belong to someone else, so the kill is only for a child
    // whose status is still unknown. The wait after it leaves no zombie behind.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> RelayProcess::waitExit(std::chrono::milliseconds patience) {
    if (status_ >= 0) return status_;
    const auto raw = reapWithin(pid_, patience);
    if (!raw) return std::nullopt;
    // Real statuses are never negative (SIGTERM, 15, becomes 143), which lets -1 stand for "not
    // reaped yet".
    status_ = shellStatus(*raw);
    return status_;
}

// Asking with no patience still reaps a child that has ended; its status is kept for a later
// waitExit().
bool RelayProcess::running() { return pid_ > 0 && !waitExit(std::chrono::milliseconds(0)); }

std::string RelayProcess::errorOutput() const { return readFile(dir_->file("err")); }

int RelayProcess::threads() const { return countEntries("/proc/" + std::to_string(pid_) + "/task"); }

int RelayProcess::descriptors() const { return countEntries("/proc/" + std::to_string(pid_) + "/fd"); }

// The kernel lists children under the thread that created them, so the files of all threads are
// read and joined.
std::vector<pid_t> RelayProcess::children() const {
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(tasks, error); !error && it != std::filesystem::end(it);
         it.increment(error)) {
        // A thread can end between the listing and the read; it has no children left to report.
        std::ifstream file(it->path().string() + "/children");
        if (!file) continue;
        const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        size_t start = 0;
        // "12 34 " gives 12 and 34: the space after the last number moves start to the end of the
        // text, and empty pieces are skipped.
        while (start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) out.push_back(static_cast<pid_t>(std::stol(text.substr(start, end - start))));
            start = end + 1;
        }
    }
    return out;
}

std::vector<std::string> RelayProcess::commandLine() const {
    const std::string raw = readFile("/proc/" + std::to_string(pid_) + "/cmdline");
    std::vector<std::string> out;
    size_t start = 0;
    // Each argument ends with a NUL, so the last one leaves no extra entry, while an empty
    // argument in the middle is kept.
    while (start < raw.size()) {
        const size_t end = raw.find('\0', start);
        out.push_back(raw.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

int connectTcp(uint16_t port, const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Tries each address the name resolves to and stops at the first that connects; a refused one
    // is closed and fd set back to -1 so that the loop goes on. The caller owns the descriptor
    // returned.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

}  // namespace TestSupport
