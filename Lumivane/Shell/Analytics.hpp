#pragma once
// The app's usage statistics: set up once at launch from the product's configuration, and the
// user's choice ("shareTelemetry", on unless turned off) applied at launch and from the About tab.
// A build without a statistics address, application identifier or ingestion key sends nothing
// and says so once. The ingestion key is never logged.
#include "Tallyhawk/TallyhawkEnvironment.hpp"

class AnalyticsClient;
class Settings;
struct BundleInfo;
struct ProductConfig;

namespace Analytics {

inline constexpr const char* shareTelemetryKey = "shareTelemetry";
inline constexpr const char* offText = "Analytics off: this build has no statistics address or key";

/// True when `client` can send and `config` carries both an application identifier and a key.
bool available(const ProductConfig& config, const AnalyticsClient& client);

}  // namespace Analytics

/// beta when the build's short version contains "beta" in any letter case, else production.
TallyhawkEnvironment analyticsEnvironment(const BundleInfo& bundle);
/// The stored choice; true when it was never made or is not a truth value.
bool shareTelemetryEnabled(const Settings& settings);
/// Stores the choice, switches the client's tracking and logs "Analytics enabled|disabled".
void setShareTelemetry(bool enabled, Settings& settings, AnalyticsClient& client);
/// The launch's set-up: configure the client, write the choice back, signal "app_started" and log
/// the outcome. Without a statistics address, identifier or key: only the "Analytics off" line.
void configureAnalytics(const ProductConfig& config, const BundleInfo& bundle, Settings& settings,
                        AnalyticsClient& client);
