#include "LumivaneTool/StatusCommand.hpp"

#include <cinttypes>
#include <cstdio>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>

#include "LumivaneTool/CommandLine.hpp"
#include "Platform/DnsSd.hpp"
#include "LumivaneTool/LoginService.hpp"
#include "LumivaneTool/ToolEndpoint.hpp"
#include "Platform/CaughtException.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Text.hpp"
#include "diagnostics/AppLog.hpp"
#include "Platform/UniqueFd.hpp"
#include "instance/InstanceBrowser.hpp"
#include "instance/InstanceKey.hpp"
#include "instance/LocalInstances.hpp"

namespace StatusCommand {
namespace {

constexpr double surveyWait = 0.5;
constexpr auto resolveLimit = std::chrono::seconds(2);
const std::string noneRunning = "No Lumivane instance is running on this computer.";

using Lists = AsyncStream<std::vector<DiscoveredInstance>>;

// How the survey's end reaches the pump. Used on the status command's executor only.
struct PumpStop {
    asio::cancellation_signal signal;
    bool done = false;
};

std::string captureText(const InstanceStatus& s) {
    if (!s.capturing) return "not capturing";
    std::string text = "capturing " + s.source;
    if (s.deviceId && *s.deviceId != "local")
        text += " from " + s.deviceName.value_or(*s.deviceId) + " [" + *s.deviceId + "]";
    if (s.level) text += " at level " + *s.level;
    return text;
}

/// Feeds the survey the search's lists with every service resolved to an address (one that
/// does not resolve stays a service, which the survey reports as unreachable).
asio::awaitable<void> pump(InstanceBrowser::Search search, Lists::Continuation lists,
                           std::shared_ptr<SearchOutcome> outcome, std::shared_ptr<std::atomic<bool>> stopping) {
    try {
        while (auto update = co_await search.next()) {
            if (update->kind == InstanceSearchUpdate::Kind::notPermitted) {
                outcome->refused = true;
                break;
            }
            outcome->listed = true;
            // No avahi-daemon: the instances recorded on this computer are all there is.
            if (update->kind == InstanceSearchUpdate::Kind::unavailable) {
                outcome->failed = true;
                outcome->reason = update->reason;
            }
            std::vector<DiscoveredInstance> resolved;
            for (const auto& instance : update->instances) {
                DiscoveredInstance entry = instance;
                if (instance.endpoint.asService()) {
                    try {
                        auto lookup = InstanceBrowser::resolveAddress(instance.endpoint, resolveLimit);
                        const auto address = co_await std::move(lookup);
                        entry.endpoint = InstanceEndpoint::address(address.host, address.port);
                    } catch (const InstanceError&) {}
                }
                resolved.push_back(std::move(entry));
            }
            lists.yield(std::move(resolved));
        }
        if (!outcome->listed && !outcome->refused && !stopping->load()) {
            outcome->failed = true;
            outcome->reason = LocalInstances::searchProblem();
        }
    } catch (...) {
        // Stopped by the survey: what was found stands.
        AppLog::instance().debug("status listing ended: " + CaughtException::describe());
    }
    lists.finish();
}

[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    // Not exit(): the pool and the DNS-SD client still run threads.
    ::_exit(status);
}

/// CommandLine::fail without exit(): the pool and the DNS-SD client still run threads.
[[noreturn]] void fail(const std::string& message) {
    std::fflush(stdout);
    (void)writeAll(STDERR_FILENO, std::string(CommandLine::programWord) + ": " + message + "\n");
    ::_exit(1);
}

/// The lines every status ends with: where this computer's own instances record themselves (so
/// that an empty list can be told from a look in another folder than serve's: another runtime
/// folder, one another user holds), whether avahi-daemon could be asked, and the login service.
void printWhereItLooked(const SearchOutcome& outcome) {
    if (const auto folder = LocalInstances::directory())
        CommandLine::printLine("Looked for this computer's instances in " + folder->substr(0, folder->size() - 1) +
                               ".");
    else CommandLine::printLine("This computer's instances could not be looked for: " + folder.error().text);
    // Its reason may be Avahi's own: wrapped, so that it fits a terminal like the helps do.
    CommandLine::printLine(Text::wrap(searchLine(outcome), 80));
    CommandLine::printLine(LoginService::make().statusLine());
}

asio::awaitable<void> statusTask() {
    // Instances killed before they could remove their entries are not listed, nor left behind.
    ToolEndpoint::sweepDeadInstances();
    const std::string path = InstanceKey::fileURL(CommandLine::processEnvironment());
    const auto key = InstanceKey::load(path);
    if (!key) {
        if (key.error().kind != InstanceError::Kind::noKey)
            fail("cannot read this computer's key: " + key.error().message());
        // Every instance makes the key: none runs here. Whether avahi-daemon would answer is told
        // all the same, for the first serve.
        CommandLine::printLine(noneRunning);
        printWhereItLooked(probeOutcome(LocalInstances::searchStartProblem()));
        finish(0);
    }
    auto outcome = std::make_shared<SearchOutcome>();
    auto lookup = search(outcome, co_await asio::this_coro::executor);
    auto survey = InstanceClient::survey<DiscoveredInstance>(*key, false, surveyWait, std::move(lookup));
    const auto found = co_await std::move(survey);
    if (found.empty()) CommandLine::printLine(noneRunning);
    for (const auto& entry : found) CommandLine::printLine(surveyLine(entry.instance.name, entry.status));
    // The instances recorded on this computer are listed all the same; what DNS-SD would have
    // added is told as not looked up, with the reason.
    printWhereItLooked(*outcome);
    finish(0);
}

}  // namespace

std::string formatByteCount(int64_t bytes) {
    if (bytes <= 0) return "";
    if (bytes < 1'000'000) return ", " + std::to_string(bytes / 1000) + " KB";
    char text[64];
    std::snprintf(text, sizeof text, ", %.1f MB", static_cast<double>(bytes) / 1'000'000.0);
    return text;
}

std::string surveyLine(const std::string& name, const std::variant<InstanceStatus, InstanceError>& result) {
    // Every text here comes from another process (the instance, its agent host, DNS-SD): escaped,
    // so that none can print a line of its own or steer the terminal.
    const auto shown = [](const std::string& text) { return Text::escapeControls(text); };
    if (const auto* error = std::get_if<InstanceError>(&result))
        return shown(name) + " — no answer (" + error->message() + ")";
    const auto& s = std::get<InstanceStatus>(result);
    return shown(s.name) + " — pid " + std::to_string(s.pid) + ", host " + shown(s.hostApp) + ", folder " +
           shown(s.projectFolder) + ", " + shown(captureText(s)) + ", " + std::to_string(s.rows) + " rows" +
           (s.storeBytes ? formatByteCount(*s.storeBytes) : "") + ", tool " + shown(s.toolVersion);
}

InstanceClient::Instances<DiscoveredInstance> search(std::shared_ptr<SearchOutcome> outcome,
                                                     asio::any_io_executor executor) {
    return [outcome, executor](bool network) {
        auto parts = Lists::make(Lists::Buffering::newest);
        auto stopping = std::make_shared<std::atomic<bool>>(false);
        // The pump's cancellation state lives inside this signal: the signal must outlive the
        // pump (its completion handler holds it), and is not emitted once the pump is done.
        auto stop = std::make_shared<PumpStop>();
        // The survey stops looking: stop the pump, and with it the search.
        parts.continuation.onTermination([stopping, stop, executor](Lists::Termination) {
            stopping->store(true);
            asio::post(executor, [stop] {
                if (!stop->done) stop->signal.emit(asio::cancellation_type::all);
            });
        });
        auto work = pump(LocalInstances::search(network), parts.continuation, outcome, stopping);
        asio::co_spawn(
            executor, std::move(work),
            asio::bind_cancellation_slot(stop->signal.slot(), [stop](std::exception_ptr) { stop->done = true; }));
        return std::move(parts.stream);
    };
}

SearchOutcome probeOutcome(const std::optional<DnsSd::Error>& problem) {
    SearchOutcome outcome;
    if (!problem) return outcome;
    if (problem->code == DnsSd::errorAccessDenied || problem->code == DnsSd::errorNotPermitted) {
        outcome.refused = true;
    } else {
        outcome.failed = true;
        outcome.reason = "Avahi error " + std::to_string(problem->code) + ": " + problem->text;
    }
    return outcome;
}

std::string searchLine(const SearchOutcome& outcome) {
    return lookupProblem(outcome).value_or("Instances announced through avahi-daemon are listed too: avahi-daemon is "
                                           "running.");
}

std::optional<std::string> lookupProblem(const SearchOutcome& outcome) {
    const std::string start =
        "Instances announced through avahi-daemon (another user's, or on the network) are not listed: ";
    if (outcome.refused) return start + "avahi-daemon does not allow this program to search.";
    if (outcome.failed)
        return start + "the search through avahi-daemon failed (" + outcome.reason + "). Is avahi-daemon running?";
    return std::nullopt;
}

void main() {
    auto& context = MainActor::context();
    auto guard = asio::make_work_guard(context);
    asio::co_spawn(context, statusTask(), [](std::exception_ptr failure) {
        if (failure) fail("the status could not be taken.");
    });
    for (;;) {
        context.run();
        context.restart();
    }
}

}  // namespace StatusCommand
