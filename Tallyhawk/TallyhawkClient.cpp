/*
 * Turns calls from the app's threads into messages that one worker thread handles in order, which
 * gives the SignalBuffer its single owner. Public methods clean their text and push to the
 * Mailbox; the Worker takes all waiting messages at once, handles them, writes the buffer's file
 * once and sleeps until a message, the timer or network activity. Critical events take a second
 * path: they are on disk in the run-state file before they are queued, and leave it once the
 * buffer's file holds them. The tracking flag is read afresh at each step, since it can change
 * between call and handling.
 */
#include "Tallyhawk/TallyhawkClient.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

#include "Platform/Directories.hpp"
#include "Platform/Https.hpp"
#include "Tallyhawk/LocaleInfo.hpp"
#include "Tallyhawk/SessionManager.hpp"
#include "Tallyhawk/SignalAttributeCache.hpp"
#include "Tallyhawk/SignalBuffer.hpp"
#include "Tallyhawk/TallyhawkTransport.hpp"
#include "Platform/Text.hpp"
#include "Platform/ThreadName.hpp"

namespace {

struct Configure {
    std::string appId;
    std::string ingestionKey;
    TallyhawkOptions options;
};
struct SignalRequest {
    std::string type;
    std::optional<std::string> screenName;
    std::optional<Metadata> metadata;
};
struct TrackConfig {
    Metadata configuration;
};
struct Flush {};
// The event is already in the run-state file; `done` is fulfilled by finishBatch(), after the
// attempt to write the buffer's file.
struct Critical {
    RunStateStore::PendingEvent event;
    std::promise<void> done;
};
struct TrackingOff {};
// Work posted by a transport from Settings::makeTransport, so that it runs on the worker thread.
struct Run {
    std::function<void()> body;
};
using Message = std::variant<Configure, SignalRequest, TrackConfig, Flush, Critical, TrackingOff, Run>;

// Text from the app becomes valid UTF-8 here, so that every signal can be encoded later.
std::string clean(std::string text) {
    Text::repairUtf8InPlace(text);
    return text;
}
std::optional<std::string> clean(std::optional<std::string> text) {
    if (text) Text::repairUtf8InPlace(*text);
    return text;
}
Metadata clean(Metadata metadata) {
    bool valid = true;
    for (const auto& [key, value] : metadata) valid = valid && Text::isValidUtf8(key) && Text::isValidUtf8(value);
    if (valid) return metadata;  // the usual case: no copy
    Metadata out;
    // Two keys that become equal once repaired collapse into one, and the later in map order gives
    // the value.
    for (const auto& [key, value] : metadata) out[Text::repairUtf8(key)] = Text::repairUtf8(value);
    return out;
}
std::optional<Metadata> clean(std::optional<Metadata> metadata) {
    if (!metadata) return std::nullopt;
    return clean(std::move(*metadata));
}

}  // namespace

// Shared between the callers and the worker. `lock` guards the queue, the counters and the flags;
// `queued` and `handled` only grow, and waitIdle() compares them. `uploading` is the buffer's
// state as of the last finished round.
struct TallyhawkClient::Mailbox {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Message> queue;
    uint64_t queued = 0;
    uint64_t handled = 0;
    bool uploading = false;
    bool closed = false;
    // The worker sleeps in this session's wait; a new message wakes it.
    Https::Session session;

    bool push(Message message) {
        std::lock_guard guard(lock);
        // Once the worker has decided to end, nobody would handle the message, so the caller is
        // told.
        if (closed) return false;
        const bool wasEmpty = queue.empty();
        queue.push_back(std::move(message));
        ++queued;
        // A non-empty queue means the worker has yet to take it and will see this one too.
        if (wasEmpty) session.wakeup();
        return true;
    }
};

// Created, used and destroyed on the worker thread, so its own members need no lock.
struct TallyhawkClient::Worker {
    TallyhawkClient& client;
    Mailbox& mailbox;
    SignalBuffer buffer;
    SessionManager sessions;
    SignalAttributeCache attributes;
    std::optional<std::string> appId;
    std::optional<std::string> lastConfigHash;
    bool hasConfigured = false;
    // Critical events whose signals this batch added: removed from the run-state file once
    // the buffer's file holds them.
    std::vector<std::string> criticalIds;
    std::vector<std::promise<void>> criticalDone;

    explicit Worker(TallyhawkClient& owner)
        : client(owner),
          mailbox(*owner.mailbox_),
          buffer(owner.settings_.directory),
          sessions(owner.defaults_),
          attributes(makeSignalAttributeCache(owner.settings_.appInfo)) {
        // Asked at each flush, so a change of the setting counts from the next attempt on.
        buffer.setUploadAllowed([this] { return client.isTrackingEnabled(); });
    }

    // One round takes the queue, handles it, saves, publishes its progress and sleeps. A round
    // with no messages still does its part: it serves the timer and refreshes `uploading` after
    // the wait.
    void run(std::stop_token stop) {
        while (true) {
            std::deque<Message> batch;
            {
                std::lock_guard guard(mailbox.lock);
                // The swap empties the queue in one step, so callers are not held up while the
                // messages are handled.
                batch.swap(mailbox.queue);
            }
            // However many signals the round adds, the file is written at most once, in
            // finishBatch().
            buffer.deferPersist();
            for (auto& message : batch) std::visit([this](auto& m) { handle(m); }, message);
            buffer.timerFired();  // does nothing unless the timer is due
            finishBatch();
            bool closing = false;
            {
                std::lock_guard guard(mailbox.lock);
                mailbox.handled += batch.size();
                mailbox.uploading = buffer.isSending();
                // Tested and closed under the lock that push() takes: a message gets in before
                // this and is handled in another round, or is refused.
                if (stop.stop_requested() && mailbox.queue.empty()) closing = mailbox.closed = true;
            }
            mailbox.changed.notify_all();
            if (closing) return;
            // Read in each round, because the descriptor is -1 until Configure has started the
            // timer.
            const int timer = buffer.timerFd();
            mailbox.session.wait(timer >= 0 ? std::span<const int>(&timer, 1) : std::span<const int>(),
                                 std::chrono::hours(1));
        }
    }

    // The order matters: the buffer's file is written before the events leave the run-state file.
    // A crash between the two can send an event twice, but does not lose it.
    void finishBatch() {
        const bool onDisk = buffer.endDeferredPersist();
        // Left in the run-state file when the buffer could not write: sent again next launch
        // rather than lost.
        if (onDisk) client.runState_.removeEvents(criticalIds);
        criticalIds.clear();
        // Fulfilled even when the write failed; the future says that the event was dealt with, not
        // that it was uploaded.
        for (auto& done : criticalDone) done.set_value();
        criticalDone.clear();
    }

    Signal makeSignal(const std::string& type, const std::optional<std::string>& screenName,
                      const std::optional<Metadata>& metadata, const std::string& timestamp) {
        // Read for each signal, unlike the fixed attributes, since the values may differ by then.
        const LocaleInfo locale = LocaleInfo::current();
        Signal s;
        s.signalType = type;
        // Passed in, so that a critical event keeps the time at which it was recorded, even when
        // it is sent by a later run.
        s.timestamp = timestamp;
        s.screenName = screenName;
        s.appVersion = attributes.appVersion;
        s.buildNumber = attributes.buildNumber;
        s.osName = attributes.osName;
        s.osVersion = attributes.osVersion;
        s.deviceModel = attributes.deviceModel;
        s.deviceType = attributes.deviceType;
        s.locale = locale.identifier;
        s.language = locale.language;
        // This member carries the time zone identifier; the country has its own member below.
        s.region = LocaleInfo::timeZoneIdentifier();
        s.countryCode = locale.countryCode;
        s.installationHash = sessions.hashedInstallationIdentifier();
        // An empty map is treated as absent, which leaves "metadata" out of the JSON.
        if (metadata && !metadata->empty()) s.metadata = metadata;
        return s;
    }

    bool track(const std::string& type, const std::optional<std::string>& screenName,
               const std::optional<Metadata>& metadata) {
        if (!client.isTrackingEnabled()) return false;
        buffer.add(makeSignal(type, screenName, metadata, Signal::timestampNow()));
        return true;
    }

    void addCritical(const RunStateStore::PendingEvent& event) {
        buffer.add(makeSignal(event.type, event.screenName, event.metadata, event.timestamp));
        // Remembered until finishBatch(). If a TrackingOff in the same round empties the buffer,
        // the id is still removed, so the event is forgotten in both files.
        criticalIds.push_back(event.id);
    }

    std::shared_ptr<SignalTransport> makeTransport(const Configure& m) {
        const auto& settings = client.settings_;
        if (settings.makeTransport) {
            // The weak pointer lets a transport outlive the client without keeping the mailbox
            // alive; what it posts after that is dropped.
            Poster post = [weak = std::weak_ptr<Mailbox>(client.mailbox_)](std::function<void()> body) {
                if (auto box = weak.lock()) box->push(Run{std::move(body)});
            };
            return settings.makeTransport(m.ingestionKey, m.options, std::move(post));
        }
        auto transport = std::make_shared<TallyhawkTransport>(settings.ingestURL, m.ingestionKey, m.options,
                                                              mailbox.session);
        transport->timeout = settings.requestTimeout;
        transport->caFile = settings.caFile;
        return transport;
    }

    void handle(Configure& m) {
        if (hasConfigured) return;  // the first identity stays, whatever comes later
        appId = m.appId;
        // Taken out of the client, so the events of earlier runs are dealt with once.
        const auto pending = std::exchange(client.earlierEvents_, {});
        // Before any event is added, because add() may flush: 19 signals from the last run and one
        // pending event already make a batch.
        buffer.configure(m.appId, makeTransport(m));
        const bool tracking = client.isTrackingEnabled();
        if (!tracking) buffer.clear();  // left by a run that ended before it could forget them
        if (!pending.empty()) {
            if (tracking) {
                for (const auto& event : pending) addCritical(event);
            } else {
                // With tracking off the earlier events are deleted from the run-state file without
                // being sent.
                std::vector<std::string> ids;
                for (const auto& event : pending) ids.push_back(event.id);
                client.runState_.removeEvents(ids);
            }
        }
        buffer.startFlushTimer(client.settings_.flushInterval);
        hasConfigured = true;
        if (tracking) buffer.add(makeSignal("app_open", std::nullopt, std::nullopt, Signal::timestampNow()));
    }

    void handle(SignalRequest& m) { track(m.type, m.screenName, m.metadata); }

    // Reports a configuration only when it differs from the last one seen: {a: 1, b: 2} is joined
    // to "a=1,b=2" and hashed, and an equal hash ends here. The hash lives in memory only, so the
    // first configuration of each run counts as new.
    void handle(TrackConfig& m) {
        std::string joined;
        for (const auto& [key, value] : m.configuration) {  // std::map: keys in code point order
            if (!joined.empty()) joined += ",";
            joined += key + "=" + value;
        }
        std::string fingerprint = SessionManager::sha256Hex(joined);
        if (lastConfigHash == fingerprint) return;
        lastConfigHash = std::move(fingerprint);
        track("config_change", std::nullopt, m.configuration);
    }

    void handle(Flush&) { buffer.flush(); }

    void handle(Critical& m) {
        // Tracking may have been turned off after the caller recorded the event.
        if (client.isTrackingEnabled()) addCritical(m.event);
        else client.runState_.removeEvents({m.event.id});
        // Queued in both cases, so a caller waiting on the future is released even when the event
        // was dropped.
        criticalDone.push_back(std::move(m.done));
    }

    void handle(TrackingOff&) { buffer.clear(); }

    void handle(Run& m) { m.body(); }
};

// Fills in only the folder and the address; the other settings keep their defaults.
TallyhawkClient::Settings TallyhawkClient::Settings::standard() {
    Settings settings;
    settings.directory = Directories::dataHome() + "/Tallyhawk";
    settings.ingestURL = TallyhawkTransport::defaultIngestURL();
    return settings;
}

// Earlier events are loaded here, before a caller can record a new one, so no event is taken both
// as left over and as new. The thread starts in the body, when the members it uses exist.
TallyhawkClient::TallyhawkClient(Settings settings)
    : settings_(std::move(settings)),
      defaults_(settings_.directory),
      runState_(settings_.directory),
      earlierEvents_(runState_.loadPendingEvents()),
      mailbox_(std::make_shared<Mailbox>()) {
    thread_ = std::jthread([this](std::stop_token stop) {
        ThreadName::set("tallyhawk");
        Worker worker(*this);
        worker.run(stop);
    });
}

// A stop request alone does not end the session's wait, hence the wakeup. The worker handles what
// is still queued before it ends, and the join comes while the members it refers to still exist.
TallyhawkClient::~TallyhawkClient() {
    thread_.request_stop();
    mailbox_->session.wakeup();
    thread_.join();
}

void TallyhawkClient::configure(std::string appId, std::string ingestionKey, TallyhawkOptions options) {
    mailbox_->push(Configure{clean(std::move(appId)), clean(std::move(ingestionKey)), options});
}

void TallyhawkClient::signal(std::string type, std::optional<std::string> screenName,
                             std::optional<Metadata> metadata) {
    mailbox_->push(SignalRequest{clean(std::move(type)), clean(std::move(screenName)), clean(std::move(metadata))});
}

void TallyhawkClient::trackConfig(Metadata configuration) {
    mailbox_->push(TrackConfig{clean(std::move(configuration))});
}

// A future that is already fulfilled, for calls that leave nothing to wait for.
std::future<void> TallyhawkClient::ready() {
    std::promise<void> done;
    done.set_value();
    return done.get_future();
}

// Records the event on the caller's thread before queueing it, so it is already on disk if the
// process dies before the worker gets to it. The future is ready once the worker has finished the
// round with this event.
std::future<void> TallyhawkClient::critical(std::string type, std::optional<std::string> screenName,
                                            std::optional<Metadata> metadata) {
    if (!isTrackingEnabled()) return ready();
    auto event = runState_.recordCritical(clean(std::move(type)), clean(std::move(screenName)),
                                          clean(std::move(metadata)));
    std::promise<void> done;
    auto future = done.get_future();
    if (!mailbox_->push(Critical{std::move(event), std::move(done)})) return ready();  // stopping: the file keeps it
    return future;
}

std::future<void> TallyhawkClient::error(const std::string& name, std::optional<Metadata> metadata) {
    Metadata withName = metadata.value_or(Metadata{});
    // Assigned rather than inserted, so that it replaces an "error_name" given by the caller.
    withName["error_name"] = name;
    return critical("error", std::nullopt, std::move(withName));
}

void TallyhawkClient::setTrackingEnabled(bool enabled) {
    // Stored before the message is pushed: by the time the worker clears the buffer, its own
    // checks already see the new value. Turning tracking on needs no message, since the flag is
    // read at each use.
    defaults_.setTrackingEnabled(enabled);
    if (!enabled) mailbox_->push(TrackingOff{});
}

// Tracking counts as on until a choice has been stored.
bool TallyhawkClient::isTrackingEnabled() const { return defaults_.trackingEnabled().value_or(true); }

void TallyhawkClient::flush() { mailbox_->push(Flush{}); }

// Waits for the messages queued up to now; later ones do not extend the wait. With 7 queued and 5
// handled it ends when `handled` reaches 7 and, unless only messages were asked for, no upload was
// running after that round. Returns false when the limit passes first.
bool TallyhawkClient::waitIdle(Idle what, std::chrono::milliseconds limit) {
    std::unique_lock guard(mailbox_->lock);
    const uint64_t target = mailbox_->queued;
    return mailbox_->changed.wait_for(
        guard, limit, [&] { return mailbox_->handled >= target && (what == Idle::messages || !mailbox_->uploading); });
}
