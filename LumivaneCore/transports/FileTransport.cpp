#include "transports/FileTransport.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <system_error>
#include <unistd.h>

namespace FileTransport {

UniqueFd openForReading(const std::string& path) {
    // Close-on-exec so that child processes started by captures don't inherit the file.
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::optional<OpenedFile> openForReadingWithSize(const std::string& path) {
    UniqueFd fd = openForReading(path);
    if (!fd) return std::nullopt;
    struct stat status {};
    const uint64_t size = ::fstat(fd.get(), &status) == 0 && status.st_size > 0 ? static_cast<uint64_t>(status.st_size)
                                                                                : 0;
    return OpenedFile{std::move(fd), size};
}

std::optional<std::string> endlessKind(unsigned mode, int64_t fsType) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    if (!S_ISREG(mode) && !S_ISDIR(mode)) return "not a regular file";
    // Their files say they are regular, and their sizes are 0 or made up: the kernel writes
    // them as they are read, and some (kmsg, trace_pipe) wait for what comes next.
    switch (fsType) {
    case PROC_SUPER_MAGIC: return "a file of /proc, which the kernel makes as it is read and which may never end";
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC: return "a file of /sys, which the kernel makes as it is read and which may never end";
    default: return std::nullopt;
    }
}

std::optional<std::string> endlessKind(const std::string& path, unsigned mode) {
    struct statfs system {};
    if (::statfs(path.c_str(), &system) != 0) system.f_type = 0;
    return endlessKind(mode, static_cast<int64_t>(system.f_type));
}

std::expected<OpenedFile, OpenError> openRegularFile(const std::string& path) {
    const auto systemFailure = [] {
        const int code = errno;
        return std::unexpected(OpenError{OpenError::Kind::system, code, std::system_category().message(code)});
    };
    // Without O_NONBLOCK, opening a named pipe would wait until some writer appears.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return systemFailure();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return systemFailure();
    // A directory opens, and then every read fails; a device or a pipe may never end.
    if (S_ISDIR(status.st_mode)) return std::unexpected(OpenError{OpenError::Kind::directory, 0, "it is a directory"});
    struct statfs system {};
    if (::fstatfs(fd.get(), &system) != 0) return systemFailure();
    if (const auto kind = endlessKind(status.st_mode, static_cast<int64_t>(system.f_type)))
        return std::unexpected(OpenError{OpenError::Kind::notRegular, 0, "it is " + *kind});
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return systemFailure();
    return OpenedFile{std::move(fd), status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0};
}

}  // namespace FileTransport
