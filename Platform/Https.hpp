#pragma once
// HTTPS requests through libcurl, in one safe form for every caller: https only, the peer's
// certificate and host name checked against the system's authorities, redirects never
// followed (a 3xx is an answer like any other), and a time limit on the whole exchange.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Https {

struct Request {
    std::string method = "GET";
    std::string url;
    /// Name and value; a CR or LF in either makes the request invalid.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// The whole exchange: connecting, the TLS handshake, sending and the answer.
    std::chrono::milliseconds timeout{10'000};
    /// The most answer bytes kept; 0 reads the answer and throws it away.
    size_t maxResponseBytes = 0;
    /// For tests only: trust the authorities in this PEM file in place of the system's.
    std::string caFile;
};

struct Response {
    int status = 0;
    std::string body;
    bool operator==(const Response&) const = default;
};

struct Error {
    enum class Kind {
        invalidRequest,  // not an https address, or a header that would break the request
        network,         // no answer: refused, reset, failed verification, a broken reply
        timeout,         // no whole answer within the request's time-out
        tooLarge,        // the answer was longer than maxResponseBytes
    };
    Kind kind;
    std::string text;
    bool operator==(const Error&) const = default;
};

using Result = std::expected<Response, Error>;

/// Makes the libcurl handle `easy` open its sockets close-on-exec, as libcurl's own are not: a
/// child started during a transfer would inherit the connection.
void openSocketsCloseOnExec(void* easy);

/// Several requests in flight on the owner's thread, which sleeps in wait() between their
/// steps. Only wakeup() may be called from other threads.
class Session {
public:
    using Completion = std::function<void(Result)>;

    Session();
    /// Requests still in flight are abandoned; their completions never run.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Starts a request. `done` runs later, inside wait(), never inside this call.
    void start(Request request, Completion done);

    /// Sleeps until a request makes progress, one of `readableFds` can be read, wakeup() is
    /// called or `timeout` passes; then advances the requests and runs the completions of
    /// those that ended.
    void wait(std::span<const int> readableFds, std::chrono::milliseconds timeout);

    /// Ends a wait() early; safe from any thread while the session exists.
    void wakeup();

    /// Requests started and not completed.
    size_t inFlight() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// One request on the calling thread, waited for.
Result send(Request request);

}  // namespace Https
