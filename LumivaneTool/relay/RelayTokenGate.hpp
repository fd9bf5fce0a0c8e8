#pragma once
// The relay's defence of its token against guessing, which must not become a way to keep the
// token's owner out.
//
// Wrong tokens slow down the tries of the address they come from: each try is checked no sooner
// than a delay after the one before it from there, a delay that doubles with every wrong token in
// a row (and with every try still being checked), from a quarter of a second to 16 s. A try that
// would wait longer than `maxWait` for its address is refused unchecked.
//
// How much more holds a try back depends on the token. One shorter than `unguessableLength`
// characters could be guessed from many addresses at once, so for it the tries of a network (an
// IPv4 /24, an IPv6 /64) and of every address together are paced the same way and go no faster
// than those of one address; a try that would wait longer than `sharedMaxWait` for them is refused
// unchecked. Such a flood keeps new addresses out while it lasts, but not the addresses that gave
// the right token within the last day: each of those has a turn of its own, at its own pace. A
// token of `unguessableLength` characters or more outlasts any rate the relay can check (10^16
// values at 10,000 tries a second take 31,700 years), so only its address holds a try back, and no
// flood from other addresses delays a right token at all.
//
// A right token clears its address's count and gives back the turn it took; 15 minutes without a
// wrong token clear any count. Memory stays bounded under a flood: at most `waitingLimit` tries
// wait for their turn (one more that would have to wait is refused), the counts of the
// `tableLimit` most recently seen addresses and networks are kept, and `knownLimit` addresses are
// remembered for their right token.
#include <chrono>
#include <cstddef>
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
    /// Tokens this long or longer are not paced with other addresses' tries.
    static constexpr size_t unguessableLength = 16;
    /// Most tries waiting for their turn at once.
    static constexpr int64_t waitingLimit = 64;
    /// Most addresses, and most networks, whose counts are kept.
    static constexpr size_t tableLimit = 4096;
    /// Most addresses remembered for a right token, and for how long.
    static constexpr size_t knownLimit = 64;
    static constexpr Duration knownFor = std::chrono::hours(24);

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
    /// An admitted try: how long it waits before its token is checked, and whether it took a turn
    /// of its network's and everyone's too.
    struct Turn {
        Duration wait{};
        bool shared = false;
        bool operator==(const Turn&) const = default;
    };

    /// The gate of a relay whose token has `tokenLength` characters.
    explicit RelayTokenGate(size_t tokenLength);

    /// A try from `source` at `now`: its turn, or whose tries made it refused unchecked. Every
    /// admitted try is settled once checked, with the turn it was given.
    std::expected<Turn, Crowd> admit(const Source& source, Duration now);
    /// The checked try from `source` had the right token or not.
    void settle(const Source& source, const Turn& turn, bool matched, Duration now);

    /// True when tries from every address are paced together: a token of this length could be
    /// guessed from many addresses otherwise.
    static bool guessable(size_t tokenLength) { return tokenLength < unguessableLength; }
    /// The delay after a try when `count` wrong or unsettled tries come before it.
    static Duration delayAfter(int64_t count);
    /// How many seconds a guesser needs, at the fastest the gate lets it, to try `values` tokens.
    static double secondsToTry(double values);
    /// The warning at start on a token that could be guessed, which says how fast such a token
    /// falls; empty for a longer one.
    static std::string shortTokenWarning(size_t length);

    /// How many addresses and networks the gate keeps counts or right tokens of.
    size_t counted() const;

private:
    struct Count {
        int64_t wrong = 0;      // wrong tokens in a row
        int64_t checking = 0;   // tries admitted and not settled yet
        Duration next{};        // no try is checked before this
        Duration last{};        // the last wrong token
        Duration seen{};        // the last try admitted or settled
        bool refusing = false;  // a refusal unchecked was logged since the last check
    };
    using Table = std::map<std::string, Count>;
    bool known(const std::string& address, Duration now);
    void remember(const std::string& address, Duration now);
    static void makeRoom(Table& table, const std::string& key, Duration now);

    const bool guessable_;
    mutable std::mutex lock_;
    Table addresses_;
    Table networks_;
    Count everyone_;
    std::map<std::string, Duration> known_;  // address → its last right token
    int64_t waiting_ = 0;                    // admitted with a wait, not settled yet
};
