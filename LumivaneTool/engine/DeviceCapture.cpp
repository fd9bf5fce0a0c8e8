// Capturing an iPhone or iPad through go-ios: first the log read directly over USB, and only
// when that read ends for a reason a tunnel can help with, go-ios' userspace tunnel on a free
// loopback port and a second read through it. Every wait gives the main actor up, so a stop or
// another start may come in between; the start goes on only while its own children are the
// engine's.
#include "engine/LogCaptureEngine.hpp"

#include "capture/ChildEnd.hpp"
#include "devices/GoIOS.hpp"

asio::awaitable<CaptureStatus> LogCaptureEngine::failStart(std::string name, std::string reason) {
    auto self = shared_from_this();
    tearDown();
    co_await CaptureChildren::waitUntilNoneRuns(3.0);
    noteStopped(reason);
    co_return status("Could not capture " + name + ": " + reason);
}

asio::awaitable<CaptureStatus> LogCaptureEngine::startDevice(std::string udid, std::string name, std::string goIOS,
                                                             CaptureLevel level, ChildEnd::Explainer explainer) {
    auto self = shared_from_this();
    const auto port = options_.devicePort ? options_.devicePort() : std::nullopt;
    if (!port) co_return co_await failStart(name, "no free loopback port");

    const std::string cannotStart = goIOS + " could not be started";
    const std::string levelText = "at level " + std::string(CaptureLevels::rawValue(level)) +
                                  ", as this user — no administrator rights. Its rows carry deviceId " + udid + ".";
    // go-ios where the device listing found it.
    LiveSourceSpec read = LiveSourceSpec::device(udid, name);
    read.executableURL = goIOS;

    auto launched = launch(read, level, *port, explainer);
    if (!launched) co_return co_await failStart(name, cannotStart + ": " + launched.error().text);
    const auto direct = runningChild();

    CaptureStatus watched = co_await watchFirstRow(
        name, "Capturing " + name + " over USB through its lockdown service, without a tunnel, " + levelText,
        options_.deviceWatchSeconds);
    // Still running, or stopped or replaced by someone else: the watch has said it all.
    const auto* ended = CaptureState::endOf(state_, direct);
    if (!ended || !ended->how) co_return watched;
    // A locked, untrusting or detached device, or an end a tunnel cannot help with: the watch's
    // note already carries the advice or the account. A device found gone is asked about again,
    // as the tunnel would wait for it in vain.
    if (!ended->how->fallBack && !ended->how->gone) co_return watched;
    const auto complaint = ended->how->complaint;

    const std::string stoppedWhileStarting = "The capture of " + name + " was stopped while it was starting.";
    if (explainer.gone) {
        const auto check = explainer.gone;
        const auto gone = co_await check();
        // A viewer's start or another source may have taken over while go-ios listed the devices.
        ended = CaptureState::endOf(state_, direct);
        if (!ended || ended->tunnel || sourceID != udid) co_return status(stoppedWhileStarting);
        if (gone) co_return co_await failStart(name, *gone);
    }

    // The tunnel's agent is held in the state of the direct read's end, which a stop or another
    // start replaces (or empties of its agent); an agent that comes once it is gone is stopped.
    const std::string directFailure = GoIOS::directFailure(complaint);
    const ChildEnd::AgentSlot slot{[weak = weak_from_this(), direct](const std::shared_ptr<Process>& agent) {
                                       OwnedChild held(agent);
                                       auto engine = weak.lock();
                                       if (auto* end = engine ? CaptureState::endOf(engine->state_, direct) : nullptr)
                                           end->tunnel = std::move(held);
                                   },
                                   [weak = weak_from_this(), direct]() -> std::shared_ptr<Process> {
                                       auto engine = weak.lock();
                                       const auto* end = engine ? CaptureState::endOf(engine->state_, direct) : nullptr;
                                       return end ? end->tunnel.get() : nullptr;
                                   }};
    auto opening = GoIOS::openTunnel(goIOS, udid, *port, complaint, slot.hold, slot.wanted(), options_.tunnelDeadline);
    const auto opened = co_await std::move(opening);
    if (opened.agent && slot.held() != opened.agent) co_return status(stoppedWhileStarting);
    if (opened.failure) co_return co_await failStart(name, *opened.failure);

    auto* tunnelled = CaptureState::endOf(state_, direct);
    launched = launch(read, level, *port, explainer, tunnelled ? std::move(tunnelled->tunnel) : OwnedChild());
    if (!launched) co_return co_await failStart(name, cannotStart + ": " + launched.error().text);
    co_return co_await watchFirstRow(name,
                                     "Capturing " + name + " over USB through go-ios' tunnel on loopback port " +
                                         std::to_string(*port) + ", " + levelText + " " + directFailure + ".",
                                     options_.deviceWatchSeconds);
}
