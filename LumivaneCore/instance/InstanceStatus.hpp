#pragma once
// What an instance reports about itself: who it is, where it runs, who started it, what it
// captures and how full its store is. Its JSON form is part of the instance protocol.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Json.hpp"

struct InstanceStatus {
    std::string name;
    std::string machine;  ///< the computer's name as people see it; "" when the system gives none
    int32_t pid = 0;
    double startedAt = 0;       ///< seconds since 1970
    std::string hostApp;        ///< the application that started the instance's process; "" when unknown
    std::string projectFolder;  ///< working directory of the process that started the instance
    std::string source;         ///< id of the captured source's descriptor
    bool capturing = false;
    std::optional<std::string> level;
    int64_t rows = 0;
    int64_t purgedRows = 0;
    bool purged = false;
    std::optional<double> oldestRow;
    std::optional<double> newestRow;
    std::string toolVersion;
    int64_t protocolVersion = 0;
    std::optional<int64_t> storeBytes;
    std::optional<bool> keptAlive;
    std::optional<std::string> deviceId;  ///< "local" stands for this computer
    std::optional<std::string> deviceName;
    std::optional<int64_t> droppedLines;
    std::optional<int64_t> systemDropped;

    bool operator==(const InstanceStatus&) const = default;

    /// The captured device as shown: none for this computer ("local") or when unknown, else its
    /// name, else its id.
    std::optional<std::string> device() const;

    /// The status of an instance that has just started and captured nothing yet.
    static InstanceStatus atStart(std::string name, std::string source, std::string toolVersion);

    /// The application that started this process's parent and the parent's working directory
    /// (this process's own when the parent's cannot be read).
    static std::pair<std::string, std::string> parentProcessInfo();

    /// The outermost ".app" bundle named in `path` without its extension; else the path's last
    /// part; "" for a path without parts.
    static std::string hostAppName(std::string_view path);

    /// The JSON object: required keys always, optional keys only when set.
    Json::Value toJson() const;
    /// Reads the JSON object; throws Json::DecodeFailure when a required key is missing or any
    /// key has the wrong type.
    static InstanceStatus fromJson(const Json::Value& json);
};
