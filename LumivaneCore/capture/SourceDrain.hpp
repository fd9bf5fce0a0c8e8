#pragma once
// Stands between a child's output and the capture reader: a thread of its own reads the child
// as fast as it writes, keeps the bytes in memory and forwards them into a second pipe. When
// `limit` bytes wait because the store lags, whole lines are dropped and counted until the
// backlog has halved, so the child never blocks in its writes.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

/// What the loss accounting (StreamDrains) reads of a drain and does to it: a SourceDrain, or a
/// suite's own that drives the figures.
class DrainGauge {
public:
    struct Stats {
        int64_t waitingBytes = 0;  // read from the source, not yet written into the pipe
        int64_t peakBytes = 0;     // the largest waitingBytes seen
        int64_t droppedLines = 0;
        std::optional<double> lastDrop;  // wall clock, seconds since 1970, of the latest growth
        bool operator==(const Stats&) const = default;
    };
    virtual ~DrainGauge() = default;
    virtual Stats stats() const = 0;
    /// Throws away what still waits instead of storing it.
    virtual void discard() = 0;
};

class SourceDrain final : public DrainGauge, public std::enable_shared_from_this<SourceDrain> {
public:
    static constexpr int64_t defaultLimit = 64ll << 20;

    /// A limit below 1 becomes 1. Make drains with std::make_shared: the drain thread keeps
    /// its drain alive until it stops.
    explicit SourceDrain(int64_t limit);

    int64_t limit() const { return limit_; }

    /// Starts forwarding `source` and returns the descriptor to read instead. A negative
    /// source is returned as it is; when no pipe can be made the source itself is returned.
    /// Otherwise the drain thread owns `source` and closes it when it stops.
    int start(int source);

    /// The last published statistics.
    Stats stats() const override;

    /// From now on everything waiting is thrown away instead of written; the source is still
    /// read to its end. For good.
    void discard() override;

private:
    class Pump;

    const int64_t limit_;
    mutable std::mutex lock_;
    Stats stats_;
    bool discarding_ = false;
};
