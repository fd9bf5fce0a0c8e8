#include "engine/ToolStoreFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <expected>
#include <filesystem>
#include <string_view>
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
};

const Own& own() {
    static const Own made = [] {
        Own own;
        const std::string directory = storeDirectory();
        const std::string start = std::string(storePrefix) + std::to_string(::getpid()) + "-";
        own.stem = start + FileLock::newTag();
        if (directory.empty()) return own;
        // The lock takes its name already held, before the store is made: a sweep that finds it
        // then knows its owner runs, and one that finds a store without it knows the owner gone.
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
    return made;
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
    return parsed->tag ? FileLock::unowned(stem + std::string(lockSuffix)) : noProcess(parsed->pid);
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
        // Whose store it is the lock says, in whatever PID namespace its owner runs.
        if (parsed->suffix == lockSuffix) {
            FileLock::removeIfUnowned(path);
        } else if (parsed->suffix.starts_with(lockSuffix) && AtomicFile::isTemporary(name)) {
            // A lock being made, or left half made by a session killed meanwhile.
            AtomicFile::removeAbandoned(path);
        } else if (FileLock::unowned(folder + std::string(storePrefix) + std::to_string(parsed->pid) + "-" +
                                     std::string(*parsed->tag) + std::string(lockSuffix))) {
            // Its owner made the lock before the store and removes it after: a store without a
            // lock, or beside one nobody holds, is a gone session's.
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
        return std::unexpected(store.error());
    }
    (*store)->close();
    return {};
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
