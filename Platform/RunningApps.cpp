/*
 * Works out which applications the user is running by joining two lists: the desktop entries found
 * below the data folders and the user's processes found in /proc. On the entry side, files are
 * collected first, with earlier folders masking later ones by id, and only then read, split into
 * keys and reduced to a program. On the process side, executable links are read in process-id
 * order. The join tries the file name first and the resolved path second, then adds the icon.
 * Nothing is cached, so each call reads the folders and /proc again.
 */
#include "Platform/RunningApps.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Directories.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

namespace RunningApps {
namespace {

namespace fs = std::filesystem;

constexpr size_t desktopFileLimit = 1 << 20;
constexpr size_t iconFileLimit = 1 << 20;
constexpr uint32_t iconSide = 64;

bool isPng64(std::string_view bytes) {
    static constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
    // The 24 bytes are the signature (8), the first chunk's length (4) and type (4), then width
    // and height at offsets 16 and 20. Only this header is checked; the image data is not decoded.
    if (bytes.size() < 24 || bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR") return false;
    const auto bigEndian = [&](size_t at) {
        uint32_t value = 0;
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and overwrite the bits gathered so far. The bytes 00 00 00 40 give 64.
        for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return bigEndian(16) == iconSide && bigEndian(20) == iconSide;
}

std::optional<std::string> pngAt(const std::string& path) {
    auto bytes = readSmallFile(path, iconFileLimit);
    if (!bytes || !isPng64(*bytes)) return std::nullopt;
    return bytes;
}

std::string executableOf(pid_t pid) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path, which ownProcesses leaves out.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<size_t>(n));
    static constexpr std::string_view deleted = " (deleted)";
    // The kernel adds this suffix once the running file has been unlinked, as when an upgrade
    // replaces it. Without the cut, neither the file name nor the path would match an entry.
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

std::vector<std::string> dataFolders() {
    std::vector<std::string> folders{Directories::dataHome()};
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    // The end of the list counts as a separator. For "/a:/b" (size 5) the entries start at 0 and
    // 3, then start becomes 6 and the loop ends.
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        const std::string folder = list.substr(start, colon - start);
        // Relative entries are invalid and ignored.
        if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
        start = colon + 1;
    }
    return folders;
}

std::optional<std::string> readDesktopFile(const fs::path& file) {
    return readSmallFile(file.string(), desktopFileLimit);
}

std::string unescapeDesktopValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept, which also keeps the read
        // of the next character below in range.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
        case 's': out.push_back(' '); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        default: out.push_back('\\'); out.push_back(value[i]);
        }
    }
    return out;
}

std::optional<std::vector<std::string>> execArguments(std::string_view exec) {
    std::vector<std::string> args;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    // Tells an explicit "" from a word left empty by a field code: the first stays as an empty
    // argument, the second vanishes.
    bool wasQuoted = false;
    const auto finish = [&] {
        // A word that was only field codes expands to nothing here: the program is what counts.
        if (inWord && (wasQuoted || !word.empty())) args.push_back(word);
        word.clear();
        inWord = wasQuoted = false;
    };
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                // Inside quotes a backslash escapes only these four characters; before another one
                // it stays in the word.
                word.push_back(exec[++i]);
            } else {
                word.push_back(c);
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            finish();
        } else if (c == '"') {
            quoted = inWord = wasQuoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            inWord = true;
            // The character after "%" is consumed either way, so "app %U" yields just "app" and
            // "--url=%u" yields "--url=". A lone "%" at the end of the value is kept by the branch
            // below.
            if (exec[++i] == '%') word.push_back('%');
        } else {
            inWord = true;
            word.push_back(c);
        }
    }
    if (quoted) return std::nullopt;
    finish();
    return args;
}

DesktopKeys keyFileGroup(std::string_view text, std::string_view group) {
    DesktopKeys keys;
    bool inEntry = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Text::trimAsciiWhitespace(text.substr(start, end - start));
        // Advanced before the checks below, since their continue would otherwise read the same
        // line for ever.
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // The name must fill the brackets exactly: for "Desktop Entry" (13 characters) the
            // line has 15. Another group's header turns the flag off, so an action's own Name or
            // Exec cannot leak in.
            inEntry = line.size() == group.size() + 2 && line.back() == ']' && line.substr(1, group.size()) == group;
            continue;
        }
        const auto equals = line.find('=');
        if (!inEntry || equals == std::string_view::npos) continue;
        // The first occurrence of a key counts.
        keys.emplace(std::string(Text::trimAsciiWhitespace(line.substr(0, equals))),
                     std::string(Text::trimAsciiWhitespace(line.substr(equals + 1))));
    }
    return keys;
}

DesktopKeys desktopEntryKeys(std::string_view text) { return keyFileGroup(text, "Desktop Entry"); }

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string id) {
    const DesktopKeys keys = desktopEntryKeys(text);
    // A missing key reads as an empty string, so absent and empty values are treated alike.
    const auto value = [&](std::string_view key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string{} : unescapeDesktopValue(it->second);
    };
    if (value("Type") != "Application" || value("NoDisplay") == "true" || value("Hidden") == "true")
        return std::nullopt;
    // Two layers are undone in order: the value's string escapes first, then the quoting. Inside
    // quotes, a dollar sign written as \\$ in the file becomes \$ and then $.
    const auto words = execArguments(value("Exec"));
    std::string programPath = words && !words->empty() ? words->front() : std::string();
    DesktopEntry entry{std::move(id), Text::repairUtf8(value("Name")), std::string(Paths::baseName(programPath)),
                       value("Icon"), programPath};
    // Reached when Exec is missing, empty or has an unterminated quote, because the program path
    // is then empty.
    if (entry.program.empty()) return std::nullopt;
    return entry;
}

std::vector<DesktopFile> desktopFiles(const std::vector<fs::path>& dataFolders) {
    std::vector<DesktopFile> found;
    // Shared by every folder, so an id taken in an earlier folder blocks the same id later on.
    std::set<std::string> seen;
    for (const auto& folder : dataFolders) {
        const fs::path applications = folder / "applications";
        std::error_code error;
        if (!fs::is_directory(applications, error)) continue;
        std::vector<fs::path> files;
        for (auto it = fs::recursive_directory_iterator(applications, error); !error && it != fs::end(it);
             it.increment(error)) {
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        }
        // Directory order is unspecified. Sorting makes the result repeatable and settles which
        // file wins when two share an id, as "a/b.desktop" and "a-b.desktop" do.
        std::sort(files.begin(), files.end());
        for (auto& file : files) {
            // Only the last extension is removed, so "org.gnome.Terminal.desktop" keeps its inner
            // dots.
            std::string id = file.lexically_relative(applications).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            // The set takes a copy of the id, so it can still be moved into the result afterwards.
            if (seen.insert(id).second) found.push_back({std::move(id), std::move(file)});
        }
    }
    return found;
}

std::vector<DesktopEntry> desktopEntries() {
    const auto folders = dataFolders();
    std::vector<DesktopEntry> entries;
    for (const auto& file : desktopFiles({folders.begin(), folders.end()})) {
        const auto text = readDesktopFile(file.path);
        if (!text) continue;
        if (auto entry = parseDesktopEntry(*text, file.id)) entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<std::string> iconPng(std::string_view icon) {
    if (icon.empty()) return std::nullopt;
    if (icon[0] == '/') return pngAt(std::string(icon));
    // The name is pasted into a path below, where a slash could lead out of the theme's folder.
    if (icon.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> bases{Directories::dataHome() + "/icons", Directories::home() + "/.icons"};
    for (const auto& folder : dataFolders()) bases.push_back(folder + "/icons");
    for (const auto& base : bases)
        if (auto png = pngAt(base + "/hicolor/64x64/apps/" + std::string(icon) + ".png")) return png;
    return std::nullopt;
}

std::vector<OwnProcess> ownProcesses() {
    std::vector<pid_t> pids;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc", error); !error && it != fs::end(it); it.increment(error)) {
        // Names that are not numbers, such as "self" or "meminfo", do not parse and are skipped.
        if (const auto pid = IntegerText::parse<pid_t>(it->path().filename().string())) pids.push_back(*pid);
    }
    // Sorted as numbers, so 900 comes before 1000; regularApplications relies on this to report an
    // application's lowest matching process id.
    std::sort(pids.begin(), pids.end());
    const uid_t me = ::getuid();
    std::vector<OwnProcess> processes;
    for (const pid_t pid : pids) {
        struct stat st {};
        // A process may end after the listing; its folder is then gone, stat fails and it is
        // skipped.
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != me) continue;
        std::string executable = executableOf(pid);
        if (!executable.empty()) processes.push_back({pid, std::move(executable)});
    }
    return processes;
}

std::optional<std::string> resolveProgram(std::string_view program, std::optional<std::string_view> searchPath) {
    if (program.empty()) return std::nullopt;
    const auto resolved = [](const std::string& candidate) -> std::optional<std::string> {
        std::error_code error;
        // Resolving links here gives the same form as /proc's executable links, so
        // regularApplications can compare the two as plain strings. It also fails for a path that
        // does not exist.
        const fs::path real = fs::canonical(candidate, error);
        // Folders usually carry the execute bit too, so access alone would accept one.
        if (error || !fs::is_regular_file(real, error) || ::access(real.c_str(), X_OK) != 0) return std::nullopt;
        return real.string();
    };
    // A name with a slash is never searched for; a relative one is taken from the working folder.
    if (program.find('/') != std::string_view::npos) return resolved(std::string(program));
    std::string path;
    if (searchPath) path = *searchPath;
    else if (const char* env = std::getenv("PATH")) path = env;
    else path = "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Runs once more when the path ends in a colon, so a trailing empty entry counts as the
    // working folder too.
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string folder = path.substr(start, colon - start);
        if (folder.empty()) folder = ".";
        if (auto found = resolved(folder + "/" + std::string(program))) return found;
        start = colon + 1;
    }
    return std::nullopt;
}

std::vector<App> regularApplications() {
    const auto entries = desktopEntries();
    // Both maps point into entries, which must outlive them and stay unchanged. emplace keeps the
    // first entry when several share a program, so the order of the data folders decides.
    std::map<std::string, const DesktopEntry*> byProgram, byResolved;
    for (const auto& entry : entries) {
        byProgram.emplace(entry.program, &entry);
        if (auto real = resolveProgram(entry.programPath)) byResolved.emplace(std::move(*real), &entry);
    }

    std::vector<App> apps;
    std::set<std::string> listed;
    for (const auto& process : ownProcesses()) {
        const DesktopEntry* found = nullptr;
        // The file name is tried first, which also matches a program installed in another folder
        // than the entry names. The resolved path catches programs started through a link of a
        // different name.
        if (const auto byName = byProgram.find(std::string(Paths::baseName(process.executable)));
            byName != byProgram.end())
            found = byName->second;
        else if (const auto byPath = byResolved.find(process.executable); byPath != byResolved.end())
            found = byPath->second;
        // Later processes of a listed application are dropped: with matches at 1200 and 1260, only
        // 1200 is reported.
        if (found == nullptr || !listed.insert(found->id).second) continue;
        const DesktopEntry& entry = *found;
        apps.push_back({entry.id, entry.name, process.executable, iconPng(entry.icon), process.pid});
    }
    return apps;
}

}  // namespace RunningApps
