#pragma once
// adb servers for the suites. A stand-in on loopback: either it lists scripted devices and streams the
// threadtime fixture from the ready ones, with gates a test closes to hold a listing or a
// connection at a chosen step; or it answers each request of a connection with the next of a
// script of raw replies, for the protocol's odd and broken answers. Every request it read is
// recorded, its length digits included.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Support/LoopbackServer.hpp"
#include "Support/TestSupport.hpp"

namespace TestSupport {

/// A door a server thread waits at until the test opens it (open from the start unless closed).
class Gate {
public:
    explicit Gate(bool open = true) : open_(open) {}
    void close();
    void open();
    /// The server side: counts the arrival and waits (10 s at most, so a failed test ends).
    void pass();
    int arrived() const;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool open_;
    int arrived_ = 0;
};

/// What the server does once a logcat stream has been sent.
enum class AfterStream { close, holdUntilClientCloses };

class FakeADBServer {
public:
    /// Raw replies, one a request in order (written as they are), and what follows the last
    /// OKAY (empty: the server waits for the client to close).
    struct Script {
        std::vector<std::string> replies;
        std::string streamAfter;
    };

    /// `listing` is the text of host:devices-l, one "<serial> <state> key:value..." line per device.
    explicit FakeADBServer(std::string listing, AfterStream after = AfterStream::close);
    explicit FakeADBServer(Script script);

    uint16_t port() const { return server_.port(); }
    int accepted() const { return server_.accepted(); }
    std::vector<std::string> requests() const;

    /// Held before the listing is answered, and before the transport request is answered.
    Gate listingGate;
    Gate transportGate;

    /// Listings answer FAIL with `text` while it is set.
    void setListingFailure(std::optional<std::string> text);
    /// The listing still shows `serial`, but a transport to it no longer finds it (a device
    /// unplugged between the two).
    void unplug(const std::string& serial);
    /// The serial of the latest stream sent; empty before any.
    std::string streamed() const;

    int listings() const { return counted(listings_); }
    int streams() const { return counted(streams_); }
    /// Streams whose client closed the socket while the server still held it open.
    int closedByClient() const { return counted(closedByClient_); }
    /// A script's server: whether the client closed its end after the last reply (waits for the
    /// connection's end).
    bool clientClosed();

    static std::string logcatBytes();
    /// What a ready device streams from now on, in place of logcatBytes().
    void setStream(std::string bytes);

private:
    /// The next request's payload; empty when the client ended first.
    std::string readRequest(int fd);
    int counted(const int& field) const;
    void bump(int& field);
    /// The state the listing gives `serial`, or empty when it is not listed.
    std::string stateOf(const std::string& serial) const;
    void serveDevices(int fd);
    void serveScript(int fd);
    void finish(bool clientClosed);

    std::string listing_;
    AfterStream after_ = AfterStream::close;
    std::optional<Script> script_;
    mutable std::mutex lock_;
    std::condition_variable served_;
    std::vector<std::string> requests_;
    std::optional<std::string> listingFailure_;
    std::vector<std::string> unplugged_;
    std::string streamed_;
    std::optional<std::string> stream_;
    int listings_ = 0;
    int streams_ = 0;
    int closedByClient_ = 0;
    bool clientClosed_ = false;
    bool done_ = false;
    LoopbackServer server_;
};

/// Debian's real adb server on a free loopback port, with its own home and temporary folders and
/// emulator scanning off; for the peers suites, one per suite.
class RealADBServer {
public:
    /// Starts the server; the reason a suite skips when it cannot (empty when it runs).
    std::string start();
    /// Kills the server and waits (5 s at most) until its port is closed; false when it is not.
    bool stop();
    uint16_t port() const { return port_; }

private:
    std::vector<std::string> environment() const;

    std::optional<TempDir> dir_;
    uint16_t port_ = 0;
};

/// A suite over one real adb server started for it; its cases are skipped when it cannot run.
class RealADBServerTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        server_ = new RealADBServer;
        skipReason_ = server_->start();
    }
    static void TearDownTestSuite() {
        EXPECT_TRUE(server_->stop()) << "the adb server is still running";
        delete server_;
        server_ = nullptr;
    }

protected:
    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }
    static uint16_t adbPort() { return server_->port(); }

private:
    static inline RealADBServer* server_ = nullptr;
    static inline std::string skipReason_;
};

}  // namespace TestSupport
