/*
 * Keeps a cached copy of the update switches in front of a backend supplied by a factory. The
 * setters refresh the cached copy, write the value through to the backend or the settings even
 * when it did not change, and signal only a real change. In the other direction, the backend's
 * "can check" signal feeds assignCanCheck, and its questions and findings go to the Delegate,
 * which reads the beta setting itself rather than the cached member.
 */
#include "Update/SoftwareUpdater.hpp"

#include "Support/Observed.hpp"
#include "Support/Settings.hpp"
#include "diagnostics/AppLog.hpp"

class SoftwareUpdater::Delegate final : public UpdateBackendDelegate {
public:
    explicit Delegate(Settings& settings) : settings_(settings) {}

    std::set<std::string> allowedChannels() override {
        // Read at every question, so turning beta off counts from the next check.
        if (settings_.boolValue(betaKey, false)) return {"beta"};
        return {};
    }
    void foundValidUpdate(const UpdateFeed::Item& item) override {
        AppLog::lifecycle().info("Update found: " + item.displayVersion + " (build " + item.version +
                                 ") channel=" + item.channel.value_or("stable"));
    }
    void foundNoUpdate(const std::string& description) override {
        AppLog::lifecycle().info("No update found: " + description);
    }

private:
    Settings& settings_;
};

// The argument must match as a whole, while the variable counts by its presence alone, even with
// an empty value.
bool SoftwareUpdater::skipRequested(const QStringList& arguments, const QProcessEnvironment& environment) {
    return arguments.contains(QString::fromLatin1(skipArgument)) ||
           environment.contains(QString::fromLatin1(testRunVariable));
}

SoftwareUpdater::SoftwareUpdater(Settings& settings, bool skip, const BackendFactory& makeBackend, QObject* parent)
    : QObject(parent), settings_(settings), delegate_(std::make_unique<Delegate>(settings)) {
    includeBetaUpdates_ = settings_.boolValue(betaKey, false);
    // The backend is given a reference to the delegate, so the delegate must exist first and
    // outlive it. Declaring delegate_ before backend_ gives both orders, as members are destroyed
    // in reverse.
    backend_ = makeBackend(!skip, *delegate_);
    setAutomaticallyChecksForUpdates(backend_->automaticallyChecksForUpdates());
    // When skipping, the signal stays unconnected, so canCheckForUpdates_ keeps its initial false
    // whatever the backend reports.
    if (skip) return;
    connect(backend_.get(), &UpdateBackend::canCheckForUpdatesChanged, this, &SoftwareUpdater::assignCanCheck);
    assignCanCheck(backend_->canCheckForUpdates());
}

// Defined here because unique_ptr needs the complete Delegate type to delete it, and the header
// only declares that class.
SoftwareUpdater::~SoftwareUpdater() = default;

bool SoftwareUpdater::available() const { return backend_->available(); }

void SoftwareUpdater::assignCanCheck(bool value) {
    if (Observed::assign(canCheckForUpdates_, value)) Q_EMIT canCheckForUpdatesChanged(value);
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on) {
    const bool changed = Observed::assign(automaticallyChecksForUpdates_, on);
    backend_->setAutomaticallyChecksForUpdates(on);
    // Emitted last, so that a listener asking the backend already finds the new value there.
    if (changed) Q_EMIT automaticallyChecksForUpdatesChanged(on);
}

void SoftwareUpdater::setIncludeBetaUpdates(bool on) {
    const bool changed = Observed::assign(includeBetaUpdates_, on);
    settings_.setBool(betaKey, on);
    if (changed) Q_EMIT includeBetaUpdatesChanged(on);
}

void SoftwareUpdater::checkForUpdates() { backend_->checkForUpdates(); }

std::set<std::string> SoftwareUpdater::allowedChannels() const { return delegate_->allowedChannels(); }
