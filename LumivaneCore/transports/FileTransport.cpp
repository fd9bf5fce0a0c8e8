#include "transports/FileTransport.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "Platform/UniqueFd.hpp"

namespace FileTransport {

int openForReading(const std::string& path) {
    // Close-on-exec so that child processes started by captures don't inherit the file.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::optional<OpenedFile> openForReadingWithSize(const std::string& path) {
    const int fd = openForReading(path);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    const uint64_t size = ::fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    return OpenedFile{fd, size};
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
    if (!S_ISREG(status.st_mode))
        return std::unexpected(OpenError{OpenError::Kind::notRegular, 0, "it is not a regular file"});
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return systemFailure();
    return OpenedFile{fd.release(), status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0};
}

}  // namespace FileTransport
