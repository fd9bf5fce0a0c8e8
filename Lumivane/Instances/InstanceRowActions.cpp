/*
 * Derives the bar from the entry alone: the link's kind picks the main buttons, the status sets
 * their state, and the origin decides on "Forget". Nothing is stored, so equal input gives equal
 * bars, which callers can compare.
 */
#include "Instances/InstanceRowActions.hpp"

namespace InstanceRowActions {

using Kind = InstanceDirectory::Link::Kind;

Bar actions(const InstanceDirectory::Entry& entry, bool canOpen) {
    Bar bar;
    bar.busy = entry.busy;
    // Kinds other than locked and connected add no button here; a found entry that is connecting
    // gets an empty bar.
    if (entry.link.kind == Kind::locked) {
        bar.buttons.push_back({Action::unlock, "Enter Key…", true, {}, false});
    } else if (entry.link.kind == Kind::connected) {
        bar.buttons.push_back({Action::open, "Open", canOpen, canOpen ? openHelp : openUnavailableHelp, false});
        const bool capturing = entry.status && entry.status->capturing;
        bar.buttons.push_back(
            {Action::stop, "Stop Capture", capturing, "Stop this instance's capture. The rows it holds stay.", false});
        const bool keptAlive = entry.status && entry.status->keptAlive.value_or(false);
        if (keptAlive)
            bar.buttons.push_back(
                {Action::quit, "Restart…", true, "End this instance. Its login service starts a new one.", false});
        else bar.buttons.push_back({Action::quit, "Quit…", true, "End this instance", false});
    }
    // Independent of the link, so an unreachable saved address can still be removed.
    if (entry.id.addressValue())
        bar.buttons.push_back({Action::forget, "Forget", true, "Take this address off the list", true});
    // Must follow the last push_back, since it overrides the enabled values set above.
    if (entry.busy)
        for (auto& button : bar.buttons) button.enabled = false;
    return bar;
}

bool opensOnDoubleClick(const InstanceDirectory::Entry& entry, bool canOpen) {
    return canOpen && entry.link.kind == Kind::connected && !entry.busy;
}

}  // namespace InstanceRowActions
