#include "transports/FileTransport.hpp"

#include <fcntl.h>
#include <sys/stat.h>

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

}  // namespace FileTransport
