// The relay's token gate on a clock the test sets: how long the tries from each address wait,
// which are refused unchecked, how fast a token can be guessed, and what a flood of wrong tokens
// leaves the token's owner.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/un.h>
#include <vector>

#include "Platform/SystemLog.hpp"
#include "relay/RelayTokenGate.hpp"

namespace relay_token_gate_test {

namespace {

using namespace std::chrono_literals;
using Gate = RelayTokenGate;
using Duration = Gate::Duration;
using Source = Gate::Source;

const Duration start = std::chrono::hours(1);
// A token that could be guessed, and one that cannot.
constexpr size_t shortToken = 6;
constexpr size_t longToken = 32;

// The address `n` (as a 32-bit number) and its /24.
Source ipv4(uint32_t n) {
    const auto text = [](uint32_t v) {
        return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
               "." + std::to_string(v & 255);
    };
    return {text(n), text(n & 0xffffff00) + "/24"};
}

// Address `host` of the /64 2001:db8:<high>:<low>::/64.
Source ipv6(uint32_t net, uint32_t host) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "2001:db8:%x:%x::", (net >> 16) & 0xffff, net & 0xffff);
    char address[64];
    std::snprintf(address, sizeof address, "%s%x", prefix, host);
    return {address, std::string(prefix) + "/64"};
}

// Try `i` of a flood from a new /24 (in 10/8 and on) or a new /64 every time.
Source newIPv4Network(int i) { return ipv4(0x0a000007u + (static_cast<uint32_t>(i) << 8)); }
Source newIPv6Network(int i) { return ipv6(static_cast<uint32_t>(i), 7); }

// A guesser's tries and the owner's on the gate's clock, with tries in flight: a try that waits is
// checked, and settled, once its wait is over, before any try that comes at the same moment.
struct Flood {
    const char* name;
    Duration every;  // between two of the guesser's tries, whatever the answers
    std::function<Source(int)> source;
};
struct Outcome {
    std::vector<std::optional<Duration>> owner;  // each try's wait; none when refused
    int checked = 0;                             // the guesser's tries checked by the owner's last
    int refused = 0;
    size_t mostCounted = 0;  // the gate's counts at their most
    Duration end{};          // the owner's last try
};
Outcome run(Gate& gate, const Flood& flood, const std::function<Source(int)>& owner, int ownerTries) {
    struct Check {
        Source source;
        Gate::Turn turn;
        bool right;
    };
    std::multimap<Duration, Check> checks;
    Outcome out;
    Duration nextTry = start;
    // The guesser starts first; the owner comes every 2 s from a second on.
    Duration nextOwner = start + 1s;
    int tries = 0;
    const auto settle = [&] {
        const auto due = checks.begin();
        gate.settle(due->second.source, due->second.turn, due->second.right, due->first);
        checks.erase(due);
    };
    while (static_cast<int>(out.owner.size()) < ownerTries) {
        const Duration at = std::min(nextTry, nextOwner);
        if (!checks.empty() && checks.begin()->first <= at) {
            if (!checks.begin()->second.right) ++out.checked;
            settle();
            continue;
        }
        const bool owners = at == nextOwner;
        const Source source = owners ? owner(static_cast<int>(out.owner.size())) : flood.source(tries++);
        const auto turn = gate.admit(source, at);
        if (turn) checks.emplace(at + turn->wait, Check{source, *turn, owners});
        if (owners) {
            out.owner.push_back(turn ? std::optional(turn->wait) : std::nullopt);
            out.end = at;
            nextOwner += 2s;
        } else {
            if (!turn) ++out.refused;
            nextTry += flood.every;
        }
        out.mostCounted = std::max(out.mostCounted, gate.counted());
    }
    while (!checks.empty()) settle();
    return out;
}

// How many of a guesser's tries the pace of one address lets be checked in the 39 s of the owner's
// tries, when they come without waiting for the answers: at 0, 0.25, 0.5, 1, 2, 4, 8, 16 and 32 s.
constexpr int onePace = 9;

// How many of the owner's tries were checked at once.
int atOnce(const Outcome& outcome) {
    int n = 0;
    for (const auto& wait : outcome.owner) n += wait && *wait == Duration::zero();
    return n;
}

// Wrong tokens slow their address down, whatever the token: each try is checked no sooner than a
// delay after the one before it, a delay that doubles with every wrong token; tries still being
// checked count as wrong ones, so tries in parallel go no faster; a try that would wait too long
// is refused unchecked; a right token clears the address.
TEST(RelayTokenGateTest, WrongTokensSlowTheirAddressDown) {
    const struct {
        size_t token;
        const char* logged;  // the word on the third wrong token
    } gates[] = {
        {shortToken, "invalid token from 192.0.2.1 (3 in a row; 3 from 192.0.2.0/24, 3 from all addresses): its next "
                     "try is checked no sooner than 1.00 s from now"},
        {longToken,
         "invalid token from 192.0.2.1 (3 in a row): its next try is checked no sooner than 1.00 s from now"},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(g.token);
        Gate gate(g.token);
        SystemLog::Recorder log;
        const Source guesser{"192.0.2.1", "192.0.2.0/24"};
        enum class Outcome { wrong, right, unsettled };
        const struct {
            Duration at;  // since start
            Duration wait;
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
        std::optional<Gate::Turn> inFlight;
        for (size_t i = 0; i < std::size(steps); ++i) {
            const auto& s = steps[i];
            SCOPED_TRACE(i);
            const auto turn = gate.admit(guesser, start + s.at);
            if (s.wait > Gate::maxWait) {
                EXPECT_EQ(turn, std::unexpected(Gate::Crowd::address));
                continue;
            }
            ASSERT_TRUE(turn);
            EXPECT_EQ(turn->wait, s.wait);
            if (s.outcome == Outcome::unsettled) inFlight = *turn;
            else gate.settle(guesser, *turn, s.outcome == Outcome::right, start + s.at + turn->wait);
        }
        EXPECT_EQ(log.matching("refused connections from 192.0.2.1 unchecked: too many invalid tokens").size(), 1u);
        EXPECT_EQ(log.matching(g.logged).size(), 1u);
        // A try in flight comes back with the right token: the address is cleared, and has a turn
        // of its own from then on.
        gate.settle(guesser, *inFlight, true, start + 3500ms);
        EXPECT_EQ(gate.admit(guesser, start + 20s), (Gate::Turn{0ms, false}));

        // A guesser that takes every try as soon as the relay lets it makes 20 guesses in no less
        // than three minutes, fewer than a guess every nine seconds.
        Duration at = start + std::chrono::hours(1);
        const Source patient{"203.0.113.9", "203.0.113.0/24"};
        for (int guess = 0; guess < 20;) {
            const auto turn = gate.admit(patient, at);
            if (!turn) {
                at += 1s;
                continue;
            }
            at += turn->wait;
            gate.settle(patient, *turn, false, at);
            ++guess;
        }
        EXPECT_GE(at - (start + std::chrono::hours(1)), std::chrono::minutes(3));
    }
}

// Clients with right tokens that connect together (a relay restarted under its viewers) wait
// for each other's checks, but once they are in, a client after them waits only for those still
// being checked, and is not refused for the turns they took.
TEST(RelayTokenGateTest, RightTokensThatArriveTogetherHoldNoLaterTryBack) {
    Gate gate(shortToken);
    const auto client = [](int i) {
        const std::string network = "198.51." + std::to_string(100 + i);
        return Source{network + ".7", network + ".0/24"};
    };
    std::vector<Gate::Turn> turns;
    for (int i = 0; i < 8; ++i) {
        const auto turn = gate.admit(client(i), start);
        ASSERT_TRUE(turn) << i;
        turns.push_back(*turn);
    }
    // A second later those whose turn has come are in; the rest are still being checked.
    const auto later = start + 1s;
    for (int i = 0; i < 8; ++i) {
        const auto& turn = turns[static_cast<size_t>(i)];
        if (turn.wait <= 1s) gate.settle(client(i), turn, true, start + turn.wait);
    }
    const auto lone = gate.admit(client(9), later);
    ASSERT_TRUE(lone) << "refused for the turns of right tokens";
    EXPECT_LE(lone->wait, 4s);
}

// For a token that could be guessed, a new address for every try gains nothing: addresses of one
// network share its turns, and all addresses share one turn, at the pace one address has. A try
// that would wait longer than the longest delay for the others' turns is refused unchecked; one
// that finds nobody else waiting is checked within 16 s, so no flood shuts a right token out for
// longer than it lasts, and 15 minutes without wrong tokens forget them all.
TEST(RelayTokenGateTest, TriesFromManyAddressesGoNoFasterThanFromOne) {
    struct Minute {
        int checked = 0;  // within the minute
        int refused = 0;
        Duration lastCheck{};
    };
    // A minute of guesses from the source `next` gives for each try, tried again 50 ms after a
    // refusal; every try admitted in the minute is checked, also one whose turn comes after it.
    const auto minute = [&](Gate& gate, const std::function<Source(int)>& next) {
        Minute flood;
        for (Duration at = start; at < start + 1min;) {
            const Source source = next(flood.checked + flood.refused);
            const auto turn = gate.admit(source, at);
            if (!turn) {
                ++flood.refused;
                at += 50ms;
                continue;
            }
            at += turn->wait;
            gate.settle(source, *turn, false, at);
            flood.lastCheck = at;
            if (at < start + 1min) ++flood.checked;
        }
        return flood;
    };
    Gate alone(shortToken);
    const Minute one = minute(alone, [](int) { return Source{"192.0.2.1", "192.0.2.0/24"}; });
    EXPECT_EQ(one.checked, 9) << "at 0, 0.25, 0.75, 1.75, 3.75, 7.75, 15.75, 31.75 and 47.75 s";

    const struct {
        const char* name;
        std::function<Source(int)> next;
        Source fresh;       // the right token's
        Gate::Crowd crowd;  // whose tries hold the flood's next one back behind it
    } floods[] = {
        {"a new /24 every try", newIPv4Network, {"198.51.100.7", "198.51.100.0/24"}, Gate::Crowd::everyone},
        {"a new address of one /64 every try", [](int i) { return ipv6(1, static_cast<uint32_t>(i) + 2); },
         ipv6(1, 0xffff), Gate::Crowd::network},
    };
    for (const auto& f : floods) {
        SCOPED_TRACE(f.name);
        SystemLog::Recorder log;
        Gate gate(shortToken);
        const Minute flood = minute(gate, f.next);
        EXPECT_LE(flood.checked, one.checked);
        // Each try waited for the one before it only: none was refused.
        EXPECT_EQ(flood.refused, 0);
        // A right token from a new address, as the flood stops, waits for its last try only.
        const Duration stopped = flood.lastCheck;
        const auto turn = gate.admit(f.fresh, stopped);
        ASSERT_TRUE(turn.has_value());
        EXPECT_LE(turn->wait, Gate::sharedMaxWait);
        // Behind it, one more try of the flood would wait too long for the others' sake, and is
        // refused unchecked, once in the log however often it comes.
        for (int again = 0; again < 3; ++again)
            EXPECT_EQ(gate.admit(f.next(100000 + again), stopped), std::unexpected(f.crowd));
        EXPECT_EQ(log.matching("refused connections from").size(), 1u);
        gate.settle(f.fresh, *turn, true, stopped + turn->wait);
        // A quarter of an hour later every count is forgotten.
        EXPECT_EQ(gate.admit(f.next(100001), stopped + turn->wait + 15min + 1s), (Gate::Turn{0ms, true}));
    }
}

// The floods that kept the owner of a long token out: thousands of wrong tokens a second from a
// new /24 or a new /64 every time, a slow guesser at three addresses, and one in the owner's own
// networks. With a token that cannot be guessed, the owner, from another address every 2 s, is
// checked at once every time, however many tries came before; with one that could be guessed the
// flood is held to the pace of one address all the same.
TEST(RelayTokenGateTest, AFloodOfWrongTokensKeepsNoOwnerOfALongTokenOut) {
    const auto elsewhere = [](int i) {
        return i % 2 ? ipv4(0xc6336400u + (static_cast<uint32_t>(i) << 8) + 9) : ipv6(0xffff0000u + i, 9);
    };
    const auto ownNetworks = [](int i) {
        return i % 2 ? ipv4(0xc0000200u + 200 + i / 2) : ipv6(42, 0xf0000000u + static_cast<uint32_t>(i));
    };
    const struct {
        Flood flood;
        std::function<Source(int)> owner;
    } cases[] = {
        {{"a new /24 every try, 5,000 a second", 200us, newIPv4Network}, elsewhere},
        {{"a new /64 every try, 5,000 a second", 200us, newIPv6Network}, elsewhere},
        {{"three addresses, 0.8 tries a second", 1250ms,
          [](int i) { return ipv4(0xcb007100u + 1 + static_cast<uint32_t>(i % 3)); }},
         elsewhere},
        {{"new addresses of the owner's /24 and /64, 2,000 a second", 500us,
          [](int i) { return i % 2 ? ipv4(0xc0000200u + 1 + (i / 2) % 150) : ipv6(42, static_cast<uint32_t>(i)); }},
         ownNetworks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flood.name);
        Gate strong(longToken);
        const Outcome owned = run(strong, c.flood, c.owner, 20);
        EXPECT_EQ(atOnce(owned), 20) << "of the owner's 20 tries checked at once";
        EXPECT_GT(owned.checked, 0);
        // Under a flood from ever new addresses the gate's counts stay within their bounds.
        EXPECT_LE(owned.mostCounted, Gate::tableLimit + Gate::knownLimit);

        // The same guesser at a token that could be guessed: no more checked than one address is let.
        Gate weak(shortToken);
        const Outcome guessed = run(weak, c.flood, c.owner, 20);
        EXPECT_LE(guessed.checked, onePace);
    }
}

// For a token that could be guessed, a flood from many addresses keeps new addresses out while it
// lasts, but an address that gave the right token within the last day has a turn of its own, held
// back by its own wrong tokens only; the gate remembers the 64 latest such addresses.
TEST(RelayTokenGateTest, AnAddressThatGaveTheRightTokenKeepsATurnOfItsOwn) {
    Gate gate(shortToken);
    const Source owner = ipv4(0xc0000205);
    const auto turn = gate.admit(owner, start - 1min);
    ASSERT_TRUE(turn);
    gate.settle(owner, *turn, true, start - 1min);

    const Flood flood{"a new /24 every try, 5,000 a second", 200us, newIPv4Network};
    const Outcome outcome = run(
        gate, flood, [&](int) { return owner; }, 20);
    EXPECT_EQ(atOnce(outcome), 20) << "of the owner's 20 tries checked at once";
    EXPECT_LE(outcome.checked, onePace);
    // An address new to the gate meanwhile waits for the flood's turns: it is refused unchecked, or
    // held back for the longest delay.
    const auto fresh = gate.admit(ipv4(0xc6336409), outcome.end);
    EXPECT_TRUE(fresh ? fresh->wait > 15s : fresh.error() == Gate::Crowd::everyone);
    if (fresh) gate.settle(ipv4(0xc6336409), *fresh, false, outcome.end + fresh->wait);

    // Its own wrong tokens hold the owner's address back as any address's do.
    Duration at = outcome.end;
    for (int wrong = 0; wrong < 5; ++wrong) {
        const auto mine = gate.admit(owner, at);
        ASSERT_TRUE(mine) << wrong;
        EXPECT_FALSE(mine->shared);
        at += mine->wait;
        gate.settle(owner, *mine, false, at);
    }
    const auto sixth = gate.admit(owner, at);
    ASSERT_TRUE(sixth);
    EXPECT_EQ(sixth->wait, 4s) << "after five wrong ones in a row";
    gate.settle(owner, *sixth, true, at + sixth->wait);

    // A day after its last right token it is paced with the others again.
    EXPECT_EQ(gate.admit(owner, at + sixth->wait + 24h + 1s), (Gate::Turn{0ms, true}));

    // Of 100 addresses that gave the right token, the 64 latest are remembered.
    Gate many(shortToken);
    const auto address = [](uint32_t i) { return ipv4(0xc0000000u + (i << 8) + 1); };
    for (uint32_t i = 0; i < 100; ++i) {
        const auto right = many.admit(address(i), start + i * 1s);
        ASSERT_TRUE(right) << i;
        many.settle(address(i), *right, true, start + i * 1s + right->wait);
    }
    const Duration later = start + 10min;
    EXPECT_EQ(many.admit(address(35), later), (Gate::Turn{0ms, true}));
    EXPECT_EQ(many.admit(address(36), later), (Gate::Turn{0ms, false}));
    EXPECT_EQ(many.admit(address(99), later), (Gate::Turn{0ms, false}));
}

// Each try that waits for its turn holds a thread, and each count is memory: at most 64 tries wait
// at once (one more that would have to wait is refused for its address, while a try with nothing
// to wait for is still checked), and a flood from ever new addresses leaves the counts of the
// latest 4096, never dropping that of a try still being checked.
TEST(RelayTokenGateTest, WaitingTriesAndCountsStayBounded) {
    Gate gate(longToken);
    std::vector<std::pair<Source, Gate::Turn>> inFlight;
    int checkedAtOnce = 0, waiting = 0, refused = 0;
    for (int i = 0; i < 1000; ++i)
        for (int again = 0; again < 3; ++again) {
            const Source source = newIPv6Network(i);
            const auto turn = gate.admit(source, start);
            if (!turn) {
                EXPECT_EQ(turn.error(), Gate::Crowd::address);
                ++refused;
                continue;
            }
            (turn->wait == 0ms ? checkedAtOnce : waiting) += 1;
            inFlight.emplace_back(source, *turn);
        }
    // Two tries from an address are checked at once, the third waits for them.
    EXPECT_EQ(checkedAtOnce, 2000);
    EXPECT_EQ(waiting, Gate::waitingLimit);
    EXPECT_EQ(refused, 1000 - Gate::waitingLimit);
    // Once they are checked, tries may wait again.
    const auto [kept, keptTurn] = inFlight.back();
    inFlight.pop_back();
    for (const auto& [source, turn] : inFlight) gate.settle(source, turn, false, start + turn.wait);
    const auto again = gate.admit(newIPv6Network(0), start + 1s);
    ASSERT_TRUE(again);
    EXPECT_GT(again->wait, 0ms);

    for (int i = 0; i < 100000; ++i) {
        const Source source = newIPv4Network(i);
        const Duration at = start + 2s + i * 100us;
        const auto turn = gate.admit(source, at);
        ASSERT_TRUE(turn) << i;
        gate.settle(source, *turn, false, at);
        ASSERT_LE(gate.counted(), Gate::tableLimit) << i;
    }
    // The try still being checked through it all kept its address's count: its wrong token slows
    // that address down.
    const Duration after = start + 15s;
    gate.settle(kept, keptTurn, false, after);
    const auto next = gate.admit(kept, after);
    ASSERT_TRUE(next);
    EXPECT_GT(next->wait, 0ms);
}

// Counted by address, by network (an IPv4 /24, an IPv6 /64) and all together: an IPv4 client of
// the dual-stack socket is counted as its IPv4 address, and a socket of this computer's own as one.
TEST(RelayTokenGateTest, EachAddressBelongsToItsNetwork) {
    const auto v4 = [](const char* text) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text, &address.sin_addr), 1);
        return Gate::sourceOf(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    };
    const auto v6 = [](const char* text) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text, &address.sin6_addr), 1);
        return Gate::sourceOf(reinterpret_cast<const sockaddr*>(&address), sizeof address);
    };
    EXPECT_EQ(v4("192.0.2.77"), (Source{"192.0.2.77", "192.0.2.0/24"}));
    EXPECT_EQ(v4("127.1.2.3"), (Source{"127.1.2.3", "127.1.2.0/24"}));
    EXPECT_EQ(v6("::ffff:192.0.2.77"), (Source{"192.0.2.77", "192.0.2.0/24"}));
    EXPECT_EQ(v6("2001:db8:1:2:3:4:5:6"), (Source{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"}));
    EXPECT_EQ(v6("::1"), (Source{"::1", "::/64"}));
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(Gate::sourceOf(reinterpret_cast<const sockaddr*>(&local), sizeof local), (Source{"local", "local"}));
}

// The warning at start says how long the weakest token of its length lasts against the gate: a
// guesser at the fastest it is let, from one address or many. A token of 16 characters or more is
// not paced with others, and draws no warning.
TEST(RelayTokenGateTest, TheShortTokenWarningStatesTheRate) {
    EXPECT_EQ(Gate::secondsToTry(1), 0);
    EXPECT_EQ(Gate::secondsToTry(10), 15.75 + 3 * 16);
    EXPECT_EQ(Gate::secondsToTry(10000), 15.75 + 9993 * 16);
    EXPECT_TRUE(Gate::guessable(15));
    EXPECT_FALSE(Gate::guessable(16));
    EXPECT_EQ(Gate::shortTokenWarning(16), "");
    EXPECT_EQ(Gate::shortTokenWarning(4),
              "lumivane: warning: the token has only 4 characters. The relay checks the tokens of every address "
              "together, one after another, and after seven wrong ones in a row no more than one every 16 s, yet a "
              "token of 4 digits (10000 values) falls in about 2 days at most, half that on average. Use 16 random "
              "characters or more (for example `openssl rand -hex 16`).");
    EXPECT_NE(Gate::shortTokenWarning(6).find("(1000000 values) falls in about 185 days at most"), std::string::npos);
}

}  // namespace

}  // namespace relay_token_gate_test
