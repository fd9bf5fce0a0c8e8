// ctest-labels: threaded
// The listener against real peers: OpenSSL's s_client as a viewer on loopback, and the
// namespaced test hosts A and B with their own avahi-daemons (never this machine's network):
// the listener runs in A, avahi-browse and a viewer in B.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/AwaitSupport.hpp"
#include "Support/InstanceTesting.hpp"
#include "Support/MdnsHosts.hpp"
#include "Support/PeerProcess.hpp"
#include "Platform/HexText.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"
#include "instance/InstanceConnection.hpp"
#include "instance/InstanceListener.hpp"
#include "instance/InstanceWire.hpp"

namespace instance_listener_peer_test {

namespace {

using namespace std::chrono_literals;
using namespace InstanceTesting;
using TestSupport::MdnsHosts;
namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (condition()) return true;
    return condition();
}

std::string contents(const std::string& path) { return fs::exists(path) ? TestSupport::readFile(path) : ""; }

std::vector<std::string> sClient(uint16_t port, const InstanceKey& key) {
    return {"/usr/bin/openssl",
            "s_client",
            "-connect",
            "127.0.0.1:" + std::to_string(port),
            "-tls1_2",
            "-cipher",
            InstanceConnection::cipherName,
            "-psk",
            HexText::lowerDigits(preSharedKey(key)),
            "-psk_identity",
            std::string(InstanceKey::pskIdentity),
            "-ign_eof"};
}

/// The port a listener program said it listens on ("port <n>" and a line feed); none before it has.
std::optional<uint16_t> saidPort(const std::string& text) {
    const auto at = text.find("port ");
    const auto end = at == std::string::npos ? std::string::npos : text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    return static_cast<uint16_t>(std::stoi(text.substr(at + 5, end - at - 5)));
}

/// A viewer's first request, as the frame it sends.
std::string helloFrame(uint64_t id) {
    InstanceRequest hello;
    hello.id = id;
    hello.op = "hello";
    hello.v = 1;
    return InstanceWire::frame(InstanceWire::messageKind, InstanceWire::encode(hello));
}

std::shared_ptr<InstanceListener> loopbackListener() {
    InstanceListener::Handlers handlers;
    handlers.status = []() -> asio::awaitable<InstanceStatus> {
        InstanceStatus status;
        status.name = "serving";
        co_return status;
    };
    return InstanceListener::make("Lumivane 0000ABCD", keyOf(7), {}, handlers);
}

class InstanceListenerPeerTest : public ::testing::Test {
protected:
    /// Makes hosts A and B; the reason when this machine cannot.
    std::optional<std::string> makeHosts() {
        if (auto why = MdnsHosts::unavailable()) return why;
        hosts = std::make_unique<MdnsHosts>();
        return std::nullopt;
    }

    /// Starts the listener in A; its port once it listens.
    uint16_t serveInA(bool network, bool announce, const std::string& name) {
        output = dir.file("listener-" + name.substr(9) + ".out");
        listener = hosts->start(hosts->a(),
                                {TestSupport::binPath("instance-listener-program"), "serve", network ? "1" : "0",
                                 announce ? "1" : "0", "2000", name},
                                output);
        std::optional<uint16_t> port;
        EXPECT_TRUE(waitFor([&] { return (port = saidPort(contents(output))).has_value(); })) << contents(output);
        return port.value_or(0);
    }

    /// What avahi-browse in B resolves for our service type, as its parsable lines.
    std::string browseInB() {
        std::string text;
        hosts->run(hosts->b(), {"avahi-browse", "-rpt", "_lumivane._tcp"}, text, 15s);
        return text;
    }

    /// The status of the instance `name` from a survey of the network in B.
    std::string askFromB(const std::string& name) {
        std::string text;
        hosts->run(hosts->b(), {TestSupport::binPath("instance-listener-program"), "ask", name, "3"}, text, 30s);
        return text;
    }

    /// Connects from B to A's address and port with our key; the viewer program's answer.
    std::string statusByAddressFromB(uint16_t port) {
        std::string text;
        hosts->run(hosts->b(),
                   {"/usr/bin/openssl", "s_client", "-connect", hosts->a().ipv4 + ":" + std::to_string(port), "-tls1_2",
                    "-cipher", InstanceConnection::cipherName, "-psk", HexText::lowerDigits(preSharedKey(keyOf(7))),
                    "-psk_identity", std::string(InstanceKey::pskIdentity), "-brief"},
                   text, 15s);
        return text;
    }

    std::unique_ptr<MdnsHosts> hosts;
    TestSupport::TempDir dir;
    std::string output;
    std::unique_ptr<TestSupport::PeerProcess> listener;
};

TEST_F(InstanceListenerPeerTest, TheThirtyThirdViewerFromSClientIsToldTheLimitAfterItsHandshake) {
    SystemLog::Recorder log;
    auto listener = loopbackListener();
    const uint16_t port = TestSupport::runAwaitable(listener->start());
    std::vector<std::shared_ptr<InstanceConnection>> viewers;
    TestSupport::runAwaitableVoid([&]() -> asio::awaitable<void> {
        for (size_t i = 0; i < InstanceListener::maxViewers; ++i) {
            InstanceEndpoint::Address to("127.0.0.1", port);
            auto connection = co_await InstanceConnection::establish(to, keyOf(7), 5s);
            // A reply to hello proves the admission.
            co_await connection->sendFrame(helloFrame(1));
            const auto frame = co_await connection->receiveFrame();
            EXPECT_EQ(frame.kind, InstanceWire::messageKind);
            viewers.push_back(connection);
        }
    }());
    // s_client sends a hello frame from its input, and ends by itself when the instance closes
    // the connection.
    const auto input = dir.file("hello.frame");
    TestSupport::writeFile(input, helloFrame(9));
    std::string command;
    for (const auto& word : sClient(port, keyOf(7))) command += "'" + word + "' ";
    const auto output = dir.file("s_client.out");
    const int status = TestSupport::runToEnd({"/bin/sh", "-c", command + "< '" + input + "'"}, {}, output, 15s);
    const auto text = contents(output);
    EXPECT_NE(text.find("Cipher is ECDHE-PSK-CHACHA20-POLY1305"), std::string::npos) << text;
    EXPECT_NE(status, -1) << "s_client was still connected";
    // After the handshake's summary, one reply: the refusal naming the limit.
    const auto summaryEnd = text.rfind("---\n");
    ASSERT_NE(summaryEnd, std::string::npos) << text;
    const auto after = text.substr(summaryEnd + 4);
    const std::string refusal = R"({"error":")" + InstanceListener::fullText() + R"(","id":9,"ok":false})";
    EXPECT_NE(after.find(refusal), std::string::npos) << after;
    EXPECT_EQ(after.find("\"ok\":true"), std::string::npos) << after;
    EXPECT_EQ(log.matching("instance endpoint has 32 viewers; refused another").size(), 1u);
    for (auto& v : viewers) v->cancel();
    listener->stop();
}

// Out of descriptors, the listener keeps its socket and its port: a viewer that comes meanwhile
// waits in the kernel's queue, and is admitted on that port once descriptors are free again.
TEST_F(InstanceListenerPeerTest, OutOfDescriptorsTheListenerKeepsItsPortAndAdmitsTheViewerLater) {
    const std::string said = dir.file("crowded.out");
    TestSupport::PeerProcess crowded(
        {TestSupport::binPath("instance-listener-program"), "crowded", "Lumivane 0000C0DE"}, {}, said);
    std::optional<uint16_t> port;
    ASSERT_TRUE(waitFor([&] {
        const auto text = contents(said);
        port = saidPort(text);
        return port && text.find("\nfull\n") != std::string::npos;
    })) << contents(said);

    std::optional<InstanceReply> reply;
    std::string failure;
    std::thread asking([&] {
        TestSupport::runAwaitableVoid([&]() -> asio::awaitable<void> {
            try {
                InstanceEndpoint::Address to("127.0.0.1", *port);
                auto connection = co_await InstanceConnection::establish(to, keyOf(7), 30s);
                co_await connection->sendFrame(helloFrame(1));
                const auto frame = co_await connection->receiveFrame();
                reply = InstanceWire::readReply(frame.payload).value();
                connection->cancel();
            } catch (const InstanceError& error) {
                failure = error.shown();
            }
        }());
    });
    const std::string paused = "log: instance endpoint cannot accept a connection now: Too many open files; it keeps "
                               "its port and tries again every 100 ms\n";
    EXPECT_TRUE(waitFor([&] { return contents(said).find(paused) != std::string::npos; })) << contents(said);
    ::kill(crowded.pid(), SIGUSR1);
    asking.join();
    ASSERT_TRUE(reply.has_value()) << failure << "\n" << contents(said);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->v, 1);
    // The program copies its log lines out every 20 ms: the reply can come before the line does.
    EXPECT_TRUE(waitFor([&] {
        return contents(said).find("log: instance endpoint accepts connections again\n") != std::string::npos;
    })) << contents(said);
    const auto text = contents(said);
    // Said once, however often it tried; never closed, so never listening anew on another port.
    EXPECT_EQ(text.find(paused), text.rfind(paused)) << text;
    EXPECT_EQ(text.find("instance endpoint failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("log: instance endpoint listening"), text.rfind("log: instance endpoint listening")) << text;
}

TEST_F(InstanceListenerPeerTest, SClientWithAnotherKeyIsDroppedAsWrongKey) {
    SystemLog::Recorder log;
    auto listener = loopbackListener();
    const uint16_t port = TestSupport::runAwaitable(listener->start());
    const auto output = dir.file("s_client.out");
    TestSupport::runToEnd(sClient(port, keyOf(8)), {}, output, 15s);
    // The instance's refusal: the client's Finished did not decrypt.
    EXPECT_NE(contents(output).find("alert bad record mac"), std::string::npos) << contents(output);
    EXPECT_TRUE(waitFor([&] {
        return !log.matching("instance endpoint dropped a connection before it was encrypted: wrongKey").empty();
    }));
    listener->stop();
}

// ---- two hosts -------------------------------------------------------------------------------

TEST_F(InstanceListenerPeerTest, AnnouncedInAFoundAndAskedFromB) {
    if (auto why = makeHosts()) GTEST_SKIP() << *why;
    const uint16_t port = serveInA(true, true, "Lumivane 0000000A");
    ASSERT_NE(port, 0);
    std::string seen;
    // avahi-browse escapes the space in its parsable lines.
    const std::string expected = ";Lumivane\\0320000000A;_lumivane._tcp;local;";
    EXPECT_TRUE(waitFor(
        [&] {
            seen = browseInB();
            return seen.find("=;") != std::string::npos && seen.find(expected) != std::string::npos;
        },
        30s))
        << seen;
    // The resolved line carries the port and the version record.
    bool resolved = false;
    for (size_t at = seen.find("=;"); at != std::string::npos; at = seen.find("=;", at + 1)) {
        const auto line = seen.substr(at, seen.find('\n', at) - at);
        if (line.find(expected) == std::string::npos) continue;
        EXPECT_NE(line.find(";" + std::to_string(port) + ";"), std::string::npos) << line;
        EXPECT_NE(line.find("\"v=1\""), std::string::npos) << line;
        resolved = true;
    }
    EXPECT_TRUE(resolved) << seen;
    EXPECT_NE(askFromB("Lumivane 0000000A").find("status Lumivane 0000000A"), std::string::npos) << contents(output);
    EXPECT_NE(contents(output).find("log: instance endpoint announced name=Lumivane 0000000A"), std::string::npos)
        << contents(output);
}

TEST_F(InstanceListenerPeerTest, LoopbackScopeRefusesTheOtherHostAndNetworkScopeAdmitsIt) {
    if (auto why = makeHosts()) GTEST_SKIP() << *why;
    const uint16_t loopback = serveInA(false, false, "Lumivane 0000001A");
    ASSERT_NE(loopback, 0);
    EXPECT_EQ(statusByAddressFromB(loopback).find("Cipher"), std::string::npos);
    listener.reset();
    const uint16_t network = serveInA(true, false, "Lumivane 0000002A");
    ASSERT_NE(network, 0);
    const auto text = statusByAddressFromB(network);
    EXPECT_NE(text.find("ECDHE-PSK-CHACHA20-POLY1305"), std::string::npos) << text;
}

TEST_F(InstanceListenerPeerTest, ADaemonStoppedDropsTheAnnouncementAndItReturnsAfterTheRetry) {
    if (auto why = makeHosts()) GTEST_SKIP() << *why;
    const uint16_t port = serveInA(true, true, "Lumivane 0000003A");
    ASSERT_NE(port, 0);
    ASSERT_TRUE(
        waitFor([&] { return contents(output).find("log: instance endpoint announced") != std::string::npos; }, 30s))
        << contents(output);
    hosts->stopAvahi(hosts->a());
    EXPECT_TRUE(waitFor([&] {
        return contents(output).find("log: instance endpoint cannot be announced (Bonjour error") != std::string::npos;
    })) << contents(output);
    // Serving by address and port goes on.
    const auto text = statusByAddressFromB(port);
    EXPECT_NE(text.find("ECDHE-PSK-CHACHA20-POLY1305"), std::string::npos) << text;
    hosts->startAvahi(hosts->a());
    // The retry (every 2 s here) announces it again once the daemon is back. (B may still list
    // the old record from its cache, so the listener's own confirmation comes first.)
    EXPECT_TRUE(waitFor(
        [&] {
            const auto log = contents(output);
            return log.find("log: instance endpoint announced name=Lumivane 0000003A",
                            log.find("cannot be announced")) != std::string::npos;
        },
        60s))
        << contents(output);
    std::string seen;
    EXPECT_TRUE(waitFor(
        [&] {
            seen = browseInB();
            return seen.find("=;") != std::string::npos && seen.find(";Lumivane\\0320000003A;") != std::string::npos;
        },
        30s))
        << seen;
}

}  // namespace

}  // namespace instance_listener_peer_test
