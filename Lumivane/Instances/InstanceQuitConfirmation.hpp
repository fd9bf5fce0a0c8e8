#pragma once
// The words of the confirmation the instances list asks before it ends an instance, built from
// the entry as it was when Quit… or Restart… was pressed.
#include <string>
#include <string_view>

#include "Instances/InstanceDirectory.hpp"

struct InstanceQuitConfirmation {
    /// The instance the confirmation quits.
    InstanceOrigin origin;
    /// "Restart this instance?" when its login service keeps it alive, else "Quit this instance?".
    std::string title;
    /// "Restart Instance" or "Quit Instance".
    std::string confirmLabel;
    /// `quitMessage` of the entry's status; empty without a status.
    std::string message;
    /// The project folder as the message names it ("~/shop"); empty when it names none.
    std::string folder;

    bool operator==(const InstanceQuitConfirmation&) const = default;

    static InstanceQuitConfirmation make(const InstanceDirectory::Entry& entry, std::string_view home);

    /// What ending the instance costs: its login service's restart and the rows it deletes, or
    /// who loses Lumivane where. Counts in the current locale; the host app and folder are not
    /// shortened, only a folder in `home` starts with "~".
    static std::string quitMessage(const InstanceStatus& status, std::string_view home);
    /// The folder as `quitMessage` names it; empty when the message names no folder.
    static std::string shownFolder(const InstanceStatus& status, std::string_view home);
};
