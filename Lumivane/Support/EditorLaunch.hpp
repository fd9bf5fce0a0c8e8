#pragma once
// Opening a source file at a line. The desktop opens a file in its type's default application
// and knows no line; an editor that takes one on its command line is started directly:
// VS Code and its builds with "--goto <file>:<line>", vi, Vim, Neovim, Emacs, nano and gedit with
// "+<line> <file>", Kate and KWrite with "--line <line> <file>". The default application is the
// one the XDG mimeapps.list files name for the file's MIME type (or the nearest of its parent
// types); an application that runs in a terminal, or one of no known editor, gets no line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace EditorLaunch {

/// A default application as its desktop entry starts it.
struct Handler {
    /// Exec's arguments, field codes dropped; the program first.
    std::vector<std::string> exec;
    /// Terminal=true.
    bool terminal = false;
    bool operator==(const Handler&) const = default;
};

/// The command that opens `path` at `line` with `handler`; none when it takes no line.
std::optional<std::vector<std::string>> lineCommand(const Handler& handler, const std::string& path, int64_t line);

/// Where the default applications are looked up: the folders of mimeapps.list files, most
/// important first, and the data folders whose "applications" hold the entries.
struct Places {
    std::vector<std::filesystem::path> listFolders;
    std::vector<std::filesystem::path> dataFolders;
    /// $XDG_CURRENT_DESKTOP's names, lower case: "<name>-mimeapps.list" comes before
    /// "mimeapps.list" in each folder.
    std::vector<std::string> desktops;

    /// $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS (else /etc/xdg), then each data folder's
    /// "applications" ($XDG_DATA_HOME, $XDG_DATA_DIRS).
    static Places system();
};

/// The default application for `mimeTypes` (a file's type, then its parents), as `places`
/// name it: the first entry of [Default Applications] that is installed.
std::optional<Handler> defaultHandler(const std::vector<std::string>& mimeTypes, const Places& places);

/// The default application of the file at `path` on this desktop.
std::optional<Handler> defaultHandler(const std::string& path);

}  // namespace EditorLaunch
