#include "engine/ToolStoreFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <expected>
#include <filesystem>
#include <string_view>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Platform/Directories.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/UniqueFd.hpp"
#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"

namespace ToolStoreFiles {

namespace {

constexpr std::string_view storePrefix = "lumivane-mcp-";
constexpr std::string_view storeSuffix = ".sqlite";
constexpr std::string_view lockSuffix = ".lock";
constexpr size_t tagLength = 16;

const std::expected<std::string, FileError>& privateFolder() {
    static const auto folder = Directories::privateTemporary();
    return folder;
}

bool isTag(std::string_view text) {
    return text.size() == tagLength &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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
        uint8_t bytes[tagLength / 2] = {};
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            std::random_device device;
            for (auto& byte : bytes) byte = static_cast<uint8_t>(device());
        }
        own.stem = std::string(storePrefix) + std::to_string(::getpid()) + "-";
        for (const uint8_t byte : bytes) own.stem += fmt::format("{:02x}", byte);
        const std::string directory = storeDirectory();
        if (directory.empty()) return own;
        own.lock = UniqueFd(::open((directory + own.stem + std::string(lockSuffix)).c_str(),
                                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!own.lock || ::flock(own.lock.get(), LOCK_EX | LOCK_NB) != 0)
            AppLog::store().error("the lock beside the store " + own.stem +
                                  " could not be taken: another session's "
                                  "sweep may remove the store");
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
    if (parsed.suffix.size() > tagLength && parsed.suffix[0] == '-' && isTag(parsed.suffix.substr(1, tagLength))) {
        parsed.tag = parsed.suffix.substr(1, tagLength);
        parsed.suffix = parsed.suffix.substr(1 + tagLength);
    }
    return parsed;
}

/// Whether the owner of the tagged store whose lock file is `lockPath` is gone: nobody holds
/// the lock (or there is no lock file, which its owner makes before its store).
bool lockFree(const std::string& lockPath) {
    const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!lock) return errno == ENOENT;
    return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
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
    return !parsed->tag || lockFree(stem + std::string(lockSuffix));
}

void removeStaleStores(const std::string& directory) {
    const auto names = Directories::entryNames(directory);
    if (!names) return;
    const std::string folder = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const auto& name : *names) {
        const auto parsed = parse(name);
        if (!parsed) continue;
        if (parsed->tag) {
            // Whose store it is the lock says, in whatever PID namespace its owner runs.
            const std::string lock = folder + std::string(storePrefix) + std::to_string(parsed->pid) + "-" +
                                     std::string(*parsed->tag) + std::string(lockSuffix);
            if (!lockFree(lock)) continue;
        } else if (::kill(parsed->pid, 0) == 0 || errno == EPERM) {
            // A name of the process id alone, from a tool before the tags: its process is asked.
            continue;
        }
        ::unlink((folder + name).c_str());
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
