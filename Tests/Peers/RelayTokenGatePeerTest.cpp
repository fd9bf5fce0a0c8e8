// ctest-labels: threaded
// The relay's token gate under a real flood: `lumivane relay serve` in a network namespace of the
// test's own, where 127/8 and fd89::/32 are this namespace's addresses. Threads guess at its
// token as fast as it answers, each try from a new IPv4 /24 or a new IPv6 /64, while the token's
// owner asks for the catalogue every half second.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "Platform/UniqueFd.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/PrivateNetwork.hpp"
#include "Support/RelayProcess.hpp"
#include "Support/TestSupport.hpp"

namespace relay_token_gate_peer_test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string accepted = "{\"ok\":true}\n";
const std::string checkedAndWrong = "{\"ok\":false,\"error\":\"invalid token\"}\n";

std::string handshake(const std::string& token) {
    return R"({"token":")" + token +
           R"(","cmd":"apps"})"
           "\n";
}

// The relay's first line to `request` sent from `source` (an address of this namespace), read
// within `limit`; empty when none came.
std::string ask(uint16_t port, const std::string& source, const std::string& request, std::chrono::milliseconds limit) {
    // The addresses of fd89::/32 are routed to loopback whole, none set on an interface.
    const auto sourced = TestSupport::clientFrom(source, port, /*nonBlocking=*/true);
    if (!sourced) return {};
    const UniqueFd& client = sourced->fd;
    // Connected within the limit too: a connection the relay's backlog has no room for is retried
    // by the kernel for minutes.
    const auto deadline = Clock::now() + limit;
    const auto left = [&] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&sourced->to), sourced->length) != 0) {
        pollfd entry{client.get(), POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (errno != EINPROGRESS || ::poll(&entry, 1, left()) <= 0 ||
            ::getsockopt(client.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return {};
    }
    if (::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return {};
    std::string line;
    while (!line.ends_with('\n')) {
        pollfd entry{client.get(), POLLIN, 0};
        if (::poll(&entry, 1, left()) <= 0) break;
        char bytes[256];
        const ssize_t n = ::recv(client.get(), bytes, sizeof bytes, 0);
        if (n <= 0) break;
        line.append(bytes, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n') == std::string::npos ? line.size() : line.find('\n') + 1);
}

// Try `i` of a guesser: a new /24 of 127/8 (a new address once they have all been used) or a new
// /64 of fd89::/32 every time.
std::string guessSource(bool v6, uint32_t i) {
    char text[64];
    if (v6) std::snprintf(text, sizeof text, "fd89:0:%x:%x::7", (i >> 16) & 0xffff, i & 0xffff);
    else std::snprintf(text, sizeof text, "127.%u.%u.%u", 1 + (i >> 8) % 200, i & 255, 7 + i / 51200 % 240);
    return text;
}

// How many tries the gate lets be checked within `seconds` at one address's pace, tries made
// without waiting for answers: two at once, then after 0.25, 0.5, 1 … 16 s, and every 16 s on.
int onePace(double seconds) {
    int n = 2;
    double at = 0, delay = 0.25;
    while ((at += delay) <= seconds) {
        ++n;
        delay = std::min(16.0, delay * 2);
    }
    return n;
}

struct Flood {
    std::atomic<bool> stop{false};
    std::atomic<int> tries{0}, checked{0}, refused{0}, unanswered{0};
    std::vector<std::thread> threads;
    Clock::time_point began = Clock::now();

    // Four guessers, two from new /24s and two from new /64s, each until told to stop, at most
    // two minutes or 400,000 tries. Each waits out the longest turn for its answer, so that every
    // try the relay checks is counted.
    Flood(uint16_t port, const std::string& wrong) {
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([this, port, wrong, t] {
                const auto limit = Clock::now() + 2min;
                for (uint32_t i = static_cast<uint32_t>(t) / 2; !stop && i < 200000 && Clock::now() < limit; i += 2) {
                    const std::string answer = ask(port, guessSource(t % 2, i), handshake(wrong), 20000ms);
                    ++tries;
                    if (answer == checkedAndWrong) ++checked;
                    else if (answer.starts_with(R"({"ok":false,"error":"too many invalid tokens)")) ++refused;
                    else ++unanswered;
                }
            });
    }
    ~Flood() { end(); }
    // Stops the guessers; how long they ran.
    double end() {
        stop = true;
        for (auto& thread : threads)
            if (thread.joinable()) thread.join();
        return std::chrono::duration<double>(Clock::now() - began).count();
    }
};

class RelayTokenGatePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
        ASSERT_EQ(TestSupport::runToEnd({"/sbin/ip", "-6", "route", "add", "local", "fd89::/32", "dev", "lo"}, {},
                                        dir.file("ip.out")),
                  0)
            << TestSupport::readFile(dir.file("ip.out"));
    }

    TestSupport::TempDir dir;
};

// The owner gets in within 3 s on at least 18 of 20 tries while the flood lasts: with a token of
// 32 characters from a new address every time, with a token of 4 digits from the address it gave
// the token from before. The flood at the short token is checked no faster than one address's
// tries would be.
TEST_F(RelayTokenGatePeerTest, TheOwnerGetsInDuringAFloodOfWrongTokens) {
    const struct {
        const char* name;
        std::string token;
        std::string wrong;
        std::function<std::string(int)> owner;
        bool knownBefore;
    } cases[] = {
        {"a 32-character token, the owner at a new /24 or /64 every try", "5f0c9a1e7b3d42c8a6e1f09b7d35c2a4",
         "00000000000000000000000000000000",
         [](int i) {
             return i % 2 ? "127.250." + std::to_string(i) + ".1" : "fd89:0:ffff:" + std::to_string(i) + "::1";
         },
         false},
        {"a 4-digit token, the owner at the address it gave the token from", "7391", "0000",
         [](int) { return std::string("127.251.0.1"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::RelayProcess relay(
            TestSupport::binPath("lumivane"), {"relay", "serve", "--port", "0", "--token", c.token},
            {"XDG_DATA_HOME=" + dir.file("no-data"), "XDG_DATA_DIRS=" + dir.file("no-shared-data")});
        ASSERT_NE(relay.port(), 0) << relay.errorOutput();
        if (c.knownBefore) {
            ASSERT_EQ(ask(relay.port(), c.owner(0), handshake(c.token), 5000ms), accepted);
        }

        Flood flood(relay.port(), c.wrong);
        ASSERT_TRUE(TestSupport::eventually([&] { return flood.tries >= 200; })) << "the flood does not start";
        std::vector<double> waits;  // of the tries let in
        int inTime = 0;
        std::map<std::string, int> others;
        for (int i = 0; i < 20; ++i) {
            const auto asked = Clock::now();
            const std::string answer = ask(relay.port(), c.owner(i), handshake(c.token), 5000ms);
            const double wait = std::chrono::duration<double>(Clock::now() - asked).count();
            if (answer == accepted) {
                waits.push_back(wait);
                inTime += wait <= 3;
            } else {
                ++others[answer.empty() ? "no answer" : answer];
            }
            std::this_thread::sleep_for(500ms);
        }
        const int during = flood.tries;
        const double seconds = flood.end();
        std::sort(waits.begin(), waits.end());
        std::printf("%s: the owner in within 3 s on %d of 20 tries (waits %.3f to %.3f s, median %.3f s); the flood "
                    "made %d tries in %.1f s (%.0f a second), %d checked, %d refused unchecked, %d unanswered\n",
                    c.name, inTime, waits.empty() ? 0 : waits.front(), waits.empty() ? 0 : waits.back(),
                    waits.empty() ? 0 : waits[waits.size() / 2], int(flood.tries), seconds, flood.tries / seconds,
                    int(flood.checked), int(flood.refused), int(flood.unanswered));
        EXPECT_GE(inTime, 18) << "the owner's other answers: " << testing::PrintToString(others);
        EXPECT_GT(during, 1000) << "a flood of a few tries only";
        if (c.token.size() < 16) {
            EXPECT_LE(flood.checked, onePace(seconds));
        }
        EXPECT_TRUE(relay.running());
    }
}

}  // namespace

}  // namespace relay_token_gate_peer_test
