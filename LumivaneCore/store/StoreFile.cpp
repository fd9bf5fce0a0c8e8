#include "store/StoreFile.hpp"

#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/UniqueFd.hpp"
#include "store/StoreConnection.hpp"

namespace StoreFile {

std::optional<Identity> identify(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return Identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

State state(const std::string& path, const Identity& found) {
    const auto now = identify(path);
    if (!now) return State::missing;
    if (*now != found) return State::replaced;
    // Every store begins with SQLite's 100-byte header, written when the file is made.
    char header[16] = {};
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return State::missing;
    // The file holds whole pages, and pages are a multiple of 512 bytes: any other size is a cut.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) == 0 && opened.st_size % 512 != 0) return State::damaged;
    const ssize_t n = ::pread(fd.get(), header, sizeof header, 0);
    // A connection reads the header's page from the log while it is there: it would not see
    // the file written over until that page went back into it.
    if (n != static_cast<ssize_t>(sizeof header) ||
        std::string_view(header, sizeof header) != std::string_view("SQLite format 3\0", sizeof header))
        return State::damaged;
    return State::same;
}

void remove(const std::string& path) {
    if (path.empty()) return;
    const std::lock_guard guard(StoreConnection::pathLock(path));
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

}  // namespace StoreFile
