#pragma once
// Runs a peer program (dlt-convert, rg, lnav) for a benchmark: timed from spawn to exit, its
// standard output into a file, and if asked its peak memory followed from /proc while it runs
// (the rusage of a child also counts the memory it had before exec).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.hpp"

extern char** environ;

namespace BenchSupport {

struct PeerOptions {
    std::string stdoutPath = "/dev/null";
    bool quietStderr = false;
    bool followPeak = false;
};

struct PeerExit {
    bool started = false;
    int exitCode = -1;  // -1: it did not exit normally
    double seconds = 0;
    double peakMiB = 0;  // only when followed
};

inline PeerExit runPeer(std::vector<std::string> args, const PeerOptions& options = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.quietStderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    PeerExit ended;
    const auto start = std::chrono::steady_clock::now();
    ended.started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (ended.started && !options.followPeak) ::waitpid(pid, &status, 0);
    while (ended.started && options.followPeak) {
        ended.peakMiB = std::max(ended.peakMiB, statusMiB("VmHWM", pid));
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ended.started && WIFEXITED(status)) ended.exitCode = WEXITSTATUS(status);
    return ended;
}

/// A benchmark's iterations of `dlt-convert -a path > /dev/null`: the best time into `best`.
inline void timeDLTConvert(benchmark::State& state, const std::string& path, double& best) {
    for (auto _ : state) {
        const auto peer = runPeer({"dlt-convert", "-a", path});
        if (peer.exitCode != 0) {
            state.SkipWithError("dlt-convert failed (is dlt-tools installed?)");
            break;
        }
        if (best == 0 || peer.seconds < best) best = peer.seconds;
    }
}

}  // namespace BenchSupport
