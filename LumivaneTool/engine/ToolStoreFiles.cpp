#include "engine/ToolStoreFiles.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"
#include "Platform/FileLock.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/UniqueFd.hpp"
#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"

namespace ToolStoreFiles {

namespace {

constexpr std::string_view storePrefix = "lumivane-mcp-";
constexpr std::string_view storeSuffix = ".sqlite";
constexpr std::string_view lockSuffix = ".lock";

const std::expected<std::string, FileError>& privateFolder() {
    static const auto folder = Directories::privateTemporary();
    return folder;
}

/// This process's store name without its suffix: the prefix, the process id and a random tag.
/// A process id alone is no name: sessions in other PID namespaces (containers, sandboxes) that
/// share the folder have the same ones.
struct Own {
    std::string stem;
    UniqueFd lock;  // held for as long as the process runs: the sweep of others tries it
    /// A record lock on the store file at the path: it tells the sweep of others that the store
    /// is in use when its lock file is gone (a cleaner of old files removes that one first).
    UniqueFd store;
    // A failure to make the lock again or to hold the store is logged once, until it heals.
    bool lockFailing = false;
    bool storeFailing = false;
};

std::atomic<bool> ownMade{false};
/// For the descriptors of Own and what they say, which keepOwnFiles changes from any thread.
std::mutex ownFiles;

Own& own() {
    static Own made = [] {
        Own own;
        const std::string directory = storeDirectory();
        const std::string start = std::string(storePrefix) + std::to_string(::getpid()) + "-";
        own.stem = start + FileLock::newTag();
        if (directory.empty()) return own;
        // The lock takes its name already held, before the store is made: a sweep that finds it
        // then knows its owner runs, even before the store is there to be held.
        std::string why;
        for (int attempt = 0; attempt < 4 && !own.lock; ++attempt) {
            if (attempt > 0) own.stem = start + FileLock::newTag();
            auto lock = AtomicFile::writeLocked(directory + own.stem + std::string(lockSuffix), "", 0600,
                                                AtomicFile::Placing::onlyNew);
            if (lock) own.lock = std::move(*lock);
            else why = lock.error().text;
        }
        if (!own.lock)
            AppLog::store().error("the lock beside the store " + own.stem + " could not be made (" + why +
                                  "): another session's sweep may remove the store");
        return own;
    }();
    ownMade.store(true);
    return made;
}

/// Whether the file at `path` is the one `fd` has open.
bool names(const std::string& path, const UniqueFd& fd) {
    struct stat atPath {
    }, opened{};
    return fd && ::lstat(path.c_str(), &atPath) == 0 && ::fstat(fd.get(), &opened) == 0 &&
           atPath.st_dev == opened.st_dev && atPath.st_ino == opened.st_ino;
}

/// A name the sweep knows: the owner's process id, and the tag of a name made with one (none
/// for the names made before, of the process id alone).
struct Parsed {
    int32_t pid = 0;
    std::optional<std::string_view> tag;
    std::string_view suffix;  // what follows: ".sqlite", ".sqlite-wal", ".lock"…
};

std::optional<Parsed> parse(std::string_view name) {
    if (!name.starts_with(storePrefix)) return std::nullopt;
    const std::string_view rest = name.substr(storePrefix.size());
    const size_t digits = static_cast<size_t>(
        std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; }) - rest.begin());
    const auto pid = IntegerText::parse<int32_t>(rest.substr(0, digits));
    if (!pid) return std::nullopt;
    Parsed parsed{*pid, std::nullopt, rest.substr(digits)};
    constexpr size_t tagLength = FileLock::tagLength;
    if (parsed.suffix.size() > tagLength && parsed.suffix[0] == '-' &&
        FileLock::isTag(parsed.suffix.substr(1, tagLength))) {
        parsed.tag = parsed.suffix.substr(1, tagLength);
        parsed.suffix = parsed.suffix.substr(1 + tagLength);
    }
    return parsed;
}

/// Whether no process has the id `pid` here (one of another user's counts as there).
bool noProcess(int32_t pid) { return ::kill(pid, 0) != 0 && errno != EPERM; }

/// Whether no process holds the store of `stem` open: a live session holds a lock on its store
/// file, and SQLite's connections hold one on it and on its "-shm".
bool storeUnused(const std::string& stem) {
    return !FileLock::recordLocked(stem + std::string(storeSuffix)) &&
           !FileLock::recordLocked(stem + std::string(storeSuffix) + "-shm");
}

/// Whether the session whose files are `stem` (a path without its suffix) is gone: nobody holds
/// its lock (or there is none), nor a lock on its store or the store's "-shm". Its own files
/// are never this process's to judge, and a look at them would drop its own connections' locks.
bool sessionGone(const std::string& stem) {
    const auto slash = stem.rfind('/');
    if (ownMade.load() && stem.substr(slash == std::string::npos ? 0 : slash + 1) == own().stem) return false;
    return FileLock::unowned(stem + std::string(lockSuffix)) && storeUnused(stem);
}

}  // namespace

std::string storeDirectory() { return privateFolder() ? *privateFolder() : std::string(); }

std::optional<std::string> storeDirectoryProblem() {
    if (privateFolder()) return std::nullopt;
    return privateFolder().error().text;
}

std::string storePath() {
    // Without the private folder there is no store: never one in the working directory, open to others.
    const std::string directory = storeDirectory();
    if (directory.empty()) return {};
    return directory + own().stem + std::string(storeSuffix);
}

bool isStorePath(const std::string& path, int32_t pid) {
    const std::string directory = storeDirectory();
    if (directory.empty() || !path.starts_with(directory)) return false;
    const auto parsed = parse(std::string_view(path).substr(directory.size()));
    return parsed && parsed->pid == pid && parsed->suffix == storeSuffix;
}

bool ownerGone(const std::string& path) {
    if (!path.ends_with(storeSuffix)) return false;
    const std::string stem = path.substr(0, path.size() - storeSuffix.size());
    const auto slash = stem.rfind('/');
    const auto parsed = parse(std::string_view(stem).substr(slash == std::string::npos ? 0 : slash + 1));
    if (!parsed) return false;
    return parsed->tag ? sessionGone(stem) : noProcess(parsed->pid);
}

void removeStaleStores(const std::string& directory) {
    const auto names = Directories::entryNames(directory);
    if (!names) return;
    const std::string folder = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const auto& name : *names) {
        const auto parsed = parse(name);
        if (!parsed) continue;
        const std::string path = folder + name;
        if (!parsed->tag) {
            // A name of the process id alone, from a tool before the tags: its process is asked.
            if (noProcess(parsed->pid)) ::unlink(path.c_str());
            continue;
        }
        // Whose store it is the locks say, in whatever PID namespace its owner runs.
        const std::string stem = folder + std::string(storePrefix) + std::to_string(parsed->pid) + "-" +
                                 std::string(*parsed->tag);
        if (parsed->suffix.starts_with(lockSuffix) && AtomicFile::isTemporary(name)) {
            // A lock being made, or left half made by a session killed meanwhile.
            AtomicFile::removeAbandoned(path);
        } else if (parsed->suffix == lockSuffix) {
            // A lock nobody holds goes with the store, once nobody has that open either.
            if (!sessionGone(stem)) continue;
            FileLock::removeIfUnowned(path);
        } else if (sessionGone(stem)) {
            // Its owner made the lock before the store and holds both until it ends: a store
            // whose lock is gone or free, and that nobody holds open, is a gone session's. A
            // lock removed under a live session (a cleaner of old files) leaves the store held.
            ::unlink(path.c_str());
        }
    }
}

void removeStoreAndLock(const std::string& path) {
    if (path.empty()) return;
    EventStore::removeFiles(path);
    if (path.ends_with(storeSuffix))
        ::unlink((path.substr(0, path.size() - storeSuffix.size()) + std::string(lockSuffix)).c_str());
}

StoreRead<void> openStore(const std::string& path, const SourceDescriptor& descriptor) {
    // No place for a store: the engine's status says why.
    if (path.empty()) return std::unexpected(StoreError::of(StoreError::Kind::cannotOpen, "opening", "no file name"));
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    auto store = EventStore::open(path, true, descriptor);
    if (!store) {
        const std::string why = store.error().message();
        AppLog::store().error("MCP could not open log store at " + path + ": " + why);
        (void)writeAll(STDERR_FILENO, "lumivane-mcp: could not open log store at " + path + ": " + why + "\n");
        keepOwnFiles();
        return std::unexpected(store.error());
    }
    (*store)->close();
    keepOwnFiles();
    return {};
}

void keepOwnFiles() {
    if (!ownMade.load()) return;
    const std::string directory = storeDirectory();
    if (directory.empty()) return;
    Own& self = own();
    const std::lock_guard guard(ownFiles);
    // The lock file removed, or another in its place: made again, held before it takes the name.
    if (const std::string lock = directory + self.stem + std::string(lockSuffix); !names(lock, self.lock)) {
        auto made = AtomicFile::writeLocked(lock, "", 0600, AtomicFile::Placing::replace);
        if (made) {
            self.lock = std::move(*made);
            self.lockFailing = false;
        } else if (!std::exchange(self.lockFailing, true)) {
            AppLog::store().error("the lock beside the store " + self.stem + " is gone and could not be made again (" +
                                  made.error().text + ")");
        }
    }
    // The hold goes over to the store that stands at the path now. The one it had is no longer
    // there (deleted or replaced), so letting it go drops no lock that anyone counts on.
    const std::string store = directory + self.stem + std::string(storeSuffix);
    if (names(store, self.store)) return;
    self.store.reset();
    struct stat found {};
    if (::lstat(store.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) return;
    auto held = FileLock::holdRecord(store);
    if (held) {
        self.store = std::move(*held);
        self.storeFailing = false;
    } else if (!std::exchange(self.storeFailing, true)) {
        AppLog::store().error("the store " + self.stem + " could not be held (" +
                              std::system_category().message(held.error()) +
                              "): another session's sweep may remove it once its lock file is gone");
    }
}

int64_t storeFileSize(const std::string& path) {
    int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat status {};
        if (::stat((path + suffix).c_str(), &status) == 0) total += static_cast<int64_t>(status.st_size);
    }
    return total;
}

}  // namespace ToolStoreFiles
