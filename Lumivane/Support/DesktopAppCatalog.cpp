/*
 * Builds a list of apps from desktop files and answers lookups from it. rescan() reads and parses
 * the files, then replaces the list and its id index together under the mutex; the lookups copy
 * what they need out under the same mutex, so disk searches and icon loading run without it. A
 * folder change reported by the watcher leads back to rescan(). running() matches the list against
 * the user's processes at the time of the call.
 */
#include "Support/DesktopAppCatalog.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QIcon>

#include "Platform/Paths.hpp"
#include "Platform/RunningApps.hpp"
#include "Platform/Text.hpp"
#include "diagnostics/AppLog.hpp"

namespace fs = std::filesystem;

namespace {

/// The Name keys to try for a locale "lang_COUNTRY.ENCODING@MODIFIER", most specific first.
std::vector<std::string> localizedKeys(std::string_view locale) {
    // "sr_RS.UTF-8@latin" loses its modifier first, then its encoding, and gives "sr_RS@latin",
    // "sr_RS", "sr@latin" and "sr".
    std::string_view rest = locale;
    std::string modifier;
    if (auto at = rest.find('@'); at != std::string_view::npos) {
        modifier = std::string(rest.substr(at + 1));
        rest = rest.substr(0, at);
    }
    if (auto dot = rest.find('.'); dot != std::string_view::npos) rest = rest.substr(0, dot);
    std::string lang(rest);
    std::string country;
    if (auto underscore = lang.find('_'); underscore != std::string::npos) {
        country = lang.substr(underscore + 1);
        lang.resize(underscore);
    }
    std::vector<std::string> keys;
    // Without a language there are no keys to try, and parse() stays with the plain Name.
    // "C.UTF-8" ends here too, its encoding already cut.
    if (lang.empty() || lang == "C" || lang == "POSIX") return keys;
    if (!country.empty() && !modifier.empty()) keys.push_back(lang + "_" + country + "@" + modifier);
    if (!country.empty()) keys.push_back(lang + "_" + country);
    if (!modifier.empty()) keys.push_back(lang + "@" + modifier);
    keys.push_back(lang);
    return keys;
}

}  // namespace

DesktopAppCatalog::DesktopAppCatalog(std::vector<fs::path> dataDirs, std::string locale, QObject* parent)
    : QObject(parent), dataDirs_(std::move(dataDirs)), locale_(std::move(locale)) {
    // This first scan runs before anyone can connect to `changed`, so a new owner has to read
    // entries() itself.
    rescan();
    if (QCoreApplication::instance() != nullptr) watch();
}

DesktopAppCatalog::~DesktopAppCatalog() = default;

std::vector<fs::path> DesktopAppCatalog::xdgDataDirs() {
    const auto folders = RunningApps::dataFolders();
    return {folders.begin(), folders.end()};
}

std::string DesktopAppCatalog::messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset and the next one is asked.
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

std::optional<std::vector<std::string>> DesktopAppCatalog::execArguments(std::string_view exec) {
    return RunningApps::execArguments(exec);
}

// The checks run in order and the first that fails gives the reason. rescan() compares some of
// these reasons by their exact text, so a reworded one must be changed there as well.
std::optional<DesktopAppCatalog::Entry> DesktopAppCatalog::parse(std::string_view text, std::string id, fs::path file,
                                                                 std::string_view locale, std::string* whyNot) {
    const auto fail = [&](std::string reason) -> std::optional<Entry> {
        if (whyNot != nullptr) *whyNot = std::move(reason);
        return std::nullopt;
    };
    const RunningApps::DesktopKeys keys = RunningApps::desktopEntryKeys(text);
    // A missing key gives none, which differs from an empty value and equals no string, so the
    // "true" tests below fail for it.
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = keys.find(key);
        if (it == keys.end()) return std::nullopt;
        return Text::repairUtf8(RunningApps::unescapeDesktopValue(it->second));
    };
    if (keys.empty()) return fail("no [Desktop Entry] group");
    const auto type = value("Type");
    if (!type) return fail("no Type");
    if (*type != "Application") return fail("not an application");
    if (value("Hidden") == "true") return fail("hidden");
    if (value("NoDisplay") == "true") return fail("not displayed");
    auto name = value("Name");
    if (!name || name->empty()) return fail("no Name");
    for (const auto& key : localizedKeys(locale)) {
        if (auto localized = value("Name[" + key + "]"); localized && !localized->empty()) {
            name = std::move(localized);
            break;
        }
    }
    std::optional<std::string> program;
    // TryExec takes precedence as the program, while the arguments still come from Exec. With
    // Exec=/usr/bin/foo %U alone, the program is "/usr/bin/foo" and the executable "foo".
    if (auto tryExec = value("TryExec"); tryExec && !tryExec->empty()) program = std::move(*tryExec);
    std::vector<std::string> execArgs;
    if (auto exec = value("Exec")) {
        auto args = execArguments(*exec);
        if (!args) return fail("Exec has an unterminated quote");
        if (!program && !args->empty()) program = args->front();
        execArgs = std::move(*args);
    }
    std::optional<std::string> executable;
    if (program) executable = std::string(Paths::baseName(*program));
    // Both are cleared together: an entry has a program exactly when it has an executable.
    if (executable && executable->empty()) {
        executable.reset();
        program.reset();
    }
    if (!executable && value("DBusActivatable") != "true") return fail("no Exec");
    return Entry{std::move(id),       std::move(*name),           std::move(executable),
                 std::move(program),  value("Icon").value_or(""), std::move(file),
                 std::move(execArgs), value("Terminal") == "true"};
}

std::optional<DesktopAppCatalog::Entry> DesktopAppCatalog::read(const fs::path& file, std::string_view locale) {
    const auto text = RunningApps::readDesktopFile(file);
    if (!text) return std::nullopt;
    return parse(*text, file.stem().string(), file, locale);
}

void DesktopAppCatalog::rescan() {
    std::vector<Entry> found;
    for (const auto& [id, file] : RunningApps::desktopFiles(dataDirs_)) {
        const auto text = RunningApps::readDesktopFile(file);
        if (!text) {
            AppLog::ui().error("apps: cannot read desktop entry " + file.string());
            continue;
        }
        std::string whyNot;
        if (auto entry = parse(*text, id, file, locale_, &whyNot)) {
            // Entries that are meant not to show are passed over silently; the other reasons point
            // to a malformed file and are logged.
            found.push_back(std::move(*entry));
        } else if (whyNot != "not an application" && whyNot != "hidden" && whyNot != "not displayed") {
            AppLog::ui().error("apps: skipped desktop entry " + file.string() + ": " + whyNot);
        }
    }
    std::map<std::string, size_t, std::less<>> byId;
    // emplace keeps the index already there, so the first entry found for an id stays the one
    // looked up.
    for (size_t i = 0; i < found.size(); ++i) byId.emplace(found[i].id, i);
    bool differs = false;
    {
        std::lock_guard lock(mutex_);
        // The index holds positions in entries_, so the two must change under one lock. The
        // comparison comes before the move, which empties `found`.
        differs = found != entries_;
        entries_ = std::move(found);
        byId_ = std::move(byId);
    }
    // Sent after the lock is released: a directly connected slot may call entries(), and locking
    // this mutex twice on one thread would hang.
    if (differs) Q_EMIT changed();
}

void DesktopAppCatalog::watch() {
    watcher_ = new QFileSystemWatcher(this);
    QStringList folders;
    for (const auto& dir : dataDirs_) {
        const fs::path applications = dir / "applications";
        std::error_code error;
        if (!fs::is_directory(applications, error)) continue;
        folders << QString::fromStdString(applications.string());
        // The watcher does not look into subfolders, so each is added by itself. A failed step
        // ends the walk and keeps the folders found so far.
        for (auto it = fs::recursive_directory_iterator(applications, error); !error && it != fs::end(it);
             it.increment(error)) {
            if (it->is_directory(error)) folders << QString::fromStdString(it->path().string());
        }
    }
    // Qt prints a warning when given an empty list.
    if (!folders.isEmpty()) watcher_->addPaths(folders);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });
}

std::vector<DesktopAppCatalog::Entry> DesktopAppCatalog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// Returns a copy, since a rescan may replace the list as soon as the lock is gone.
std::optional<DesktopAppCatalog::Entry> DesktopAppCatalog::find(const std::string& bundleId) const {
    std::lock_guard lock(mutex_);
    const auto it = byId_.find(bundleId);
    if (it == byId_.end()) return std::nullopt;
    return entries_[it->second];
}

std::vector<DesktopAppCatalog::Running> DesktopAppCatalog::running() const {
    struct App {
        std::string id, name;
    };
    // Multimaps, because several entries can start the same program. A process running
    // /usr/bin/vim.basic misses the name "vim" in the first map but matches the second, where
    // "vim" was stored under the path it resolves to.
    std::multimap<std::string, App> byExecutable, byResolved;
    // A copy, resolved outside the lock: a $PATH search touches the disk.
    for (const auto& entry : entries()) {
        if (!entry.executable || !entry.program) continue;
        byExecutable.emplace(*entry.executable, App{entry.id, entry.name});
        if (auto real = RunningApps::resolveProgram(*entry.program))
            byResolved.emplace(std::move(*real), App{entry.id, entry.name});
    }
    std::vector<Running> out;
    std::set<std::string> listed;
    for (const auto& process : RunningApps::ownProcesses()) {
        const std::string processName(Paths::baseName(process.executable));
        const auto add = [&](const std::multimap<std::string, App>& map, const std::string& key) {
            const auto [from, to] = map.equal_range(key);
            // The set lets an id in once, so an entry matching by both name and path, or having
            // several processes, keeps its first match.
            for (auto it = from; it != to; ++it)
                if (listed.insert(it->second.id).second)
                    out.push_back({it->second.id, it->second.name, processName, process.pid});
        };
        add(byExecutable, processName);
        add(byResolved, process.executable);
    }
    return out;
}

std::optional<fs::path> DesktopAppCatalog::locate(const std::string& bundleId) const {
    if (auto entry = find(bundleId)) return entry->file;
    return std::nullopt;
}

// An unknown id gives none, and so does an entry without a program. Links are followed at each
// call, so a link that now points elsewhere is noticed without a rescan.
std::optional<std::string> DesktopAppCatalog::executableName(const std::string& bundleId) const {
    const auto entry = find(bundleId);
    if (!entry) return std::nullopt;
    // The log names a process by the file it runs, links resolved: vim's rows say vim.basic.
    if (entry->program)
        if (const auto real = RunningApps::resolveProgram(*entry->program)) return std::string(Paths::baseName(*real));
    return entry->executable;
}

std::optional<std::string> DesktopAppCatalog::displayName(const std::string& bundleId) const {
    if (auto entry = find(bundleId)) return entry->name;
    return std::nullopt;
}

// Searches by file, as the index knows ids only. An unknown file or an entry without Icon gives a
// null icon.
QIcon DesktopAppCatalog::icon(const fs::path& location) const {
    std::string name;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.file == location; });
        if (it == entries_.end()) return {};
        name = it->icon;
    }
    if (name.empty()) return {};
    // An absolute path is loaded as a file; other names are looked up in the current icon theme.
    if (name[0] == '/') return QIcon(QString::fromStdString(name));
    return QIcon::fromTheme(QString::fromStdString(name));
}
