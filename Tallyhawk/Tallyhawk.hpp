#pragma once
// The app's statistics operations, over one shared client made on first use. A build without
// a usable ingestion address (LUMIVANE_TALLYHAWK_URL empty or not https) has no client: every
// operation does nothing, no file or folder is written and nothing is sent.
#include <future>
#include <optional>
#include <string>

#include "Tallyhawk/Signal.hpp"
#include "Tallyhawk/TallyhawkOptions.hpp"

struct Tallyhawk {
    /// False when the build has no usable ingestion address; the app says so.
    static bool available();

    static void configure(const std::string& appId, const std::string& ingestionKey, const TallyhawkOptions& options);
    static void signal(const std::string& type, const std::optional<Metadata>& metadata = std::nullopt);
    /// A "screen_view" signal with that screen name.
    static void screen(const std::string& screenName);
    static void trackConfig(const Metadata& configuration);
    /// A critical "error" signal whose metadata holds "error_name" (replacing a given one).
    static std::future<void> error(const std::string& name, const std::optional<Metadata>& metadata = std::nullopt);
    static std::future<void> critical(const std::string& type, const std::optional<Metadata>& metadata = std::nullopt);
    static void setTrackingEnabled(bool enabled);
    /// False without a client.
    static bool isTrackingEnabled();
};
