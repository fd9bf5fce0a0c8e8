// Capturing an iPhone or iPad through go-ios: first the log read directly over USB, and only
// when that read ends for a reason a tunnel can help with, go-ios' userspace tunnel on a free
// loopback port and a second read through it. Every wait gives the main actor up, so a stop or
// another start may come in between; the start goes on only while its own children are the
// engine's.
#include "engine/LogCaptureEngine.hpp"

#include "capture/ChildEnd.hpp"
#include "decoders/DeviceOSTraceDecoder.hpp"
#include "devices/GoIOS.hpp"

namespace {

RowDecoderFactory traceDecoders() {
    return [] { return std::make_unique<DeviceOSTraceDecoder>(); };
}

}  // namespace

asio::awaitable<CaptureStatus> LogCaptureEngine::failStart(std::string name, std::string reason) {
    auto self = shared_from_this();
    tearDown();
    co_await CaptureChildren::waitUntilNoneRuns(3.0);
    stoppedReason = reason;
    co_return status("Could not capture " + name + ": " + reason);
}

asio::awaitable<CaptureStatus> LogCaptureEngine::startDevice(std::string udid, std::string name, std::string goIOS,
                                                             CaptureLevel level) {
    auto self = shared_from_this();
    const auto port = options_.devicePort ? options_.devicePort() : std::nullopt;
    if (!port) co_return co_await failStart(name, "no free loopback port");

    const std::string cannotStart = goIOS + " could not be started";
    const std::string levelText = "at level " + std::string(CaptureLevels::rawValue(level)) +
                                  ", as this user — no administrator rights. Its rows carry deviceId " + udid + ".";
    const auto arguments = GoIOS::ostraceArguments(udid, *port, level);

    auto launched = launch(goIOS, arguments, "device log stream", level, GoIOS::environment(), traceDecoders());
    if (!launched) co_return co_await failStart(name, cannotStart + ": " + launched.error().text);
    const auto direct = process;

    CaptureStatus watched = co_await watchFirstRow(
        name, "Capturing " + name + " over USB through its lockdown service, without a tunnel, " + levelText,
        options_.deviceWatchSeconds);
    // Still running, or stopped or replaced by someone else: the watch has said it all.
    if (endedOnItsOwn != direct || !endedHow) co_return watched;
    // A locked, untrusting or detached device, or an end a tunnel cannot help with: the watch's
    // note already carries the advice or the account. A device found gone is asked about again,
    // as the tunnel would wait for it in vain.
    if (!endedHow->fallBack && !endedHow->gone) co_return watched;
    const auto complaint = endedHow->complaint;

    const std::string stoppedWhileStarting = "The capture of " + name + " was stopped while it was starting.";
    if (sourceEnds.gone) {
        const auto check = sourceEnds.gone;
        const auto gone = co_await check();
        // A viewer's start or another source may have taken over while go-ios listed the devices.
        if (endedOnItsOwn != direct || process || tunnel || streamFD || sourceID != udid)
            co_return status(stoppedWhileStarting);
        if (gone) co_return co_await failStart(name, *gone);
    }

    const std::string directFailure = GoIOS::directFailure(complaint);
    const ChildEnd::AgentSlot slot{[weak = weak_from_this()](const std::shared_ptr<Process>& agent) {
                                       if (auto engine = weak.lock()) engine->tunnel = agent;
                                   },
                                   [weak = weak_from_this()] {
                                       auto engine = weak.lock();
                                       return engine ? engine->tunnel : nullptr;
                                   }};
    auto opening = GoIOS::openTunnel(goIOS, udid, *port, complaint, slot.hold, slot.wanted(),
                                     options_.tunnelDeadline);
    const auto opened = co_await std::move(opening);
    if (opened.agent && tunnel != opened.agent) co_return status(stoppedWhileStarting);
    if (opened.failure) co_return co_await failStart(name, *opened.failure);

    launched = launch(goIOS, arguments, "device log stream", level, GoIOS::environment(), traceDecoders());
    if (!launched) co_return co_await failStart(name, cannotStart + ": " + launched.error().text);
    co_return co_await watchFirstRow(name,
                                     "Capturing " + name + " over USB through go-ios' tunnel on loopback port " +
                                         std::to_string(*port) + ", " + levelText + " " + directFailure + ".",
                                     options_.deviceWatchSeconds);
}
