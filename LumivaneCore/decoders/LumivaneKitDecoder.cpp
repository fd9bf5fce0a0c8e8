#include "decoders/LumivaneKitDecoder.hpp"

#include "decoders/ConsoleBridge.hpp"
#include "rows/TimestampParser.hpp"
#include "Platform/Paths.hpp"

namespace {
constexpr TimestampParser exportTime{'T', false};
}  // namespace

JsonRecord::Field jsonField(LumivaneKitRecord& r, std::string_view key) {
    if (key == "timestamp") return {&r.timestamp};
    if (key == "subsystem") return {&r.subsystem};
    if (key == "category") return {&r.category};
    if (key == "level") return {&r.level};
    if (key == "process") return {&r.process};
    if (key == "pid") return {&r.pid};
    if (key == "message") return {&r.message};
    if (key == "file") return {&r.file};
    if (key == "function") return {&r.function};
    if (key == "line") return {&r.line};
    if (key == "context") return {&r.context};
    return {};
}

LumivaneLogLevel exportLogLevel(const std::optional<std::string>& level) {
    if (!level) return LumivaneLogLevel::Info;
    return LogLevel::named(*level).value_or(LumivaneLogLevel::Info);
}

std::optional<LogRow> LumivaneKitDecoder::makeRow(LumivaneKitRecord&& r) {
    std::optional<std::string> process;
    if (r.process && !r.process->empty()) process = std::string(Paths::baseName(*r.process));
    LogRow row = ConsoleBridge::logRow(exportTime.parseOrNow(r.timestamp), exportLogLevel(r.level),
                                       std::move(r.subsystem), std::move(r.category), std::move(process), r.pid,
                                       r.message ? std::move(*r.message) : std::string());
    namespace Column = ConsoleBridge::Column;
    if (!(row.*Column::file)) row.*Column::file = std::move(r.file);
    if (!(row.*Column::function)) row.*Column::function = std::move(r.function);
    if (!(row.*Column::line) && r.line) row.*Column::line = std::to_string(*r.line);
    if (!row.ctx && r.context && !r.context->empty()) row.ctx = std::move(r.context);
    return row;
}

std::vector<LogRow> LumivaneKitDecoder::consume(std::string_view bytes) {
    return lines_.consume<LumivaneKitRecord>(bytes, &LumivaneKitDecoder::makeRow);
}

std::vector<LogRow> LumivaneKitDecoder::finish() {
    return lines_.finish<LumivaneKitRecord>(&LumivaneKitDecoder::makeRow);
}
