#pragma once
// This computer's apps on Linux: the desktop entries (Type=Application, neither Hidden nor
// NoDisplay) of the XDG data folders' "applications" folders. An app's bundle identifier is its
// desktop-file id ("org.gnome.TextEditor"), its executable the base name of TryExec, else of
// Exec's program, its name the entry's Name in the user's language, its location the entry's
// file. The apps running now are this user's processes whose executable is an entry's: by its
// file name, or by the file the entry's program resolves to (a program behind a link, as vim
// runs as vim.basic; see RunningApps). The folders are watched: a change rescans them and
// announces `changed`.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <QObject>

#include "Support/AppCatalog.hpp"

class QFileSystemWatcher;

class DesktopAppCatalog : public QObject, public AppCatalog {
    Q_OBJECT
public:
    struct Entry {
        std::string id;
        std::string name;
        /// None for an entry started by D-Bus activation alone.
        std::optional<std::string> executable;
        /// The program `executable` names, as TryExec or Exec writes it (a path or a name to look
        /// up in $PATH).
        std::optional<std::string> program;
        /// Icon= as written: a theme name or an absolute path; may be empty.
        std::string icon;
        std::filesystem::path file;
        /// Exec's arguments without its field codes; empty without Exec.
        std::vector<std::string> exec = {};
        /// Terminal=true: the program runs in a terminal.
        bool terminal = false;
        bool operator==(const Entry&) const = default;
    };

    /// One app with a process of this user running its executable.
    struct Running {
        std::string id;
        std::string name;
        /// The file name of the process's executable.
        std::string processName;
        pid_t pid = 0;
        bool operator==(const Running&) const = default;
    };

    /// Scans the "applications" folders below `dataDirs`, the first folder winning for an id,
    /// and watches them when an application object exists.
    explicit DesktopAppCatalog(std::vector<std::filesystem::path> dataDirs = xdgDataDirs(),
                               std::string locale = messagesLocale(), QObject* parent = nullptr);
    ~DesktopAppCatalog() override;

    /// $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else /usr/local/share and
    /// /usr/share); relative entries are ignored.
    static std::vector<std::filesystem::path> xdgDataDirs();
    /// The language of messages: $LC_ALL, else $LC_MESSAGES, else $LANG.
    static std::string messagesLocale();

    /// The application an entry's text describes; none (with the reason in `whyNot`) for a file
    /// that is no shown application or cannot be read as one.
    static std::optional<Entry> parse(std::string_view text, std::string id, std::filesystem::path file,
                                      std::string_view locale, std::string* whyNot = nullptr);
    /// The entry in the desktop file `file` (id: its file name without ".desktop"); none when
    /// it cannot be read or is no shown application.
    static std::optional<Entry> read(const std::filesystem::path& file, std::string_view locale = {});
    /// Exec's arguments: quoting and escapes undone, field codes dropped ("%%" is "%"); none
    /// when a quote is left open.
    static std::optional<std::vector<std::string>> execArguments(std::string_view exec);

    /// Reads the folders again; announces `changed` when the entries differ.
    void rescan();
    std::vector<Entry> entries() const;
    /// This user's processes whose executable is an entry's (by name or resolved path), in
    /// process-id order; an entry is listed once, for its first process. Any thread.
    std::vector<Running> running() const;

    std::optional<std::filesystem::path> locate(const std::string& bundleId) const override;
    /// The file name of what the entry's program resolves to (links followed), as the log's
    /// process column has it; the program's own name when it resolves to nothing.
    std::optional<std::string> executableName(const std::string& bundleId) const override;
    std::optional<std::string> displayName(const std::string& bundleId) const override;
    QIcon icon(const std::filesystem::path& location) const override;

Q_SIGNALS:
    /// The entries changed (an app was installed, removed or updated).
    void changed();

private:
    std::optional<Entry> find(const std::string& bundleId) const;
    void watch();

    const std::vector<std::filesystem::path> dataDirs_;
    const std::string locale_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::map<std::string, size_t, std::less<>> byId_;
    QFileSystemWatcher* watcher_ = nullptr;
};
