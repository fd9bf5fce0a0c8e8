/*
 * Checks how analytics picks its environment from the version text, sets itself up at launch,
 * stays off when something it needs is absent, and follows the user's switch. Each test passes a
 * recording client in place of a real one, next to settings and a log recorder of its own. The
 * client merges its calls with the lifecycle log lines, so a single comparison covers what was
 * sent, what was logged and how the two interleave.
 */
#include <gtest/gtest.h>

#include "Shell/Analytics.hpp"
#include "Shell/AnalyticsClient.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/ProductConfig.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"

namespace analytics_test {

// Writes the client's calls and the lifecycle lines into one timeline, in the order they happen.
class RecordingClient final : public AnalyticsClient {
public:
    // The log is held by reference and must outlive the client, so the tests declare the recorder
    // first.
    explicit RecordingClient(const SystemLog::Recorder& log, bool available = true)
        : log_(log), available_(available) {}

    bool available() const override { return available_; }
    void configure(const std::string& appId, const std::string& ingestionKey,
                   const TallyhawkOptions& options) override {
        // The identifier and key go into the timeline to show which of the bundle's two pairs was
        // handed over.
        note("configure " + appId + " " + ingestionKey + " " + std::string(rawValue(options.environment)));
    }
    void signal(const std::string& type) override { note("signal " + type); }
    void setTrackingEnabled(bool enabled) override { note(enabled ? "tracking on" : "tracking off"); }

    // Flushes once more, since lines logged after the last client call, such as the closing
    // "Analytics configured" one, would otherwise be missing.
    std::vector<std::string> timeline() {
        flushLog();
        return timeline_;
    }

private:
    // Takes in the log lines first, as they were written before this call. "Analytics enabled",
    // for example, is picked up when app_started is noted and so lands ahead of it.
    void note(std::string call) {
        flushLog();
        timeline_.push_back(std::move(call));
    }
    // Appends only entries not yet looked at. Entries of other categories are passed over but
    // still counted in seen_.
    void flushLog() {
        const auto entries = log_.entries();
        for (; seen_ < entries.size(); ++seen_)
            if (entries[seen_].category == "lifecycle") timeline_.push_back("log: " + entries[seen_].message);
    }

    const SystemLog::Recorder& log_;
    bool available_;
    // Index of the first log entry not yet looked at. It only grows, so the log must not be
    // cleared while the client is in use.
    size_t seen_ = 0;
    std::vector<std::string> timeline_;
};

// A null version leaves the property out altogether, which differs from an empty text. The
// standard and automotive pairs differ in both values, so a mix-up shows in the timeline.
BundleInfo bundle(const nlohmann::json& shortVersion) {
    BundleInfo made;
    if (!shortVersion.is_null()) made.properties[BundleInfo::shortVersionKey] = shortVersion;
    made.standardStatistics = {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "ingest-secret-standard"};
    made.automotiveStatistics = {"1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "ingest-secret-automotive"};
    return made;
}

TEST(AnalyticsTest, TheEnvironmentIsBetaWhenTheShortVersionSaysSo) {
    // "beta" counts in any letter case and without a space before it, but "bet" is not enough. A
    // missing version, or the number 2.1 in place of a text, gives production.
    const std::pair<nlohmann::json, TallyhawkEnvironment> cases[] = {
        {"2.1", TallyhawkEnvironment::production},     {"2.1 Beta 3", TallyhawkEnvironment::beta},
        {"2.1-BETA", TallyhawkEnvironment::beta},      {"1.0beta", TallyhawkEnvironment::beta},
        {"2.1 bet", TallyhawkEnvironment::production}, {"", TallyhawkEnvironment::production},
        {nullptr, TallyhawkEnvironment::production},   {2.1, TallyhawkEnvironment::production},
    };
    for (const auto& [version, environment] : cases)
        EXPECT_EQ(analyticsEnvironment(bundle(version)), environment) << version.dump();
}

TEST(AnalyticsTest, LaunchSetUpStoresTheChoiceAndTellsTheClientInOrder) {
    struct Case {
        const char* name;
        std::function<void(Settings&)> stored;
        bool expected;
    };
    // Only a stored truth value counts: the text "false" leaves sharing on, just as if nothing had
    // been set.
    const std::vector<Case> cases{
        {"never set", [](Settings&) {}, true},
        {"text", [](Settings& s) { s.setText(Analytics::shareTelemetryKey, "false"); }, true},
        {"false", [](Settings& s) { s.setBool(Analytics::shareTelemetryKey, false); }, false},
        {"true", [](Settings& s) { s.setBool(Analytics::shareTelemetryKey, true); }, true},
    };
    for (const auto& c : cases) {
        SystemLog::Recorder log;
        Settings settings("");
        c.stored(settings);
        RecordingClient client(log);
        // A beta version with the automotive mode, so that neither the environment nor the product
        // matches the plain standard case.
        const auto info = bundle("3.0 beta 1");
        configureAnalytics(ProductConfig::forMode(ProductMode::automotive, info), info, settings, client);

        // The choice is stored as a truth value after every launch.
        EXPECT_EQ(settings.boolValue(Analytics::shareTelemetryKey, !c.expected), c.expected) << c.name;
        // An absent or non-boolean value would return whichever fallback is passed, so the two
        // reads would differ.
        EXPECT_TRUE(settings.boolValue(Analytics::shareTelemetryKey, true) ==
                    settings.boolValue(Analytics::shareTelemetryKey, false))
            << c.name << ": stored as a truth value";
        const std::string state = c.expected ? "enabled" : "disabled";
        // Tracking is switched before the first signal. With the choice off, app_started is still
        // handed to the client, but only after "tracking off".
        const std::vector<std::string> expected{
            "configure 1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 ingest-secret-automotive beta",
            std::string(c.expected ? "tracking on" : "tracking off"),
            "log: Analytics " + state,
            "signal app_started",
            "log: Analytics configured — product=automotive environment=beta enabled=" +
                std::string(c.expected ? "true" : "false"),
        };
        EXPECT_EQ(client.timeline(), expected) << c.name;
        // Looks through entries of every category, not just the lifecycle ones in the timeline.
        for (const auto& entry : log.entries())
            EXPECT_EQ(entry.message.find("ingest-secret"), std::string::npos) << "the key is never logged";
    }
}

TEST(AnalyticsTest, ABuildWithoutAddressIdentifierOrKeySendsNothingAndSaysSo) {
    struct Case {
        const char* name;
        bool clientAvailable;
        std::string appId;
        std::string key;
    };
    const std::vector<Case> cases{
        {"no address", false, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "k"},
        {"no identifier", true, "", "k"},
        {"no key", true, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", ""},
    };
    for (const auto& c : cases) {
        SystemLog::Recorder log;
        Settings settings("");
        RecordingClient client(log, c.clientAvailable);
        auto config = ProductConfig::forMode(ProductMode::standard, bundle("2.1"));
        // Only the config is emptied, while the bundle passed below keeps its full values, so the
        // decision has to rest on the config.
        config.tallyhawkAppId = c.appId;
        config.tallyhawkIngestionKey = c.key;
        EXPECT_FALSE(Analytics::available(config, client)) << c.name;
        configureAnalytics(config, bundle("2.1"), settings, client);
        // The one log line is the whole timeline: no configure, tracking or signal call reaches
        // the client.
        EXPECT_EQ(client.timeline(), std::vector<std::string>{"log: " + std::string(Analytics::offText)}) << c.name;
    }
}

TEST(AnalyticsTest, TheUsersSwitchStoresTheChoiceAndSwitchesTracking) {
    SystemLog::Recorder log;
    Settings settings("");
    RecordingClient client(log);
    // Both values are set in turn on the same settings, so the second has to replace the first.
    setShareTelemetry(false, settings, client);
    EXPECT_FALSE(shareTelemetryEnabled(settings));
    setShareTelemetry(true, settings, client);
    EXPECT_TRUE(shareTelemetryEnabled(settings));
    EXPECT_EQ(client.timeline(), (std::vector<std::string>{"tracking off", "log: Analytics disabled", "tracking on",
                                                           "log: Analytics enabled"}));
}

}  // namespace analytics_test
