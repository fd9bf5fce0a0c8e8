#include "Platform/AtomicFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/UniqueFd.hpp"

namespace AtomicFile {
namespace {

FileError reason(std::string_view what, const std::string& path) { return FileError::system(what, path, errno); }

}  // namespace

std::expected<void, FileError> write(const std::string& path, std::string_view contents, mode_t mode) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);

    // Beside the target, so the rename stays on one file system.
    std::string temporary = path + ".tmp-XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(reason("create a temporary file for", path));

    const auto failed = [&](std::string_view what) {
        const int saved = errno;
        fd.reset();
        ::unlink(temporary.c_str());
        errno = saved;
        return std::unexpected(reason(what, path));
    };
    if (::fchmod(fd.get(), mode) != 0) return failed("set the permissions of");
    if (const auto written = writeAll(fd.get(), contents); !written) {
        errno = written.error();
        return failed("write");
    }
    // The data must be on disk before the name points at it, or a crash can leave an empty file.
    if (::fsync(fd.get()) != 0) return failed("sync");
    // close() is checked: on some file systems it is where a failed write shows.
    if (::close(fd.release()) != 0) return failed("write");
    if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("replace");
    // The rename itself lives in the directory; sync it so the new name survives a crash. A
    // failure here leaves a complete file either way, so it is not reported.
    if (const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
    return {};
}

}  // namespace AtomicFile
