#include "decoders/ConsoleBridge.hpp"

#include "decoders/LumivaneTail.hpp"

namespace ConsoleBridge {
namespace {

std::optional<std::string> decimal(std::optional<int64_t> value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

}  // namespace

LogRow logRow(double timestamp, LumivaneLogLevel level, std::optional<std::string> subsystem,
              std::optional<std::string> category, std::optional<std::string> process, std::optional<int64_t> pid,
              std::string message) {
    auto split = splitTail(std::move(message));
    LogRow row;
    row.timestamp = timestamp;
    row.level = level;
    row.message = std::move(split.message);
    row.s0 = std::move(process);
    row.s1 = std::move(subsystem);
    row.s2 = std::move(category);
    row.s6 = decimal(pid);
    placeTailFields(row, std::move(split.tail));
    return row;
}

LogRow logRow(double timestamp, LumivaneLogLevel level, std::string message, Fields fields) {
    LogRow row;
    row.timestamp = timestamp;
    row.level = level;
    row.message = std::move(message);
    row.ctx = std::move(fields.context);
    row.s0 = std::move(fields.process);
    row.s1 = std::move(fields.subsystem);
    row.s2 = std::move(fields.category);
    row.s3 = std::move(fields.file);
    row.s4 = std::move(fields.function);
    row.s5 = std::move(fields.kind);
    row.s6 = decimal(fields.pid);
    row.s7 = decimal(fields.line);
    return row;
}

std::string originLabel(const LogRow& row) {
    std::string origin = row.s0 ? *row.s0 : "?";
    if (row.s6) origin += "[" + *row.s6 + "]";
    std::string location;
    for (const auto* part : {&row.s1, &row.s2}) {
        // The journal's rows name the program as their category (the kernel's too): said once.
        if (!*part || (*part)->empty() || (row.s0 && **part == *row.s0)) continue;
        if (!location.empty()) location += '.';
        location += **part;
    }
    if (location.empty()) return origin;
    return location + " \u2014 " + origin;
}

}  // namespace ConsoleBridge
