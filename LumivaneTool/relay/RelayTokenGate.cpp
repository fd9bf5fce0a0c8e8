#include "relay/RelayTokenGate.hpp"

#include <arpa/inet.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <netinet/in.h>

#include <fmt/format.h>

#include "relay/RelayServer.hpp"

namespace {

std::string seconds(std::string_view format, RelayTokenGate::Duration span) {
    return fmt::format(fmt::runtime(format), std::chrono::duration<double>(span).count());
}

}  // namespace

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

std::expected<RelayTokenGate::Duration, RelayTokenGate::Crowd> RelayTokenGate::admit(const Source& source,
                                                                                     Duration now) {
    const std::lock_guard guard(lock_);
    // Counts without wrong tokens for a while are forgotten, so that the tables stay small.
    constexpr Duration forgotten = std::chrono::minutes(15);
    const auto stale = [&](const auto& entry) {
        return entry.second.checking == 0 && now - entry.second.last > forgotten;
    };
    if (addresses_.size() > 1024) std::erase_if(addresses_, stale);
    if (networks_.size() > 1024) std::erase_if(networks_, stale);
    // Nothing is counted for a try until it is admitted: refused tries from ever new addresses
    // fill no table.
    const auto find = [](std::map<std::string, Count>& table, const std::string& key) -> Count* {
        const auto found = table.find(key);
        return found == table.end() ? nullptr : &found->second;
    };
    Count* const address = find(addresses_, source.address);
    Count* const network = find(networks_, source.network);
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
        {&everyone_, turn(&everyone_), sharedMaxWait, Crowd::everyone,
         "every address unchecked: too many invalid tokens from many addresses"},
    };
    Duration slot = now;
    for (const auto& c : crowds) {
        if (c.slot - now > c.limit) {
            // Only a count that exists can hold a try back.
            if (!c.count->refusing)
                RelayServer::log().info("refused connections from " + c.from + "; they are checked again in " +
                                        seconds("{:.1f}", c.slot - now) + " s");
            c.count->refusing = true;
            return std::unexpected(c.crowd);
        }
        slot = std::max(slot, c.slot);
    }
    for (Count* count : {&addresses_[source.address], &networks_[source.network], &everyone_}) {
        count->next = slot + delayAfter(count->wrong + count->checking);
        ++count->checking;
    }
    return slot - now;
}

void RelayTokenGate::settle(const Source& source, bool matched, Duration now) {
    const std::lock_guard guard(lock_);
    // Admitted tries have their counts until they are settled: none is forgotten meanwhile.
    const auto address = addresses_.find(source.address);
    const auto network = networks_.find(source.network);
    if (address == addresses_.end() || network == networks_.end()) return;
    Count* const counts[] = {&address->second, &network->second, &everyone_};
    Duration next = now;
    for (Count* count : counts) {
        if (count->checking > 0) --count->checking;
        count->refusing = false;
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
        return;
    }
    RelayServer::log().info("invalid token from " + source.address + " (" + std::to_string(address->second.wrong) +
                            " in a row; " + std::to_string(network->second.wrong) + " from " + source.network + ", " +
                            std::to_string(everyone_.wrong) +
                            " from all addresses): its next try is checked no sooner than " +
                            seconds("{:.2f}", next - now) + " s from now");
}

std::string RelayTokenGate::shortTokenWarning(size_t length) {
    if (length >= 16) return {};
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
