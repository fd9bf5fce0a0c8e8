#pragma once
// One usage event as recorded, stored in "signals.json" and uploaded: its JSON members are
// snake_case, and "screen_name" and "metadata" are left out when absent.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "Platform/Json.hpp"

using Metadata = std::map<std::string, std::string>;

struct Signal {
    std::string signalType;
    std::string timestamp;
    std::optional<std::string> screenName;
    std::string appVersion;
    std::string buildNumber;
    std::string osName;
    std::string osVersion;
    std::string deviceModel;
    std::string deviceType;
    std::string locale;
    std::string language;
    std::string region;
    std::string countryCode;
    std::string installationHash;
    std::optional<Metadata> metadata;

    Json::Value toJson() const;
    /// Strict: the thirteen other members must be strings; "screen_name" and "metadata" may
    /// be missing or null; unknown members are ignored.
    static std::expected<Signal, Json::DecodeError> fromJson(const Json::Value& json);

    /// ISO 8601 in UTC with whole seconds and "Z", for example 2025-03-01T09:30:05Z.
    static std::string timestampText(std::chrono::system_clock::time_point time);
    static std::string timestampNow() { return timestampText(std::chrono::system_clock::now()); }
};
