#pragma once
// Shared helpers for the suites: temporary folders, fixture paths, fake tools.
#include <chrono>
#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

/// The sanitizer this build runs under: "asan", "tsan" or "" (the build's LUMIVANE_SANITIZE).
inline constexpr std::string_view sanitizer = LUMIVANE_SANITIZER;

/// The name a parameterised suite's test gets from its case: the case's `name`, a word of
/// letters, digits and underscores, the same in every build (INSTANTIATE_TEST_SUITE_P's last
/// argument). ctest lists the tests by these names alone.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

/// A fresh private folder under the build's temporary area, removed with everything in it
/// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + name
    std::string file(std::string_view name) const;

private:
    std::string path_;
};

/// Tests/Fixtures/<name>
std::string fixturePath(std::string_view name);
/// Tests/Fakes/<name>
std::string fakePath(std::string_view name);
/// The build's bin folder (where lumivane and lumivane-log are put).
std::string binPath(std::string_view name);

std::string readFile(const std::string& path);
/// The first `count` bytes of the file at `path` (fewer in a shorter file); none when it cannot be read.
std::string firstBytes(const std::string& path, size_t count);

/// Whether `pid` names a process that runs (a zombie does not).
bool processAlive(pid_t pid);
/// A pid that belonged to a process which has ended and been reaped.
pid_t deadPid();
void writeFile(const std::string& path, std::string_view contents, int mode = 0644);

/// A close-on-exec pipe; the ends are the test's to close.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe();
};

/// A loopback port where nothing listens: taken from the system for a moment, then let go.
uint16_t closedPort();

/// Writes every byte into a pipe or file descriptor (blocking), failing the test on an error.
void writeBytes(int fd, std::string_view bytes);
/// A descriptor whose reads give `bytes` and then fail ("Connection reset by peer"), as a file on
/// a damaged disk fails part-way: a socket whose peer went away with bytes unread.
int inputFailingAfter(std::string_view bytes);
/// `count` bytes of noise from `seed`: the same on every run.
std::string randomBytes(size_t count, uint32_t seed);
/// Reads `fd` until its end, then closes it.
std::string readUntilEnd(int fd);

/// True as soon as `condition` holds; false once `seconds` have passed without it (a limit only
/// a failure waits out). For what no event announces: a file another process writes, a state of
/// a thread the test does not own.
bool eventually(const std::function<bool()>& condition, double seconds = 10);
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

/// The ids of this process's threads named `name` (as the kernel keeps it: its first 15 bytes).
std::vector<pid_t> threadsNamed(std::string_view name);
/// The scheduler state of this process's thread `tid` ('R' running, 'S' asleep in a wait…); 0
/// once it has gone.
char threadState(pid_t tid);

/// Reaps the child `pid` once it has ended, waiting up to `patience` for its end (the readiness
/// of a pidfd, so no polling); its raw wait status, or none while it still runs.
std::optional<int> reapWithin(pid_t pid, std::chrono::milliseconds patience);
/// A raw wait status as a shell tells it: the exit code, or 128 + the signal.
int shellStatus(int raw);

/// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string* value);
    ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), &value) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool hadOld_ = false;
    std::string old_;
};

/// Whether another process finds a record lock on the file at `path` (a forked child asks, as
/// another program or a sweeping session would: this process's own locks never meet its look).
bool recordLockedElsewhere(const std::string& path);

}  // namespace TestSupport
