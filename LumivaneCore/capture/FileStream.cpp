#include "capture/FileStream.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "capture/FileKind.hpp"
#include "capture/LogArchiveStream.hpp"
#include "transports/FileTransport.hpp"

FileStream::Opened FileStream::openFile(const std::string& path) {
    auto opened = FileTransport::openRegularFile(path);
    if (!opened) return std::unexpected(FileOpenError{FileOpenError::Kind::unreadable, std::move(opened.error().text)});
    return FileStream{std::move(opened->fd), nullptr, opened->byteCount};
}

FileStream::Opened FileStream::openArchive(const std::string& path) {
    auto stream = openLogArchive(path);
    if (!stream) return std::unexpected(FileOpenError{FileOpenError::Kind::unreadable, std::move(stream.error().text)});
    return FileStream{std::move(stream->fd), std::move(stream->process), std::nullopt, std::move(stream->errors)};
}

FileStream::Opened FileStream::openArchiveFolder(const std::string& path) {
    // The log tool reads a missing archive as an empty one; said now, no window claims it. A
    // journal file alone it reads as a folder that holds only it.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::unexpected(FileOpenError{FileOpenError::Kind::unreadable, std::system_category().message(errno)});
    if (!S_ISDIR(status.st_mode) && !(S_ISREG(status.st_mode) && FileKind::isJournalFile(path)))
        return std::unexpected(FileOpenError{FileOpenError::Kind::unreadable, "it is not a folder"});
    return openArchive(path);
}
