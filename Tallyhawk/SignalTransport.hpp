#pragma once
// How the buffer hands a batch to whatever delivers it.
#include <functional>
#include <string>
#include <vector>

#include "Tallyhawk/Signal.hpp"

/// What became of a batch: the buffer drops it after sent or rejected and keeps it after the
/// two errors.
enum class SendOutcome {
    sent,          // accepted (status 200 to 299)
    rejected,      // refused for good (401, 402, 403, 429)
    serverError,   // any other status, or a signal that could not be encoded
    networkError,  // no HTTP answer
};

class SignalTransport {
public:
    using Done = std::function<void(SendOutcome)>;
    virtual ~SignalTransport() = default;
    /// Starts delivering `signals`. `done` runs later on the buffer owner's thread, exactly
    /// once, never inside this call; it never reports anything but an outcome.
    virtual void send(const std::string& appId, const std::vector<Signal>& signals, Done done) = 0;
};
