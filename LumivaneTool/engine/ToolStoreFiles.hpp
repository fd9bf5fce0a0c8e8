#pragma once
// The tool's store files: where they live (the private temporary directory, one file per tool
// process), how a store is made and measured, and the sweep of stores whose process is gone.
#include <cstdint>
#include <optional>
#include <string>

#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

namespace ToolStoreFiles {

/// This process's store: the private temporary directory + "lumivane-mcp-<pid>.sqlite"; empty
/// when that directory cannot be had (then there is no store at all).
std::string storePath();
/// The store the tool process `pid` makes (empty as above).
std::string storePath(int32_t pid);
/// The directory of the tool's stores, ending in "/" (empty when it cannot be had).
std::string storeDirectory();
/// Why the directory of the tool's stores cannot be had; none when it can.
std::optional<std::string> storeDirectoryProblem();
/// Removes the stores (and their -wal and -shm companions) of tool processes that are gone.
void removeStaleStores(const std::string& directory);
/// Creates the store with its schema when missing and closes it again; SQLite's error (also
/// logged and written to standard error) when it does not open.
StoreRead<void> openStore(const std::string& path, const SourceDescriptor& descriptor);
/// Bytes of the store file and its -wal file; 0 for each that is missing.
int64_t storeFileSize(const std::string& path);

}  // namespace ToolStoreFiles
