#pragma once
// The action bar of an instance row and its double click, as rules without widgets: which
// buttons the entry's link offers, which are enabled and what their help texts say.
#include <string>
#include <vector>

#include "Instances/InstanceDirectory.hpp"

namespace InstanceRowActions {

enum class Action { open, stop, quit, unlock, forget };

struct Button {
    Action action;
    std::string label;
    /// Already false for every button while the entry is busy.
    bool enabled = true;
    std::string help;
    /// Drawn as a link rather than a push button.
    bool link = false;
    bool operator==(const Button&) const = default;
};

struct Bar {
    std::vector<Button> buttons;
    /// An action on this instance is on its way: the bar shows a progress indicator.
    bool busy = false;
    bool operator==(const Bar&) const = default;
};

inline constexpr const char* openHelp = "Show this instance's log in this window";
inline constexpr const char* openUnavailableHelp =
    "Showing an instance's log in a window is not part of this version yet.";

/// `canOpen`: the window has an open handler. A locked entry offers "Enter Key…"; a connected
/// one Open, Stop Capture and "Quit…" (or "Restart…" when its login service keeps it alive); a
/// saved address adds "Forget"; a busy entry has every button disabled.
Bar actions(const InstanceDirectory::Entry& entry, bool canOpen);

/// A double click opens the instance only when the window can open one, the entry is connected
/// and no action is on its way.
bool opensOnDoubleClick(const InstanceDirectory::Entry& entry, bool canOpen);

}  // namespace InstanceRowActions
