/*
 * Stands in for an adb server in tests, either as a fake that speaks the wire protocol or as the
 * real adb program on a free loopback port. The fake's constructor picks the connection handler:
 * one answers from a device listing, the other replays a script. Handlers and the test share the
 * recorded requests, counters and settings under one lock, while gates let the test hold a handler
 * at a chosen point. The real server keeps its files in a temporary folder that exists from start
 * until stop.
 */
#include "Support/ADBServers.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <poll.h>

#include "Support/PeerProcess.hpp"

namespace TestSupport {

namespace {

// The length is four hex digits: 26 bytes of text give OKAY001a and then the text. Text of 65536
// bytes or more would need a fifth digit and break the framing.
std::string reply(std::string_view text) { return fmt::format("OKAY{:04x}{}", text.size(), text); }
std::string failure(std::string_view text) { return fmt::format("FAIL{:04x}{}", text.size(), text); }

}  // namespace

void Gate::close() {
    std::lock_guard guard(lock_);
    open_ = false;
}

void Gate::open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
}

// The arrival is counted before the wait, so arrived() also includes callers still held. After ten
// seconds a caller goes on even if the gate is closed, which keeps a forgotten open() from hanging
// the handler.
void Gate::pass() {
    std::unique_lock guard(lock_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return open_; });
}

int Gate::arrived() const {
    std::lock_guard guard(lock_);
    return arrived_;
}

// The handler captures this, so the object must stay at its address while the server runs.
FakeADBServer::FakeADBServer(std::string listing, AfterStream after)
    : listing_(std::move(listing)), after_(after), server_([this](int fd) { serveDevices(fd); }) {}

// serveScript dereferences script_ and is installed only here, where script_ is filled.
FakeADBServer::FakeADBServer(Script script)
    : script_(std::move(script)), server_([this](int fd) { serveScript(fd); }) {}

std::vector<std::string> FakeADBServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void FakeADBServer::setListingFailure(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    listingFailure_ = std::move(text);
}

// The serial stays in the listing, but a later transport request for it is refused as not found.
void FakeADBServer::unplug(const std::string& serial) {
    std::lock_guard guard(lock_);
    unplugged_.push_back(serial);
}

std::string FakeADBServer::streamed() const {
    std::lock_guard guard(lock_);
    return streamed_;
}

// Waits for serveScript to reach finish(); after ten seconds it returns the flag as it stands.
bool FakeADBServer::clientClosed() {
    std::unique_lock guard(lock_);
    served_.wait_for(guard, std::chrono::seconds(10), [this] { return done_; });
    return clientClosed_;
}

void FakeADBServer::setStream(std::string bytes) {
    std::lock_guard guard(lock_);
    stream_ = std::move(bytes);
}

std::string FakeADBServer::logcatBytes() { return readFile(fixturePath("logcat/threadtime.logcat")); }

// A request is four hex digits of length and then the payload, as in 000chost:version. It is
// recorded with its prefix but returned without it; a connection that ends within the prefix gives
// an empty string and records nothing. The lock is taken only after the reads, so a slow client
// does not hold up the test.
std::string FakeADBServer::readRequest(int fd) {
    const std::string length = Wire::readExactly(fd, 4);
    if (length.size() < 4) return {};
    const std::string payload = Wire::readExactly(fd, std::stoul(length, nullptr, 16));
    std::lock_guard guard(lock_);
    requests_.push_back(length + payload);
    return payload;
}

// The field comes by reference so that it is read under the lock; passed by value, it would be
// read before the lock is taken.
int FakeADBServer::counted(const int& field) const {
    std::lock_guard guard(lock_);
    return field;
}

void FakeADBServer::bump(int& field) {
    std::lock_guard guard(lock_);
    ++field;
}

// Finds the line whose first word is the serial and returns its second: "abc   offline usb:1"
// gives "offline" for abc. An unlisted serial gives an empty string, which serveDevices refuses as
// not found.
std::string FakeADBServer::stateOf(const std::string& serial) const {
    size_t at = 0;
    while (at < listing_.size()) {
        // A last line without a newline makes find return npos; min cuts that to the end of the
        // listing, and the loop then stops.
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

void FakeADBServer::serveDevices(int fd) {
    const std::string request = readRequest(fd);
    if (request == "host:devices-l") {
        bump(listings_);
        // The failure text is read after the gate, so a test can change it while this request is
        // held.
        listingGate.pass();
        std::optional<std::string> refusal;
        {
            std::lock_guard guard(lock_);
            refusal = listingFailure_;
        }
        return Wire::writeAll(fd, refusal ? failure(*refusal) : reply(listing_));
    }
    if (!request.starts_with("host:transport:")) return Wire::writeAll(fd, failure("unknown host service"));
    // Likewise, a device unplugged while the request waits here is already missing when its state
    // is looked up.
    transportGate.pass();
    const std::string serial = request.substr(std::string("host:transport:").size());
    std::string state = stateOf(serial);
    {
        std::lock_guard guard(lock_);
        if (std::find(unplugged_.begin(), unplugged_.end(), serial) != unplugged_.end()) state.clear();
    }
    // The real server's refusals for a device it cannot use.
    if (state.empty()) return Wire::writeAll(fd, failure("device '" + serial + "' not found"));
    if (state == "offline") return Wire::writeAll(fd, failure("device offline"));
    if (state == "unauthorized")
        return Wire::writeAll(fd, failure("device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set"));
    // A bare status without a length: the client now sends its shell request on the same
    // connection.
    Wire::writeAll(fd, "OKAY");
    if (readRequest(fd) != "shell:logcat -v threadtime") return Wire::writeAll(fd, failure("unexpected shell"));
    Wire::writeAll(fd, "OKAY");
    std::optional<std::string> stream;
    {
        std::lock_guard guard(lock_);
        // Counted before the first byte goes out, so a client that has received stream data finds
        // the count already raised.
        ++streams_;
        streamed_ = serial;
        stream = stream_;
    }
    Wire::writeAll(fd, stream ? *stream : logcatBytes());
    if (after_ == AfterStream::close) return;
    // Held open: the stream ends when the client closes its end (30 s at most).
    pollfd entry{fd, POLLIN, 0};
    // poll also reports a closed connection as readable; only an empty read counts as the client's
    // closing, not data it sent or a time-out.
    if (::poll(&entry, 1, 30000) == 1 && Wire::readAll(fd, 100).empty()) bump(closedByClient_);
}

// Each reply uses up one request. A refusal such as FAIL ends the exchange early, yet streamAfter
// is still written.
void FakeADBServer::serveScript(int fd) {
    for (const std::string& answer : script_->replies) {
        readRequest(fd);
        Wire::writeAll(fd, answer);
        if (answer.size() < 4) return finish(true);  // a cut status: hang up
        if (!answer.starts_with("OKAY")) break;
    }
    Wire::writeAll(fd, script_->streamAfter);
    if (!script_->streamAfter.empty()) return finish(false);  // closing ends the stream
    // With nothing to stream, the handler reads until the client closes; the flag is true only if
    // no further bytes came.
    finish(Wire::readAll(fd).empty());
}

void FakeADBServer::finish(bool clientClosed) {
    std::lock_guard guard(lock_);
    clientClosed_ = clientClosed;
    done_ = true;
    served_.notify_all();
}

// Returns an empty string on success, otherwise the reason the server is not running.
std::string RealADBServer::start() {
    // The server would open any USB device with an adb interface: leave such machines alone.
    std::error_code ignored;
    // A missing folder means no devices. If the folder exists but cannot be read, is_empty returns
    // false and the start is refused.
    if (std::filesystem::exists("/dev/bus/usb", ignored) && !std::filesystem::is_empty("/dev/bus/usb", ignored))
        return "this machine has USB devices; the real adb server is not started near them";
    // Must come before environment(), which dereferences dir_.
    dir_.emplace();
    port_ = freeLoopbackPort();
    const int code = runToEnd({"adb", "-P", std::to_string(port_), "start-server"}, environment(),
                              dir_->file("adb.out"));
    if (code != 0) return "adb start-server failed: " + readFile(dir_->file("adb.out"));
    return {};
}

// Also cleans up after a failed start, since dir_ is set by then; with no folder there is nothing
// to stop. The folder is removed only after waiting for the port to stop accepting, because the
// server keeps its files there.
bool RealADBServer::stop() {
    if (!dir_) return true;
    runToEnd({"adb", "-P", std::to_string(port_), "kill-server"}, environment(), dir_->file("adb.out"));
    const bool stopped = eventually([&] { return !acceptsOnLoopback(port_); }, 5);
    dir_.reset();
    return stopped;
}

// Keys, logs and settings of this server stay in the test's folder; no emulator scan.
std::vector<std::string> RealADBServer::environment() const {
    return {"HOME=" + dir_->path(),
            "ANDROID_SDK_HOME=" + dir_->path(),
            "ANDROID_USER_HOME=" + dir_->path(),
            "TMPDIR=" + dir_->path(),
            "ADB_EMU=0",
            "ADB_LOCAL_TRANSPORT_MAX_PORT=0",
            "ADB_MDNS=0"};
}

}  // namespace TestSupport
