#pragma once
// The seam for handing a file or web address to the desktop's default application, and for
// starting that application at a line of a file when it can take one (EditorLaunch).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    /// Opens `url` in its default application; false when the desktop could not.
    virtual bool open(const QUrl& url) = 0;
    /// The command that opens the local file `path` at `line` in its default application, when
    /// that application takes a line; none otherwise.
    virtual std::optional<std::vector<std::string>> lineCommand(const std::string& path, int64_t line) const;
    /// Starts `command` (a program and its arguments, no shell) on its own; false when it
    /// could not start.
    virtual bool start(const std::vector<std::string>& command);

    /// The desktop's opener (QDesktopServices, EditorLaunch, QProcess).
    static UrlOpener& system();
};
