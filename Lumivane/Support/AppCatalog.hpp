#pragma once
// The seam for the apps installed on this computer, looked up by bundle identifier (on Linux
// the desktop entry's id, e.g. "org.gnome.TextEditor"). The app filter asks it for the
// executable's name; the pickers ask it for names, locations and icons.
#include <filesystem>
#include <optional>
#include <string>

#include <QIcon>

class AppCatalog {
public:
    virtual ~AppCatalog() = default;

    /// Where the app with `bundleId` is installed; none when no such app is installed.
    /// Safe to call from any thread (the pickers resolve off the GUI thread).
    virtual std::optional<std::filesystem::path> locate(const std::string& bundleId) const = 0;

    /// The file name of the app's executable (what the log's process column shows); none when
    /// the app is not installed or names no executable. Safe to call from any thread.
    virtual std::optional<std::string> executableName(const std::string& bundleId) const = 0;

    /// The app's display name; none when the app is not installed. Safe to call from any thread.
    virtual std::optional<std::string> displayName(const std::string& bundleId) const = 0;

    /// The icon of the app installed at `location` (as `locate` gave it); a null icon when it
    /// has none. GUI thread only.
    virtual QIcon icon(const std::filesystem::path& location) const = 0;

    /// A catalogue that knows no app: every lookup gives none. For windows and tools that must
    /// not look at this computer's apps.
    static const AppCatalog& empty();
};
