#pragma once
// Shared by the Android suites: an adb server on loopback that lists scripted devices and
// streams the threadtime fixture from the ready ones, with gates a test opens to hold a listing
// or a connection at a chosen step.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <poll.h>

#include "Support/LoopbackServer.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace AndroidTesting {

namespace Wire = TestSupport::Wire;

/// A door a server thread waits at until the test opens it (open from the start unless closed).
class Gate {
public:
    explicit Gate(bool open = true) : open_(open) {}
    void close() {
        std::lock_guard guard(lock_);
        open_ = false;
    }
    void open() {
        std::lock_guard guard(lock_);
        open_ = true;
        changed_.notify_all();
    }
    /// The server side: counts the arrival and waits (10 s at most, so a failed test ends).
    void pass() {
        std::unique_lock guard(lock_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return open_; });
    }
    int arrived() const {
        std::lock_guard guard(lock_);
        return arrived_;
    }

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
    /// `listing` is the text of host:devices-l, one "<serial> <state> key:value..." line per device.
    explicit FakeADBServer(std::string listing, AfterStream after = AfterStream::close)
        : listing_(std::move(listing)), after_(after), server_([this](int fd) { serve(fd); }) {}

    uint16_t port() const { return server_.port(); }
    int accepted() const { return server_.accepted(); }

    /// Held before the listing is answered, and before the transport request is answered.
    Gate listingGate;
    Gate transportGate;

    /// Listings answer FAIL with `text` while it is set.
    void setListingFailure(std::optional<std::string> text) {
        std::lock_guard guard(lock_);
        listingFailure_ = std::move(text);
    }

    int listings() const { return counted(listings_); }
    int streams() const { return counted(streams_); }
    /// Streams whose client closed the socket while the server still held it open.
    int closedByClient() const { return counted(closedByClient_); }

    static std::string logcatBytes() { return TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat")); }

private:
    static std::string reply(std::string_view text) { return fmt::format("OKAY{:04x}{}", text.size(), text); }
    static std::string failure(std::string_view text) { return fmt::format("FAIL{:04x}{}", text.size(), text); }
    static std::string readRequest(int fd) {
        const std::string length = Wire::readExactly(fd, 4);
        if (length.size() < 4) return {};
        return Wire::readExactly(fd, std::stoul(length, nullptr, 16));
    }
    int counted(const int& field) const {
        std::lock_guard guard(lock_);
        return field;
    }
    void bump(int& field) {
        std::lock_guard guard(lock_);
        ++field;
    }
    /// The state the listing gives `serial`, or empty when it is not listed.
    std::string stateOf(const std::string& serial) const {
        size_t at = 0;
        while (at < listing_.size()) {
            const size_t end = std::min(listing_.find('\n', at), listing_.size());
            const std::string line = listing_.substr(at, end - at);
            at = end + 1;
            const size_t space = line.find(' ');
            if (line.substr(0, space) != serial || space == std::string::npos) continue;
            const size_t rest = line.find_first_not_of(' ', space);
            return line.substr(rest, line.find(' ', rest) - rest);
        }
        return {};
    }

    void serve(int fd) {
        const std::string request = readRequest(fd);
        if (request == "host:devices-l") {
            bump(listings_);
            listingGate.pass();
            std::optional<std::string> refusal;
            {
                std::lock_guard guard(lock_);
                refusal = listingFailure_;
            }
            return Wire::writeAll(fd, refusal ? failure(*refusal) : reply(listing_));
        }
        if (!request.starts_with("host:transport:")) return Wire::writeAll(fd, failure("unknown host service"));
        transportGate.pass();
        const std::string serial = request.substr(std::string("host:transport:").size());
        const std::string state = stateOf(serial);
        // The real server's refusals for a device it cannot use.
        if (state.empty()) return Wire::writeAll(fd, failure("device '" + serial + "' not found"));
        if (state == "offline") return Wire::writeAll(fd, failure("device offline"));
        if (state == "unauthorized")
            return Wire::writeAll(fd, failure("device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set"));
        Wire::writeAll(fd, "OKAY");
        if (readRequest(fd) != "shell:logcat -v threadtime") return Wire::writeAll(fd, failure("unexpected shell"));
        Wire::writeAll(fd, "OKAY");
        bump(streams_);
        Wire::writeAll(fd, logcatBytes());
        if (after_ == AfterStream::close) return;
        // Held open: the stream ends when the client closes its end (30 s at most).
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 30000) == 1 && Wire::readAll(fd, 100).empty()) bump(closedByClient_);
    }

    std::string listing_;
    AfterStream after_;
    mutable std::mutex lock_;
    std::optional<std::string> listingFailure_;
    int listings_ = 0;
    int streams_ = 0;
    int closedByClient_ = 0;
    TestSupport::LoopbackServer server_;
};

/// Debian's real adb server on a free loopback port, with its own home and temporary folders and
/// emulator scanning off; for the peers suites, one per suite.
class RealADBServer {
public:
    /// Starts the server; the reason a suite skips when it cannot (empty when it runs).
    std::string start() {
        // The server would open any USB device with an adb interface: leave such machines alone.
        std::error_code ignored;
        if (std::filesystem::exists("/dev/bus/usb", ignored) && !std::filesystem::is_empty("/dev/bus/usb", ignored))
            return "this machine has USB devices; the real adb server is not started near them";
        dir_.emplace();
        port_ = TestSupport::freeLoopbackPort();
        const int code = TestSupport::runToEnd({"adb", "-P", std::to_string(port_), "start-server"}, environment(),
                                               dir_->file("adb.out"));
        if (code != 0) return "adb start-server failed: " + TestSupport::readFile(dir_->file("adb.out"));
        return {};
    }
    /// Kills the server and waits (5 s at most) until its port is closed; false when it is not.
    bool stop() {
        using namespace std::chrono_literals;
        if (!dir_) return true;
        TestSupport::runToEnd({"adb", "-P", std::to_string(port_), "kill-server"}, environment(), dir_->file("adb.out"));
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             TestSupport::acceptsOnLoopback(port_) && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(20ms);
        const bool stopped = !TestSupport::acceptsOnLoopback(port_);
        dir_.reset();
        return stopped;
    }
    uint16_t port() const { return port_; }

private:
    std::vector<std::string> environment() const {
        return {"HOME=" + dir_->path(), "ANDROID_SDK_HOME=" + dir_->path(), "ANDROID_USER_HOME=" + dir_->path(),
                "TMPDIR=" + dir_->path(), "ADB_EMU=0", "ADB_LOCAL_TRANSPORT_MAX_PORT=0", "ADB_MDNS=0"};
    }

    std::optional<TestSupport::TempDir> dir_;
    uint16_t port_ = 0;
};

}  // namespace AndroidTesting
