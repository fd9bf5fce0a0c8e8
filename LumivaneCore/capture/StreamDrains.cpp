/*
 * Sums the losses of live and ended streams. track() adds a drain to the live list, retire() moves
 * its count into a running sum, and figures() adds that sum to what the live drains report at the
 * moment. Nothing here locks, so calls that change an object must not overlap with others on it.
 */
#include "capture/StreamDrains.hpp"

#include <algorithm>

namespace {

void keepLater(std::optional<double>& latest, const std::optional<double>& candidate) {
    if (candidate && (!latest || *candidate > *latest)) latest = candidate;
}

}  // namespace

void StreamDrains::track(std::shared_ptr<Drain> drain) { live_.push_back(std::move(drain)); }

std::optional<StreamDrains::Drain::Stats> StreamDrains::retire(const std::shared_ptr<Drain>& drain) {
    const auto found = std::find(live_.begin(), live_.end(), drain);
    if (found == live_.end()) return std::nullopt;
    const auto stats = drain->stats();
    live_.erase(found);
    ended_ += stats.droppedLines;
    // The later of the two: a drain that is still live may have dropped after this one did.
    keepLater(endedLastDrop_, stats.lastDrop);
    return stats;
}

StreamDrains::Figures StreamDrains::figures() const {
    Figures figures{ended_, endedLastDrop_, 0};
    for (const auto& drain : live_) {
        const auto stats = drain->stats();
        figures.droppedLines += stats.droppedLines;
        figures.waitingBytes += stats.waitingBytes;
        keepLater(figures.lastDrop, stats.lastDrop);
    }
    figures.droppedLines = std::max<int64_t>(figures.droppedLines, 0);
    return figures;
}

// A missing report still sets systemDrops_, to 0 of 0, so an answer of no drops differs from no
// answer yet.
bool StreamDrains::addSystemDrops(int64_t generation, const std::optional<StreamDrops::Report>& report) {
    if (generation != generation_) return false;
    StreamDrops::Report sum = systemDrops_.value_or(StreamDrops::Report{});
    if (report) {
        sum.dropped += report->dropped;
        sum.of += report->of;
    }
    systemDrops_ = sum;
    return true;
}

void StreamDrains::discard() {
    for (const auto& drain : live_) drain->discard();
    live_.clear();
    ++generation_;
    ended_ = 0;
    endedLastDrop_.reset();
    systemDrops_.reset();
}

void StreamDrains::restartCounts() {
    int64_t live = 0;
    for (const auto& drain : live_) live += drain->stats().droppedLines;
    // The drains' own counts cannot be reset, so they are offset: with 7 live drops ended_ becomes
    // -7, and at 10 both figures() and a later retire() arrive at 3.
    ended_ = -live;
    endedLastDrop_.reset();
    systemDrops_.reset();
}
