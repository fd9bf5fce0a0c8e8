/*
 * Small building blocks the suites share: private folders and files, descriptors with a known
 * behaviour, environment changes that undo themselves, and questions about processes and threads
 * answered from /proc and waitpid. Most stand alone; the process queries share one reader of stat
 * files, and the waits are bounded by a steady clock. File and pipe set-up reports trouble by
 * throwing, while the descriptor writers record a test failure and return.
 */
#include "Support/TestSupport.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Process.hpp"

namespace TestSupport {

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/lumivane-test-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable string, and that string then
    // holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string fixturePath(std::string_view name) { return std::string(LUMIVANE_FIXTURES_DIR) + "/" + std::string(name); }
std::string fakePath(std::string_view name) { return std::string(LUMIVANE_FAKES_DIR) + "/" + std::string(name); }
std::string binPath(std::string_view name) { return std::string(LUMIVANE_BIN_DIR) + "/" + std::string(name); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string firstBytes(const std::string& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A short read sets the fail bit, and gcount() tells how much came: asking for 8 bytes of a
    // 3-byte file gives 3. A file that did not open gives 0.
    bytes.resize(in ? count : static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

void writeFile(const std::string& path, std::string_view contents, int mode) {
    {
        // The inner scope closes and flushes the stream before the mode changes. The mode is set
        // by chmod, so the umask does not narrow it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

Pipe::Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = ends[0];
    write = ends[1];
}

void writeBytes(int fd, std::string_view bytes) {
    // A write may take only part of the bytes, so the loop goes on with the rest; an interrupted
    // one is simply tried again.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "write failed: " << std::strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Closing a socket that still has unread input makes its peer fail with a reset, where a plain
// close would read as the end. The bytes already queued are delivered first. They must fit the
// socket's buffer, since nobody reads while they are written. The caller closes the descriptor
// returned.
int inputFailingAfter(std::string_view bytes) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "no socket pair: " << std::strerror(errno);
        return -1;
    }
    writeBytes(pair[1], bytes);
    writeBytes(pair[0], "unread");
    ::close(pair[1]);
    return pair[0];
}

uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 in the zeroed address, which asks the system to choose a free one;
    // getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string randomBytes(size_t count, uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so the bytes agree between
    // library implementations too.
    std::mt19937 random(seed);
    std::string out(count, '\0');
    for (auto& byte : out) byte = static_cast<char>(random() & 0xFF);
    return out;
}

// The end comes only when every write end is closed, so the caller must close its own copy first.
// A read error also ends the loop, with what came before it returned.
std::string readUntilEnd(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

ScopedEnv::ScopedEnv(std::string name, const std::string* value) : name_(std::move(name)) {
    // The old value is copied before the change, as the pointer from getenv may not survive
    // setenv. hadOld_ tells a variable that was empty from one that was not set, so the destructor
    // knows whether to restore or remove it.
    if (const char* old = std::getenv(name_.c_str())) {
        hadOld_ = true;
        old_ = old;
    }
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (hadOld_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

namespace {

// The state letter of /proc/<path>/stat; 0 when there is none.
char stateIn(const std::string& statPath) {
    std::string stat;
    try {
        stat = readFile(statPath);
    } catch (...) {
        return 0;
    }
    // The name in parentheses may contain spaces and parentheses itself, so the last ')' counts:
    // in "42 (a) b) S 1" the letter two places after it is S.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

}  // namespace

bool processAlive(pid_t pid) {
    const char state = stateIn("/proc/" + std::to_string(pid) + "/stat");
    return state != 0 && state != 'Z';
}

pid_t deadPid() {
    auto task = Process::make();
    task->setExecutable("/bin/true");
    EXPECT_TRUE(task->launch());
    task->waitUntilExit();
    return task->pid();
}

char threadState(pid_t tid) { return stateIn("/proc/self/task/" + std::to_string(tid) + "/stat"); }

bool eventually(const std::function<bool()>& condition, double seconds) {
    // The conversion drops fractions of a millisecond; even a limit of 0 leaves one look at the
    // condition.
    return eventually(condition,
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look after the deadline catches a condition that came true during the final sleep.
    return condition();
}

std::vector<pid_t> threadsNamed(std::string_view name) {
    // The kernel keeps 15 bytes and its comm file ends with a line feed. Thus "lumivane-worker-1"
    // is looked up as "lumivane-worker", and would also find "lumivane-worker-2".
    const std::string comm = std::string(name.substr(0, 15)) + "\n";
    std::vector<pid_t> found;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::end(it); it.increment(error)) {
        // A thread can end between the listing and the read: it is no longer one of them.
        std::ifstream in(it->path() / "comm");
        std::stringstream text;
        text << in.rdbuf();
        if (in && text.str() == comm) found.push_back(static_cast<pid_t>(std::stol(it->path().filename().string())));
    }
    return found;
}

// Looks once without waiting, then sleeps on a pidfd, which becomes readable when the child ends
// but does not reap it. The second waitpid does that, and it alone decides the result, whether
// poll saw the end or ran out of time.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds patience) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (patience.count() > 0) {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return std::nullopt;  // not a child of ours any more
        const auto deadline = std::chrono::steady_clock::now() + patience;
        pollfd entry{fd, POLLIN, 0};
        for (;;) {
            // Worked out anew after each interruption, so signals do not stretch the patience.
            // Rounding up turns a remaining 0.4 ms into 1, not into an early stop.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
            if (ready >= 0 || errno != EINTR) break;
        }
        ::close(fd);
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
}

// Expects the status of a process that has ended: exit code 3 gives 3, and death by SIGKILL (9)
// gives 137.
int shellStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// F_GETLK reports only locks held by other processes, and a forked child does not inherit its
// parent's, so the child sees them. Opening the file here instead would also cost this process its
// own locks on it at the close.
bool recordLockedElsewhere(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock {};
        // A write lock conflicts with read and write locks alike, and the zero start and length
        // cover the whole file.
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // _exit skips the exit handlers and buffered output copied from the parent, which would
        // otherwise run or appear twice.
        _exit(fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? 0 : 1);
    }
    int status = 0;
    // A failed fork, or a file the child cannot open, counts as not locked.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace TestSupport
