#pragma once
// The tool's store files: where they live (the private temporary directory, one file per tool
// process), how a store is made and measured, and the sweep of stores whose owner is gone.
#include <cstdint>
#include <optional>
#include <string>

#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

namespace ToolStoreFiles {

/// This process's store: the private temporary directory + "lumivane-mcp-<pid>-<tag>.sqlite",
/// the tag 16 random hexadecimal digits; empty when that directory cannot be had (then there is
/// no store at all). The process holds a lock on "lumivane-mcp-<pid>-<tag>.lock" beside it while
/// it runs, which tells the sweep of other sessions that the store is in use; the lock file is
/// made held, before the store, and goes after it. Once the store is made the process holds a
/// lock on the store file too (keepOwnFiles), which tells the same when the lock file is gone.
std::string storePath();
/// Whether `path` is a store that the tool process `pid` makes, in the store directory.
bool isStorePath(const std::string& path, int32_t pid);
/// Whether the owner of the store at `path` is gone: nobody holds its lock, or there is none, and
/// nobody holds a lock on the store or its "-shm" (for a store named by the process id alone,
/// from tools before the tags: no process has that id). Never for this process's own store.
bool ownerGone(const std::string& path);
/// The directory of the tool's stores, ending in "/" (empty when it cannot be had).
std::string storeDirectory();
/// Why the directory of the tool's stores cannot be had; none when it can.
std::optional<std::string> storeDirectoryProblem();
/// Removes the stores (and their -wal, -shm and lock companions) of tool processes that are
/// gone: a store whose lock nobody holds or that has none and that nobody holds open (no lock on
/// it or its -shm: its owner's, SQLite's), a lock nobody holds beside such a store or none, a
/// lock left half made some seconds ago, or, named by the process id alone, a store whose
/// process is not there. This process's own files stay whatever their locks say.
void removeStaleStores(const std::string& directory);
/// Removes the store at `path` with its companions and the lock beside it: at its owner's end,
/// or once its owner is known gone. (While the owner runs, its lock file stays: a store without
/// one is taken for a dead session's.)
void removeStoreAndLock(const std::string& path);
/// Makes this process's lock file again when it is gone or another file stands in its place
/// (an age-based cleaner of the temporary folder removes it first, as it is written once), and
/// moves the hold on the store over to the store file that stands at its path now (none once
/// it is deleted, so its disk is released). A few system calls when nothing changed; does
/// nothing before this process's store path was asked for.
void keepOwnFiles();
/// Creates the store with its schema when missing and closes it again, then keepOwnFiles();
/// SQLite's error (also logged and written to standard error) when it does not open.
StoreRead<void> openStore(const std::string& path, const SourceDescriptor& descriptor);
/// Bytes of the store file and its -wal file; 0 for each that is missing.
int64_t storeFileSize(const std::string& path);

}  // namespace ToolStoreFiles
