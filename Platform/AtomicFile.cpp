#include "Platform/AtomicFile.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileLock.hpp"
#include "Platform/Interrupted.hpp"

namespace AtomicFile {
namespace {

constexpr std::string_view temporaryMark = ".tmp-";
constexpr size_t temporaryLetters = 6;
/// A temporary file older than this is not being written any longer.
constexpr auto writeTakes = std::chrono::seconds(5);

FileError reason(std::string_view what, const std::string& path) { return FileError::system(what, path, errno); }

/// Writes `contents` into a new temporary file beside `path` (locked first when `lock`) and
/// puts it in place; the descriptor of the file now at `path`.
std::expected<UniqueFd, FileError> place(const std::string& path, std::string_view contents, mode_t mode, bool lock,
                                         Placing placing) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

    // Beside the target, so the rename stays on one file system.
    std::string temporary = path + std::string(temporaryMark) + std::string(temporaryLetters, 'X');
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(reason("create a temporary file for", path));

    const auto failed = [&](std::string_view what) {
        const int saved = errno;
        fd.reset();
        ::unlink(temporary.c_str());
        errno = saved;
        return std::unexpected(reason(what, path));
    };
    // Before anything else: a sweep that tries it meanwhile only waits a moment for it. Such a
    // try holds the lock no longer than it takes to look.
    if (lock && retryInterrupted([&] { return ::flock(fd.get(), LOCK_EX); }) != 0) return failed("lock");
    if (::fchmod(fd.get(), mode) != 0) return failed("set the permissions of");
    if (const auto written = writeAll(fd.get(), contents); !written) {
        errno = written.error();
        return failed("write");
    }
    // The data must be on disk before the name points at it, or a crash can leave an empty file.
    if (::fsync(fd.get()) != 0) return failed("sync");
    // close() is checked: on some file systems it is where a failed write shows. A locked file
    // stays open, for its lock.
    if (!lock && ::close(fd.release()) != 0) return failed("write");
    if (placing == Placing::replace) {
        if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("replace");
    } else {
        // A link never replaces: the file that stands there already is someone else's.
        if (::link(temporary.c_str(), path.c_str()) != 0) return failed("create");
        ::unlink(temporary.c_str());
    }
    // The rename itself lives in the directory; sync it so the new name survives a crash. A
    // failure here leaves a complete file either way, so it is not reported.
    if (const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return fd;
}

}  // namespace

std::expected<void, FileError> write(const std::string& path, std::string_view contents, mode_t mode) {
    auto placed = place(path, contents, mode, false, Placing::replace);
    if (!placed) return std::unexpected(placed.error());
    return {};
}

std::expected<UniqueFd, FileError> writeLocked(const std::string& path, std::string_view contents, mode_t mode,
                                               Placing placing) {
    return place(path, contents, mode, true, placing);
}

bool isTemporary(std::string_view name) {
    const size_t tail = temporaryMark.size() + temporaryLetters;
    if (name.size() <= tail || name.substr(name.size() - tail, temporaryMark.size()) != temporaryMark) return false;
    return std::ranges::all_of(name.substr(name.size() - temporaryLetters), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool removeAbandoned(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    const auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    // A writer that made it a moment ago may not have locked it yet.
    if (std::chrono::system_clock::now() - changed <= writeTakes) return false;
    return FileLock::removeIfUnowned(path);
}

}  // namespace AtomicFile
