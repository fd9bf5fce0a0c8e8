#pragma once
// The app's one wrapper of its update mechanism, shared by the menu's "Check for Updates…" and
// the settings window: three observed switches and the check command. It also answers the
// mechanism's questions (channels from "updateBetaChannelOn", asked at every check) and logs
// what checks find. Skipping (the "--skip-update-check" argument, or a test run) is decided once:
// the mechanism is made but never started, and "can check" stays false.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include "Update/UpdateBackend.hpp"

class Settings;

class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    using BackendFactory = std::function<std::unique_ptr<UpdateBackend>(bool start, UpdateBackendDelegate& delegate)>;

    static constexpr const char* skipArgument = "--skip-update-check";
    static constexpr const char* testRunVariable = "XCTestConfigurationFilePath";
    static constexpr const char* betaKey = "updateBetaChannelOn";

    /// True when an argument equals "--skip-update-check" or the environment marks a test run.
    static bool skipRequested(const QStringList& arguments, const QProcessEnvironment& environment);

    SoftwareUpdater(Settings& settings, bool skip, const BackendFactory& makeBackend, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    /// Whether the build can check at all ("Updates are not available in this build." otherwise).
    bool available() const;
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    bool automaticallyChecksForUpdates() const { return automaticallyChecksForUpdates_; }
    bool includeBetaUpdates() const { return includeBetaUpdates_; }

    void setAutomaticallyChecksForUpdates(bool on);
    void setIncludeBetaUpdates(bool on);
    /// A user's check now; nothing while it cannot check.
    void checkForUpdates();

    /// The channels offered beyond the default one: {"beta"} while beta updates are on.
    std::set<std::string> allowedChannels() const;

    UpdateBackend& backend() { return *backend_; }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksForUpdatesChanged(bool value);
    void includeBetaUpdatesChanged(bool value);

private:
    class Delegate;
    void assignCanCheck(bool value);

    Settings& settings_;
    std::unique_ptr<Delegate> delegate_;
    std::unique_ptr<UpdateBackend> backend_;
    bool canCheckForUpdates_ = false;
    bool automaticallyChecksForUpdates_ = false;
    bool includeBetaUpdates_ = false;
};
