#include "engine/ToolStoreFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <expected>
#include <filesystem>
#include <string_view>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Directories.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/UniqueFd.hpp"
#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"

namespace ToolStoreFiles {

namespace {

constexpr std::string_view storePrefix = "lumivane-mcp-";

const std::expected<std::string, FileError>& privateFolder() {
    static const auto folder = Directories::privateTemporary();
    return folder;
}

}  // namespace

std::string storeDirectory() { return privateFolder() ? *privateFolder() : std::string(); }

std::optional<std::string> storeDirectoryProblem() {
    if (privateFolder()) return std::nullopt;
    return privateFolder().error().text;
}

std::string storePath() { return storePath(static_cast<int32_t>(::getpid())); }

std::string storePath(int32_t pid) {
    // Without the private folder there is no store: never one in the working directory, open to others.
    const std::string directory = storeDirectory();
    if (directory.empty()) return {};
    return directory + std::string(storePrefix) + std::to_string(pid) + ".sqlite";
}

void removeStaleStores(const std::string& directory) {
    const auto names = Directories::entryNames(directory);
    if (!names) return;
    const std::string folder = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const auto& name : *names) {
        if (!name.starts_with(storePrefix)) continue;
        const std::string_view rest = std::string_view(name).substr(storePrefix.size());
        const size_t digits = std::find_if(rest.begin(), rest.end(), [](char c) { return c < '0' || c > '9'; }) -
                              rest.begin();
        const auto pid = IntegerText::parse<int32_t>(rest.substr(0, digits));
        if (!pid) continue;
        if (::kill(*pid, 0) == 0 || errno == EPERM) continue;
        ::unlink((folder + name).c_str());
    }
}

StoreRead<void> openStore(const std::string& path, const SourceDescriptor& descriptor) {
    // No place for a store: the engine's status says why.
    if (path.empty()) return std::unexpected(StoreError{SQLITE_CANTOPEN, "opening", "no file name"});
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
