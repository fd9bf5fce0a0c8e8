// The relay's token gate on a clock the test sets: how long the tries from each address wait,
// which are refused unchecked, and how fast a token can be guessed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/un.h>
#include <vector>

#include "Platform/SystemLog.hpp"
#include "relay/RelayTokenGate.hpp"

namespace relay_token_gate_test {

namespace {

// Wrong tokens slow their address down: each try is checked no sooner than a delay after the one
// before it, a delay that doubles with every wrong token; tries still being checked count as
// wrong ones, so tries in parallel go no faster; a try that would wait too long is refused
// unchecked; a right token clears the address.
TEST(RelayTokenGateTest, WrongTokensSlowTheirAddressDown) {
    using namespace std::chrono_literals;
    using Gate = RelayTokenGate;
    using Duration = Gate::Duration;
    Gate gate;
    SystemLog::Recorder log;
    const Duration start = std::chrono::hours(1);
    const Gate::Source guesser{"192.0.2.1", "192.0.2.0/24"};
    enum class Outcome { wrong, right, unsettled };
    const struct {
        Duration at;  // since start
        std::optional<Duration> wait;
        Outcome outcome;
    } steps[] = {
        {0ms, 0ms, Outcome::wrong},
        {0ms, 250ms, Outcome::wrong},    // checked at 250 ms
        {250ms, 500ms, Outcome::wrong},  // two wrong in a row: 500 ms after the last, at 750 ms
        {2000ms, 0ms, Outcome::wrong},   // three wrong: 1 s after the last, and that has passed
        // Three at once after four wrong ones: each waits for the delays of those before it.
        {2500ms, 1500ms, Outcome::unsettled},
        {2500ms, 3500ms, Outcome::unsettled},
        {2500ms, 7500ms, Outcome::unsettled},  // more than 5 s away: refused unchecked
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& s = steps[i];
        SCOPED_TRACE(i);
        const auto wait = gate.admit(guesser, start + s.at);
        if (s.wait && *s.wait > Gate::maxWait) {
            EXPECT_EQ(wait, std::unexpected(Gate::Crowd::address));
            continue;
        }
        EXPECT_EQ(wait, *s.wait);
        if (wait && s.outcome != Outcome::unsettled)
            gate.settle(guesser, s.outcome == Outcome::right, start + s.at + *wait);
    }
    EXPECT_EQ(log.matching("refused connections from 192.0.2.1 unchecked: too many invalid tokens").size(), 1u);
    EXPECT_EQ(log.matching("invalid token from 192.0.2.1 (3 in a row; 3 from 192.0.2.0/24, 3 from all addresses): its "
                           "next try is checked no sooner than 1.00 s from now")
                  .size(),
              1u);
    // The try in flight comes back with the right token: the address is cleared.
    gate.settle(guesser, true, start + 3500ms);
    EXPECT_EQ(gate.admit(guesser, start + 20s), Duration::zero());

    // A guesser that takes every try as soon as the relay lets it makes 20 guesses in no less
    // than three minutes, fewer than a guess every nine seconds.
    Duration at = start + std::chrono::hours(1);
    const Gate::Source patient{"203.0.113.9", "203.0.113.0/24"};
    for (int guess = 0; guess < 20;) {
        const auto wait = gate.admit(patient, at);
        if (!wait) {
            at += 1s;
            continue;
        }
        at += *wait;
        gate.settle(patient, false, at);
        ++guess;
    }
    EXPECT_GE(at - (start + std::chrono::hours(1)), std::chrono::minutes(3));
}

// Clients with right tokens that connect together (a relay restarted under its viewers) wait
// for each other's checks, but once they are in, a client after them waits only for those still
// being checked, and is not refused for the turns they took.
TEST(RelayTokenGateTest, RightTokensThatArriveTogetherHoldNoLaterTryBack) {
    using namespace std::chrono_literals;
    using Gate = RelayTokenGate;
    Gate gate;
    const Gate::Duration start = std::chrono::hours(1);
    const auto client = [](int i) {
        const std::string network = "198.51." + std::to_string(100 + i);
        return Gate::Source{network + ".7", network + ".0/24"};
    };
    std::vector<Gate::Duration> slots;
    for (int i = 0; i < 8; ++i) {
        const auto wait = gate.admit(client(i), start);
        ASSERT_TRUE(wait) << i;
        slots.push_back(*wait);
    }
    // A second later those whose turn has come are in; the rest are still being checked.
    const auto later = start + 1s;
    for (int i = 0; i < 8; ++i)
        if (slots[static_cast<size_t>(i)] <= 1s) gate.settle(client(i), true, start + slots[static_cast<size_t>(i)]);
    const auto lone = gate.admit(client(9), later);
    ASSERT_TRUE(lone) << "refused for the turns of right tokens";
    EXPECT_LE(*lone, 4s);
}

// A new address for every try gains nothing: addresses of one network share its turns, and all
// addresses share one turn, at the pace one address has. A try that would wait longer than the
// longest delay for the others' turns is refused unchecked; one that finds nobody else waiting is
// checked within 16 s, so no flood shuts a right token out for longer than it lasts, and 15
// minutes without wrong tokens forget them all.
TEST(RelayTokenGateTest, TriesFromManyAddressesGoNoFasterThanFromOne) {
    using namespace std::chrono_literals;
    using Gate = RelayTokenGate;
    using Duration = Gate::Duration;
    const Duration start = std::chrono::hours(1);
    struct Flood {
        int checked = 0;  // within the minute
        int refused = 0;
        Duration lastCheck{};
    };
    // A minute of guesses from the source `next` gives for each try, tried again 50 ms after a
    // refusal; every try admitted in the minute is checked, also one whose turn comes after it.
    const auto minute = [&](Gate& gate, const std::function<Gate::Source(int)>& next) {
        Flood flood;
        for (Duration at = start; at < start + 1min;) {
            const Gate::Source source = next(flood.checked + flood.refused);
            const auto wait = gate.admit(source, at);
            if (!wait) {
                ++flood.refused;
                at += 50ms;
                continue;
            }
            at += *wait;
            gate.settle(source, false, at);
            flood.lastCheck = at;
            if (at < start + 1min) ++flood.checked;
        }
        return flood;
    };
    Gate alone;
    const Flood one = minute(alone, [](int) { return Gate::Source{"192.0.2.1", "192.0.2.0/24"}; });
    EXPECT_EQ(one.checked, 9) << "at 0, 0.25, 0.75, 1.75, 3.75, 7.75, 15.75, 31.75 and 47.75 s";

    const struct {
        const char* name;
        std::function<Gate::Source(int)> next;
        Gate::Source fresh;  // the right token's
        Gate::Crowd crowd;   // whose tries hold the flood's next one back behind it
    } floods[] = {
        {"a new /24 every try",
         [](int i) {
             const std::string net = "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".";
             return Gate::Source{net + "7", net + "0/24"};
         },
         {"198.51.100.7", "198.51.100.0/24"},
         Gate::Crowd::everyone},
        {"a new address of one /64 every try",
         [](int i) {
             return Gate::Source{"2001:db8:0:1::" + std::to_string(i + 2), "2001:db8:0:1::/64"};
         },
         {"2001:db8:0:1::ffff", "2001:db8:0:1::/64"},
         Gate::Crowd::network},
    };
    for (const auto& f : floods) {
        SCOPED_TRACE(f.name);
        SystemLog::Recorder log;
        Gate gate;
        const Flood flood = minute(gate, f.next);
        EXPECT_LE(flood.checked, one.checked);
        // Each try waited for the one before it only: none was refused.
        EXPECT_EQ(flood.refused, 0);
        // A right token from a new address, as the flood stops, waits for its last try only.
        const Duration stopped = flood.lastCheck;
        const auto wait = gate.admit(f.fresh, stopped);
        ASSERT_TRUE(wait.has_value());
        EXPECT_LE(*wait, Gate::sharedMaxWait);
        // Behind it, one more try of the flood would wait too long for the others' sake, and is
        // refused unchecked, once in the log however often it comes.
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(gate.admit(f.next(100000 + again), stopped), std::unexpected(f.crowd));
        EXPECT_EQ(log.matching("refused connections from").size(), 1u);
        gate.settle(f.fresh, true, stopped + *wait);
        // A quarter of an hour later every count is forgotten.
        EXPECT_EQ(gate.admit(f.next(100001), stopped + *wait + 15min + 1s), Duration::zero());
    }
}

// Counted by address, by network (an IPv4 /24, an IPv6 /64) and all together: an IPv4 client of
// the dual-stack socket is counted as its IPv4 address, and a socket of this computer's own as one.
TEST(RelayTokenGateTest, EachAddressBelongsToItsNetwork) {
    using Source = RelayTokenGate::Source;
    const auto v4 = [](const char* text) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text, &address.sin_addr), 1);
        return RelayTokenGate::sourceOf(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    };
    const auto v6 = [](const char* text) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text, &address.sin6_addr), 1);
        return RelayTokenGate::sourceOf(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    };
    EXPECT_EQ(v4("192.0.2.77"), (Source{"192.0.2.77", "192.0.2.0/24"}));
    EXPECT_EQ(v4("127.1.2.3"), (Source{"127.1.2.3", "127.1.2.0/24"}));
    EXPECT_EQ(v6("::ffff:192.0.2.77"), (Source{"192.0.2.77", "192.0.2.0/24"}));
    EXPECT_EQ(v6("2001:db8:1:2:3:4:5:6"), (Source{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"}));
    EXPECT_EQ(v6("::1"), (Source{"::1", "::/64"}));
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(RelayTokenGate::sourceOf(reinterpret_cast<const sockaddr*>(&local), sizeof local),
              (Source{"local", "local"}));
}

// The warning at start says how long the weakest token of its length lasts against the gate: a
// guesser at the fastest it is let, from one address or many.
TEST(RelayTokenGateTest, TheShortTokenWarningStatesTheRate) {
    EXPECT_EQ(RelayTokenGate::secondsToTry(1), 0);
    EXPECT_EQ(RelayTokenGate::secondsToTry(10), 15.75 + 3 * 16);
    EXPECT_EQ(RelayTokenGate::secondsToTry(10000), 15.75 + 9993 * 16);
    EXPECT_EQ(RelayTokenGate::shortTokenWarning(16), "");
    EXPECT_EQ(RelayTokenGate::shortTokenWarning(4),
              "lumivane: warning: the token has only 4 characters. The relay checks the tokens of every address "
              "together, one after another, and after seven wrong ones in a row no more than one every 16 s, yet a "
              "token of 4 digits (10000 values) falls in about 2 days at most, half that on average. Use 16 random "
              "characters or more (for example `openssl rand -hex 16`).");
    EXPECT_NE(RelayTokenGate::shortTokenWarning(6).find("(1000000 values) falls in about 185 days at most"),
              std::string::npos);
}

}  // namespace

}  // namespace relay_token_gate_test
