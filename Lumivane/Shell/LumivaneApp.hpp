#pragma once
// The app's process-wide pieces after the start-up: the application delegate's launch steps
// (the stored appearance, then usage statistics), the one software updater (made on first use,
// kept to the end), the one settings window, and the About command. The build's values become
// the About tab's texts and the update mechanism's configuration here.
#include <memory>

#include <QObject>
#include <QString>

#include "Settings/AboutContent.hpp"
#include "Update/FeedUpdateBackend.hpp"
#include "Update/SoftwareUpdater.hpp"

class AnalyticsClient;
class ApplicationAppearance;
class Clipboard;
class ProductStore;
class Settings;
class SettingsOpener;
class UrlOpener;
struct BundleInfo;
struct ProductConfig;

class LumivaneApp : public QObject {
    Q_OBJECT
public:
    struct Services {
        Settings& settings;
        const BundleInfo& bundle;
        ProductStore& product;
        AnalyticsClient& analytics;
        ApplicationAppearance& appearance;
        Clipboard& clipboard;
        UrlOpener& opener;
        /// The update mechanism; by default the signed feed of the build's values.
        SoftwareUpdater::BackendFactory makeUpdateBackend;
        /// "--skip-update-check" or a test run: the mechanism never checks.
        bool skipUpdateChecks = false;
    };

    explicit LumivaneApp(Services services, QObject* parent = nullptr);
    ~LumivaneApp() override;

    /// The delegate's launch steps: the stored appearance on the application, then the usage
    /// statistics set-up from a copy of the product's configuration.
    void willFinishLaunching();

    /// The process's updater, made on first use.
    SoftwareUpdater& updater();
    SettingsOpener& settingsOpener();
    /// The About command: opens the settings window and, one turn later, its About tab.
    void showAbout();
    /// "About " and the product's name.
    QString aboutTitle() const;

    static AboutContent aboutContent(const BundleInfo& bundle, const ProductConfig& product, bool statisticsAvailable);
    static FeedUpdateBackend::Configuration updateConfiguration(const BundleInfo& bundle, const ProductConfig& product);

private:
    Services services_;
    std::unique_ptr<SoftwareUpdater> updater_;
    std::unique_ptr<SettingsOpener> settingsOpener_;
};
