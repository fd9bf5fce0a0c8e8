/*
 * Settles what a child's run left behind. The caller reads highestRow at the run's start and hands
 * that result to take, which reads it again, compares the two and stops the process; the Ended it
 * returns then goes to explain, which moves its contents out. Retiring the drain is a separate
 * step.
 */
#include "capture/ChildEnd.hpp"

#include "diagnostics/AppLog.hpp"
#include "rows/TimestampParser.hpp"
#include "store/EventStore.hpp"

namespace ChildEnd {
namespace {

// Parameters are taken by value because the body first runs when the owner runs the awaitable,
// after retireDrain has returned; `ended` is the time of that start.
asio::awaitable<void> askDrops(DropQuery query, int32_t pid, int64_t generation, AddDrops add) {
    const double ended = TimestampParser::now();
    auto asking = query(pid, ended);
    const auto answer = co_await std::move(asking);
    if (add) add(generation, answer);
}

}  // namespace

StoreRead<int64_t> highestRow(const Store& store) {
    const auto opened = EventStore::open(store.path, false, store.descriptor);
    if (!opened) return std::unexpected(opened.error());
    auto highest = (*opened)->reader().maxSeq();
    (*opened)->close();
    return highest;
}

Ended take(LiveRead::Child child, CaptureSession::End reader, const Store& store, const StoreRead<int64_t>& startRow,
           bool secondRoute) {
    const auto endRow = highestRow(store);
    Ended ended{std::move(child), std::move(reader), false, std::nullopt, secondRoute};
    if (!startRow || !endRow) {
        ended.storeFailure = startRow ? endRow.error() : startRow.error();
        AppLog::store().error(store.logContext + ": " + ended.storeFailure->message());
    } else {
        // Row 120 at the start and 150 now means rows were stored; 120 both times means none.
        ended.storedRows = *endRow != *startRow;
    }
    CaptureChildren::stop(ended.child.process);
    return ended;
}

asio::awaitable<LiveRead::Ending> explain(Ended ended, Explainer explainer) {
    auto explaining = LiveRead::explainEnd(std::move(ended.child), std::move(ended.reader),
                                           std::move(explainer.wording), std::move(explainer.gone), ended.storedRows,
                                           ended.secondRoute);
    LiveRead::Ending ending = co_await std::move(explaining);
    // A clause like the reader's own failure: owners end the reason with their own words.
    if (ended.storeFailure) ending.reason += "; " + ended.storeFailure->clause();
    co_return ending;
}

std::optional<RetiredDrain> retireDrain(StreamDrains& drains, const std::shared_ptr<DrainGauge>& drain, int32_t pid,
                                        DropQuery query, AddDrops add) {
    const auto stats = drains.retire(drain);
    if (!stats) return std::nullopt;
    RetiredDrain retired{*stats, std::nullopt};
    // The generation is read here, not when the answer arrives, so a late answer still carries the
    // one the drain was retired in.
    if (query) retired.dropReport = askDrops(std::move(query), pid, drains.generation(), std::move(add));
    return retired;
}

std::function<bool(const std::shared_ptr<Process>&)> AgentSlot::wanted() const {
    // The null check keeps an empty slot from matching a null agent.
    return [held = held](const std::shared_ptr<Process>& agent) { return held && agent && held() == agent; };
}

}  // namespace ChildEnd
