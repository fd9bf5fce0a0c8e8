/*
 * Decides whether statistics can be sent and, if so, sets the client up and keeps its tracking in
 * step with the stored choice. configureAnalytics stops at the available() check; past it, the
 * choice goes through setShareTelemetry, which also serves later changes, so that setting, client
 * and log agree.
 */
#include "Shell/Analytics.hpp"

#include <QString>

#include "Shell/AnalyticsClient.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/ProductConfig.hpp"
#include "Support/Settings.hpp"
#include "diagnostics/AppLog.hpp"

bool Analytics::available(const ProductConfig& config, const AnalyticsClient& client) {
    return client.available() && !config.tallyhawkAppId.empty() && !config.tallyhawkIngestionKey.empty();
}

TallyhawkEnvironment analyticsEnvironment(const BundleInfo& bundle) {
    // A missing version reads as empty text and so counts as production; "2.0-Beta1" is lowered
    // first and gives beta.
    const auto version = QString::fromStdString(bundle.text(BundleInfo::shortVersionKey).value_or(""));
    return version.toLower().contains(QStringLiteral("beta")) ? TallyhawkEnvironment::beta
                                                              : TallyhawkEnvironment::production;
}

bool shareTelemetryEnabled(const Settings& settings) { return settings.boolValue(Analytics::shareTelemetryKey, true); }

void setShareTelemetry(bool enabled, Settings& settings, AnalyticsClient& client) {
    settings.setBool(Analytics::shareTelemetryKey, enabled);
    client.setTrackingEnabled(enabled);
    AppLog::lifecycle().info(std::string("Analytics ") + (enabled ? "enabled" : "disabled"));
}

void configureAnalytics(const ProductConfig& config, const BundleInfo& bundle, Settings& settings,
                        AnalyticsClient& client) {
    if (!Analytics::available(config, client)) {
        AppLog::lifecycle().info(Analytics::offText);
        return;
    }
    client.configure(config.tallyhawkAppId, config.tallyhawkIngestionKey,
                     TallyhawkOptions(analyticsEnvironment(bundle)));
    // Runs between configure and the first signal, so the user's choice is in force before
    // "app_started" is handed over. On a first launch it also stores the default, true.
    setShareTelemetry(shareTelemetryEnabled(settings), settings, client);
    client.signal("app_started");
    AppLog::lifecycle().info("Analytics configured — product=" + std::string(ProductModes::rawValue(config.mode)) +
                             " environment=" + std::string(rawValue(analyticsEnvironment(bundle))) +
                             " enabled=" + (shareTelemetryEnabled(settings) ? "true" : "false"));
}
