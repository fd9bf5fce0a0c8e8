#pragma once
// Made-up console rows for benchmarks: the same texts on every run, drawn from a few
// subsystems, categories, processes and message templates with numbers filled in, and numbered
// console records as JSON lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "Platform/SplitMix64.hpp"

namespace BenchSupport {

struct ConsoleRowTexts {
    std::string message, subsystem, category, process, pid;
};

/// The texts of one row; the process decides the subsystem and the pid.
inline ConsoleRowTexts consoleRowTexts(SplitMix64& next) {
    static const char* const subsystems[] = {"com.apple.network", "com.apple.runningboard", "io.sarnwick.Lumivane",
                                             "com.apple.CoreData", "com.apple.xpc"};
    static const char* const categories[] = {"connection", "process", "store", "default", "activity"};
    static const char* const processes[] = {"mDNSResponder", "runningboardd", "Lumivane",
                                            "cloudd",        "kernel",        "WindowServer"};
    static const char* const templates[] = {"nw_connection_start [C%] start",
                                            "Acquiring assertion for pid % (reason: foreground)",
                                            "fetch completed in % ms, % rows", "received event % from client %",
                                            "tcp_input [C%] flags=[R.] seq=%, ack=0, win=0 state=CLOSED"};
    ConsoleRowTexts row;
    row.message = templates[next() % 5];
    for (size_t at; (at = row.message.find('%')) != std::string::npos;)
        row.message.replace(at, 1, std::to_string(next() % 100000));
    const size_t p = next() % 6;
    row.subsystem = subsystems[p % 5];
    row.category = categories[next() % 5];
    row.process = processes[p];
    row.pid = std::to_string(100 + p * 37);
    return row;
}

/// Console record `i` as one JSON line, as a console capture prints it.
inline std::string consoleLine(int i) {
    static const char* levels[] = {"Default", "Info", "Debug", "Error", "Fault"};
    return fmt::format(
        R"({{"eventType":"logEvent","timestamp":"2024-05-01 12:34:{:02}.{:06}-0700","messageType":"{}",)"
        R"("subsystem":"com.example.app{}","category":"network","processImagePath":"/usr/libexec/daemon{}",)"
        R"("processID":{},"eventMessage":"request {} finished with status {} after {} ms for user{}"}})"
        "\n",
        i % 60, i % 1000000, levels[i % 5], i % 7, i % 13, 400 + i % 50, i, 200 + i % 3, i % 997, i % 101);
}

}  // namespace BenchSupport
