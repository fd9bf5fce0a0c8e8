// The relay against real peers: a journal written by systemd-journal-remote and read by the
// real lumivane-log (through LUMIVANE_JOURNAL_DIRECTORY), served by `lumivane relay serve` and
// streamed into `lumivane mcp` through connect_remote_mac, as an agent would: on loopback inside
// a network namespace of the test's own, and from host A to host B of TestSupport::MdnsHosts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "../LogBridge/JournalFiles.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/McpSession.hpp"
#include "Support/MdnsHosts.hpp"
#include "Support/PrivateNetwork.hpp"
#include "Support/RelayProcess.hpp"

namespace relay_server_peer_test {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

uint64_t nowMicros() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::string entries(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += JournalFiles::exportEntry(nowMicros() + static_cast<uint64_t>(i),
                                         {{"MESSAGE", text + " " + std::to_string(i)},
                                          {"PRIORITY", "5"},
                                          {"SYSLOG_IDENTIFIER", "relaypeer"},
                                          {"_PID", "4321"},
                                          {"_COMM", "relaypeer"}});
    return out;
}

// Why a journal relay cannot be tried here (no private network, no systemd-journal-remote to
// write the journal), or nothing.
std::optional<std::string> journalRelayUnavailable() {
    if (auto why = TestSupport::enterPrivateNetwork()) return why;
    try {
        (void)JournalFiles::journalRemote();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// A journal folder in `dir` with one entry, so that a stream that follows it from its end has a
// file to follow.
std::string journalWithOneEntry(const TestSupport::TempDir& dir) {
    const std::string journal = dir.file("journal");
    fs::create_directories(journal);
    JournalFiles::append(journal + "/remote.journal", entries("before the stream", 1));
    return journal;
}

// Writes `marker` entries into `journal` until `found` finds one: a log tool follows the journal
// only from the moment it has opened it.
bool markerArrives(const std::string& journal, const std::function<json(const std::string&)>& found,
                   const std::string& marker) {
    return TestSupport::eventually(
        [&] {
            JournalFiles::append(journal + "/remote.journal", entries(marker, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return found(marker).value("matched", 0) > 0;
        },
        30);
}

// Writes entries into `journal` until `relay` runs no log tool: the relay notices a client that
// left when it passes entries on (the first write after the peer closed still succeeds; the next
// one fails), and ends that stream's log tool.
bool relayLetsGo(const std::string& journal, const TestSupport::RelayProcess& relay, const std::string& text) {
    return TestSupport::eventually(
        [&] {
            JournalFiles::append(journal + "/remote.journal", entries(text, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return relay.children().empty();
        },
        20);
}

// A relay without a token (`--no-auth`) that serves a journal of the test's own, which holds
// one entry.
struct JournalRelay {
    TestSupport::TempDir dir;
    std::string journal = journalWithOneEntry(dir);
    TestSupport::RelayProcess relay{TestSupport::binPath("lumivane"),
                                    {"relay", "serve", "--no-auth", "--port", "0"},
                                    {"LUMIVANE_JOURNAL_DIRECTORY=" + journal, "LUMIVANE_TOOL_OVERRIDES="}};
};

// A client of `relay` that has asked for its stream at the default level and read its answer:
// the descriptor, or -1 when the relay could not be reached.
int openStream(const TestSupport::RelayProcess& relay) {
    const int fd = TestSupport::connectTcp(relay.port());
    if (fd < 0) return fd;
    TestSupport::Wire::writeAll(fd, "{\"v\":1,\"level\":\"default\"}\n");
    EXPECT_EQ(json::parse(TestSupport::Wire::readLine(fd)).value("ok", false), true);
    return fd;
}

TEST(RelayServerPeerTest, AJournalReachesAnAgentThroughTheRelay) {
    if (const auto why = journalRelayUnavailable()) GTEST_SKIP() << *why;
    TestSupport::TempDir dir;
    const std::string journal = journalWithOneEntry(dir);
    TestSupport::writeFile(dir.file("token"), "peer-token\n", 0600);

    TestSupport::RelayProcess relay(TestSupport::binPath("lumivane"),
                                    {"relay", "serve", "--token-file", dir.file("token"), "--port", "0"},
                                    {"LUMIVANE_JOURNAL_DIRECTORY=" + journal, "LUMIVANE_TOOL_OVERRIDES="});
    ASSERT_NE(relay.port(), 0) << relay.firstLine() << relay.errorOutput();

    // IPv4 and IPv6 loopback reach the one dual-stack socket.
    int round = 0;
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        TestSupport::McpSession mcp;
        const json connected = json::parse(
            mcp.call("connect_remote_mac", {{"host", host}, {"port", relay.port()}, {"token", "peer-token"}}).first);
        ASSERT_EQ(connected["capturing"], true) << connected.dump();
        EXPECT_TRUE(connected["note"].get<std::string>().starts_with(
            "Connected to " + host + ":" + std::to_string(relay.port()) + ". Streaming the remote computer's journal"))
            << connected.dump();

        const std::string text = "relay peer entry round " + std::to_string(++round);
        // The relay's log tool follows the journal from the moment it has opened it: write
        // markers until one arrives, then the entries.
        const std::string marker = "relay peer marker round " + std::to_string(round);
        const auto found = [&](const std::string& words) {
            const auto [reply, isError] = mcp.call("search_logs", {{"query", "\"" + words + "\""}, {"limit", 5}});
            return isError ? json() : json::parse(reply);
        };
        ASSERT_TRUE(markerArrives(journal, found, marker)) << relay.errorOutput();
        JournalFiles::append(journal + "/remote.journal", entries(text, 40));

        json answer;
        ASSERT_TRUE(TestSupport::eventually(
            [&] {
                answer = found(text);
                return answer.value("matched", 0) == 40;
            },
            30))
            << answer.dump() << relay.errorOutput();
        EXPECT_EQ(answer["status"]["source"], "the computer at " + host) << answer.dump();
        EXPECT_NE(answer.dump().find(text + " 39"), std::string::npos) << answer.dump();
        EXPECT_NE(answer.dump().find("relaypeer"), std::string::npos) << answer.dump();
    }
    EXPECT_TRUE(relayLetsGo(journal, relay, "after the agents left"));
}

// A relay's stream of a journal, then a capture of this computer whose journal is that same
// journal: the start ends the relay's stream and empties the index, so an entry written once is
// found once, from this computer's own capture, and the relay's log tool for the agent ends.
TEST(RelayServerPeerTest, StartingThisComputerEndsTheRelaysStream) {
    if (const auto why = journalRelayUnavailable()) GTEST_SKIP() << *why;
    JournalRelay served;
    const std::string& journal = served.journal;
    TestSupport::RelayProcess& relay = served.relay;
    ASSERT_NE(relay.port(), 0) << relay.firstLine() << relay.errorOutput();
    // The agent's tool reads the same journal as this computer's with the real lumivane-log.
    TestSupport::ScopedEnv journalOfThisComputer("LUMIVANE_JOURNAL_DIRECTORY", journal);
    TestSupport::ScopedEnv realTools("LUMIVANE_TOOL_OVERRIDES", nullptr);
    TestSupport::McpSession mcp;

    const auto found = [&](const std::string& words) {
        const auto [reply, isError] = mcp.call("search_logs", {{"query", "\"" + words + "\""}, {"limit", 5}});
        return isError ? json() : json::parse(reply);
    };
    const auto streaming = [&](const std::string& marker) { return markerArrives(journal, found, marker); };

    const json connected = json::parse(
        mcp.call("connect_remote_mac", {{"host", "127.0.0.1"}, {"port", relay.port()}}).first);
    ASSERT_EQ(connected["capturing"], true) << connected.dump();
    ASSERT_TRUE(streaming("marker through the relay")) << relay.errorOutput();
    ASSERT_EQ(relay.children().size(), 1u);

    const json started = json::parse(mcp.call("start_capture").first);
    ASSERT_EQ(started["capturing"], true) << started.dump();
    EXPECT_EQ(started["source"], "this computer") << started.dump();
    ASSERT_EQ(started["processes"].size(), 1u) << started.dump();
    EXPECT_EQ(started["processes"][0]["role"], "log stream") << started.dump();
    EXPECT_EQ(found("marker through the relay").value("matched", -1), 0) << "the index was emptied";
    // The relay sees that the agent left, and ends its log tool.
    EXPECT_TRUE(relayLetsGo(journal, relay, "while the relay notices"));

    ASSERT_TRUE(streaming("marker of this computer"));
    JournalFiles::append(journal + "/remote.journal", entries("written once", 1));
    ASSERT_TRUE(TestSupport::eventually([&] { return found("written once").value("matched", 0) > 0; }, 30));
    // An entry written after it has come through as well: a second copy would have too.
    ASSERT_TRUE(streaming("marker after it"));
    const json once = found("written once");
    EXPECT_EQ(once.value("matched", 0), 1) << once.dump();
    EXPECT_EQ(once["status"]["source"], "this computer") << once.dump();
}

// The relay on host A, the agent's tool on host B, across the veth pair between them.
TEST(RelayServerPeerTest, AJournalCrossesFromOneHostToAnother) {
    if (const auto why = TestSupport::MdnsHosts::unavailable()) GTEST_SKIP() << *why;
    TestSupport::MdnsHosts hosts;
    TestSupport::TempDir dir;
    const std::string journal = journalWithOneEntry(dir);
    TestSupport::writeFile(dir.file("token"), "peer-token\n", 0600);

    const std::string output = dir.file("relay.out");
    const auto relay = hosts.start(hosts.a(),
                                   {"/usr/bin/env", "LUMIVANE_JOURNAL_DIRECTORY=" + journal,
                                    "LUMIVANE_TOOL_OVERRIDES=", TestSupport::binPath("lumivane"), "relay", "serve",
                                    "--token-file", dir.file("token"), "--port", "0"},
                                   output);
    static const std::string prefix = "lumivane-relay: listening on port ";
    std::string port;
    ASSERT_TRUE(TestSupport::eventually([&] {
        const std::string text = fs::exists(output) ? TestSupport::readFile(output) : "";
        const size_t at = text.find(prefix);
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        port = text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
        return true;
    })) << (fs::exists(output) ? TestSupport::readFile(output) : "");

    TestSupport::McpSession mcp(hosts.inside(hosts.b(), {TestSupport::binPath("lumivane"), "mcp"}));
    const std::string host = hosts.a().ipv4;
    const json connected = json::parse(
        mcp.call("connect_remote_mac", {{"host", host}, {"port", std::stoi(port)}, {"token", "peer-token"}}).first);
    ASSERT_EQ(connected["capturing"], true) << connected.dump();

    const auto found = [&](const std::string& words) {
        const auto [reply, isError] = mcp.call("search_logs", {{"query", "\"" + words + "\""}, {"limit", 5}});
        return isError ? json() : json::parse(reply);
    };
    ASSERT_TRUE(markerArrives(journal, found, "relay peer marker across"));
    JournalFiles::append(journal + "/remote.journal", entries("relay peer entry across", 40));
    json answer;
    EXPECT_TRUE(TestSupport::eventually(
        [&] { return (answer = found("relay peer entry across")).value("matched", 0) == 40; }, 30))
        << answer.dump();
    EXPECT_EQ(answer["status"]["source"], "the computer at " + host);
}

// A wrong token is refused before anything is streamed, and the agent is told in words.
TEST(RelayServerPeerTest, AWrongTokenIsToldToTheAgent) {
    if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
    TestSupport::TempDir dir;
    TestSupport::RelayProcess relay(TestSupport::binPath("lumivane"),
                                    {"relay", "serve", "--token", "right", "--port", "0"});
    ASSERT_NE(relay.port(), 0);
    TestSupport::McpSession mcp;
    const json status = json::parse(
        mcp.call("connect_remote_mac", {{"host", "127.0.0.1"}, {"port", relay.port()}, {"token", "wrong"}}).first);
    EXPECT_EQ(status["capturing"], false);
    EXPECT_EQ(status["note"], "Could not connect to 127.0.0.1:" + std::to_string(relay.port()) +
                                  " — The relay refused the connection: invalid token.");
    EXPECT_TRUE(relay.children().empty());
}

// A machine whose journal cannot be read: the relay's log tool ends at once, and the relay closes
// the stream with a record of its own that says why, which an agent finds among the rows.
TEST(RelayServerPeerTest, AStreamEndedByTheLogToolSaysWhy) {
    if (const auto why = TestSupport::enterPrivateNetwork()) GTEST_SKIP() << *why;
    TestSupport::TempDir dir;
    const std::string journal = dir.file("journal");
    fs::create_directories(journal);  // a journal folder with no journal in it
    TestSupport::RelayProcess relay(TestSupport::binPath("lumivane"), {"relay", "serve", "--no-auth", "--port", "0"},
                                    {"LUMIVANE_JOURNAL_DIRECTORY=" + journal, "LUMIVANE_TOOL_OVERRIDES="});
    ASSERT_NE(relay.port(), 0) << relay.firstLine() << relay.errorOutput();

    const int fd = openStream(relay);
    ASSERT_GE(fd, 0);
    const std::string rest = TestSupport::Wire::readAll(fd, 20000);
    ::close(fd);
    ASSERT_TRUE(rest.ends_with("\n")) << rest;
    const json last = json::parse(rest.substr(rest.rfind('\n', rest.size() - 2) + 1));
    EXPECT_EQ(last["subsystem"], "io.sarnwick.lumivane.relay") << last.dump();
    EXPECT_EQ(last["category"], "stream-end") << last.dump();
    EXPECT_EQ(last["eventType"], "logEvent");
    const std::string reason = last.value("eventMessage", "");
    EXPECT_TRUE(reason.starts_with("The relay's log stream ended: No journal files in " + journal + "; ")) << reason;
    EXPECT_TRUE(reason.ends_with(". (lumivane-log: exit status 1)")) << reason;

    TestSupport::McpSession mcp;
    const json connected = json::parse(
        mcp.call("connect_remote_mac", {{"host", "127.0.0.1"}, {"port", relay.port()}}).first);
    ASSERT_EQ(connected["capturing"], true) << connected.dump();
    json answer;
    EXPECT_TRUE(TestSupport::eventually(
        [&] {
            const auto [reply, isError] = mcp.call("search_logs", {{"query", "\"no journal files\""}, {"limit", 5}});
            answer = isError ? json() : json::parse(reply);
            return answer.value("matched", 0) == 1;
        },
        20))
        << answer.dump() << relay.errorOutput();
    EXPECT_NE(answer.dump().find("stream-end"), std::string::npos) << answer.dump();
}

// The relay stopped as a service manager stops it, while the real lumivane-log streams a journal:
// the client reads the relay's end record after the entries, and the log tool ends with the
// relay instead of living on without it.
TEST(RelayServerPeerTest, SIGTERMClosesTheStreamWithItsRecordAndEndsTheLogTool) {
    if (const auto why = journalRelayUnavailable()) GTEST_SKIP() << *why;
    JournalRelay served;
    const std::string& journal = served.journal;
    TestSupport::RelayProcess& relay = served.relay;
    ASSERT_NE(relay.port(), 0) << relay.firstLine() << relay.errorOutput();

    const int fd = openStream(relay);
    ASSERT_GE(fd, 0);
    // The log tool follows the journal once it has opened it: one entry through shows it does.
    std::string first;
    ASSERT_TRUE(TestSupport::eventually(
        [&] {
            JournalFiles::append(journal + "/remote.journal", entries("while streaming", 1));
            return TestSupport::Wire::staysQuiet(fd, 200) ? false : !(first = TestSupport::Wire::readLine(fd)).empty();
        },
        30))
        << relay.errorOutput();
    EXPECT_NE(first.find("while streaming"), std::string::npos) << first;
    const std::vector<pid_t> tools = relay.children();
    ASSERT_EQ(tools.size(), 1u);

    ASSERT_EQ(::kill(relay.pid(), SIGTERM), 0);
    const std::string rest = TestSupport::Wire::readAll(fd, 20000);
    ::close(fd);
    ASSERT_TRUE(rest.ends_with("\n")) << rest;
    const size_t last = rest.rfind('\n', rest.size() - 2);
    const json record = json::parse(rest.substr(last == std::string::npos ? 0 : last + 1));
    EXPECT_EQ(record["category"], "stream-end") << record.dump();
    EXPECT_EQ(record["eventMessage"], "The relay was stopped (SIGTERM).") << record.dump();
    EXPECT_EQ(relay.waitExit(std::chrono::seconds(20)), 143) << relay.errorOutput();
    // Gone, or a zombie its new parent has yet to collect: never running on without the relay.
    const auto ended = [](pid_t pid) {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        if (!fs::exists(stat)) return true;
        const std::string text = TestSupport::readFile(stat);
        return text.substr(text.rfind(')') + 2, 1) == "Z";
    };
    EXPECT_TRUE(TestSupport::eventually([&] { return ended(tools.front()); }, 10));
}

}  // namespace

}  // namespace relay_server_peer_test
