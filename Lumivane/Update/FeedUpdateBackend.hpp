#pragma once
// Our update mechanism. It never installs anything: it fetches the build's feed and its
// detached signature over HTTPS (https only, verified, no redirects, 15 s, 1 MiB each), accepts
// the feed only when the signature is good under the build's signer key, and offers the newest
// allowed item above this build in a dialog whose "Download…" opens the item's page.
// Automatic checks run 60 s after start and then daily, timed on the clock seam (which runs on
// while the machine sleeps); the setting is "lumivane.update.automaticChecks", on by default.
#include <chrono>
#include <string>

#include <QTimer>

#include "Platform/Timekeeper.hpp"
#include "Update/UpdateBackend.hpp"

class Settings;
class UpdatePrompter;
class UrlOpener;

class FeedUpdateBackend final : public UpdateBackend {
    Q_OBJECT
public:
    struct Configuration {
        /// The feed's https address; its signature is this address followed by ".sig".
        std::string feedUrl;
        /// Base64 of the 32-byte Ed25519 public key the feed is signed with.
        std::string signerKey;
        /// This build's version, compared with the items' "version".
        std::string currentVersion;
        /// This build's version as the user knows it.
        std::string displayVersion;
        std::string productName = "Lumivane";
        /// Tests only: the authority to trust in place of the system's.
        std::string caFile;
    };

    static constexpr const char* automaticChecksKey = "lumivane.update.automaticChecks";
    static constexpr std::chrono::seconds firstCheckDelay{60};
    static constexpr std::chrono::hours checkInterval{24};
    static constexpr std::chrono::seconds requestTimeout{15};
    static constexpr size_t maxResponseBytes = 1 << 20;
    static constexpr const char* upToDateDescription = "You're up to date.";

    /// `start` false: the mechanism exists (its setting can be read and written) but never
    /// checks, on its own or when asked.
    FeedUpdateBackend(Configuration configuration, bool start, UpdateBackendDelegate& delegate, Settings& settings,
                      Timekeeper& clock, UpdatePrompter& prompter, UrlOpener& opener, QObject* parent = nullptr);

    bool available() const override { return available_; }
    bool canCheckForUpdates() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    void checkForUpdates() override;

    /// Starts the automatic check if it is due now; the timer calls it, suites call it after
    /// moving their clock.
    void runSchedule();
    /// When the next automatic check is due, on the clock.
    Timekeeper::Duration nextCheckDue() const { return nextDue_; }
    bool checking() const { return checking_; }
    /// How long the timer waits before it looks at the schedule again (0 while it does not wait).
    std::chrono::milliseconds timerWait() const {
        return timer_.isActive() ? std::chrono::milliseconds(timer_.interval()) : std::chrono::milliseconds(0);
    }

private:
    void startCheck(bool userInitiated);
    void finish(bool userInitiated, std::string failure, std::string feed, std::string signature);
    void fail(bool userInitiated, const std::string& reason);
    void armTimer();

    Configuration configuration_;
    bool started_;
    bool available_;
    UpdateBackendDelegate& delegate_;
    Settings& settings_;
    Timekeeper& clock_;
    UpdatePrompter& prompter_;
    UrlOpener& opener_;
    QTimer timer_;
    Timekeeper::Duration nextDue_{};
    bool checking_ = false;
};
