#pragma once
// go-ios, the outside tool that reads iPhones and iPads over USB, shipped beside our own
// executable: where it is, the environment every go-ios child gets, which devices it sees on
// USB, the command line of a device's trace stream, its userspace tunnel, and what its error
// output means, in one line for people and agents.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "capture/CaptureChildren.hpp"
#include "capture/ChildEnd.hpp"
#include "capture/ErrorTail.hpp"
#include "rows/LogRow.hpp"
#include "Platform/Process.hpp"
#include "devices/SourceRef.hpp"

namespace GoIOS {

/// A failed go-ios run, with its message.
struct Failure {
    std::string text;
    bool operator==(const Failure&) const = default;
};

/// What is known of a device's connection.
struct Reach {
    enum class Kind { onUSB, notOnUSB, unknown };
    Kind kind = Kind::unknown;
    std::string udid;
    std::string name;
    static Reach onUSB(std::string udid, std::string name) { return {Kind::onUSB, std::move(udid), std::move(name)}; }
    static Reach notOnUSB(std::string udid, std::string name) {
        return {Kind::notOnUSB, std::move(udid), std::move(name)};
    }
    static Reach unknown() { return {}; }
    bool operator==(const Reach&) const = default;
};

/// The name of a device known only by its udid.
inline constexpr std::string_view unnamedDevice = "iPhone or iPad";

/// Where go-ios is expected: "go-ios" beside this program's executable (links resolved), or
/// the override folder's program.
std::string expectedURL();
/// expectedURL() when an executable file is there.
std::optional<std::string> find();

/// This process's environment without GO_IOS_* and ENABLE_GO_IOS_AGENT, taken once.
const std::map<std::string, std::string>& environment();

/// How long a listing may take, in seconds; then go-ios is stopped and the listing fails.
inline constexpr double listingLimit = 10;

/// The udids that `go-ios list` names (suspends while go-ios runs on the utility pool).
asio::awaitable<std::expected<std::vector<std::string>, Failure>> attached(std::string goIOS,
                                                                           double limit = listingLimit);
/// The same, blocking.
std::expected<std::vector<std::string>, Failure> attachedNow(const std::string& goIOS, double limit = listingLimit);

/// The element of `list` equal to `udid` ignoring case, in the list's spelling.
std::optional<std::string> spelling(const std::optional<std::string>& udid, const std::vector<std::string>& list);
/// On USB exactly when go-ios lists the udid; a known device it does not list is not on USB.
Reach reach(const std::string& udid, const std::vector<SourceRef>& known, const std::vector<std::string>& attached);
/// "<name> is no longer connected by USB" when a listing succeeds without the udid.
asio::awaitable<std::optional<std::string>> gone(std::string goIOS, std::string udid, std::string name);

std::string notOnUSB(std::string_view name, std::string_view udid);
std::string directFailure(const std::optional<std::string>& reason);

/// go-ios' arguments for a device's trace stream through the tunnel info port.
std::vector<std::string> ostraceArguments(std::string_view udid, int port, CaptureLevel level);

/// The complaint in go-ios' standard error: going from the last line back, the first plain
/// text line, or the "msg" (with ": " and "err" or "error") of the first JSON line of level
/// "ERROR" or "WARN" that is not the notice that go-ios' agent is not running.
std::optional<std::string> complaint(std::string_view errorText);

/// Advice for a locked or untrusting device, or one not on USB, found in `text`; `retry`
/// completes the first two sentences.
std::optional<std::string> advice(std::string_view text, std::string_view retry);

/// `complaint` and `advice` with `retry`, for explaining how a go-ios child ended.
CaptureChildren::Wording wording(std::string retry);
/// How a go-ios child's end is explained: go-ios' `wording` with `retry`, and the device `name`
/// gone from USB (`gone`).
ChildEnd::Explainer explainer(std::string goIOS, std::string udid, std::string name, std::string retry);

// The userspace tunnel.

/// A loopback port p such that p and p + 1 were both free; none after 20 tries.
std::optional<int> freePort();

/// A started tunnel: the recorded child and its error tail.
struct Tunnel {
    std::shared_ptr<Process> agent;
    std::shared_ptr<ErrorTail> errors;
};

/// Starts `go-ios tunnel start --userspace` for the device as a recorded child ("device
/// tunnel") working in the caches directory's "go-ios/". The caller stops it.
std::expected<Tunnel, Process::LaunchError> startTunnel(const std::string& goIOS, std::string_view udid, int port);

/// Waits until go-ios' agent reports a tunnel to the device (none) or says why there is none,
/// probing http://127.0.0.1:<port>/tunnel/<udid> up to `deadline` (15 s); "stopped" once
/// `wanted` says no. Runs on the caller's executor between probes.
asio::awaitable<std::optional<std::string>> tunnelProblem(
    std::shared_ptr<Process> agent, std::shared_ptr<ErrorTail> errors, int port, std::string udid,
    std::function<bool()> wanted, std::chrono::steady_clock::duration deadline = std::chrono::seconds(15));

/// The fallback of a device whose direct read failed, for the tool and the app alike.
struct TunnelOpening {
    /// The agent, once it was started (the caller holds it from `holdAgent` on); none when it
    /// could not be started.
    std::shared_ptr<Process> agent;
    /// Why there is no tunnel, as the capture's end says it: "<go-ios> could not be started: …"
    /// or "<the direct read's failure>, and so did the tunnel: …"; none once the tunnel is up.
    std::optional<std::string> failure;
};
/// Starts go-ios' tunnel agent, hands it to `holdAgent` (so that a stop can end it) and waits
/// for the tunnel (tunnelProblem, "stopped" once `wanted` says no). `directComplaint` is what
/// go-ios said when the direct read ended. The caller checks afterwards that the agent is still
/// the one it wants.
asio::awaitable<TunnelOpening> openTunnel(std::string goIOS, std::string udid, int port,
                                          std::optional<std::string> directComplaint,
                                          std::function<void(const std::shared_ptr<Process>&)> holdAgent,
                                          std::function<bool(const std::shared_ptr<Process>& agent)> wanted,
                                          std::chrono::steady_clock::duration deadline = std::chrono::seconds(15));

/// One readiness probe (blocking, 1 s at most): true on HTTP status 200.
bool probe(int port, std::string_view udid);

}  // namespace GoIOS
