#include "Platform/FileLock.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/HexText.hpp"
#include "Platform/UniqueFd.hpp"

namespace FileLock {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// Opens the file at `path` to try its lock: without following a link, and without blocking on
/// a FIFO put in its place.
UniqueFd openToTry(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace

std::string newTag() {
    uint8_t bytes[tagLength / 2] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<uint8_t>(device());
    }
    return HexText::lowerDigits(bytes);
}

bool isTag(std::string_view text) {
    return text.size() == tagLength &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool held(int fd) {
    // A shared try: sweeps that look at once all see the same, and only the owner's exclusive
    // lock stands in their way.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return true;
    ::flock(fd, LOCK_UN);
    return false;
}

bool unowned(const std::string& path) {
    const UniqueFd file = openToTry(path);
    if (!file) return errno == ENOENT;
    return !held(file.get());
}

bool removeIfUnowned(const std::string& path) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) return errno == ENOENT;
    if (S_ISREG(found.st_mode)) {
        const UniqueFd file = openToTry(path);
        if (!file) return errno == ENOENT;
        struct stat opened {};
        // Replaced since it was found: the next look judges what stands there.
        if (::fstat(file.get(), &opened) != 0 || !sameFile(opened, found) || held(file.get())) return false;
    }
    // Not a regular file (a link, a FIFO): nothing that an owner locks.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) return errno == ENOENT;
    if (!sameFile(now, found)) return false;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool recordLocked(const std::string& path) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) return errno != ENOENT;
    if (!S_ISREG(found.st_mode)) return false;
    const UniqueFd file = openToTry(path);
    if (!file) return errno != ENOENT;
    // A write lock over the whole file meets every lock on it, a reader's too. Asked as an
    // open file's, it meets this process's own POSIX locks as well.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(file.get(), F_OFD_GETLK, &probe) != 0) {
        if (errno != EINVAL) return true;
        probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(file.get(), F_GETLK, &probe) != 0) return true;
    }
    return probe.l_type != F_UNLCK;
}

std::expected<UniqueFd, int> holdRecord(const std::string& path) {
    UniqueFd file = openToTry(path);
    if (!file) return std::unexpected(errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return std::unexpected(errno);
    if (!S_ISREG(opened.st_mode)) return std::unexpected(EINVAL);
    struct flock hold {};
    hold.l_type = F_RDLCK;
    hold.l_whence = SEEK_SET;
    hold.l_start = 0;
    hold.l_len = 1;
    if (::fcntl(file.get(), F_OFD_SETLK, &hold) != 0) return std::unexpected(errno);
    return file;
}

}  // namespace FileLock
