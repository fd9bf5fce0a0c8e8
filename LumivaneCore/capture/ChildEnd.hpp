#pragma once
// What follows a capture child's end, for the tool and the app alike: whether its run stored
// rows, the child taken in and stopped, its drain retired with the system's report on its drops,
// the end explained through the source's own tool (LiveRead::explainEnd), and the slot that holds
// the agent of a second route (a device's tunnel) while it opens. The owner keeps its own state
// and words; these steps are the same for every owner.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "Platform/Process.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/CaptureSession.hpp"
#include "capture/LiveRead.hpp"
#include "capture/SourceDrain.hpp"
#include "capture/StreamDrains.hpp"
#include "capture/StreamDrops.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

namespace ChildEnd {

/// The store a child's reader fills, as the end's checks read it: on a connection of their own,
/// as a reader's is never shared.
struct Store {
    std::string path;
    SourceDescriptor descriptor;
    /// Leads the store log's line about a failed read.
    std::string logContext;
};

/// The store's highest row; 0 when it is empty. A store that will not open, or whose read fails,
/// answers why.
StoreRead<int64_t> highestRow(const Store& store);

/// A child that ended on its own, as its owner took it in.
struct Ended {
    LiveRead::Child child;
    CaptureSession::End reader;
    /// Rows of this run reached the store: its highest row moved from the one at the start.
    /// False when either read failed; `storeFailure` then says why.
    bool storedRows = false;
    /// The store could not be read at the run's start or end, so whether it stored rows is unknown.
    std::optional<StoreError> storeFailure;
    /// This run already read the source the second way (through a device's tunnel).
    bool secondRoute = false;
};

/// Checks the store against `startRow` (highestRow at the run's start) and stops the child (a
/// child whose reader ended may still run), before its end is explained. A failed read is logged
/// with the store's `logContext` and kept in the result.
Ended take(LiveRead::Child child, CaptureSession::End reader, const Store& store, const StoreRead<int64_t>& startRow,
           bool secondRoute);

/// How the source's own tool explains its children's ends: its wording (go-ios' for a device,
/// through GoIOS::wording) and the check that the source itself has gone; neither for this
/// computer.
struct Explainer {
    std::optional<CaptureChildren::Wording> wording;
    CaptureChildren::SourceCheck gone;
};

/// Why `ended` ended and whether reading its source the second way may help
/// (LiveRead::explainEnd); a store that could not be read is named after the reason. Never fails.
asio::awaitable<LiveRead::Ending> explain(Ended ended, Explainer explainer);

/// Asks the system how many messages it dropped for the ended stream `pid` (`ended` in seconds
/// since 1970).
using DropQuery = std::function<asio::awaitable<std::optional<StreamDrops::Report>>(int32_t pid, double ended)>;
/// Hands the system's answer on a stream that ended in `generation` to the owner's drains
/// (StreamDrains::addSystemDrops), when the owner is still there.
using AddDrops = std::function<void(int64_t generation, const std::optional<StreamDrops::Report>& report)>;

/// A finished reader's drain, retired.
struct RetiredDrain {
    DrainGauge::Stats stats;
    /// Asks the system about the stream's drops as it runs and adds the answer; none when the
    /// owner asks nothing. The owner runs it on its executor.
    std::optional<asio::awaitable<void>> dropReport;
};

/// Retires `drain` into `drains`; with a `query`, the report on the stream `pid`'s drops comes
/// along, added in the drains' present generation. None, and nothing asked, when the drain is no
/// longer tracked: a discard() forgot it with the rows it was about.
std::optional<RetiredDrain> retireDrain(StreamDrains& drains, const std::shared_ptr<DrainGauge>& drain, int32_t pid,
                                        DropQuery query, AddDrops add);

/// Where an owner keeps the agent of its second route (a device's tunnel), so that its stop
/// ends the agent too. While the route opens, the agent is wanted as long as the slot holds it:
/// a stop or another start empties or refills the slot.
struct AgentSlot {
    /// Puts the agent in the slot (an opener's `holdAgent`); nothing once the owner is gone.
    std::function<void(const std::shared_ptr<Process>&)> hold;
    /// What the slot holds; none once the owner is gone.
    std::function<std::shared_ptr<Process>()> held;

    /// For an opener's `wanted`: the slot still holds the agent.
    std::function<bool(const std::shared_ptr<Process>&)> wanted() const;
};

}  // namespace ChildEnd
