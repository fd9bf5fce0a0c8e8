#pragma once
// The statistics client: one worker thread, "tallyhawk", owns the buffer and everything it
// needs and handles queued requests one at a time, in order. Its operations may be called
// from any thread; they queue and return at once, except the critical path, which first
// writes the event to the run-state file on the caller's thread. The app talks to the shared
// client through Tallyhawk's static operations; tests and the crash program make their own.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Tallyhawk/AppInfo.hpp"
#include "Tallyhawk/RunStateStore.hpp"
#include "Tallyhawk/Signal.hpp"
#include "Tallyhawk/SignalTransport.hpp"
#include "Tallyhawk/TallyhawkDefaults.hpp"
#include "Tallyhawk/TallyhawkOptions.hpp"

class TallyhawkClient {
public:
    /// Runs a function on the worker thread, later; dropped once the client has stopped.
    using Poster = std::function<void(std::function<void()>)>;
    /// Makes the transport at configure; the poster lets a stand-in complete on the worker.
    using TransportFactory = std::function<std::shared_ptr<SignalTransport>(const std::string& ingestionKey,
                                                                            const TallyhawkOptions&, Poster)>;

    struct Settings {
        /// Where "signals.json", "pending_critical_events.json" and "defaults.json" live.
        std::string directory;
        std::string ingestURL;
        /// Tests only: trust this PEM file in place of the system's authorities.
        std::string caFile;
        std::chrono::milliseconds flushInterval{30'000};
        std::chrono::milliseconds requestTimeout{10'000};
        AppInfo appInfo = AppInfo::current();
        /// Tests only: stands in for the HTTPS transport.
        TransportFactory makeTransport;

        /// The app's: the "Tallyhawk" folder of the user's data home and the build's address.
        static Settings standard();
    };

    explicit TallyhawkClient(Settings settings);
    /// Handles everything queued so far, then stops; an upload in flight is abandoned (its
    /// signals are still on disk).
    ~TallyhawkClient();
    TallyhawkClient(const TallyhawkClient&) = delete;
    TallyhawkClient& operator=(const TallyhawkClient&) = delete;

    /// Only the first one counts.
    void configure(std::string appId, std::string ingestionKey, TallyhawkOptions options);
    void signal(std::string type, std::optional<std::string> screenName = std::nullopt,
                std::optional<Metadata> metadata = std::nullopt);
    /// Records "config_change" when the map differs from the last one reported this run.
    void trackConfig(Metadata configuration);
    /// The crash-safe path: the event is on disk before this returns; the future is ready once
    /// its signal is in the buffer's file. Ready at once when tracking is off.
    std::future<void> critical(std::string type, std::optional<std::string> screenName = std::nullopt,
                               std::optional<Metadata> metadata = std::nullopt);
    /// A critical "error" signal whose metadata holds "error_name" (replacing a given one).
    std::future<void> error(const std::string& name, std::optional<Metadata> metadata = std::nullopt);
    /// A future that is ready already: what the crash-safe calls answer when there is nothing to wait for.
    static std::future<void> ready();
    /// Stores the user's choice. Turning it off also forgets every waiting signal and deletes
    /// "signals.json": nothing the user chose not to share is sent later.
    void setTrackingEnabled(bool enabled);
    /// On unless the user turned it off.
    bool isTrackingEnabled() const;
    void flush();

    enum class Idle { messages, messagesAndUploads };
    /// Test hook: waits until everything queued so far has been handled (and, for
    /// messagesAndUploads, no upload is in flight). False when `limit` passes first.
    bool waitIdle(Idle what = Idle::messagesAndUploads, std::chrono::milliseconds limit = std::chrono::seconds(5));

    const Settings& settings() const { return settings_; }

private:
    struct Mailbox;
    struct Worker;

    Settings settings_;
    TallyhawkDefaults defaults_;
    RunStateStore runState_;
    // What an earlier run left in the run-state file, read before this run can record
    // anything: the events this run records reach the buffer on their own.
    std::vector<RunStateStore::PendingEvent> earlierEvents_;
    std::shared_ptr<Mailbox> mailbox_;
    std::jthread thread_;
};
