#pragma once
// The signals recorded and not yet delivered. Sends them in batches (20 waiting, or the flush
// timer), keeps what arrives during a send apart from the batch in flight, holds at most 1000
// of each, and mirrors everything into "signals.json" so that nothing is lost to a quit or a
// crash. Not thread-safe: one owner thread calls it and runs the transport's completions.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UniqueFd.hpp"
#include "Tallyhawk/Signal.hpp"
#include "Tallyhawk/SignalTransport.hpp"

class SignalBuffer {
public:
    static constexpr size_t flushThreshold = 20;
    static constexpr size_t maxSignalCap = 1000;
    static constexpr const char* fileName = "signals.json";

    /// Reads what an earlier run left in `directory`, before anything is added: old signals
    /// come first. A file that cannot be read or decoded is deleted.
    explicit SignalBuffer(std::string directory);
    SignalBuffer(const SignalBuffer&) = delete;
    SignalBuffer& operator=(const SignalBuffer&) = delete;

    /// Identity and transport for sending; until then signals are only held.
    void configure(std::string appId, std::shared_ptr<SignalTransport> transport);
    void add(Signal signal);
    /// Sends what waits, unless a send is in flight, nothing waits, the buffer is not
    /// configured or uploads are not allowed.
    void flush();

    /// Starts (or restarts) the periodic flush on a clock that runs on while the computer
    /// sleeps: the first `interval` after now, each next one `interval` after the previous
    /// flush ended.
    void startFlushTimer(std::chrono::milliseconds interval);
    /// Readable when the timer is due; -1 before startFlushTimer. The owner polls it and then
    /// calls timerFired().
    int timerFd() const { return timerFd_.get(); }
    void timerFired();

    /// While this says no, nothing is sent.
    void setUploadAllowed(std::function<bool()> allowed) { uploadAllowed_ = std::move(allowed); }
    /// Forgets every signal and deletes the file; a batch in flight is not taken back.
    void clear();

    /// Changes made between these two are written once, at the end. Returns false when that
    /// write failed.
    void deferPersist() { ++deferred_; }
    bool endDeferredPersist();
    /// Writes the whole content to the file, or deletes it when empty. False on failure.
    bool persist();

    const std::deque<Signal>& signals() const { return signals_.items; }
    const std::deque<Signal>& pendingSignals() const { return pending_.items; }
    bool isSending() const { return sending_; }
    bool isConfigured() const { return appId_ && transport_; }
    std::string signalsFilePath() const { return directory_ + "/" + fileName; }

private:
    // The signals and, beside each, its JSON text, made once when it arrives: the file is
    // rewritten after every change and would otherwise encode up to 2000 signals each time.
    struct List {
        std::deque<Signal> items;
        std::deque<std::string> json;
        void push(Signal signal);
        void trim();
        void clear();
        void append(List&& other);
        size_t size() const { return items.size(); }
        bool empty() const { return items.empty(); }
    };

    void loadPersisted();
    void changed();
    void sendEnded(SendOutcome outcome);
    void armTimer();

    List signals_;
    List pending_;
    std::optional<std::string> appId_;
    std::shared_ptr<SignalTransport> transport_;
    bool sending_ = false;
    std::string directory_;
    std::function<bool()> uploadAllowed_;
    UniqueFd timerFd_;
    std::chrono::milliseconds interval_{30'000};
    bool timerWaitsForSend_ = false;
    int deferred_ = 0;
    bool dirty_ = false;
};
