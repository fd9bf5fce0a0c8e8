#pragma once
// A stand-in transport for the buffer and client suites: it records every batch and holds it
// at a gate until the test lets it through with an outcome. Without a poster (the buffer
// suites, one thread) release() completes on the calling thread; with the client's poster the
// completion runs on the client's worker, as a real upload's does.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tallyhawk/SignalTransport.hpp"
#include "Tallyhawk/TallyhawkClient.hpp"

class GateTransport : public SignalTransport {
public:
    struct Batch {
        std::string appId;
        std::vector<Signal> signals;
    };

    explicit GateTransport(TallyhawkClient::Poster post = {}) : post_(std::move(post)) {}

    void send(const std::string& appId, const std::vector<Signal>& signals, Done done) override {
        std::lock_guard guard(lock_);
        batches_.push_back({appId, signals});
        held_.push_back(std::move(done));
        arrived_.notify_all();
        if (open_) releaseLocked(*open_);
    }

    /// Lets the oldest held batch through with `outcome`; false when none is held.
    bool release(SendOutcome outcome) {
        Done done;
        {
            std::lock_guard guard(lock_);
            if (held_.empty()) return false;
            done = std::move(held_.front());
            held_.pop_front();
        }
        // Outside the lock: without a poster the buffer may send again from inside `done`.
        if (post_) post_([done = std::move(done), outcome] { done(outcome); });
        else done(outcome);
        return true;
    }

    /// From now on every batch goes through with `outcome`, on the worker (needs a poster).
    void open(SendOutcome outcome) {
        std::lock_guard guard(lock_);
        open_ = outcome;
        while (releaseLocked(outcome)) {}
    }

    /// True once `count` batches have been sent in all.
    bool waitForBatches(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, limit, [&] { return batches_.size() >= count; });
    }

    std::vector<Batch> batches() const {
        std::lock_guard guard(lock_);
        return batches_;
    }
    size_t held() const {
        std::lock_guard guard(lock_);
        return held_.size();
    }

private:
    bool releaseLocked(SendOutcome outcome) {
        if (held_.empty() || !post_) return false;
        Done done = std::move(held_.front());
        held_.pop_front();
        post_([done = std::move(done), outcome] { done(outcome); });
        return true;
    }

    TallyhawkClient::Poster post_;
    mutable std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Batch> batches_;
    std::deque<Done> held_;
    std::optional<SendOutcome> open_;
};

/// A signal with every required member filled, the type telling it apart.
inline Signal sampleSignal(const std::string& type, std::string timestamp = "2025-03-01T09:30:05Z") {
    Signal s;
    s.signalType = type;
    s.timestamp = std::move(timestamp);
    s.appVersion = "1.2.3";
    s.buildNumber = "45";
    s.osName = "Linux";
    s.osVersion = "12 (build 6.1.0)";
    s.deviceModel = "x86_64";
    s.deviceType = "desktop";
    s.locale = "de_DE";
    s.language = "de";
    s.region = "Europe/Berlin";
    s.countryCode = "DE";
    s.installationHash = std::string(64, 'a');
    return s;
}

inline std::vector<std::string> typesOf(const std::vector<Signal>& signals) {
    std::vector<std::string> types;
    for (const auto& s : signals) types.push_back(s.signalType);
    return types;
}
