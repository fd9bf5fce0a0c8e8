#pragma once
// One event of LumivaneKit (the maker's logging library for apps) as a typed record with its
// JSON form. Export files of LumivaneKit are imported through the core's own line decoder; this
// record is the value type that carries one event with an identity.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QUuid>

#include "Platform/Json.hpp"
#include "rows/LogRow.hpp"

enum class LumivaneEventType : int { Log = 0, AppStarted = 1, AppExited = 2 };
enum class LumivaneExtras : int { Highlight = 0, NewStart = 1, StackTrace = 2 };
enum class LumivaneLogSource : int { Stdout = 0, Stderr = 1, OSLog = 2, Log = 3 };

struct LumivaneEvent {
    QUuid id;
    /// Seconds since 1970; a JSON number.
    double timestamp = 0;
    LumivaneEventType type = LumivaneEventType::Log;
    LumivaneLogLevel level = LumivaneLogLevel::Info;
    std::string category;
    std::string message;
    std::optional<std::map<std::string, std::string>> context;
    std::optional<std::string> file;
    std::optional<std::string> function;
    std::optional<int64_t> line;
    std::vector<LumivaneExtras> extras;
    LumivaneLogSource source = LumivaneLogSource::Log;
    std::optional<std::string> subsystem;
    std::optional<std::string> processImagePath;
    bool isLumivane = false;
    std::optional<int64_t> pid;

    bool operator==(const LumivaneEvent&) const = default;

    /// The JSON object: optional fields that hold nothing are left out, `extras` is always
    /// written, enumerations as their integers, the id as upper-case UUID text.
    Json::Value toJson() const;
    /// Fails for a missing required key, a value of the wrong type, an enumeration integer that
    /// names no case, or an id that is no UUID. Missing or null optional keys give nothing.
    static std::expected<LumivaneEvent, Json::DecodeError> fromJson(const Json::Value& object);
};
