#pragma once
// The relay's defence of its token against guessing.
//
// Wrong tokens slow down the tries of the address they come from, of its network (an IPv4
// /24, an IPv6 /64) and of every address together: each try is checked no sooner than a
// delay after the one before it from its address, from its network and from anywhere, a delay
// that doubles with every wrong token in a row there (and with every try still being checked),
// from a quarter of a second to 16 s. So tries from many addresses at once go no faster than
// from one: a few a second at first, one every 16 s after seven wrong ones.
//
// A try that would wait longer than `maxWait` for its address, or longer than the longest
// delay for its network or for everyone, is refused unchecked. Since a try waits for the one
// before it only, a lone try is always checked within 16 s: the limit for everyone never shuts
// a right token out for longer than tries from elsewhere keep coming, and a refused try leaves
// no trace. A right token clears its address's count and gives back the turn it took;
// 15 minutes without a wrong token clear any count.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>

#include <sys/socket.h>

class RelayTokenGate {
public:
    using Duration = std::chrono::steady_clock::duration;
    /// Longest a try waits for its address's turn.
    static constexpr Duration maxWait = std::chrono::seconds(5);
    /// Longest a try waits for the turn of its network, or of everyone: the longest delay.
    static constexpr Duration sharedMaxWait = std::chrono::seconds(16);

    /// Where a try comes from, as the gate counts it.
    struct Source {
        std::string address;
        /// "a.b.c.0/24" for IPv4 (an IPv4 client of the dual-stack socket too), the address's
        /// first 64 bits and "/64" for IPv6; "local" for a socket of this computer's own.
        std::string network;
        bool operator==(const Source&) const = default;
    };
    static Source sourceOf(const sockaddr* address, socklen_t length);
    /// Whose tries it was that made a try wait too long.
    enum class Crowd { address, network, everyone };

    /// A try from `source` at `now`: how long it waits before its token is checked, or whose
    /// tries made it refused unchecked. Every admitted try is settled once checked.
    std::expected<Duration, Crowd> admit(const Source& source, Duration now);
    /// The checked try from `source` had the right token or not.
    void settle(const Source& source, bool matched, Duration now);
    /// The delay after a try when `count` wrong or unsettled tries come before it.
    static Duration delayAfter(int64_t count);
    /// How many seconds a guesser needs, at the fastest the gate lets it, to try `values` tokens.
    static double secondsToTry(double values);
    /// The warning at start on a token shorter than 16 characters, which says how fast such a
    /// token falls; empty for a longer one.
    static std::string shortTokenWarning(size_t length);

private:
    struct Count {
        int64_t wrong = 0;      // wrong tokens in a row
        int64_t checking = 0;   // tries admitted and not settled yet
        Duration next{};        // no try is checked before this
        Duration last{};        // the last wrong token
        bool refusing = false;  // a refusal unchecked was logged since the last check
    };
    std::mutex lock_;
    std::map<std::string, Count> addresses_;
    std::map<std::string, Count> networks_;
    Count everyone_;
};
