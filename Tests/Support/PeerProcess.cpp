/*
 * Spawns programs with a chosen environment, output and signal state, and reaps them. pid_ carries
 * the state: positive while the child is unreaped, -1 afterwards, and wait(), exitCode() and
 * stop() decide by it. runToEnd() puts these together for short commands, while the port helpers
 * let a test choose a port for a server and poll until it answers.
 */
#include "Support/PeerProcess.hpp"

#include "Support/TestSupport.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace TestSupport {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& output) {
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);  // the first of a name wins
    std::vector<char*> args;
    std::vector<char*> envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order added, so descriptor 1 is already the output file when it is
    // copied to 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The signal mask and ignored signals survive an exec. With SIGTERM blocked or ignored in the
    // child, stop() would have to wait 2 s and use SIGKILL.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error) throw std::runtime_error("cannot start " + argv[0]);
}

bool PeerProcess::wait(std::chrono::milliseconds patience) {
    if (pid_ <= 0) return true;
    const auto raw = reapWithin(pid_, patience);
    if (!raw) return false;
    status_ = *raw;
    // A reaped pid can be given to another process, so it is forgotten here and stop() cannot
    // signal a stranger.
    pid_ = -1;
    return true;
}

// An exit with 3 gives 3; a child ended by SIGTERM fails WIFEXITED and gives -1.
int PeerProcess::exitCode() const { return pid_ < 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

void PeerProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait(std::chrono::seconds(2))) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
}

int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& output,
             std::chrono::milliseconds patience) {
    PeerProcess process(argv, extraEnv, output);
    // Returning destroys the process object, whose stop() ends the program, so this can take 2 s
    // longer than the patience.
    if (!process.wait(patience)) return -1;
    return process.exitCode();
}

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}
}  // namespace

uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname() then writes into the address.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool acceptsOnLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace TestSupport
