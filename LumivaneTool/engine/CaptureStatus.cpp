/*
 * Turns a capture status into JSON and a time into text. The status is written key by key into an
 * ordered object, so the order of the statements is the order of the keys, and each pushed process
 * goes through the overload for Child.
 */
#include "engine/CaptureStatus.hpp"

#include <cmath>

#include "Platform/Json.hpp"
#include "Platform/UnixTime.hpp"

void to_json(nlohmann::ordered_json& json, const CaptureStatus::Child& child) {
    json = {{"role", child.role}, {"pid", child.pid}, {"command", child.command}};
}

void to_json(nlohmann::ordered_json& json, const CaptureStatus& s) {
    json = nlohmann::ordered_json::object();
    // Plain fields are written even when false or zero, so 0 dropped lines differs from a count
    // that is left out.
    json["capturing"] = s.capturing;
    Json::putIfSet(json, "deviceId", s.deviceId);
    Json::putIfSet(json, "source", s.source);
    // Set as an array up front, so that a status without children prints [] here.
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

// A NaN or infinite time does not reach the conversion; a value-initialised UnixMicros is printed
// in its place.
std::string isoTimestamp(double secondsSince1970) {
    // Whole microseconds first (the store's unit, so a stored time prints as it was written).
    const auto time = std::isfinite(secondsSince1970) ? UnixTime::fromSeconds(secondsSince1970) : UnixMicros{};
    return UnixTime::utcText(time);
}
