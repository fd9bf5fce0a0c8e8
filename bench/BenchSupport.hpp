#pragma once
// What several benchmarks share: a thread that runs coroutines for the benchmark thread, the
// process's memory figures, and the median, p99 and maximum of a series.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace BenchSupport {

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

/// MiB of a kilobyte line of /proc/self/status ("VmRSS", "VmHWM").
inline double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    return 0;
}

/// Starts a new peak: the kernel's high-water mark of RSS goes back to the current RSS.
inline void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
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
