// The engine's captures of this computer's journal and of booted simulators: a start picks the
// source (this computer, a simulator, or a device handed to DeviceCapture.cpp), ends the one that
// ran unless it is the same, and launches the source's log stream; a new simulator's first row is
// watched for a while, so that its start can say whether rows arrive.
#include "engine/LogCaptureEngine.hpp"

#include <chrono>
#include <cmath>
#include <unistd.h>

#include "Platform/ExternalTools.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"
#include "devices/GoIOS.hpp"
#include "engine/LiveDeviceEnumerator.hpp"
#include "rows/TimestampParser.hpp"

namespace {

using namespace std::chrono_literals;

void writeStandardError(const std::string& line) { (void)writeAll(STDERR_FILENO, line + "\n"); }

asio::awaitable<std::optional<std::string>> simulatorGone(LogCaptureEngine::Enumerate enumerate, std::string udid,
                                                          std::string name) {
    const DeviceSnapshot snapshot = co_await enumerate();
    for (const auto& simulator : snapshot.simulators)
        if (simulator.udid == udid && simulator.streamable) co_return std::nullopt;
    co_return name + " is no longer booted: it was shut down";
}

}  // namespace

asio::awaitable<CaptureStatus> LogCaptureEngine::startCapture(std::optional<std::string> deviceId, CaptureLevel level,
                                                              std::optional<int64_t> maxSizeMB, Enumerate enumerate) {
    auto self = shared_from_this();
    lastActivityAt = TimestampParser::now();
    if (!deviceId || deviceId->empty() || *deviceId == "local") {
        // This computer's journal at another level: its child is started anew at that level;
        // the store and its rows stay.
        const std::optional<CaptureLevel> running = holdsThisComputer() && runningChild() ? CaptureState::level(state_)
                                                                                          : std::nullopt;
        if (sourceID != "local" || (running && *running != level)) {
            tearDown();
            co_await CaptureChildren::waitUntilNoneRuns(options_.timing.childrenPatience);
        }
        const auto before = runningChild();
        CaptureStatus started = startLocalCapture(level, maxSizeMB);
        std::optional<std::string> note;
        if (running && *running != level && started.capturing && CaptureState::level(state_) == level)
            note = CaptureNotes::levelChanged(*running, level);
        // A bridge that cannot read the journal (there is none, or it may not be read) ends at
        // once and says why: the answer waits a moment for that or for the first row, so that
        // the reason comes with it. A journal that stays quiet is no news.
        if (const auto child = runningChild(); child && child != before)
            co_return co_await watchFirstRow("this computer's journal", std::move(note),
                                             options_.timing.journalFirstWord, false);
        co_return note ? status(std::move(note)) : started;
    }

    bool sameSource = false;
    if (store_.descriptor().id == SourceDescriptor::console().id &&
        Text::equalsIgnoringAsciiCase(*deviceId, sourceID)) {
        if (runningChild()) {
            applyCap(maxSizeMB);
            co_return status(std::nullopt);
        }
        sameSource = true;
    }

    const DeviceSnapshot snapshot = co_await enumerate();
    auto target = LiveDeviceEnumerator::resolve(*deviceId, snapshot);
    if (!target) {
        std::string note = target.error().text;
        if (capturing()) note += " Nothing was changed: " + sourceName + " is still being captured.";
        co_return status(std::move(note));
    }

    tearDown();
    co_await CaptureChildren::waitUntilNoneRuns(options_.timing.childrenPatience);
    if (!sameSource) resetStore(SourceDescriptor::console());
    if (auto made = store_.make(); !made) co_return status(std::move(made.error()));
    applyCap(maxSizeMB);

    if (auto* simulator = std::get_if<DeviceSnapshot::Simulator>(&*target))
        co_return co_await startSimulator(*simulator, level, std::move(enumerate));
    const auto& device = std::get<DeviceSnapshot::Device>(*target);
    sourceID = device.udid;
    sourceName = device.name;
    co_return co_await startDevice(
        device.udid, device.name, device.goIOS, level,
        GoIOS::explainer(device.goIOS, device.udid, device.name, "call start_capture again"));
}

CaptureStatus LogCaptureEngine::startLocalCapture(CaptureLevel level, std::optional<int64_t> maxSizeMB) {
    lastActivityAt = TimestampParser::now();
    // Any other source (a device, a stream, even one of this computer's kind such as another
    // computer's relay, or a loaded file) ends, and its rows go: one source at a time.
    if (!holdsThisComputer()) {
        tearDown();
        resetStore(SourceDescriptor::console());
    }
    if (auto made = store_.make(); !made) return status(std::move(made.error()));
    if (!runningChild()) {
        sourceName = "this computer";
        const LiveSourceSpec spec = LiveSourceSpec::thisMac();
        auto launched = launch(spec, level, 0, {});
        if (!launched) {
            const std::string why = ExternalTools::logToolFailure(spec.executableURL, launched.error());
            writeStandardError("lumivane-mcp: could not capture this computer's journal: " + why);
            return status("Could not capture this computer's journal: " + why + ".");
        }
    }
    applyCap(maxSizeMB);
    return status(std::nullopt);
}

asio::awaitable<CaptureStatus> LogCaptureEngine::startSimulator(DeviceSnapshot::Simulator target, CaptureLevel level,
                                                                Enumerate enumerate) {
    sourceID = target.udid;
    sourceName = target.name;
    ChildEnd::Explainer ends{std::nullopt, [enumerate, udid = target.udid, name = target.name] {
                                 return simulatorGone(enumerate, udid, name);
                             }};
    auto launched = launch(LiveSourceSpec::simulator(target.udid), level, 0, std::move(ends));
    if (!launched) {
        const std::string reason = "could not start `xcrun simctl`: " + launched.error().text;
        noteStopped(reason);
        co_return status("Could not capture " + target.name + ": " + reason);
    }
    co_return co_await watchFirstRow(target.name,
                                     "Capturing " + target.name + " at level " +
                                         std::string(CaptureLevels::rawValue(level)) + ". Its rows carry deviceId " +
                                         target.udid + "; this computer's own log is not captured.",
                                     options_.timing.firstRowWatch);
}

asio::awaitable<CaptureStatus> LogCaptureEngine::watchFirstRow(std::string name, std::optional<std::string> note,
                                                               double seconds, bool rowsAreNews) {
    auto self = shared_from_this();
    const Source* watched = CaptureState::source(state_);
    const auto child = watched ? watched->process() : nullptr;
    const auto errors = watched && watched->child() ? watched->child()->errors : nullptr;
    if (!child || !errors) co_return status(std::nullopt);
    // A device's tool has its own wording; a simulator's has none.
    const bool device = watched->explainer().wording.has_value();
    // Another call may stop or replace the child during the polls: only our own child counts.
    const auto ours = [&] { return runningChild() == child; };
    const auto baseline = highestRow();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    // A store that cannot be read ends the watch: no row could be seen to arrive.
    while (baseline && ours() && child->isRunning() && std::chrono::steady_clock::now() < deadline) {
        const auto now = highestRow();
        if (!now || *now != *baseline) break;
        // The child's end wakes the watch at once; a row is looked for at each poll.
        co_await settled_.until(std::min(std::chrono::steady_clock::now() + 100ms, deadline));
    }
    if (ours() && child->isRunning()) {
        if (!rowsAreNews) co_return status(std::move(note));
        const auto latest = baseline ? highestRow() : baseline;
        std::string told = note.value_or("");
        if (!latest) {
            told += " Whether log lines arrive is unknown: " + latest.error().message();
        } else if (*baseline >= *latest) {
            told += " No log line has arrived in the first " + std::to_string(std::llround(seconds)) + " s — " +
                    (device ? "a device that lies idle can deliver its log in bursts, seconds apart"
                            : "a simulator that idles logs little") +
                    "; capture_status shows the rows as they come.";
        }
        co_return status(std::move(told));
    }
    processEnded(child, errors);
    if (const auto* ended = CaptureState::endOf(state_, child); ended && ended->explaining) {
        const auto task = ended->explaining;
        co_await task->wait();
    }
    co_await CaptureChildren::waitUntilNoneRuns(options_.timing.childrenPatience);
    co_return status("Could not capture " + name + ": " +
                     CaptureState::stoppedReason(state_).value_or("it ended at once") + ".");
}
