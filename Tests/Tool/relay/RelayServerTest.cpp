// ctest-labels: threaded
// The relay as a program (`lumivane relay serve --port 0`), spoken to over raw sockets inside
// a network namespace of the test's own; the log tool is Tests/Fakes/log-source.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Support/LoopbackServer.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/PrivateNetwork.hpp"
#include "Support/RelayProcess.hpp"
#include "Support/SteppedTimekeeper.hpp"
#include "Support/TestSupport.hpp"
#include "relay/RelayCommand.hpp"
#include "relay/RelayServer.hpp"
#include "transports/RelayClient.hpp"

namespace relay_server_test {

namespace {

namespace fs = std::filesystem;
using TestSupport::RelayProcess;

const std::string token = "s3cret";
const std::string accepted = R"({"ok":true,"version":"1.2.0"})"
                             "\n";

std::string refusal(const std::string& message) { return R"({"ok":false,"error":")" + message + "\"}\n"; }

// One line with its line feed, read a byte at a time; what came when the stream ended or
// `milliseconds` passed without a byte.
std::string readLine(int fd, int milliseconds = 30000) {
    std::string line;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, milliseconds) <= 0) return line;
        char byte;
        if (::recv(fd, &byte, 1, 0) <= 0) return line;
        line.push_back(byte);
        if (byte == '\n') return line;
    }
}

// True when the peer closes within `milliseconds` without sending anything more.
bool closesWithoutMore(int fd, int milliseconds = 30000) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

void send(int fd, std::string_view bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

using namespace std::chrono_literals;

/// The relay's clock, stepped by the test: a wait for a readable socket ends as soon as the
/// socket can be read, and at its limit only once the test has moved the clock past it. Waits for
/// a child's end are real.
class SteppedClock final : public Timekeeper {
public:
    Duration now() const override { return clock_.now(); }
    Pending after(Duration delay, const asio::any_io_executor& executor, Step step) override {
        return clock_.after(delay, executor, std::move(step));
    }
    bool exitedWithin(const Process& child, Duration limit) override {
        return Timekeeper::system().exitedWithin(child, limit);
    }

    /// Every limit a wait was started with, in order.
    std::vector<std::chrono::milliseconds> limits() const {
        std::vector<std::chrono::milliseconds> out;
        for (const auto delay : clock_.delays())
            out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
        return out;
    }
    /// True once `count` waits have started and one of them waits now; false after 10 s without.
    bool waitsStarted(size_t count) const { return clock_.waitForAsks(count); }
    /// Moves the clock by `span`; the waits whose limit has passed end.
    void step(std::chrono::milliseconds span) { clock_.advance(span); }
    /// How many waits have started, and whether one waits now.
    size_t asked() const { return clock_.delays().size(); }
    bool waiting() const { return clock_.pending() > 0; }

private:
    SteppedTimekeeper clock_;
};

class RelayServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
        fs::create_directories(dir.file("overrides"));
        fs::create_symlink(TestSupport::fakePath("log-source"), dir.file("overrides/lumivane-log"));
        fs::create_directories(dir.file("data"));
    }

    std::vector<std::string> environment() const {
        return {"LUMIVANE_TOOL_OVERRIDES=" + dir.file("overrides"), "XDG_DATA_HOME=" + dir.file("data"),
                "XDG_DATA_DIRS=" + dir.file("no-shared-data"), "LUMIVANE_FAKE_ARGS=" + dir.file("args"),
                "LUMIVANE_FAKE_INTERVAL=0.02"};
    }

    std::unique_ptr<RelayProcess> start(std::vector<std::string> arguments,
                                        const std::string& program = TestSupport::binPath("lumivane")) {
        std::vector<std::string> all{"relay", "serve", "--port", "0"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto relay = std::make_unique<RelayProcess>(program, all, environment());
        EXPECT_NE(relay->port(), 0) << relay->firstLine() << relay->errorOutput();
        return relay;
    }

    // A private copy of the tool, with nothing beside it.
    std::string privateCopy(const std::string& name) {
        const std::string folder = dir.file("copies-" + name);
        fs::create_directories(folder);
        const std::string path = folder + "/" + name;
        fs::copy_file(TestSupport::binPath("lumivane"), path);
        return path;
    }

    TestSupport::TempDir dir;
};

TEST_F(RelayServerTest, HandshakeAnswers) {
    auto relay = start({"--token", token});
    ASSERT_EQ(relay->firstLine(), "lumivane-relay: listening on port " + std::to_string(relay->port()) +
                                      " on every interface, IPv4 and IPv6");
    // The secret is gone from the arguments every user can read, and standard error names the
    // safe way to pass it; the relay still takes it (below).
    EXPECT_EQ(relay->commandLine(), (std::vector<std::string>{TestSupport::binPath("lumivane"), "relay", "serve",
                                                              "--port", "0", "--token", "xxxxxx"}));
    EXPECT_EQ(relay->errorOutput(), "lumivane: " + std::string(RelayCommand::tokenOnCommandLine) + "\n" +
                                        RelayTokenGate::shortTokenWarning(6) + "\n");
    const std::string longest = R"({"token":"s3cret","pad":")";
    const struct {
        const char* name;
        std::string request;
        std::string reply;
    } cases[] = {
        {"the token",
         R"({"token":"s3cret"})"
         "\n",
         accepted},
        {"null members count as absent",
         R"({"v":null,"token":"s3cret","level":null,"cmd":null})"
         "\n",
         accepted},
        {"protocol version 1",
         R"({"v":1,"token":"s3cret","level":"info"})"
         "\n",
         accepted},
        {"the longest line", longest + std::string(4095 - longest.size() - 2, 'x') + "\"}\n", accepted},
        {"no token", "{}\n", refusal("invalid token")},
        {"a token of another length",
         R"({"token":"s3cre"})"
         "\n",
         refusal("invalid token")},
        {"a token that differs at the end",
         R"({"token":"s3creT"})"
         "\n",
         refusal("invalid token")},
        {"the token is checked before the command",
         R"({"token":"nope","cmd":"apps"})"
         "\n",
         refusal("invalid token")},
        {"protocol version 2",
         R"({"v":2,"token":"s3cret"})"
         "\n",
         refusal("unsupported protocol version")},
        {"a version given as text",
         R"({"v":"1","token":"s3cret"})"
         "\n",
         refusal("malformed handshake")},
        {"a token given as a number",
         R"({"token":5})"
         "\n",
         refusal("malformed handshake")},
        {"not an object", "[1]\n", refusal("malformed handshake")},
        {"not JSON", "hello\n", refusal("malformed handshake")},
        {"a command in capitals",
         R"({"token":"s3cret","cmd":"APPS"})"
         "\n",
         refusal("unknown command")},
        {"an update without a version",
         R"({"token":"s3cret","cmd":"update","size":1,"sha256":"a"})"
         "\n",
         refusal("malformed update")},
        {"4096 bytes without a line feed", std::string(4096, 'x'), refusal("handshake timeout")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = TestSupport::connectTcp(relay->port());
        ASSERT_GE(fd, 0);
        send(fd, c.request);
        EXPECT_EQ(readLine(fd), c.reply);
        if (c.reply == accepted) {
            EXPECT_TRUE(readLine(fd).starts_with(R"({"eventType")"));
        } else {
            EXPECT_TRUE(closesWithoutMore(fd));
        }
        ::close(fd);
    }

    // The stream ends as the connection does, before its end of line: the handshake never came.
    const int cut = TestSupport::connectTcp(relay->port());
    send(cut, R"({"token")");
    ::shutdown(cut, SHUT_WR);
    EXPECT_EQ(readLine(cut), refusal("handshake timeout"));
    ::close(cut);
    // The relay lives on through all of it.
    EXPECT_TRUE(relay->running());
}

// One connection served in this process on a clock the test steps, its far end the test's.
struct SteppedConnection {
    explicit SteppedConnection(SteppedClock& clock) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        client = ends[0];
        relay = std::thread([server = ends[1], &clock, this] {
            RelayServer::handleClient(UniqueFd(server), token, gate, "1.2.0", 0, {}, clock);
        });
    }
    ~SteppedConnection() {
        ::shutdown(client, SHUT_RDWR);
        relay.join();
        ::close(client);
    }
    RelayTokenGate gate{token.size()};
    int client = -1;
    std::thread relay;
};

TEST_F(RelayServerTest, EveryReadOfTheHandshakeWaitsFiveSeconds) {
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", dir.file("overrides"));
    TestSupport::ScopedEnv interval("LUMIVANE_FAKE_INTERVAL", std::string("0.02"));

    // Silence: refused once the clock reaches the limit, and not before.
    {
        SteppedClock clock;
        SteppedConnection silent(clock);
        ASSERT_TRUE(clock.waitsStarted(1));
        clock.step(5000ms);
        EXPECT_EQ(readLine(silent.client), refusal("handshake timeout"));
        EXPECT_TRUE(closesWithoutMore(silent.client));
        EXPECT_EQ(clock.limits(), std::vector<std::chrono::milliseconds>{5000ms});
    }

    // Bytes with pauses shorter than the limit keep the handshake open past it: each read has
    // the whole limit again.
    SteppedClock clock;
    SteppedConnection slow(clock);
    const std::string first = R"({"token":)", second = R"("s3cret"})";
    send(slow.client, first);
    ASSERT_TRUE(clock.waitsStarted(first.size() + 1));
    clock.step(3000ms);
    send(slow.client, second);
    ASSERT_TRUE(clock.waitsStarted(first.size() + second.size() + 1));
    clock.step(3000ms);
    send(slow.client, "\n");
    EXPECT_EQ(readLine(slow.client), accepted);
    EXPECT_TRUE(readLine(slow.client).starts_with(R"({"eventType")"));
    for (const auto limit : clock.limits()) EXPECT_EQ(limit, 5000ms);
}

// Guesses at a relay's token, each over a connection from a source address of its own, served in
// this process on a clock the test steps: a try the relay holds back for its turn has the clock
// moved on by that wait.
class Guesser {
public:
    explicit Guesser(SteppedClock& clock) : clock_(clock) {
        // As the relay listens: one dual-stack socket.
        listener_ = UniqueFd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int zero = 0;
        ::setsockopt(listener_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        EXPECT_EQ(::listen(listener_.get(), 8), 0);
        socklen_t length = sizeof any;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&any), &length);
        port_ = ntohs(any.sin6_port);
    }

    /// The relay's first answer to `handshake` sent from `source` (an IPv4 or IPv6 address).
    std::string attempt(const std::string& source, const std::string& handshake) {
        // The /64 is routed to this namespace whole, though none of its addresses is set on an
        // interface.
        const auto sourced = TestSupport::clientFrom(source, port_);
        if (!sourced ||
            ::connect(sourced->fd.get(), reinterpret_cast<const sockaddr*>(&sourced->to), sourced->length) != 0) {
            ADD_FAILURE() << "no connection from " << source << ": " << std::strerror(errno);
            return {};
        }
        const UniqueFd& client = sourced->fd;
        UniqueFd served(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const size_t before = clock_.asked();
        std::thread relay([fd = served.release(), this] {
            RelayServer::handleClient(UniqueFd(fd), token_, *gate_, "1.2.0", 0, {}, clock_);
        });
        send(client.get(), handshake);
        // Each byte of the handshake is read within a limit of its own; a wait for the check's
        // turn comes after them.
        const size_t read = before + handshake.size();
        std::string answer;
        const bool answered = TestSupport::eventually([&] {
            pollfd entry{client.get(), POLLIN, 0};
            if (::poll(&entry, 1, 5) > 0) return !(answer = readLine(client.get())).empty();
            if (clock_.asked() > read && clock_.waiting()) {
                waited_ += clock_.limits().back();
                clock_.step(clock_.limits().back());
            }
            return false;
        });
        EXPECT_TRUE(answered) << "no answer from " << source;
        ::shutdown(client.get(), SHUT_RDWR);
        relay.join();
        return answer;
    }
    /// The relay's token, and a gate for it that every later attempt goes through.
    void setToken(std::string token) {
        gate_ = std::make_unique<RelayTokenGate>(token.size());
        token_ = std::move(token);
    }
    /// How long the relay held the tries back, in all.
    std::chrono::milliseconds waited() const { return waited_; }

private:
    SteppedClock& clock_;
    UniqueFd listener_;
    uint16_t port_ = 0;
    std::string token_;
    std::unique_ptr<RelayTokenGate> gate_ = std::make_unique<RelayTokenGate>(0);
    std::chrono::milliseconds waited_{0};
};

// A four-digit token guessed from a new address every try, in new IPv4 networks all over 127/8 or
// in one IPv6 /64, is not found within a minute of the relay's clock: the tries of many addresses
// go no faster than those of one. A right token from a fresh address still gets in, after a wait
// for the last try before it only.
TEST_F(RelayServerTest, AShortTokenIsNotGuessedInAMinuteFromANewAddressEveryTry) {
    TestSupport::ScopedEnv noApps("XDG_DATA_DIRS", dir.file("no-shared-data"));
    TestSupport::ScopedEnv ownApps("XDG_DATA_HOME", dir.file("data"));
    // Every address of one /64 is this network namespace's own, as 127/8 is.
    ASSERT_EQ(TestSupport::runToEnd({"/sbin/ip", "-6", "route", "add", "local", "fd89:0:0:1::/64", "dev", "lo"}, {},
                                    dir.file("ip.out")),
              0)
        << TestSupport::readFile(dir.file("ip.out"));
    const std::string secret = "7391";
    const auto handshake = [](const std::string& token) {
        return R"({"token":")" + token +
               R"(","cmd":"apps"})"
               "\n";
    };
    const struct {
        const char* name;
        std::function<std::string(int)> address;
        std::string fresh;
    } guessers[] = {
        {"127/8, a new /24 every try",
         [](int i) { return "127." + std::to_string(1 + i / 256) + "." + std::to_string(i % 256) + ".9"; },
         "127.250.1.1"},
        {"one /64, a new address every try", [](int i) { return "fd89:0:0:1::" + std::to_string(i + 2); },
         "fd89:0:0:1::ffff"},
    };
    // One relay, and one clock for its gate, as in a relay process.
    SteppedClock clock;
    Guesser guesser(clock);
    guesser.setToken(secret);
    for (const auto& g : guessers) {
        SCOPED_TRACE(g.name);
        // A quarter of an hour after the last wrong token, the gate has forgotten it.
        clock.step(std::chrono::minutes(16));
        const auto start = clock.now();
        int guess = 0, tries = 0, checked = 0;
        while (clock.now() - start < std::chrono::minutes(1)) {
            char tried[8];
            std::snprintf(tried, sizeof tried, "%04d", guess);
            const std::string answer = guesser.attempt(g.address(tries++), handshake(tried));
            ASSERT_NE(answer, std::string(R"({"ok":true})") + "\n")
                << "found after " << tries << " tries in " << std::chrono::duration<double>(clock.now() - start).count()
                << " s of the relay's clock";
            if (answer == refusal("invalid token")) {
                ++guess;
                // The last try may have had its turn only after the minute.
                if (clock.now() - start <= std::chrono::minutes(1)) ++checked;
            } else {
                ASSERT_TRUE(answer.starts_with(R"({"ok":false,"error":"too many invalid tokens from )")) << answer;
                // Refused unchecked: the guesser tries again a moment later.
                clock.step(250ms);
            }
        }
        EXPECT_GT(checked, 0);
        EXPECT_LE(checked, 9) << "one address gets 9 tries in a minute";
        const auto before = guesser.waited();
        EXPECT_EQ(guesser.attempt(g.fresh, handshake(secret)), std::string(R"({"ok":true})") + "\n");
        EXPECT_LE(guesser.waited() - before, 16000ms);
    }
}

TEST_F(RelayServerTest, ModesAndLevels) {
    auto open = start({"--no-auth", "--version-override", "2.0"});
    EXPECT_EQ(open->firstLine(), "lumivane-relay: listening on port " + std::to_string(open->port()) +
                                     " on every interface, IPv4 and IPv6 (NO AUTH)");
    EXPECT_EQ(open->errorOutput(), "") << "no token, no word on it";
    // Without a token any token passes; the override is the version reported.
    const int fd = TestSupport::connectTcp(open->port());
    send(fd, R"({"token":"anything"})"
             "\n");
    EXPECT_EQ(readLine(fd), R"({"ok":true,"version":"2.0"})"
                            "\n");
    // Its log tool has written its arguments once a record arrives: a slow start would otherwise
    // write them over those of the levels below.
    EXPECT_FALSE(readLine(fd).empty());
    ::close(fd);

    // The log tool is asked for the requested level, or "default" for anything else.
    auto relay = start({"--token", token});
    const struct {
        const char* level;
        const char* asked;
    } levels[] = {{"debug", "debug"}, {"Debug", "default"}, {"info", "info"}, {"", "default"}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.level);
        fs::remove(dir.file("args"));
        const int stream = TestSupport::connectTcp(relay->port());
        send(stream, R"({"token":"s3cret","level":")" + std::string(l.level) + "\"}\n");
        EXPECT_EQ(readLine(stream), accepted);
        EXPECT_FALSE(readLine(stream).empty());
        EXPECT_EQ(TestSupport::readFile(dir.file("args")),
                  "stream\n--style\nndjson\n--level\n" + std::string(l.asked) + "\n");
        ::close(stream);
    }
}

// The stream is refused with the launch failure, never accepted first: a client that took the
// acceptance would read the refusal as the stream's first bytes.
TEST_F(RelayServerTest, WithoutALogToolTheStreamIsRefused) {
    // A copy of the tool with no lumivane-log beside it and no override.
    const std::string program = privateCopy("lumivane");
    RelayProcess relay(program, {"relay", "serve", "--port", "0", "--token", token}, {"LUMIVANE_TOOL_OVERRIDES="});
    ASSERT_NE(relay.port(), 0);
    const int fd = TestSupport::connectTcp(relay.port());
    send(fd, R"({"token":"s3cret"})"
             "\n");
    const std::string answer = TestSupport::Wire::readAll(fd);
    EXPECT_EQ(answer, refusal("log stream failed to launch: the journal bridge lumivane-log is not at " +
                              fs::path(program).parent_path().string() + "/lumivane-log; reinstall Lumivane"));
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1) << answer;
    ::close(fd);
}

// A stream the log tool ends by itself closes with the relay's record of why, a line of its own
// even after a line the tool left unfinished.
TEST_F(RelayServerTest, AStreamTheLogToolEndsClosesWithTheReason) {
    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> lines;  // after the accepted line, before the record
        const char* because;
    } cases[] = {
        {"the tool fails",
         {"LUMIVANE_FAKE_FAIL=the journal went away"},
         {},
         "exit status 1, \"the journal went away\")"},
        {"the tool ends after a cut line",
         {"LUMIVANE_FAKE_COUNT=2", "LUMIVANE_FAKE_TAIL={\"eventType\":\"logEv"},
         {"fake record 0", "fake record 1", "{\"eventType\":\"logEv"},
         "exit status 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> env{"LUMIVANE_TOOL_OVERRIDES=" + dir.file("overrides")};
        env.insert(env.end(), c.environment.begin(), c.environment.end());
        RelayProcess relay(TestSupport::binPath("lumivane"), {"relay", "serve", "--port", "0", "--no-auth"}, env);
        ASSERT_NE(relay.port(), 0) << relay.errorOutput();
        const int fd = TestSupport::connectTcp(relay.port());
        send(fd, "{}\n");
        const std::string all = TestSupport::Wire::readAll(fd);
        ::close(fd);
        std::vector<std::string> lines;
        for (size_t start = 0; start < all.size();) {
            const size_t end = all.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "every line ends: " << all;
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_EQ(lines.size(), c.lines.size() + 2) << all;
        EXPECT_TRUE(lines.front().starts_with(R"({"ok":true)")) << lines.front();
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_NE(lines[i + 1].find(c.lines[i]), std::string::npos) << lines[i + 1];
        const auto record = nlohmann::json::parse(lines.back());
        EXPECT_EQ(record["subsystem"], "io.sarnwick.lumivane.relay");
        EXPECT_EQ(record["category"], "stream-end");
        EXPECT_EQ(record["processImagePath"], "lumivane-relay");
        EXPECT_EQ(record["eventMessage"],
                  std::string("The relay's log stream ended on its own (lumivane-log: ") + c.because)
            << record.dump();
    }
}

// True once `pid` has ended (gone, or a zombie its new parent has yet to collect).
bool ended(pid_t pid) {
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    if (!fs::exists(stat)) return true;
    const std::string text = TestSupport::readFile(stat);
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// Told to end, the relay ends each stream's log tool with its process group and closes the
// stream with its end record, which names the signal; a log tool that ignores SIGTERM (and a
// grandchild of it that keeps the stream's pipe open) goes all the same.
TEST_F(RelayServerTest, ASignalEndsTheStreamsWithTheirRecordAndTheirLogTools) {
    const struct {
        int signal;
        const char* name;
        bool stubbornTool;
    } cases[] = {{SIGTERM, "SIGTERM", true}, {SIGINT, "SIGINT", false}, {SIGHUP, "SIGHUP", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pids = dir.file(std::string("pids-") + c.name);
        auto env = environment();
        if (c.stubbornTool) env.push_back("LUMIVANE_FAKE_STUBBORN=" + pids);
        RelayProcess relay(TestSupport::binPath("lumivane"), {"relay", "serve", "--port", "0", "--no-auth"}, env);
        ASSERT_NE(relay.port(), 0) << relay.errorOutput();
        const int fd = TestSupport::connectTcp(relay.port());
        send(fd, "{}\n");
        EXPECT_EQ(readLine(fd), accepted);
        EXPECT_TRUE(readLine(fd).starts_with(R"({"eventType")"));
        std::vector<pid_t> tools;
        ASSERT_TRUE(TestSupport::eventually([&] { return !(tools = relay.children()).empty(); }));
        if (c.stubbornTool) {
            ASSERT_TRUE(TestSupport::eventually(
                [&] { return fs::exists(pids) && TestSupport::readFile(pids).ends_with("\n"); }));
            std::istringstream line(TestSupport::readFile(pids));
            std::string mode;
            pid_t tool = 0, grandchild = 0;
            line >> mode >> tool >> grandchild;
            EXPECT_EQ(tools, std::vector<pid_t>{tool});
            tools.push_back(grandchild);
        }

        ASSERT_EQ(::kill(relay.pid(), c.signal), 0);
        const std::string rest = TestSupport::Wire::readAll(fd, 30000);
        ::close(fd);
        ASSERT_TRUE(rest.ends_with("\n")) << rest;
        const size_t last = rest.rfind('\n', rest.size() - 2);
        const auto record = nlohmann::json::parse(rest.substr(last == std::string::npos ? 0 : last + 1));
        EXPECT_EQ(record["category"], "stream-end") << record.dump();
        EXPECT_EQ(record["processImagePath"], "lumivane-relay");
        EXPECT_EQ(record["eventMessage"], std::string("The relay was stopped (") + c.name + ").") << record.dump();
        EXPECT_EQ(relay.waitExit(std::chrono::seconds(30)), 128 + c.signal) << relay.errorOutput();
        for (const pid_t pid : tools) EXPECT_TRUE(TestSupport::eventually([&] { return ended(pid); })) << pid;
    }
}

TEST_F(RelayServerTest, TwoStreamsAndOneDropped) {
    auto relay = start({"--token", token});
    int fds[2];
    for (int& fd : fds) {
        fd = TestSupport::connectTcp(relay->port());
        send(fd, R"({"token":"s3cret"})"
                 "\n");
        EXPECT_EQ(readLine(fd), accepted);
        EXPECT_TRUE(readLine(fd).starts_with("{"));
    }
    // Each stream has a log tool child of its own.
    EXPECT_TRUE(TestSupport::eventually([&] { return relay->children().size() == 2; }, 30));
    ::close(fds[0]);
    // The dropped client's child is noticed at its next write, ended and reaped.
    EXPECT_TRUE(TestSupport::eventually([&] { return relay->children().size() == 1; }, 30));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(readLine(fds[1]).starts_with(R"({"eventType")"));
    ::close(fds[1]);
    EXPECT_TRUE(TestSupport::eventually([&] { return relay->children().empty(); }, 30));
}

TEST_F(RelayServerTest, AFloodOfIdleAndGarbageConnections) {
    auto relay = start({"--token", token});
    // The relay at rest, after one connection has come and gone (the first log line opens the
    // journal's socket): the counts that hold still.
    const int first = TestSupport::connectTcp(relay->port());
    send(first, "x\n");
    EXPECT_EQ(readLine(first), refusal("malformed handshake"));
    ::close(first);
    int restingThreads = -1, restingDescriptors = -1, steady = 0;
    ASSERT_TRUE(TestSupport::eventually([&] {
        const int threads = relay->threads(), descriptors = relay->descriptors();
        steady = threads == restingThreads && descriptors == restingDescriptors ? steady + 1 : 0;
        restingThreads = threads;
        restingDescriptors = descriptors;
        return steady >= 10;
    }));

    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(TestSupport::connectTcp(relay->port()));
    for (int i = 0; i < 64; ++i) {
        const int fd = TestSupport::connectTcp(relay->port());
        ASSERT_GE(fd, 0);
        // Noise that is no handshake: too long, not JSON, or cut off.
        const std::string noise = i % 3 == 0 ? std::string(5000, char(i)) : i % 3 == 1 ? "\x01\x02{]\n" : "{\"tok";
        (void)::send(fd, noise.data(), noise.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    // A real client still gets its stream.
    const int client = TestSupport::connectTcp(relay->port());
    send(client, R"({"token":"s3cret"})"
                 "\n");
    EXPECT_EQ(readLine(client), accepted);
    EXPECT_TRUE(readLine(client).starts_with(R"({"eventType")"));
    ::close(client);
    for (const int fd : idle) ::close(fd);

    // Every connection's thread, socket and child is gone again.
    EXPECT_TRUE(TestSupport::eventually([&] { return relay->threads() == restingThreads; }, 30)) << relay->threads();
    EXPECT_TRUE(TestSupport::eventually([&] { return relay->descriptors() == restingDescriptors; }, 30))
        << relay->descriptors() << " descriptors, " << restingDescriptors << " at rest";
    EXPECT_TRUE(relay->children().empty());
    EXPECT_TRUE(relay->running());
}

TEST_F(RelayServerTest, OutOfDescriptorsTheRelayWaitsInsteadOfEnding) {
    if constexpr (TestSupport::sanitizer == "asan")
        GTEST_SKIP() << "UndefinedBehaviorSanitizer needs descriptors of its own for its checks, so a sanitized relay "
                        "cannot be run out of them";
    // A relay allowed few descriptors, and more idle connections than it can take.
    RelayProcess relay(
        "/usr/bin/prlimit",
        {"--nofile=40:40", TestSupport::binPath("lumivane"), "relay", "serve", "--port", "0", "--token", token},
        environment());
    ASSERT_NE(relay.port(), 0) << relay.errorOutput();
    // Its backlog is short: the connections are only begun, as the kernel completes them while the
    // relay accepts. The idle clients send a blank now and then, so that a slow start of the relay's
    // threads (sanitizers, load) lets none reach the handshake's time limit meanwhile.
    std::vector<int> idle;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(relay.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 60; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(connected == 0 || errno == EINPROGRESS) << std::strerror(errno);
        idle.push_back(fd);
    }
    auto lastBlank = std::chrono::steady_clock::time_point{};
    // Every descriptor it may have is taken, and connections still wait: its next accept fails.
    EXPECT_TRUE(TestSupport::eventually(
        [&] {
            if (std::chrono::steady_clock::now() - lastBlank > std::chrono::milliseconds(500)) {
                for (const int fd : idle) (void)::send(fd, " ", 1, MSG_NOSIGNAL);
                lastBlank = std::chrono::steady_clock::now();
            }
            return relay.descriptors() >= 40;
        },
        30))
        << relay.descriptors();
    EXPECT_TRUE(relay.running()) << relay.errorOutput();
    for (const int fd : idle) ::close(fd);
    // Once they are gone, a client is served again.
    const int client = TestSupport::connectTcp(relay.port());
    send(client, R"({"token":"s3cret"})"
                 "\n");
    EXPECT_EQ(readLine(client), accepted);
    EXPECT_TRUE(readLine(client).starts_with(R"({"eventType")"));
    ::close(client);
    EXPECT_TRUE(relay.running());
    // Running out of descriptors is no error: standard error holds only the word on --token.
    EXPECT_EQ(relay.errorOutput(), "lumivane: " + std::string(RelayCommand::tokenOnCommandLine) + "\n" +
                                       RelayTokenGate::shortTokenWarning(6) + "\n");
}

std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST_F(RelayServerTest, CatalogueOfRunningApps) {
    const std::string apps = dir.file("data/applications");
    fs::create_directories(apps + "/sub");
    fs::create_directories(apps + "/vendor");
    TestSupport::writeFile(
        apps + "/org.example.Probe.desktop",
        "[Desktop Entry]\nType=Application\nName=Probe App\nExec=lumivane-catalogue-probe --flag %U\n"
        "Icon=org.example.Probe\n");
    TestSupport::writeFile(
        apps + "/sub/plain.desktop",
        "[Desktop Entry]\nType=Application\nName=Plain\\sOne\nExec=\"/some where/lumivane-catalogue-plain\"\n");
    // Not shown: entries hidden from menus, entries of programs that do not run, other types.
    TestSupport::writeFile(apps + "/vendor/relay.desktop",
                           "[Desktop Entry]\nType=Application\nName=Relay\nExec=lumivane\nNoDisplay=true\n");
    TestSupport::writeFile(apps + "/org.example.Idle.desktop",
                           "[Desktop Entry]\nType=Application\nName=Idle\nExec=lumivane-catalogue-idle\n");
    TestSupport::writeFile(apps + "/org.example.Link.desktop",
                           "[Desktop Entry]\nType=Link\nName=Link\nExec=lumivane-catalogue-probe\n");
    const std::string icons = dir.file("data/icons/hicolor/64x64/apps");
    fs::create_directories(icons);
    fs::copy_file(TestSupport::fixturePath("relay/icon-64.png"), icons + "/org.example.Probe.png");

    // Two programs of this user run under the entries' program names.
    RelayProcess probe(privateCopy("lumivane-catalogue-probe"), {"relay", "serve", "--port", "0", "--no-auth"});
    RelayProcess plain(privateCopy("lumivane-catalogue-plain"), {"relay", "serve", "--port", "0", "--no-auth"});
    ASSERT_NE(probe.port(), 0);
    ASSERT_NE(plain.port(), 0);

    auto relay = start({"--token", token});
    const auto listed = RelayClient::fetchApps("127.0.0.1", relay->port(), token, 5);
    ASSERT_TRUE(listed) << listed.error().text;
    const std::vector<RelayClient::RelayApp> expected{
        {"org.example.Probe", "Probe App", "lumivane-catalogue-probe",
         base64(TestSupport::readFile(TestSupport::fixturePath("relay/icon-64.png")))},
        {"sub-plain", "Plain One", "lumivane-catalogue-plain", std::nullopt},
    };
    EXPECT_EQ(*listed, expected);

    // The wire form: the accepted line, one catalogue line with absent members left out, the end.
    const int fd = TestSupport::connectTcp(relay->port());
    send(fd, R"({"token":"s3cret","cmd":"apps"})"
             "\n");
    const std::string reply = TestSupport::Wire::readAll(fd);
    ::close(fd);
    EXPECT_TRUE(
        reply.starts_with("{\"ok\":true}\n{\"apps\":[{\"bundleId\":\"org.example.Probe\",\"name\":\"Probe App\","
                          "\"processName\":\"lumivane-catalogue-probe\",\"icon\":\""))
        << reply.substr(0, 200);
    EXPECT_TRUE(
        reply.ends_with(R"({"bundleId":"sub-plain","name":"Plain One","processName":"lumivane-catalogue-plain"}]})"
                        "\n"));

    // Nothing that matches: an empty list.
    fs::remove_all(apps);
    const auto none = RelayClient::fetchApps("127.0.0.1", relay->port(), token, 5);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace

}  // namespace relay_server_test
