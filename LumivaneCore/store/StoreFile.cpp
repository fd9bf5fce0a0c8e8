#include "store/StoreFile.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "Platform/RecordLocks.hpp"
#include "store/StoreConnection.hpp"

namespace StoreFile {

namespace {

/// How the file that SQLite holds as `file` looks: its size and header, read through SQLite's
/// own descriptor. Were the file opened and closed beside SQLite instead, its locks would go
/// with that descriptor, and another program's connection, finding none, would take itself for
/// the last one and delete the store's log and shared index as it closed.
State look(sqlite3_file* file) {
    if (file == nullptr || file->pMethods == nullptr) return State::missing;
    // The file holds whole pages, and pages are a multiple of 512 bytes: any other size is a cut.
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) == SQLITE_OK && size % 512 != 0) return State::damaged;
    // Every store begins with SQLite's 100-byte header, written when the file is made. Read from
    // the file itself: a connection reads the header's page from the log while it is there, and
    // would not see the file written over until that page went back into it.
    char header[16] = {};
    if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
        std::string_view(header, sizeof header) != std::string_view("SQLite format 3\0", sizeof header))
        return State::damaged;
    return State::same;
}

sqlite3_file* fileOf(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (db == nullptr || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK)
        return nullptr;
    return file;
}

}  // namespace

std::optional<Identity> identify(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return Identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

State state(const std::string& path, const Identity& found) {
    const auto now = identify(path);
    if (!now) return State::missing;
    if (*now != found) return State::replaced;
    // SQLite keeps the descriptor of a handle it closes open while other connections of this
    // process hold locks on the file, and hands it to the next handle. A handle that reads
    // nothing never opens the log, so its close deletes nothing either.
    const std::lock_guard guard(StoreConnection::pathLock(path));
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const State looked = opened == SQLITE_OK ? look(fileOf(db)) : State::missing;
    sqlite3_close_v2(db);
    return looked;
}

State state(sqlite3* db, const std::string& path, const Identity& found) {
    const auto now = identify(path);
    if (!now) return State::missing;
    if (*now != found) return State::replaced;
    return look(fileOf(db));
}

Companions companions(const std::string& path) { return {identify(path + "-wal"), identify(path + "-shm")}; }

std::vector<int32_t> readers(const std::string& path) {
    // SQLite's Unix locks of the shared index lie from byte 120 on: the writer's, the
    // checkpointer's, recovery's, then one read mark for each of five readers (bytes 123 to 127);
    // a read holds its mark's lock, shared, until it ends.
    constexpr int64_t firstReadMark = 123, lastReadMark = 127;
    const auto locks = RecordLocks::others(path + "-shm");
    std::vector<int32_t> pids;
    if (!locks) return pids;
    for (const auto& lock : *locks) {
        if (lock.covers(firstReadMark, lastReadMark) && std::find(pids.begin(), pids.end(), lock.pid) == pids.end())
            pids.push_back(lock.pid);
    }
    return pids;
}

int remove(const std::string& path) {
    if (path.empty()) return 0;
    const std::lock_guard guard(StoreConnection::pathLock(path));
    const int error = ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    // A store that stays keeps its log: the rows committed there belong to it.
    if (error != 0) return error;
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
    return 0;
}

}  // namespace StoreFile
