#pragma once
// What the app's statistics set-up needs of the statistics client: the front over the shared
// Tallyhawk client in the app, a recording fake in the suites.
#include <string>

#include "Tallyhawk/TallyhawkOptions.hpp"

class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    /// False when the build has no usable statistics address: then nothing can be sent.
    virtual bool available() const = 0;
    virtual void configure(const std::string& appId, const std::string& ingestionKey,
                           const TallyhawkOptions& options) = 0;
    /// A signal of that type without metadata.
    virtual void signal(const std::string& type) = 0;
    virtual void setTrackingEnabled(bool enabled) = 0;

    /// The process's statistics client.
    static AnalyticsClient& tallyhawk();
};
