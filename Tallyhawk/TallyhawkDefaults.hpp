#pragma once
// The client's own settings, typed, in "defaults.json" of its folder: whether the user shares
// usage statistics and this user account's installation identifier. Safe from any thread.
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Json.hpp"

class TallyhawkDefaults {
public:
    static constexpr const char* trackingEnabledKey = "io.tallyhawk.trackingEnabled";
    static constexpr const char* installationIdKey = "com.tallyhawk.installationId";
    static constexpr const char* fileName = "defaults.json";

    /// Reads the file in `directory` once; an unreadable file counts as empty.
    explicit TallyhawkDefaults(std::string directory);

    /// The stored truth value; absent when never stored (or stored as another type).
    std::optional<bool> trackingEnabled() const;
    void setTrackingEnabled(bool enabled);
    /// The stored text; absent when never stored (or stored as another type).
    std::optional<std::string> installationId() const;
    void setInstallationId(const std::string& id);

    std::string filePath() const { return directory_ + "/" + fileName; }

private:
    void save();

    std::string directory_;
    mutable std::mutex lock_;
    Json::Value values_;
};
