#pragma once
// The running applications of this user, as a desktop shows them: the user's own processes
// whose executable is the program of an application's desktop entry (Type=Application, not
// NoDisplay or Hidden), found in the XDG data folders' "applications" folders. A process runs an
// entry's program when its executable has the program's file name, or is the file the program
// resolves to: /proc names a process's executable with every link resolved, so a program behind
// a link (vim, which runs as vim.basic) matches only by the second.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace RunningApps {

struct App {
    /// The desktop file id without ".desktop" (the application id, as in "org.gnome.Terminal").
    std::string bundleId;
    /// The entry's Name=.
    std::string name;
    /// The process's executable file.
    std::string executable;
    /// The bytes of the entry's icon as a 64 x 64 PNG of the hicolor theme, when there is one.
    std::optional<std::string> iconPng;
    pid_t pid = 0;
    bool operator==(const App&) const = default;
};

/// One per application, in the order of its first process id.
std::vector<App> regularApplications();

struct DesktopEntry {
    std::string id;
    std::string name;
    /// The file name of the program that Exec= starts.
    std::string program;
    std::string icon;
    /// That program as Exec= writes it: a path, or a name to look up in $PATH.
    std::string programPath;
    bool operator==(const DesktopEntry&) const = default;
};

/// The entry in a desktop file's text when it describes an application that is shown.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id);

/// The keys of one group of a file in the desktop-entry format (a desktop file, mimeapps.list),
/// as a desktop reads them: keys and values trimmed, values still escaped, the first of a
/// repeated key counting, other groups' keys left out. Empty when there is no such group.
using DesktopKeys = std::map<std::string, std::string, std::less<>>;
DesktopKeys keyFileGroup(std::string_view text, std::string_view group);
/// The keys of a desktop file's [Desktop Entry] group.
DesktopKeys desktopEntryKeys(std::string_view text);

/// A string value with its escapes \s \n \t \r \\ undone; any other backslash stays as written.
std::string unescapeDesktopValue(std::string_view value);

/// The words of an Exec= value: split at unquoted blanks, double quotes removed with the
/// escapes inside them undone, field codes (%f, %U…) dropped and "%%" kept as "%". None for an
/// unterminated quote.
std::optional<std::vector<std::string>> execArguments(std::string_view exec);

/// A desktop file and its file id: its path below "applications" with "/" as "-", without
/// ".desktop".
struct DesktopFile {
    std::string id;
    std::filesystem::path path;
    bool operator==(const DesktopFile&) const = default;
};

/// The desktop files below each data folder's "applications" folder, by path within a folder;
/// for the same id the first folder wins, a hidden or broken entry included.
std::vector<DesktopFile> desktopFiles(const std::vector<std::filesystem::path>& dataFolders);

/// The text of a desktop file (or another file of its format): none when it is not a readable
/// regular file of at most 1 MiB.
std::optional<std::string> readDesktopFile(const std::filesystem::path& file);

/// The folders desktop data is looked for in: $XDG_DATA_HOME's, then $XDG_DATA_DIRS' absolute
/// entries (/usr/local/share and /usr/share when it is unset or empty).
std::vector<std::string> dataFolders();

/// The application entries of $XDG_DATA_HOME and $XDG_DATA_DIRS; for the same id, the first
/// folder wins.
std::vector<DesktopEntry> desktopEntries();

/// A process of this user and its executable (every link resolved, as /proc/<pid>/exe has it).
struct OwnProcess {
    pid_t pid = 0;
    std::string executable;
    bool operator==(const OwnProcess&) const = default;
};

/// This user's processes whose executable can be read, in process-id order.
std::vector<OwnProcess> ownProcesses();

/// The file a program of an Exec= or TryExec= line runs, every link resolved: a path containing
/// "/" as it is, a bare name through $PATH's folders (`searchPath`, or the environment's; its
/// empty entries are the working folder). None when no such executable file exists.
std::optional<std::string> resolveProgram(std::string_view program,
                                          std::optional<std::string_view> searchPath = std::nullopt);

/// The hicolor 64 x 64 PNG of an icon name (or the file an absolute icon path names, when it is
/// a 64 x 64 PNG).
std::optional<std::string> iconPng(std::string_view icon);

}  // namespace RunningApps
