/*
 * Applies the stored appearance and sets up the usage statistics at launch, then makes the updater
 * and the settings opener when they are first asked for. The settings window's factory calls
 * updater(), so opening the settings can be what creates the updater. The factories read services_
 * through `this` when they run, and services_ holds mostly references, so the objects behind them
 * must outlive this one. Two static helpers copy the build's values and the product's name into
 * the structures that the About tab and the update feed take.
 */
#include "Shell/LumivaneApp.hpp"

#include "Settings/AppearanceChoice.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Shell/Analytics.hpp"
#include "Shell/AnalyticsClient.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/ProductStore.hpp"
#include "Shell/WindowManager.hpp"
#include "Platform/Timekeeper.hpp"
#include "Support/UrlOpener.hpp"
#include "Update/UpdatePrompter.hpp"

LumivaneApp::LumivaneApp(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

// Defined here because the header only forward-declares SettingsOpener, and unique_ptr needs the
// complete type to delete it. Members go in reverse order, so the opener, whose factory passes on
// the updater, is destroyed before the updater.
LumivaneApp::~LumivaneApp() = default;

void LumivaneApp::willFinishLaunching() {
    services_.appearance.restoreAtLaunch();
    const ProductConfig config = services_.product.config();
    configureAnalytics(config, services_.bundle, services_.settings, services_.analytics);
}

SoftwareUpdater& LumivaneApp::updater() {
    if (!updater_) {
        // A factory in the services replaces the feed; an empty one selects the default below,
        // which reads the product's configuration when the backend is made.
        auto make = services_.makeUpdateBackend;
        if (!make) {
            make = [this](bool start, UpdateBackendDelegate& delegate) -> std::unique_ptr<UpdateBackend> {
                return std::make_unique<FeedUpdateBackend>(
                    updateConfiguration(services_.bundle, services_.product.config()), start, delegate,
                    services_.settings, Timekeeper::boot(), UpdatePrompter::system(), services_.opener);
            };
        }
        updater_ = std::make_unique<SoftwareUpdater>(services_.settings, services_.skipUpdateChecks, make);
    }
    return *updater_;
}

SettingsOpener& LumivaneApp::settingsOpener() {
    if (!settingsOpener_) {
        // The About content is worked out on each run of this factory, so a window made later
        // shows the product's configuration of that moment.
        settingsOpener_ = std::make_unique<SettingsOpener>([this] {
            const auto& config = services_.product.config();
            auto window = std::make_unique<SettingsWindow>(SettingsWindow::Services{
                .settings = services_.settings,
                .updater = updater(),
                .appearance = services_.appearance,
                .clipboard = services_.clipboard,
                .opener = services_.opener,
                .about = aboutContent(services_.bundle, config, Analytics::available(config, services_.analytics)),
                .setShareTelemetry =
                    [this](bool on) { setShareTelemetry(on, services_.settings, services_.analytics); },
                .largestStore = {},
            });
            // It has no menus, but closes and quits with the same keys as the main windows.
            WindowManager::addCloseKeys(*window);
            return window;
        });
    }
    return *settingsOpener_;
}

void LumivaneApp::showAbout() { settingsOpener().openSettingsTab(QStringLiteral("About")); }

// Reads the name on every call: the automotive product gives "About Lumivane for Automotive".
QString LumivaneApp::aboutTitle() const {
    return QStringLiteral("About ") + QString::fromStdString(services_.product.config().productName);
}

AboutContent LumivaneApp::aboutContent(const BundleInfo& bundle, const ProductConfig& product,
                                       bool statisticsAvailable) {
    AboutContent content;
    content.productName = product.productName;
    // Both versions are passed on as the bundle gives them, with no fallback from one to the other
    // as in updateConfiguration.
    content.shortVersion = bundle.text(BundleInfo::shortVersionKey);
    content.buildVersion = bundle.text(BundleInfo::buildVersionKey);
    content.website = bundle.website;
    content.contactMail = bundle.contactMail;
    content.statisticsWebsite = bundle.statisticsWebsite;
    content.statisticsAvailable = statisticsAvailable;
    return content;
}

FeedUpdateBackend::Configuration LumivaneApp::updateConfiguration(const BundleInfo& bundle,
                                                                  const ProductConfig& product) {
    FeedUpdateBackend::Configuration configuration;
    configuration.feedUrl = bundle.updateFeedUrl;
    configuration.signerKey = bundle.updateSignerKey;
    // A build "412" of version "2.1" compares as 412 and displays 2.1. Without a build version
    // both are "2.1"; without either, both are empty.
    const auto shortVersion = bundle.text(BundleInfo::shortVersionKey).value_or("");
    configuration.currentVersion = bundle.text(BundleInfo::buildVersionKey).value_or(shortVersion);
    configuration.displayVersion = shortVersion;
    configuration.productName = product.productName;
    return configuration;
}
