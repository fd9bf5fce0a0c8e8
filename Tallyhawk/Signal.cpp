/*
 * Converts a signal to and from the JSON object used in the buffer's file, and makes its timestamp
 * text. The member names in toJson and fromJson must stay in step: SignalBuffer deletes its whole
 * file when one stored signal does not decode.
 */
#include "Tallyhawk/Signal.hpp"

#include "Platform/UnixTime.hpp"

Json::Value Signal::toJson() const {
    Json::Value json = {
        {"signal_type", signalType},
        {"timestamp", timestamp},
        {"app_version", appVersion},
        {"build_number", buildNumber},
        {"os_name", osName},
        {"os_version", osVersion},
        {"device_model", deviceModel},
        {"device_type", deviceType},
        {"locale", locale},
        {"language", language},
        {"region", region},
        {"country_code", countryCode},
        {"installation_hash", installationHash},
    };
    // Only these two can be left out; the members above are written even when their text is empty,
    // because fromJson requires them to be present.
    Json::putIfSet(json, "screen_name", screenName);
    Json::putIfSet(json, "metadata", metadata);
    return json;
}

std::expected<Signal, Json::DecodeError> Signal::fromJson(const Json::Value& json) {
    return Json::decode([&] {
        Signal s;
        s.signalType = Json::required<std::string>(json, "signal_type");
        s.timestamp = Json::required<std::string>(json, "timestamp");
        s.screenName = Json::optional<std::string>(json, "screen_name");
        s.appVersion = Json::required<std::string>(json, "app_version");
        s.buildNumber = Json::required<std::string>(json, "build_number");
        s.osName = Json::required<std::string>(json, "os_name");
        s.osVersion = Json::required<std::string>(json, "os_version");
        s.deviceModel = Json::required<std::string>(json, "device_model");
        s.deviceType = Json::required<std::string>(json, "device_type");
        s.locale = Json::required<std::string>(json, "locale");
        s.language = Json::required<std::string>(json, "language");
        s.region = Json::required<std::string>(json, "region");
        s.countryCode = Json::required<std::string>(json, "country_code");
        s.installationHash = Json::required<std::string>(json, "installation_hash");
        s.metadata = Json::optional<Metadata>(json, "metadata");
        return s;
    });
}

std::string Signal::timestampText(std::chrono::system_clock::time_point time) {
    // Floor rounds towards the past also before 1970, where a plain cast would round towards zero:
    // half a microsecond before the epoch becomes -1, not 0.
    return UnixTime::utcText(std::chrono::floor<Microseconds>(time), {.fractionDigits = 0});
}
