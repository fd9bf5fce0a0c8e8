/*
 * Runs the go-ios tool to learn which devices are on USB and to open a tunnel to one of them, and
 * turns its error output into messages for people. attachedNow starts `go-ios list`, and spelling,
 * reach and gone match udids against that list. openTunnel launches the agent through startTunnel,
 * then waits in tunnelProblem, which asks the agent's local port through probe until it answers,
 * fails or time runs out. complaint picks the telling line from standard error for both paths, and
 * both start go-ios with the same cleaned environment.
 */
#include "devices/GoIOS.hpp"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "capture/CaptureChildren.hpp"
#include "Platform/Directories.hpp"
#include "Platform/ExternalTools.hpp"
#include "Platform/Https.hpp"
#include "Platform/Json.hpp"
#include "capture/LumivaneCache.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Sleep.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace GoIOS {
namespace {

// One line of go-ios' standard error as JSON; no value for a plain-text line.
struct Line {
    // The detail of a failure may stand under either err or error; complaint prefers err.
    std::optional<std::string> level, msg, err, error;
};

// No value also covers JSON that is not an object or whose fields do not decode, so complaint
// shows such a line word for word.
std::optional<Line> readLine(std::string_view text) {
    const auto json = Json::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    auto line = Json::decode([&] {
        return Line{Json::optional<std::string>(*json, "level"), Json::optional<std::string>(*json, "msg"),
                    Json::optional<std::string>(*json, "err"), Json::optional<std::string>(*json, "error")};
    });
    if (!line) return std::nullopt;
    return *line;
}

// An empty deviceList gives an empty vector, which means that no device is attached; no value
// means the output could not be read. attachedNow turns only the second into a failure.
std::optional<std::vector<std::string>> parseList(std::string_view bytes) {
    const auto json = Json::parse(bytes);
    if (!json) return std::nullopt;
    auto list = Json::decode([&] {
        const auto devices = Json::required<Json::Value>(*json, "deviceList");
        if (!devices.is_array()) throw Json::DecodeFailure{{"deviceList is not an array"}};
        std::vector<std::string> udids;
        for (const auto& udid : devices) {
            if (!udid.is_string()) throw Json::DecodeFailure{{"deviceList holds a value that is not a text"}};
            udids.push_back(udid.get<std::string>());
        }
        return udids;
    });
    if (!list) return std::nullopt;
    return std::move(*list);
}

}  // namespace

std::string expectedURL() { return ExternalTools::besideExecutable("go-ios"); }

std::optional<std::string> find() {
    std::string path = expectedURL();
    if (!ExternalTools::isExecutable(path)) return std::nullopt;
    return path;
}

// Built at the first call and then shared; initialization of a local static is thread-safe, so
// pool threads may call it at once. Later changes to the process environment are not seen here.
const std::map<std::string, std::string>& environment() {
    static const std::map<std::string, std::string> cleaned = [] {
        std::map<std::string, std::string> out;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view variable = *entry;
            const auto equals = variable.find('=');
            if (equals == std::string_view::npos) continue;
            // The split is at the first equals sign, so "A=b=c" gives the name A and the value
            // "b=c".
            const std::string name(variable.substr(0, equals));
            // Drops go-ios' own settings, so what the user's environment says about them does not
            // reach the runs started here.
            if (name.starts_with("GO_IOS_") || name == "ENABLE_GO_IOS_AGENT") continue;
            out.emplace(name, std::string(variable.substr(equals + 1)));
        }
        return out;
    }();
    return cleaned;
}

// Blocks until the tool ends or the limit passes, so coroutines go through attached instead. An
// empty list is a success; every failure comes back as a sentence ready to show.
std::expected<std::vector<std::string>, Failure> attachedNow(const std::string& goIOS, double limit) {
    auto out = UniqueFd::pipe();
    if (!out) return std::unexpected(Failure{goIOS + " could not be started: no pipe could be made."});
    auto errors = ErrorTail::make();
    auto task = Process::make();
    task->setExecutable(goIOS);
    task->setArguments({"list"});
    task->setEnvironment(environment());
    task->setStandardInput(Stdio::nullDevice());
    task->setStandardOutput(Stdio::descriptor(std::move(out->writeEnd)));
    task->setStandardError(errors->pipe());
    if (auto launched = task->launch(); !launched)
        return std::unexpected(Failure{goIOS + " could not be started: " + launched.error().text});
    bool timedOut = false;
    const std::string bytes = task->readOutput(out->readEnd.get(), limit, &timedOut);
    if (timedOut)
        return std::unexpected(Failure{fmt::format(
            "`go-ios list` did not finish within {:g} s and was stopped. Unplug and reconnect the device, check that "
            "usbmuxd runs, then try again.",
            limit)});
    // End of output is not yet the end of the process; the status used below needs the exit.
    task->waitUntilExit();
    // A readable list wins whatever the exit status was; status and error text matter only when
    // there is none.
    if (auto list = parseList(bytes)) return std::move(*list);
    // The tail's reader may still be behind the child's last words: give it the time
    // waitForEnd() would.
    errors->waitForEndNow(std::chrono::milliseconds(500));
    if (auto line = complaint(errors->text())) return std::unexpected(Failure{*line});
    return std::unexpected(Failure{"`go-ios list` ended with status " + std::to_string(task->terminationStatus())});
}

asio::awaitable<std::expected<std::vector<std::string>, Failure>> attached(std::string goIOS, double limit) {
    // The work is named first: g++ 12 destroys a lambda temporary inside co_await twice.
    auto work = [goIOS = std::move(goIOS), limit] { return attachedNow(goIOS, limit); };
    co_return co_await UtilityPool::offload(std::move(work));
}

// Returns the list's spelling, not the caller's, so that what is passed on is written the way
// go-ios writes it.
std::optional<std::string> spelling(const std::optional<std::string>& udid, const std::vector<std::string>& list) {
    if (!udid) return std::nullopt;
    for (const auto& candidate : list)
        if (Text::equalsIgnoringAsciiCase(candidate, *udid)) return candidate;
    return std::nullopt;
}

// The USB list decides first: a listed device is reachable even if it is not known, and then gets
// the stand-by name. A known device missing from the list is reported as not on USB, and a udid
// found in neither is unknown.
Reach reach(const std::string& udid, const std::vector<SourceRef>& known, const std::vector<std::string>& attached) {
    const SourceRef* ref = nullptr;
    for (const auto& candidate : known) {
        if (candidate.udid && Text::equalsIgnoringAsciiCase(*candidate.udid, udid)) {
            ref = &candidate;
            break;
        }
    }
    if (const auto listed = spelling(udid, attached))
        return Reach::onUSB(*listed, ref ? ref->name : std::string(unnamedDevice));
    // The udid can be dereferenced because ref is set only for a candidate that has one.
    if (ref) return Reach::notOnUSB(*ref->udid, ref->name);
    return Reach::unknown();
}

// Gives a sentence only when a fresh listing succeeds and lacks the udid; no value means still
// attached or not known.
asio::awaitable<std::optional<std::string>> gone(std::string goIOS, std::string udid, std::string name) {
    const auto list = co_await attached(std::move(goIOS));
    // A failed listing is no proof that the device left.
    if (!list || spelling(udid, *list)) co_return std::nullopt;
    co_return name + " is no longer connected by USB";
}

std::string notOnUSB(std::string_view name, std::string_view udid) {
    return std::string(name) + ", " + std::string(udid) +
           ", is not connected by USB. Connect it with a cable and unlock it; a device on Wi-Fi cannot be captured.";
}

// Ends without a full stop because openTunnel continues the sentence.
std::string directFailure(const std::optional<std::string>& reason) {
    return "The direct read failed (go-ios: " + reason.value_or("no reason given") + ")";
}

// The debug level adds no --level argument, which leaves the choice to go-ios; the other two name
// each level they want.
std::vector<std::string> ostraceArguments(std::string_view udid, int port, CaptureLevel level) {
    std::vector<std::string> out{"ostrace", "--udid", std::string(udid), "--tunnel-info-port", std::to_string(port)};
    switch (level) {
    case CaptureLevel::default_: out.emplace_back("--level=default,error,fault"); break;
    case CaptureLevel::info: out.emplace_back("--level=default,info,error,fault"); break;
    case CaptureLevel::debug: break;
    }
    return out;
}

// Reads from the last line back, so the latest problem wins. An ERROR line with msg "failed to
// start tunnel" and err "timeout", followed by an INFO line, gives "failed to start tunnel:
// timeout". A line that is not JSON is returned at once as it stands. tunnelProblem compares the
// start of this result, so msg must stay in front.
std::optional<std::string> complaint(std::string_view errorText) {
    const auto lines = Text::splitLines(errorText);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto line = readLine(*it);
        if (!line) return std::string(*it);
        // The message about the agent not running is passed over, so it cannot hide an earlier
        // line that says more.
        if ((line->level == "ERROR" || line->level == "WARN") && line->msg &&
            !line->msg->starts_with("go-ios agent is not running")) {
            const auto& detail = line->err ? line->err : line->error;
            return detail ? *line->msg + ": " + *detail : *line->msg;
        }
    }
    return std::nullopt;
}

// The first match wins, in the order locked, untrusted, unplugged. The retry text completes the
// sentence: "try again" gives "unlock it and try again". Matching is case-sensitive, and text with
// no known fragment gets no advice.
std::optional<std::string> advice(std::string_view text, std::string_view retry) {
    if (text.find("PasswordProtected") != std::string_view::npos)
        return "the device is locked \u2014 unlock it and " + std::string(retry);
    constexpr std::array untrusted{"is the device paired", "InvalidHostID", "PairingDialogResponsePending",
                                   "UserDeniedPairing"};
    for (const auto* fragment : untrusted)
        if (text.find(fragment) != std::string_view::npos)
            return "the device does not trust this computer \u2014 unlock it, tap Trust on it and " +
                   std::string(retry);
    if (text.find("Is it attached") != std::string_view::npos) return "the device is not connected by USB";
    return std::nullopt;
}

// The lambda owns retry because it is called after this function has returned.
CaptureChildren::Wording wording(std::string retry) {
    return {complaint, [retry = std::move(retry)](std::string_view found) { return advice(found, retry); }};
}

// The captured strings are copied into gone at each call, so the check can run more than once, and
// the coroutine holds its own strings while it is suspended.
ChildEnd::Explainer explainer(std::string goIOS, std::string udid, std::string name, std::string retry) {
    return {wording(std::move(retry)), [goIOS = std::move(goIOS), udid = std::move(udid), name = std::move(name)] {
                return gone(goIOS, udid, name);
            }};
}

namespace {

// With port 0 the kernel picks a free port, and getsockname reads back which one. The loopback
// address keeps the test to this machine.
std::optional<uint16_t> boundPort(int fd, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return ntohs(address.sin_port);
}

// Characters that may stand in a URL path as they are; anything else makes the probe address
// invalid, so the udid can never change the host or add a query.
bool validPath(std::string_view path) {
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos) continue;
        // A percent sign must be followed by two hex digits: "%2F" passes, while "%2" ends too
        // early and fails. The digits themselves are then checked as ordinary characters.
        if (c == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2])))
            continue;
        return false;
    }
    return true;
}

// Claiming every byte tells libcurl the body was handled. Without a callback it would print the
// body to standard output, and a smaller count would abort the transfer.
size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Carries its own leading space and is empty when there is nothing to report, so callers can
// append it without a test.
std::string suffix(const ErrorTail& errors) {
    const auto line = complaint(errors.text());
    return line ? " (" + *line + ")" : std::string();
}

}  // namespace

// Finds a port whose next higher neighbour is free too, such as 50000 with 50001, and returns the
// lower one. Both sockets close on return, which leaves the pair free for the child to bind. After
// 20 tries without a pair there is no value.
std::optional<int> freePort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        UniqueFd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!first) return std::nullopt;
        const auto port = boundPort(first.get(), 0);
        if (!port) return std::nullopt;
        // 65535 has no neighbour: adding 1 would wrap to 0 in uint16_t, and binding port 0
        // succeeds on some unrelated port.
        if (*port == 65535) continue;
        UniqueFd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The first socket is still open here, so both ports are held at the same moment. A taken
        // neighbour only costs this attempt.
        if (!second || !boundPort(second.get(), static_cast<uint16_t>(*port + 1))) continue;
        return *port;
    }
    return std::nullopt;
}

// Returns as soon as the agent is launched, not when the tunnel works; tunnelProblem waits for
// that.
std::expected<Tunnel, Process::LaunchError> startTunnel(const std::string& goIOS, std::string_view udid, int port) {
    const std::string directory = LumivaneCache::directory() + "go-ios/";
    (void)Directories::ensurePrivateDirectory(directory);  // the launch is tried either way
    auto agent = Process::make();
    agent->setExecutable(goIOS);
    agent->setArguments(
        {"tunnel", "start", "--userspace", "--udid", std::string(udid), "--tunnel-info-port", std::to_string(port)});
    agent->setEnvironment(environment());
    // Files the agent writes under relative names land here rather than in the app's own working
    // directory.
    agent->setCurrentDirectory(directory);
    agent->setStandardOutput(Stdio::nullDevice());
    // Standard error is not set above because run returns the tail that collects it; tunnelProblem
    // reads its messages there.
    auto errors = CaptureChildren::run(agent, "device tunnel");
    if (!errors) return std::unexpected(errors.error());
    return Tunnel{agent, *errors};
}

// Asks the agent once whether it has a tunnel for this udid; only status 200 counts as yes. A
// refused connection, a timeout and any other status are all simply no, so the caller can ask
// again.
bool probe(int port, std::string_view udid) {
    const std::string path = "/tunnel/" + std::string(udid);
    if (port <= 0 || port > 65535 || !validPath(path)) return false;
    static std::once_flag once;
    // libcurl's global setup has to come before the first handle, and probes may run on several
    // pool threads, hence the once_flag.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps a proxy set in the environment from being asked for a loopback address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Caps the whole request, so an agent that accepts the connection but stays silent holds the
    // loop for a second at most.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1000L);
    Https::openSocketsCloseOnExec(curl);
    // Stops libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    // Has to be a long, the type curl_easy_getinfo writes for this code. It is read before the
    // cleanup, which frees the handle.
    long status = 0;
    const bool answered = curl_easy_perform(curl) == CURLE_OK &&
                          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    curl_easy_cleanup(curl);
    return answered && status == 200;
}

asio::awaitable<std::optional<std::string>> tunnelProblem(std::shared_ptr<Process> agent,
                                                          std::shared_ptr<ErrorTail> errors, int port, std::string udid,
                                                          std::function<bool()> wanted,
                                                          std::chrono::steady_clock::duration deadline) {
    using namespace std::chrono_literals;
    // Only `wanted` and the deadline end the wait; a cancelled task's pauses just end early.
    Sleep::NoThrowOnCancel span;
    // Every way out of the loop is a break, so that span.end() below is reached; a co_return
    // inside the loop would skip it.
    co_await span.begin();
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::optional<std::string> problem;
    for (;;) {
        if (std::chrono::steady_clock::now() >= until) {
            problem = "go-ios had no tunnel to the device after 15 s" + suffix(*errors);
            break;
        }
        // The probe blocks, so it runs on the pool. It comes before the wanted check, so a tunnel
        // that is already up counts as success.
        auto work = [port, udid] { return probe(port, udid); };
        if (co_await UtilityPool::offload(std::move(work))) break;
        if (!wanted()) {
            problem = "stopped";
            break;
        }
        if (agent->isRunning()) {
            const auto line = complaint(errors->text());
            // The agent can report this and keep running, so waiting for its exit would use up the
            // whole deadline.
            if (line && line->starts_with("failed to start tunnel")) {
                problem = "go-ios: " + *line;
                break;
            }
            co_await Sleep::pause(200ms);
            continue;
        }
        // The agent is gone, but its last lines may still be in the pipe; waiting for the tail's
        // end lets suffix quote them.
        co_await errors->waitForEnd();
        problem = "go-ios' tunnel ended at once" + suffix(*errors);
        break;
    }
    co_await span.end();
    co_return problem;
}

// Tries the tunnel after a direct read has failed, and names both failures if this one fails too.
// A failed opening still carries the agent once it was launched, because nothing here stops it;
// the pointer is null only when the launch itself failed.
asio::awaitable<TunnelOpening> openTunnel(std::string goIOS, std::string udid, int port,
                                          std::optional<std::string> directComplaint,
                                          std::function<void(const std::shared_ptr<Process>&)> holdAgent,
                                          std::function<bool(const std::shared_ptr<Process>& agent)> wanted,
                                          std::chrono::steady_clock::duration deadline) {
    auto started = startTunnel(goIOS, udid, port);
    if (!started) co_return TunnelOpening{nullptr, goIOS + " could not be started: " + started.error().text};
    const auto agent = started->agent;
    // Runs before the first suspension, so the caller already holds the agent during the wait and
    // can end it.
    if (holdAgent) holdAgent(agent);
    // Named before the co_await: g++ 12 destroys a lambda temporary inside co_await twice.
    std::function<bool()> stillWanted = [wanted, agent] { return !wanted || wanted(agent); };
    auto waiting = tunnelProblem(agent, started->errors, port, udid, std::move(stillWanted), deadline);
    const auto problem = co_await std::move(waiting);
    if (!problem) co_return TunnelOpening{agent, std::nullopt};
    co_return TunnelOpening{agent, directFailure(directComplaint) + ", and so did the tunnel: " + *problem};
}

}  // namespace GoIOS
