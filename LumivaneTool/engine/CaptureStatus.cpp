#include "engine/CaptureStatus.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "Platform/Json.hpp"

void to_json(nlohmann::ordered_json& json, const CaptureStatus::Child& child) {
    json = {{"role", child.role}, {"pid", child.pid}, {"command", child.command}};
}

void to_json(nlohmann::ordered_json& json, const CaptureStatus& s) {
    json = nlohmann::ordered_json::object();
    json["capturing"] = s.capturing;
    Json::putIfSet(json, "deviceId", s.deviceId);
    Json::putIfSet(json, "source", s.source);
    json["processes"] = nlohmann::ordered_json::array();
    for (const auto& child : s.processes) json["processes"].push_back(child);
    Json::putIfSet(json, "level", s.level);
    Json::putIfSet(json, "capturedSince", s.capturedSince);
    Json::putIfSet(json, "stoppedReason", s.stoppedReason);
    json["retainedRows"] = s.retainedRows;
    Json::putIfSet(json, "oldestRetained", s.oldestRetained);
    Json::putIfSet(json, "newestRetained", s.newestRetained);
    json["purged"] = s.purged;
    json["purgedRows"] = s.purgedRows;
    json["fileSizeBytes"] = s.fileSizeBytes;
    json["capBytes"] = s.capBytes;
    json["droppedLines"] = s.droppedLines;
    Json::putIfSet(json, "lastDropped", s.lastDropped);
    Json::putIfSet(json, "skippedBytes", s.skippedBytes);
    Json::putIfSet(json, "unwrittenRows", s.unwrittenRows);
    Json::putIfSet(json, "systemDropped", s.systemDropped);
    Json::putIfSet(json, "systemDroppedOf", s.systemDroppedOf);
    json["bufferedBytes"] = s.bufferedBytes;
    Json::putIfSet(json, "note", s.note);
}

std::string isoTimestamp(double secondsSince1970) {
    // Whole microseconds first (the store's unit, so a stored time prints as it was written),
    // then milliseconds cut towards the past, so that times before 1970 keep a positive fraction.
    const double micros = std::isfinite(secondsSince1970) ? std::round(secondsSince1970 * 1e6) : 0.0;
    const double clamped = std::clamp(micros, -62135596800e6, 253402300799999999.0);  // years 1...9999
    const auto totalMicros = static_cast<int64_t>(clamped);
    const int64_t total = totalMicros / 1000 - (totalMicros % 1000 < 0 ? 1 : 0);
    int64_t seconds = total / 1000;
    int64_t fraction = total % 1000;
    if (fraction < 0) {
        fraction += 1000;
        seconds -= 1;
    }
    const auto t = static_cast<time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
}
