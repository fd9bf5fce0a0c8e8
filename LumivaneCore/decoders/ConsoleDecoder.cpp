/*
 * Turns JSON lines of log records into console rows. The line reader is handed makeRow as the step
 * from record to row, and jsonField ties each known key to the record member that receives its
 * value. makeRow filters by event type, settles time and level, and has ConsoleBridge lay out the
 * columns before a message tail is placed. The reader is a member shared by consume and finish, so
 * finish belongs after the last consume.
 */
#include "decoders/ConsoleDecoder.hpp"

#include "decoders/ConsoleBridge.hpp"
#include "decoders/LumivaneTail.hpp"
#include "rows/TimestampParser.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UnixTime.hpp"

namespace {
constexpr TimestampParser consoleTime{' ', false};

// "Warning" is tested first because unifiedLogLevel would turn it into Info.
LumivaneLogLevel recordLevel(const std::optional<std::string>& messageType) {
    // Journal warnings, which the unified log has no type for.
    if (messageType == "Warning") return LumivaneLogLevel::Warning;
    return unifiedLogLevel(messageType);
}
}  // namespace

JsonRecord::Field jsonField(LogStreamRecord& r, std::string_view key) {
    // lumivane-log writes the number first: its text form is then not read at all.
    if (key == "timestampMicros") return {&r.timestampMicros};
    // This depends on key order: if the text comes before the number, both are stored, and makeRow
    // still prefers the number.
    if (key == "timestamp") return r.timestampMicros ? JsonRecord::Field{} : JsonRecord::Field{&r.timestamp};
    if (key == "eventMessage") return {&r.eventMessage};
    if (key == "eventType") return {&r.eventType};
    if (key == "messageType") return {&r.messageType};
    if (key == "subsystem") return {&r.subsystem};
    if (key == "category") return {&r.category};
    if (key == "processImagePath") return {&r.processImagePath};
    if (key == "processID") return {&r.processID};
    if (key == "file") return {&r.file};
    if (key == "function") return {&r.function};
    if (key == "line") return {&r.line};
    return {};
}

LumivaneLogLevel unifiedLogLevel(const std::optional<std::string>& messageType) {
    if (!messageType) return LumivaneLogLevel::Info;
    const std::string_view type = *messageType;
    if (type == "Debug") return LumivaneLogLevel::Debug;
    if (type == "Error") return LumivaneLogLevel::Error;
    if (type == "Fault") return LumivaneLogLevel::Fatal;
    return LumivaneLogLevel::Info;
}

std::optional<LogRow> ConsoleDecoder::makeRow(LogStreamRecord&& r) {
    // A record without an event type compares unequal too, so it gives no row.
    if (r.eventType != "logEvent") return std::nullopt;
    std::optional<std::string> process;
    // "/usr/sbin/sshd" is stored as "sshd"; without a path the process column stays empty.
    if (r.processImagePath) process = std::string(Paths::baseName(*r.processImagePath));
    auto split = splitTail(r.eventMessage ? std::move(*r.eventMessage) : std::string());
    const double time = r.timestampMicros ? UnixTime::seconds(UnixTime::fromMicros(*r.timestampMicros))
                                          : consoleTime.parseOrNow(r.timestamp);
    // No kind is passed, so that column is empty unless the tail fills it.
    auto row = ConsoleBridge::logRow(time, recordLevel(r.messageType), std::move(split.message),
                                     {.process = std::move(process),
                                      .subsystem = std::move(r.subsystem),
                                      .category = std::move(r.category),
                                      .file = std::move(r.file),
                                      .function = std::move(r.function),
                                      .line = r.line,
                                      .pid = r.processID});
    // This comes after the record's file, function and line are in the row, so a tail's own
    // location takes precedence over them.
    if (split.tail) placeTailFields(row, std::move(split.tail));
    return row;
}

std::vector<LogRow> ConsoleDecoder::consume(std::string_view bytes) {
    return lines_.consume<LogStreamRecord>(bytes, &ConsoleDecoder::makeRow);
}

std::vector<LogRow> ConsoleDecoder::finish() { return lines_.finish<LogStreamRecord>(&ConsoleDecoder::makeRow); }
