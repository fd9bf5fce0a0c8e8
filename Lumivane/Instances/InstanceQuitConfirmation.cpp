/*
 * Words the question asked before an instance is ended, from the status its entry holds. Whether
 * the instance is kept alive picks between a restart and a quit wording, and an unset flag counts
 * as quit. The folder is handed over separately, spelled as in the message, so that the alert can
 * find and shorten it there.
 */
#include "Instances/InstanceQuitConfirmation.hpp"

#include "Instances/InstanceRowText.hpp"

namespace {

std::string count(int64_t value) { return InstanceRowText::countText(value); }

// "~" for the home folder itself and for what lies inside it; any other folder as it is.
std::string place(const std::string& folder, std::string_view home) {
    // An empty home is a prefix of everything and would turn "/srv/app" into "~/srv/app".
    if (home.empty()) return folder;
    if (folder == home) return "~";
    // The slash check keeps siblings apart: with home "/home/u", "/home/u/app" becomes "~/app" but
    // "/home/user2" stays whole.
    if (folder.size() > home.size() && folder.starts_with(home) && folder[home.size()] == '/')
        return "~" + folder.substr(home.size());
    return folder;
}

}  // namespace

InstanceQuitConfirmation InstanceQuitConfirmation::make(const InstanceDirectory::Entry& entry, std::string_view home) {
    const bool keptAlive = entry.status && entry.status->keptAlive.value_or(false);
    InstanceQuitConfirmation confirmation;
    confirmation.origin = entry.id;
    confirmation.title = keptAlive ? "Restart this instance?" : "Quit this instance?";
    confirmation.confirmLabel = keptAlive ? "Restart Instance" : "Quit Instance";
    // Without a status, the message and folder stay empty and only the title and button label are
    // set.
    if (entry.status) {
        confirmation.message = quitMessage(*entry.status, home);
        confirmation.folder = shownFolder(*entry.status, home);
    }
    return confirmation;
}

std::string InstanceQuitConfirmation::shownFolder(const InstanceStatus& status, std::string_view home) {
    // The restart message names no folder, so there is none to shorten.
    if (status.keptAlive.value_or(false)) return {};
    return place(status.projectFolder, home);
}

std::string InstanceQuitConfirmation::quitMessage(const InstanceStatus& status, std::string_view home) {
    if (status.keptAlive.value_or(false)) {
        const std::string rows = status.rows != 0
                                     ? "The " + count(status.rows) +
                                           (status.rows == 1 ? " row this one holds is" : " rows this one holds are") +
                                           " deleted; that cannot be undone."
                                     : "This one holds no rows.";
        return "Its login service starts a new instance within about ten seconds. " + rows +
               " To stop it for good, run lumivane serve --uninstall on its computer.";
    }
    const std::string who = status.hostApp.empty() ? "The agent" : status.hostApp;
    // Zero rows gets its own sentence, and exactly one row takes the singular.
    const std::string rows = status.rows != 0 ? "The " + count(status.rows) +
                                                    (status.rows == 1 ? " row the instance holds is deleted."
                                                                      : " rows the instance holds are deleted.")
                                              : "The instance holds no rows.";
    return who + " in " + shownFolder(status, home) + " loses Lumivane until it starts the tool again. " + rows +
           " This cannot be undone.";
}
