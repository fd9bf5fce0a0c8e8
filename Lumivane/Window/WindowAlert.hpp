#pragma once
// An alert of a main window, the kinds in the order they are stacked, with the alerts' texts and
// those of the window's own failures. `WindowSheets` keeps which are raised.
#include <string>

#include <QString>

struct WindowAlert {
    enum class Kind { loadError, deviceError, clearError, storeUnavailable };

    Kind kind = Kind::loadError;
    QString title;
    QString message;
    bool operator==(const WindowAlert&) const = default;

    static constexpr const char* loadErrorTitle = "Couldn't open the file";
    static constexpr const char* folderErrorTitle = "Couldn't open the folder";
    static constexpr const char* deviceErrorTitle = "Couldn't connect to the device";
    static constexpr const char* clearErrorTitle = "Couldn't start a new session";
    static constexpr const char* storeUnavailableTitle = "Lumivane can't capture logs";
    static constexpr const char* storeUnavailableMessage =
        "The disk is full, so Lumivane couldn't create its capture database. Free up some space, then reopen "
        "Lumivane.";
    static constexpr const char* sessionClearFailed =
        "The session was cleared, but the disk is too full to start a new one. Free up some space, then clear "
        "again.";
    static constexpr const char* instanceClearFailed =
        "The window was cleared, but the disk is too full to go on. Free up some space, then clear again.";

    /// The load alert for a file of a kind the app does not read, `refusal` saying why; a folder's
    /// alert is titled as one.
    static WindowAlert unrecognized(const std::string& path, const std::string& refusal);
};
