// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "Platform/Json.hpp"
#include "Platform/Digest.hpp"
#include "Support/LoopbackServer.hpp"
#include "transports/RelayClient.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace relay_client_test {

namespace {

using RelayClient::RelayApp;
using RelayClient::RelayConnection;
using SocketTransport::ConnectError;
using TestSupport::LoopbackServer;
namespace Wire = TestSupport::Wire;

// Distinctive enough to search for: the tests look for this text in error messages and in the
// recorded log, where it must not appear.
const std::string token = "tok-3f9a-SECRET";
// These texts are compared whole with the client's errors, so a change of wording in the client
// has to be made here as well.
const std::string closedBeforeAnswer =
    "The relay closed the connection before answering — check the port and the token.";
const std::string unexpectedReply = "Unexpected reply — is that host:port really a lumivane-relay?";
const std::string refusedPort = "Connection refused — is lumivane-relay running on that computer (and the port right)?";

// A stand-in relay: reads each connection's first line, records it, and lets the test's
// responder answer. Afterwards it notes whether the client closed its end.
class FakeRelay {
public:
    using Responder = std::function<void(int fd, const Json::Value& first)>;
    // The handler captures this, so a FakeRelay must stay at one address while it serves.
    // UpdatingRelay relies on the same rule for its own responder.
    explicit FakeRelay(Responder responder)
        : responder_(std::move(responder)), server_([this](int fd) { serve(fd); }) {}

    uint16_t port() const { return server_.port(); }
    int connections() const { return server_.accepted(); }
    void stopListening() { server_.stopListening(); }

    std::vector<std::string> firstLines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    /// Waits for `count` connections to end; true when the client closed the last one itself.
    bool clientClosed(size_t count = 1) {
        // The wait releases the lock so that serve can record its result. The size is checked
        // again afterwards because the wait may have run out, and with a count of at least 1 that
        // check also keeps back() away from an empty vector.
        std::unique_lock guard(lock_);
        ended_.wait_for(guard, std::chrono::seconds(10), [&] { return closedFlags_.size() >= count; });
        return closedFlags_.size() >= count && closedFlags_.back();
    }

private:
    void serve(int fd) {
        const std::string line = Wire::readLine(fd);
        {
            // The line is stored before the responder runs, so a client that has seen an answer
            // can be sure firstLines() already holds its request. The lock is dropped again before
            // the responder, which may block for long.
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        }
        // A first line that is not JSON reaches the responder as a null value, so the connection
        // is still answered.
        responder_(fd, Json::parse(line).value_or(Json::Value()));
        // Only the client ends the connection here: a relay under test never closes first.
        char byte;
        // If the client stays quiet for the whole wait, the read is skipped and the result is
        // false, so this cannot block on an open connection. A stray byte from the client makes
        // the read return 1, which also counts as not closed.
        const bool closed = !Wire::staysQuiet(fd, 10000) && ::read(fd, &byte, 1) <= 0;  // end or reset
        std::lock_guard guard(lock_);
        closedFlags_.push_back(closed);
        ended_.notify_all();
    }

    Responder responder_;
    mutable std::mutex lock_;
    std::condition_variable ended_;
    std::vector<std::string> lines_;
    std::vector<bool> closedFlags_;
    // Declared last so that it is constructed after the lock, the vectors and the responder that
    // serve uses, and destroyed before them. Moving it up would let a connection reach members
    // that do not exist yet or are already gone.
    LoopbackServer server_;
};

// Gives a port that was bound a moment ago and whose server has been destroyed by the time the
// caller uses the number, so a connection to it should be refused.
uint16_t closedPort() {
    LoopbackServer gone([](int) {});
    return gone.port();
}

TEST(RelayClientTest, HandshakeLineIsOneJsonObjectAndALineFeed) {
    struct Case {
        std::optional<std::string> token;
        std::string level;
        Json::Value expected;
    };
    // A missing token leaves the member out, while an empty token is still sent as an empty
    // string: the two are different requests.
    const Case cases[] = {
        {std::nullopt, "info", {{"v", 1}, {"level", "info"}}},
        {token, "debug", {{"v", 1}, {"token", token}, {"level", "debug"}}},
        {"", "default", {{"v", 1}, {"token", ""}, {"level", "default"}}},
    };
    for (const Case& c : cases) {
        const std::string line = RelayClient::handshakeLine(c.token, c.level);
        ASSERT_TRUE(line.ends_with("\n"));
        // The first line feed found must be the last character, which rules out a second one
        // inside the JSON that would split the handshake in two.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(Json::parse(line), c.expected);
    }
}

TEST(RelayClientTest, HandshakeRepliesDecideTheConnection) {
    struct Case {
        std::string label;
        std::string reply;  // written after the first line; the relay then waits for the client
        double timeout;
        std::optional<std::string> failure;  // no value: connected
    };
    // The timeout is 5 for cases settled by what the relay writes. Only the silent case has to run
    // its limit out, so it uses 0.3, and it ends with the same text as a relay that hangs up.
    const Case cases[] = {
        {"accepted with stream bytes in the same segment", "{\"ok\":true,\"version\":\"1.2.0\"}\n{\"first\":1}\n", 5,
         std::nullopt},
        {"accepted without a version, members in any order", "{\"version\":null,\"extra\":[1],\"ok\":true}\r\n", 5,
         std::nullopt},
        {"refused with a reason", "{\"ok\":false,\"error\":\"invalid token\"}\n", 5,
         "The relay refused the connection: invalid token."},
        {"refused without a reason", "{\"ok\":false}\n", 5, "The relay refused the connection: unknown reason."},
        {"600 bytes without a line feed", std::string(600, 'x'), 5, unexpectedReply},
        {"not JSON", "hello there\n", 5, unexpectedReply},
        {"ok is not a boolean", "{\"ok\":\"yes\"}\n", 5, unexpectedReply},
        {"no reply within a limit under a second", "", 0.3, closedBeforeAnswer},
    };
    // Created before the first connection, so the check at the end of the test covers what was
    // logged in the cases above it and in the two extra connections.
    SystemLog::Recorder log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeRelay relay([&c](int fd, const Json::Value&) { Wire::writeAll(fd, c.reply); });
        const auto fd = RelayClient::connect("127.0.0.1", relay.port(), token, "info", c.timeout);
        // The recorded line comes without its line feed, so the final character of the expected
        // handshake is cut off before comparing.
        EXPECT_EQ(relay.firstLines(),
                  std::vector<std::string>{RelayClient::handshakeLine(token, "info")
                                               .substr(0, RelayClient::handshakeLine(token, "info").size() - 1)});
        if (c.failure) {
            ASSERT_FALSE(fd);
            EXPECT_EQ(fd.error(), ConnectError::failed(*c.failure));
            EXPECT_EQ(fd.error().text.find(token), std::string::npos);
            // The relay does not close first, so this shows that the client gave up its socket on
            // failure and did not leave it open.
            EXPECT_TRUE(relay.clientClosed());
            continue;
        }
        ASSERT_TRUE(fd) << fd.error().text;
        // The reply was read up to its line feed and no further.
        const std::string rest = c.reply.substr(c.reply.find('\n') + 1);
        // In the first case the rest is {"first":1} and a line feed, 12 bytes that must still be
        // in the socket. Had the client read ahead while looking for the end of the reply, those
        // stream bytes would be lost to the caller.
        std::string stream(rest.size(), '\0');
        // With nothing left over the read is skipped, because the relay keeps the connection open
        // and a blocking read would wait on it.
        if (!rest.empty()) {
            EXPECT_EQ(::read(fd->get(), stream.data(), stream.size()), static_cast<ssize_t>(rest.size()));
        }
        EXPECT_EQ(stream, rest);
    }

    // Nothing listening, and a relay that accepts and hangs up without a word.
    const auto refused = RelayClient::connect("127.0.0.1", closedPort(), std::nullopt, "info", 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ConnectError::failed(refusedPort));
    LoopbackServer hangsUp([](int) {});
    const auto closed = RelayClient::connect("127.0.0.1", hangsUp.port(), token, "info", 5);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), ConnectError::failed(closedBeforeAnswer));

    EXPECT_TRUE(log.matching(token).empty());
}

TEST(RelayClientTest, QuietStreamAfterTheHandshakeIsNotTimedOut) {
    // The relay says its next line only when the test lets it: until then the stream is quiet.
    std::promise<void> speak;
    // The future is shared because std::function needs a copyable callable, and a plain
    // std::future can only be moved.
    FakeRelay relay([quiet = speak.get_future().share()](int fd, const Json::Value&) {
        Wire::writeAll(fd, "{\"ok\":true}\n");
        quiet.wait();
        Wire::writeAll(fd, "late line\n");
    });
    auto fd = RelayClient::connect("127.0.0.1", relay.port(), std::nullopt, "default", 0.5);
    // The half-second limit was the handshake's alone: the socket keeps no receive time limit
    // and stays blocking, so a read of the quiet stream waits for the next line however long.
    timeval receiveLimit{1, 1};
    // The limit starts out as 1 second and 1 microsecond, so the zeros expected below must have
    // been written by getsockopt.
    socklen_t size = sizeof receiveLimit;
    const bool limitRead = fd && ::getsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, &size) == 0;
    const int flags = fd ? ::fcntl(fd->get(), F_GETFL) : -1;
    // The relay is released before the first assertion. A failed ASSERT returns from the test at
    // once, and the responder would then still be waiting on the promise while the relay is being
    // destroyed. That is why the socket's state is gathered into variables first.
    speak.set_value();
    ASSERT_TRUE(fd) << fd.error().text;
    ASSERT_TRUE(limitRead);
    EXPECT_EQ(receiveLimit.tv_sec, 0);
    EXPECT_EQ(receiveLimit.tv_usec, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    char buffer[10];
    // The late line is exactly 10 bytes with its line feed, so it fills the buffer and no
    // terminator is stored; the string below is built with an explicit length.
    EXPECT_EQ(::read(fd->get(), buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "late line\n");
    fd->reset();
    EXPECT_EQ(Json::parse(relay.firstLines().at(0)), (Json::Value{{"v", 1}, {"level", "default"}}));
}

TEST(RelayClientTest, FetchesTheAppCatalogue) {
    // 1 << 20 is 1,048,576 characters, so the catalogue line is far longer than the 600 bytes that
    // are already too many for a handshake reply.
    const std::string bigIcon(1 << 20, 'A');  // arrives in many reads
    // The expected error is bare text here and is wrapped in ConnectError::failed when compared. A
    // refusal's reason is passed on as the relay wrote it, without the prefix that connect puts in
    // front.
    struct Case {
        std::string label;
        std::string reply;
        std::expected<std::vector<RelayApp>, std::string> expected;
        double timeout = 5;
    };
    const Case cases[] = {
        {"two apps, optional members absent or present",
         "{\"ok\":true}\n{\"apps\":[{\"bundleId\":\"com.apple.Safari\",\"name\":\"Safari\",\"processName\":\"Safari\","
         "\"icon\":\"iVBORw0KGgo=\"},{\"bundleId\":\"io.x.Y\",\"name\":\"Y\",\"unknown\":3}]}\n{\"apps\":[]}\n",
         std::vector<RelayApp>{{"com.apple.Safari", "Safari", "Safari", "iVBORw0KGgo="}, {"io.x.Y", "Y", {}, {}}}},
        {"a large icon",
         "{\"ok\":true}\n{\"apps\":[{\"bundleId\":\"b\",\"name\":\"n\",\"icon\":\"" + bigIcon + "\"}]}\n",
         std::vector<RelayApp>{{"b", "n", {}, bigIcon}}},
        {"empty catalogue", "{\"ok\":true}\n{\"apps\":[]}\n", std::vector<RelayApp>{}},
        {"refused with a reason", "{\"ok\":false,\"error\":\"Apps are not shared by this relay.\"}\n",
         std::unexpected("Apps are not shared by this relay.")},
        {"refused without a reason", "{\"ok\":false}\n", std::unexpected("The relay refused the apps command.")},
        {"an app without a name", "{\"ok\":true}\n{\"apps\":[{\"bundleId\":\"b\"}]}\n",
         std::unexpected("Unexpected app-catalog reply from the relay.")},
        {"no catalogue line", "{\"ok\":true}\n", std::unexpected("Unexpected app-catalog reply from the relay.")},
        {"silent relay", "", std::unexpected(closedBeforeAnswer), 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeRelay relay([&c](int fd, const Json::Value&) {
            Wire::writeAll(fd, c.reply);
            // Ends the relay's sending side alone, so the client sees the end of the stream
            // instead of waiting for its limit. The receiving side stays open, which lets the
            // relay still notice the client closing.
            if (c.label == "no catalogue line") ::shutdown(fd, SHUT_WR);
        });
        const auto apps = RelayClient::fetchApps("127.0.0.1", relay.port(), token, c.timeout);
        ASSERT_EQ(apps.has_value(), c.expected.has_value()) << (apps ? "" : apps.error().text);
        if (apps) {
            EXPECT_EQ(*apps, *c.expected);
        } else {
            EXPECT_EQ(apps.error(), ConnectError::failed(c.expected.error()));
        }
        // The apps request replaces the level with a cmd member; the token travels in the same
        // first line.
        EXPECT_EQ(Json::parse(relay.firstLines().at(0)), (Json::Value{{"v", 1}, {"token", token}, {"cmd", "apps"}}));
        EXPECT_TRUE(relay.clientClosed());
    }

    // A token that cannot be written as JSON text opens nothing.
    FakeRelay untouched([](int, const Json::Value&) {});
    // The byte 0xFF cannot occur in UTF-8, so the command cannot be encoded. The connection count
    // of 0 shows that encoding comes before connecting.
    const auto apps = RelayClient::fetchApps("127.0.0.1", untouched.port(), std::string("bad\xFF"), 5);
    ASSERT_FALSE(apps);
    EXPECT_EQ(apps.error(), ConnectError::failed("Could not encode the apps command."));
    EXPECT_EQ(untouched.connections(), 0);
}

// ---- update push ----

// A program that answers "relay --version" the way the tool does.
std::string relayScript(std::string_view printed, int status = 0) {
    // Any arguments other than a lone --version end with status 9 and print nothing. The printed
    // text goes inside single quotes, so it must not contain one itself; as an argument to %s, its
    // percent signs and backslashes come out unchanged.
    return fmt::format("#!/bin/sh\n[ \"$1 $2\" = 'relay --version' ] || exit 9\nprintf '%s' '{}'\nexit {}\n", printed,
                       status);
}

// A relay that reports `version` until it takes an update, then reports the pushed version
// (as if it restarted as the new program) or, with `vanish`, stops listening; with `staysOld`
// it comes back with the version it had.
class UpdatingRelay {
public:
    // The two stages of an update can each be refused: refuseOffer answers the command before any
    // program bytes are read, while refuseProgram and refuseSilently answer after the whole
    // program has arrived.
    enum class Mode { accept, refuseOffer, refuseProgram, refuseSilently, vanish, staysOld };

    UpdatingRelay(std::optional<std::string> version, Mode mode)
        : version_(std::move(version)),
          mode_(mode),
          relay_([this](int fd, const Json::Value& first) { respond(fd, first); }) {}

    uint16_t port() const { return relay_.port(); }
    int connections() const { return relay_.connections(); }
    std::vector<Json::Value> updateCommands() const {
        std::lock_guard guard(lock_);
        return commands_;
    }
    std::string received() const {
        std::lock_guard guard(lock_);
        return program_;
    }

private:
    void respond(int fd, const Json::Value& first) {
        std::unique_lock guard(lock_);
        // A streaming handshake has no cmd member, so the default of an empty string sends it down
        // this path. It is used both for the first connection and for the one made after an
        // update.
        if (first.value("cmd", "") != "update") {
            Json::Value ack = {{"ok", true}};
            // Without a version the member is left out of the answer altogether, which is how the
            // test stands for a relay that does not report one.
            if (version_) ack["version"] = *version_;
            Wire::writeAll(fd, ack.dump() + "\n");
            return;
        }
        // Recorded before any answer is written, so updateCommands() holds the command even when
        // the offer is refused.
        commands_.push_back(first);
        if (mode_ == Mode::refuseOffer)
            return Wire::writeAll(fd, "{\"ok\":false,\"error\":\"signature check failed\"}\n");
        // This first answer accepts the offer and lets the client send the program. A second
        // answer, after the bytes have been read, reports on the installation.
        Wire::writeAll(fd, "{\"ok\":true}\n");
        const size_t size = first.value("size", size_t{0});
        // Released while the program arrives, so that a slow transfer does not block the accessors
        // or another connection. The size was taken from the command beforehand, and the shared
        // members are touched again only once the lock is back.
        guard.unlock();
        std::string program = Wire::readExactly(fd, size);
        guard.lock();
        program_ = std::move(program);
        if (mode_ == Mode::refuseProgram) return Wire::writeAll(fd, "{\"ok\":false,\"error\":\"install failed\"}\n");
        if (mode_ == Mode::refuseSilently) return Wire::writeAll(fd, "{\"ok\":false}\n");
        Wire::writeAll(fd, "{\"ok\":true}\n");
        if (mode_ == Mode::vanish) relay_.stopListening();
        // The lock is still held from before the answer was written. A client that reconnects at
        // once therefore waits in respond until the new version is in place and cannot be told the
        // old one.
        if (mode_ != Mode::staysOld) version_ = first.value("version", "");
    }

    mutable std::mutex lock_;
    std::optional<std::string> version_;
    Mode mode_;
    std::vector<Json::Value> commands_;
    std::string program_;
    // Last for the same reason as the server in FakeRelay: its responder uses the members above,
    // which must be there before it starts and after it stops.
    FakeRelay relay_;
};

// What a connection says about the relay's versions, without its descriptor.
auto versions(const RelayConnection& connection) {
    // The tuple holds references into the connection, so it must be compared while that connection
    // is alive. Comparing two of them compares the values they refer to.
    return std::tie(connection.relayVersion, connection.updatedTo, connection.updateFailure);
}

TEST(RelayClientTest, PushesANewerLocalRelayBeforeStreaming) {
    using Mode = UpdatingRelay::Mode;
    struct Case {
        std::string label;
        std::optional<std::string> localScript;  // no value: no local relay given
        std::optional<std::string> relayVersion;
        Mode mode;
        RelayConnection expected;  // its fd is not compared
    };
    // The expected fields after the descriptor are the relay's version, the version it was updated
    // to and the update's failure. For example, 1.10.0 is pushed over 1.9.5 because 10 is greater
    // than 9, although as text it would sort first; 2.0.0-beta counts as 2.0.0, so it is not
    // pushed over that version.
    const Case cases[] = {
        {"relay without a version counts as 1.0.0",
         relayScript("lumivane-relay 1.2.0\n"),
         std::nullopt,
         Mode::accept,
         {{}, "1.2.0", "1.2.0", {}}},
        {"numbers, not text, are compared",
         relayScript("lumivane-relay 1.10.0"),
         "1.9.5",
         Mode::accept,
         {{}, "1.10.0", "1.10.0", {}}},
        {"same version", relayScript("lumivane-relay 1.2.0\n"), "1.2.0", Mode::accept, {{}, "1.2.0", {}, {}}},
        {"missing patch equals zero", relayScript("1.2"), "1.2.0", Mode::accept, {{}, "1.2.0", {}, {}}},
        {"suffix reads as zero", relayScript("2.0.0-beta"), "2.0.0", Mode::accept, {{}, "2.0.0", {}, {}}},
        {"older local relay is never pushed", relayScript("1.1.9"), "1.2.0", Mode::accept, {{}, "1.2.0", {}, {}}},
        {"local relay fails", relayScript("3.0.0", 3), "1.2.0", Mode::accept, {{}, "1.2.0", {}, {}}},
        {"local relay prints nothing", relayScript(""), "1.2.0", Mode::accept, {{}, "1.2.0", {}, {}}},
        {"no local relay", std::nullopt, std::nullopt, Mode::accept, {{}, std::nullopt, {}, {}}},
        {"offer refused with a reason",
         relayScript("9.0.0"),
         "1.2.0",
         Mode::refuseOffer,
         {{}, "1.2.0", {}, "signature check failed"}},
        {"program refused with a reason",
         relayScript("9.0.0"),
         "1.2.0",
         Mode::refuseProgram,
         {{}, "1.2.0", {}, "install failed"}},
        {"program refused without a reason",
         relayScript("9.0.0"),
         "1.2.0",
         Mode::refuseSilently,
         {{}, "1.2.0", {}, "The relay refused the update."}},
        // Not the version pushed: the one the relay answers once it is back.
        {"back as the version it answers", relayScript("9.0.0"), "1.2.0", Mode::staysOld, {{}, "1.2.0", "1.2.0", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestSupport::TempDir dir;
        std::optional<std::string> local;
        if (c.localScript) {
            local = dir.file("lumivane");
            // Mode 0755 matters because the client has to run this file to learn its version, and
            // then sends the same file as the update.
            TestSupport::writeFile(*local, *c.localScript, 0755);
        }
        UpdatingRelay relay(c.relayVersion, c.mode);
        auto connection = RelayClient::connectEnsuringCurrent("127.0.0.1", relay.port(), token, "info", local, 5);
        // A refused update is not a failed call: the connection is still made and the reason is
        // carried in updateFailure.
        ASSERT_TRUE(connection) << connection.error().text;
        EXPECT_EQ(versions(*connection), versions(c.expected));
        connection->fd.reset();

        const auto commands = relay.updateCommands();
        // In these cases an attempted update leaves either a new version or a failure, and a
        // skipped one leaves neither, so the expected result alone tells whether a command must
        // have been sent.
        const bool pushed = c.expected.updatedTo || c.expected.updateFailure;
        ASSERT_EQ(commands.size(), pushed ? 1u : 0u);
        // A push takes three connections: a handshake that reveals the version, the update
        // command, and a new handshake for the stream. This holds for a refused update too.
        // Without a push the first connection is the stream.
        EXPECT_EQ(relay.connections(), pushed ? 3 : 1);
        if (!pushed) continue;
        const std::string program = TestSupport::readFile(*local);
        // The size and digest describe the script file's exact bytes, and the version is what the
        // script printed, without the program name in front: 1.10.0 for the script that prints
        // lumivane-relay 1.10.0.
        const Json::Value expectedCommand = {{"v", 1},
                                             {"token", token},
                                             {"cmd", "update"},
                                             {"version", *RelayClient::binaryVersion(*local)},
                                             {"size", program.size()},
                                             {"sha256", Digest::sha256HexOrThrow(program)}};
        EXPECT_EQ(commands[0], expectedCommand);
        // After a refused offer the relay reads no program, so there is nothing to compare.
        if (c.mode != Mode::refuseOffer) {
            EXPECT_EQ(relay.received(), program);
        }
    }
}

TEST(RelayClientTest, RelayThatDoesNotComeBackFailsTheCall) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("lumivane"), relayScript("lumivane-relay 9.0.0\n"), 0755);
    // The relay reports 1.0.0 and the local script 9.0.0, so the update goes ahead; the relay then
    // stops listening and the handshake after it has nothing to connect to.
    UpdatingRelay relay("1.0.0", UpdatingRelay::Mode::vanish);
    const auto connection = RelayClient::connectEnsuringCurrent("127.0.0.1", relay.port(), std::nullopt, "info",
                                                                dir.file("lumivane"), 5);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(),
              ConnectError::failed("The relay accepted the update but did not come back — " + refusedPort));
}

TEST(RelayClientTest, OldRelayThatStopsAnsweringAfterARefusedUpdateFailsTheCall) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir.file("lumivane"), relayScript("9.0.0"), 0755);
    std::mutex lock;
    int handshakes = 0;
    // The lambda holds references to the mutex and the counter, so both are declared before the
    // relay and outlive it.
    FakeRelay relay([&](int fd, const Json::Value& first) {
        std::lock_guard guard(lock);
        if (first.contains("cmd")) return Wire::writeAll(fd, "{\"ok\":false,\"error\":\"no\"}\n");
        // The first handshake offers 1.0.0, which leads to the update that is refused above. The
        // second is turned away as busy, and the call must report that handshake's error, not the
        // update's reason.
        Wire::writeAll(fd, ++handshakes == 1 ? "{\"ok\":true,\"version\":\"1.0.0\"}\n"
                                             : "{\"ok\":false,\"error\":\"busy\"}\n");
    });
    const auto connection = RelayClient::connectEnsuringCurrent("127.0.0.1", relay.port(), token, "info",
                                                                dir.file("lumivane"), 5);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error(), ConnectError::failed("The relay refused the connection: busy."));
}

TEST(RelayClientTest, LocalRelayVersion) {
    TestSupport::TempDir dir;
    // The version is the last word of the output: the program name in front and the blank, tab and
    // line feeds behind it must be dropped.
    TestSupport::writeFile(dir.file("lumivane"), relayScript("lumivane-relay 1.2.0\n\t \n"), 0755);
    TestSupport::writeFile(dir.file("not-executable"), relayScript("1.2.0"), 0644);
    TestSupport::writeFile(dir.file("stderr-only"), "#!/bin/sh\necho 1.2.0 >&2\n", 0755);
    // The shell's printf turns \377 into the single byte 0xFF, which is not UTF-8. The result is
    // expected to be U+FFFD, whose UTF-8 form is EF BF BD, so bad output does not make the call
    // fail.
    TestSupport::writeFile(dir.file("bad-utf8"), "#!/bin/sh\nprintf 'v \\377'\n", 0755);
    struct Case {
        std::string path;
        std::optional<std::string> version;
    };
    for (const Case& c : {Case{dir.file("lumivane"), "1.2.0"}, Case{dir.file("not-executable"), std::nullopt},
                          Case{dir.file("stderr-only"), std::nullopt}, Case{dir.file("missing"), std::nullopt},
                          Case{dir.path(), std::nullopt}, Case{dir.file("bad-utf8"), "\xEF\xBF\xBD"}}) {
        EXPECT_EQ(RelayClient::binaryVersion(c.path), c.version) << c.path;
    }

    // A program that prints its version and then hangs, with a grandchild holding the pipe,
    // is stopped at the limit: no version, no update offered.
    TestSupport::writeFile(dir.file("hangs"), "#!/bin/sh\necho 9.9.9\nsleep 300 &\nexec sleep 300\n", 0755);
    // The background sleep inherits the output pipe and would keep it open for 300 seconds.
    // Finishing within 5 seconds under a limit of 0.3 shows that the call does not wait for the
    // end of the pipe.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RelayClient::binaryVersion(dir.file("hangs"), 0.3), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(RelayClient::versionLimit, 5.0);

    // The shipped relay is the tool beside the executable, or the override folder's one.
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", dir.path());
    // The override folder is this test's temporary folder, so the path found is the script written
    // at the start, and it can be run for its version like any other local relay.
    EXPECT_EQ(RelayClient::localRelay(), dir.file("lumivane"));
    EXPECT_EQ(RelayClient::binaryVersion(RelayClient::localRelay()), "1.2.0");
}

}  // namespace

}  // namespace relay_client_test
