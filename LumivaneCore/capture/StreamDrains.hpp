#pragma once
// The loss accounting of one source's streams, for the tool and the app alike: the drains whose
// reader still runs, the lines dropped by the streams that ended, the time of the latest drop
// and what the system reported dropping for ended streams. A discard() begins a new generation,
// so that a late report about rows that were thrown away adds nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/SourceDrain.hpp"
#include "capture/StreamDrops.hpp"

class StreamDrains {
public:
    using Drain = DrainGauge;

    /// Live and ended streams together.
    struct Figures {
        /// Never below 0.
        int64_t droppedLines = 0;
        /// The latest drop of any stream since the counts began; it never moves back.
        std::optional<double> lastDrop;
        /// Bytes the live drains hold for the store.
        int64_t waitingBytes = 0;
        bool operator==(const Figures&) const = default;
    };

    /// A new stream's drain.
    void track(std::shared_ptr<Drain> drain);
    /// A finished reader's drain: its figures move to the ended streams' sum and come back.
    /// None when it is no longer tracked: a discard() forgot it with the rows it was about.
    std::optional<Drain::Stats> retire(const std::shared_ptr<Drain>& drain);

    /// No live drain.
    bool empty() const { return live_.empty(); }
    size_t size() const { return live_.size(); }
    Figures figures() const;

    /// Changes with every discard(); a drop report carries the one its stream ended in.
    int64_t generation() const { return generation_; }
    /// Adds the system's report on a stream that ended in `generation` (no report counts as a
    /// report of none). False, and nothing added, when the drains were discarded since.
    bool addSystemDrops(int64_t generation, const std::optional<StreamDrops::Report>& report);
    const std::optional<StreamDrops::Report>& systemDrops() const { return systemDrops_; }

    /// Throws away what the live drains hold and forgets them and every figure: a new row set.
    void discard();
    /// The figures begin again at none while the live drains go on (their store was cleared
    /// under a running capture).
    void restartCounts();

private:
    std::vector<std::shared_ptr<Drain>> live_;
    /// The ended streams' drops, less what the live ones had dropped at the last restartCounts().
    int64_t ended_ = 0;
    std::optional<double> endedLastDrop_;
    std::optional<StreamDrops::Report> systemDrops_;
    int64_t generation_ = 0;
};
