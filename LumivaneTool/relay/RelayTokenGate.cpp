#include "relay/RelayTokenGate.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <vector>

#include <fmt/format.h>

#include "relay/RelayServer.hpp"

namespace {

using Duration = RelayTokenGate::Duration;

// Counts without wrong tokens for a while are forgotten.
constexpr Duration forgotten = std::chrono::minutes(15);

std::string seconds(std::string_view format, Duration span) {
    return fmt::format(fmt::runtime(format), std::chrono::duration<double>(span).count());
}

}  // namespace

RelayTokenGate::RelayTokenGate(size_t tokenLength) : guessable_(guessable(tokenLength)) {}

RelayTokenGate::Source RelayTokenGate::sourceOf(const sockaddr* address, socklen_t length) {
    char text[INET6_ADDRSTRLEN] = {};
    const auto ipv4 = [&](in_addr v4) {
        Source source{::inet_ntop(AF_INET, &v4, text, sizeof text) ? text : "unknown", ""};
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&v4.s_addr);
        bytes[3] = 0;
        source.network = std::string(::inet_ntop(AF_INET, &v4, text, sizeof text) ? text : "unknown") + "/24";
        return source;
    };
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        in6_addr v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // An IPv4 client of the dual-stack socket is counted as its IPv4 address.
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            in_addr v4{};
            std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
            return ipv4(v4);
        }
        Source source{::inet_ntop(AF_INET6, &v6, text, sizeof text) ? text : "unknown", ""};
        std::fill(v6.s6_addr + 8, v6.s6_addr + 16, uint8_t{0});
        source.network = std::string(::inet_ntop(AF_INET6, &v6, text, sizeof text) ? text : "unknown") + "/64";
        return source;
    }
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        return ipv4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    return {"local", "local"};
}

RelayTokenGate::Duration RelayTokenGate::delayAfter(int64_t count) {
    if (count < 1) return Duration::zero();
    const Duration longest = std::chrono::seconds(16);
    const Duration first = std::chrono::milliseconds(250);
    return count > 7 ? longest : std::min(longest, first * (int64_t{1} << (count - 1)));
}

double RelayTokenGate::secondsToTry(double values) {
    // The try after the k-th wrong one waits delayAfter(k), which is the longest from the seventh on.
    double total = 0;
    int64_t k = 1;
    for (; k < 8 && k < values; ++k) total += std::chrono::duration<double>(delayAfter(k)).count();
    if (values > 8) total += (values - 8) * std::chrono::duration<double>(delayAfter(8)).count();
    return total;
}

bool RelayTokenGate::known(const std::string& address, Duration now) {
    const auto found = known_.find(address);
    if (found == known_.end()) return false;
    if (now - found->second <= knownFor) return true;
    known_.erase(found);
    return false;
}

void RelayTokenGate::remember(const std::string& address, Duration now) {
    if (!known_.contains(address) && known_.size() >= knownLimit)
        known_.erase(std::min_element(known_.begin(), known_.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; }));
    known_[address] = now;
}

void RelayTokenGate::makeRoom(Table& table, const std::string& key, Duration now) {
    if (table.size() < tableLimit || table.contains(key)) return;
    std::erase_if(table, [&](const auto& entry) {
        return entry.second.checking == 0 && now - std::max(entry.second.last, entry.second.seen) > forgotten;
    });
    if (table.size() < tableLimit) return;
    // Still full of recent counts (a flood from ever new addresses): the older half of those not
    // being checked goes. A try being checked keeps its count, and there are few of those.
    std::vector<Duration> seen;
    for (const auto& [_, count] : table)
        if (count.checking == 0) seen.push_back(count.seen);
    if (seen.empty()) return;
    const auto middle = seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2);
    std::nth_element(seen.begin(), middle, seen.end());
    const Duration cut = *middle;
    std::erase_if(table, [&](const auto& entry) { return entry.second.checking == 0 && entry.second.seen <= cut; });
}

std::expected<RelayTokenGate::Turn, RelayTokenGate::Crowd> RelayTokenGate::admit(const Source& source, Duration now) {
    const std::lock_guard guard(lock_);
    // An address that gave the right token lately is paced by its own tries only: a flood from
    // elsewhere cannot take its turns.
    const bool shared = guessable_ && !known(source.address, now);
    // Nothing is counted for a try until it is admitted: refused tries from ever new addresses
    // fill no table.
    const auto find = [](Table& table, const std::string& key) -> Count* {
        const auto found = table.find(key);
        return found == table.end() ? nullptr : &found->second;
    };
    Count* const address = find(addresses_, source.address);
    Count* const network = shared ? find(networks_, source.network) : nullptr;
    const auto turn = [&](Count* count) {
        if (!count) return now;
        if (count->wrong > 0 && count->checking == 0 && now - count->last > forgotten) count->wrong = 0;
        return std::max(now, count->next);
    };
    const struct {
        Count* count;
        Duration slot;
        Duration limit;
        Crowd crowd;
        std::string from;
    } crowds[] = {
        {address, turn(address), maxWait, Crowd::address,
         source.address + " unchecked: too many invalid tokens from there"},
        {network, turn(network), sharedMaxWait, Crowd::network,
         source.network + " unchecked: too many invalid tokens from that network"},
        {&everyone_, shared ? turn(&everyone_) : now, sharedMaxWait, Crowd::everyone,
         "every address unchecked: too many invalid tokens from many addresses"},
    };
    const auto refuse = [&](const auto& c, std::string_view why) {
        if (!c.count->refusing) RelayServer::log().info("refused connections from " + c.from + "; " + std::string(why));
        c.count->refusing = true;
        return std::unexpected(c.crowd);
    };
    const auto* latest = &crowds[0];
    for (const auto& c : crowds) {
        // Only a count that exists can hold a try back.
        if (c.slot - now > c.limit)
            return refuse(c, "they are checked again in " + seconds("{:.1f}", c.slot - now) + " s");
        if (c.slot > latest->slot) latest = &c;
    }
    const Duration slot = latest->slot;
    // The tries that wait each hold a thread: their number is bounded, and a try that would have to
    // wait beyond it is refused for the tries that made it wait.
    if (slot > now && waiting_ >= waitingLimit) return refuse(*latest, "too many tries wait for their turn");
    makeRoom(addresses_, source.address, now);
    std::vector<Count*> held{&addresses_[source.address]};
    if (shared) {
        makeRoom(networks_, source.network, now);
        held.push_back(&networks_[source.network]);
        held.push_back(&everyone_);
    }
    for (Count* count : held) {
        count->next = slot + delayAfter(count->wrong + count->checking);
        count->seen = now;
        ++count->checking;
    }
    if (slot > now) ++waiting_;
    return Turn{slot - now, shared};
}

void RelayTokenGate::settle(const Source& source, const Turn& turn, bool matched, Duration now) {
    const std::lock_guard guard(lock_);
    if (turn.wait > Duration::zero() && waiting_ > 0) --waiting_;
    // Admitted tries have their counts until they are settled: none is forgotten meanwhile.
    const auto address = addresses_.find(source.address);
    if (address == addresses_.end()) return;
    std::vector<Count*> counts{&address->second};
    const auto network = networks_.find(source.network);
    if (turn.shared) {
        if (network == networks_.end()) return;
        counts.push_back(&network->second);
        counts.push_back(&everyone_);
    }
    Duration next = now;
    for (Count* count : counts) {
        if (count->checking > 0) --count->checking;
        count->refusing = false;
        count->seen = now;
        // A right token clears its address only: it says nothing of the others' tries. The turn
        // it took is given back, so right tokens that arrive together hold no later try back
        // beyond what the wrong ones and the tries still being checked ask.
        if (matched) {
            count->next = std::min(count->next, now + delayAfter(count->wrong + count->checking));
            continue;
        }
        ++count->wrong;
        count->last = now;
        // The next try waits at least as long as this many wrong ones in a row ask.
        count->next = std::max(count->next, now + delayAfter(count->wrong));
        next = std::max(next, count->next);
    }
    if (matched) {
        address->second.wrong = 0;
        remember(source.address, now);
        return;
    }
    const std::string others = turn.shared ? "; " + std::to_string(network->second.wrong) + " from " + source.network +
                                                 ", " + std::to_string(everyone_.wrong) + " from all addresses"
                                           : "";
    RelayServer::log().info("invalid token from " + source.address + " (" + std::to_string(address->second.wrong) +
                            " in a row" + others + "): its next try is checked no sooner than " +
                            seconds("{:.2f}", next - now) + " s from now");
}

size_t RelayTokenGate::counted() const {
    const std::lock_guard guard(lock_);
    return addresses_.size() + networks_.size() + known_.size();
}

std::string RelayTokenGate::shortTokenWarning(size_t length) {
    if (!guessable(length)) return {};
    // The weakest token of that length, digits alone, guessed at the fastest the gate lets
    // anyone try, from one address or many.
    const double values = std::pow(10.0, static_cast<double>(length));
    const double seconds = secondsToTry(values);
    const auto spoken = [](double s) {
        const struct {
            double size;
            const char* unit;
        } units[] = {{365.25 * 86400, "years"}, {86400, "days"}, {3600, "hours"}, {60, "minutes"}, {1, "seconds"}};
        for (const auto& u : units)
            if (s >= u.size || u.size == 1) return fmt::format("{:.0f} {}", std::max(1.0, s / u.size), u.unit);
        return std::string();
    };
    return fmt::format("lumivane: warning: the token has only {} character{}. The relay checks the tokens of every "
                       "address together, one after another, and after seven wrong ones in a row no more than one "
                       "every 16 s, yet a token of {} digits ({:.0f} values) falls in about {} at most, half that on "
                       "average. Use 16 random characters or more (for example `openssl rand -hex 16`).",
                       length, length == 1 ? "" : "s", length, values, spoken(seconds));
}
