/*
 * Builds console rows from an event's parts, and turns stored columns back into a line number or a
 * display label. Both builders write through the same Column member pointers that RowFields reads
 * through, so writer and reader agree on the layout. The first builder splits a tail off the
 * message and places it after the plain columns are set; the second stores the message as given,
 * so a caller whose message has a tail must split and place it itself.
 */
#include "decoders/ConsoleBridge.hpp"

#include "decoders/LumivaneTail.hpp"
#include "Platform/IntegerText.hpp"

namespace ConsoleBridge {
namespace {

// An absent number stays an absent column, so it can be told apart from a real 0, which becomes
// "0".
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
    row.*Column::process = std::move(process);
    row.*Column::subsystem = std::move(subsystem);
    row.*Column::category = std::move(category);
    row.*Column::pid = decimal(pid);
    placeTailFields(row, std::move(split.tail));
    return row;
}

LogRow logRow(double timestamp, LumivaneLogLevel level, std::string message, Fields fields) {
    LogRow row;
    row.timestamp = timestamp;
    row.level = level;
    row.message = std::move(message);
    row.ctx = std::move(fields.context);
    row.*Column::process = std::move(fields.process);
    row.*Column::subsystem = std::move(fields.subsystem);
    row.*Column::category = std::move(fields.category);
    row.*Column::file = std::move(fields.file);
    row.*Column::function = std::move(fields.function);
    row.*Column::kind = std::move(fields.kind);
    row.*Column::pid = decimal(fields.pid);
    row.*Column::line = decimal(fields.line);
    return row;
}

std::optional<int64_t> RowFields::line() const {
    if (!lineText()) return std::nullopt;
    return IntegerText::parse<int64_t>(*lineText(), {.signs = IntegerText::Signs::plusOrMinus});
}

std::string originLabel(const LogRow& row) {
    const RowFields fields(row);
    const auto& process = fields.process();
    std::string origin = process ? *process : "?";
    if (fields.pid()) origin += "[" + *fields.pid() + "]";
    std::string location;
    // With subsystem "net", category "sshd", process "sshd" and pid "42", the category is dropped
    // and the label is "net — sshd[42]"; category "io" would give "net.io — sshd[42]". Without a
    // process, no part counts as a repeat.
    for (const auto* part : {&fields.subsystem(), &fields.category()}) {
        // The journal's rows name the program as their category (the kernel's too): said once.
        if (!*part || (*part)->empty() || (process && **part == *process)) continue;
        if (!location.empty()) location += '.';
        location += **part;
    }
    if (location.empty()) return origin;
    return location + " \u2014 " + origin;
}

}  // namespace ConsoleBridge
