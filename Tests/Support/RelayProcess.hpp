#pragma once
// A relay started by a test (`<program> relay serve ...`), read up to the line that names its
// port, and killed when the object goes away; with what the suites look at from outside:
// its threads, descriptors and children in /proc.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Support/TestSupport.hpp"

namespace TestSupport {

class RelayProcess {
public:
    /// Starts `program` with `arguments` (after the program path), `environment` entries
    /// ("NAME=value") replacing those of this process, standard input from /dev/null.
    RelayProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    /// The first line of standard output (waited for up to 10 s), without its line feed.
    const std::string& firstLine() const { return firstLine_; }
    /// The port that line names; 0 when the relay did not start listening.
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    /// The exit status once it ended within `patience` (128 + signal for a signal).
    std::optional<int> waitExit(std::chrono::milliseconds patience);
    bool running();
    /// Everything written to standard error so far.
    std::string errorOutput() const;

    /// Entries of /proc/<pid>/task and /proc/<pid>/fd.
    int threads() const;
    int descriptors() const;
    /// The process ids of its children.
    std::vector<pid_t> children() const;
    /// Its command line as the kernel holds it.
    std::vector<std::string> commandLine() const;

private:
    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::string firstLine_;
    uint16_t port_ = 0;
};

/// A TCP connection to `host`:`port` (close-on-exec), or -1.
int connectTcp(uint16_t port, const std::string& host = "127.0.0.1");

}  // namespace TestSupport
