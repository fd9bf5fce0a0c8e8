/*
 * Answers questions about the capture's variant and moves it between its alternatives by
 * std::get_if checks, so a call that finds another alternative gets none, null or false. The
 * pointers handed out point into the variant and hold only until it is next assigned.
 */
#include "engine/CaptureState.hpp"

namespace CaptureState {

std::optional<std::string> stoppedReason(const State& state) {
    if (const auto* stopped = std::get_if<Stopped>(&state)) return stopped->reason;
    if (const auto* ended = std::get_if<EndedOnItsOwn>(&state)) return ended->reason;
    return std::nullopt;
}

const Source* source(const State& state) {
    const auto* capturing = std::get_if<Capturing>(&state);
    return capturing ? &capturing->source : nullptr;
}

Source* source(State& state) {
    auto* capturing = std::get_if<Capturing>(&state);
    return capturing ? &capturing->source : nullptr;
}

std::optional<CaptureLevel> level(const State& state) {
    const auto* capturing = std::get_if<Capturing>(&state);
    return capturing ? capturing->level : std::nullopt;
}

bool tearDown(State& state) {
    // An end keeps its state and reason here: only its tunnel goes, and the answer is false.
    if (auto* ended = std::get_if<EndedOnItsOwn>(&state)) ended->tunnel.reset();
    if (!std::holds_alternative<Capturing>(state)) return false;
    state = Stopped{};
    return true;
}

bool failed(State& state, std::optional<std::string> reason) {
    if (std::holds_alternative<Capturing>(state)) return false;
    state = Stopped{std::move(reason)};
    return true;
}

EndedOnItsOwn* endOf(State& state, const std::shared_ptr<Process>& child) {
    auto* ended = std::get_if<EndedOnItsOwn>(&state);
    // Without the null check, a null `child` would match an end that holds none.
    return ended && child && ended->child == child ? ended : nullptr;
}

bool explained(State& state, const std::shared_ptr<Process>& child, const LiveRead::Ending& how) {
    auto* ended = endOf(state, child);
    if (!ended) return false;
    ended->how = how;
    // A `reason` that still equals `endedText` has not been replaced by another one.
    if (ended->reason == ended->endedText) ended->reason = how.reason;
    return true;
}

}  // namespace CaptureState
