#pragma once
// The instance search's clock: when its one timed step, the first report 0.3 s after the start,
// is due. `system()` waits in real time and is what `InstanceBrowser::search` and `instances`
// use unless told otherwise; suites pass a clock they step, so that no test waits for the
// timer, and learn through `fed` when a list has gone on, so that none waits for that either.
#include <chrono>
#include <functional>

#include <asio.hpp>

#include "Platform/DnsSd.hpp"
#include "instance/InstanceBrowser.hpp"

namespace InstanceBrowser {

struct Timing {
    using Action = std::function<void()>;
    /// Runs `action` on `executor` once `delay` has passed.
    std::function<void(const asio::any_io_executor& executor, std::chrono::steady_clock::duration delay, Action action)>
        after;
    /// Runs on the feeding task of `instances` each time it has handled an update of its
    /// search (passed the list on, or skipped a refusal). Unset: nothing runs.
    std::function<void()> fed = {};

    static const Timing& system();
};

/// `search` on the clock `timing`.
Search search(bool network, DnsSd& dnsSd, const Timing& timing);
/// `instances` on the clock `timing`.
Instances instances(bool network, DnsSd& dnsSd, const Timing& timing);

}  // namespace InstanceBrowser
