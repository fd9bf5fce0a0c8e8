#pragma once
// What several benchmarks share: the run of the benchmarks in main, a thread that runs
// coroutines for the benchmark thread, an instance key, a folder of its own, the memory figures
// of a process, and the median, p99 and maximum of a series.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <asio.hpp>
#include <benchmark/benchmark.h>

#include "Platform/Directories.hpp"
#include "instance/InstanceKey.hpp"

namespace BenchSupport {

/// The numbers of a comma-separated list such as "1000000,10000000" (an option's value).
inline std::vector<size_t> numberList(const std::string& text) {
    std::vector<size_t> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        out.push_back(std::stoul(text.substr(at, comma - at)));
        at = comma + 1;
    }
    return out;
}

/// Runs the benchmarks the command line names; false when it holds arguments no benchmark knows.
inline bool runBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

/// Runs coroutines on a thread of their own; the benchmark thread waits for their results.
struct Loop {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
    ~Loop() {
        work.reset();
        io.stop();
        thread.join();
    }
    template <class T>
    T run(asio::awaitable<T> task) {
        return asio::co_spawn(io, std::move(task), asio::use_future).get();
    }
};

/// The loop of the whole program, made on first use.
inline Loop& sharedLoop() {
    static Loop instance;
    return instance;
}

/// An instance key of a fixed secret: both ends of a benchmark's connections hold it.
inline InstanceKey benchKey(uint8_t fill = 0x42) {
    InstanceKey key;
    key.secret.fill(fill);
    return key;
}

/// MiB of a kilobyte line of /proc/<pid>/status ("VmRSS", "VmHWM"); 0 once the process is gone.
inline double statusMiB(const std::string& field, const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    return 0;
}
inline double statusMiB(const std::string& field, int pid) { return statusMiB(field, std::to_string(pid)); }

/// Starts a new peak: the kernel's high-water mark of RSS goes back to the current RSS. What the
/// allocator still holds of earlier work goes back to the kernel first, so that one load's peak
/// does not count the loads before it.
inline void resetPeak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

/// A new folder "<name>-<pid>" in the private temporary folder; ends the program with a message
/// naming `who` when there is none.
inline std::string makeBenchFolder(const char* who, const std::string& name) {
    const auto temporary = Directories::privateTemporary();
    if (!temporary) {
        std::fprintf(stderr, "%s: no private temporary folder: %s\n", who, temporary.error().text.c_str());
        std::exit(1);
    }
    std::string folder = *temporary + name + "-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    return folder;
}

/// Removes an SQLite store with its journal files.
inline void removeStore(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

inline Stats stats(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 99 / 100)], values.back()};
}

}  // namespace BenchSupport
