#pragma once
// Real peer programs (adb, dlt-daemon...) started by a test and stopped when it ends.
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

/// A program started with `extraEnv` added to this process's environment, its standard input
/// from /dev/null and its output appended to `output`. Stopped (SIGTERM, SIGKILL 2 s later)
/// and reaped when the object goes away.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                const std::string& output);
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    /// Waits for the program to end by itself; false when it still runs after `patience`.
    bool wait(std::chrono::milliseconds patience);
    /// The exit code once ended (-1 while running or when killed by a signal).
    int exitCode() const;
    /// The program's pid while it runs (-1 once reaped).
    pid_t pid() const { return pid_; }
    void stop();

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

/// Runs a program to its end (killed after `patience`); its exit code, or -1.
int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, const std::string& output,
             std::chrono::milliseconds patience = std::chrono::seconds(20));

/// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
uint16_t freeLoopbackPort();

/// True when something accepts TCP connections on 127.0.0.1:port.
bool acceptsOnLoopback(uint16_t port);

}  // namespace TestSupport
