#pragma once
// The instance search's clock: when its one timed step, the first report 0.3 s after the start,
// is due. `system()` waits on Timekeeper::system() and is what `InstanceBrowser::search` and
// `instances` use unless told otherwise; suites pass a clock they step, so that no test waits for
// the timer, and learn through `fed` when a list has gone on, so that none waits for that either.
#include <functional>

#include "Platform/DnsSd.hpp"
#include "Platform/Timekeeper.hpp"
#include "instance/InstanceBrowser.hpp"

namespace InstanceBrowser {

struct Timing {
    /// Waits for the first report; it must outlive the search.
    Timekeeper* clock = &Timekeeper::system();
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
