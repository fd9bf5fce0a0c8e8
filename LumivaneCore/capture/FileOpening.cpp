#include "capture/FileOpening.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Interrupted.hpp"
#include "capture/Bugreport.hpp"
#include "capture/FileContents.hpp"
#include "capture/OtherFormats.hpp"
#include "transports/FileTransport.hpp"

using Why = FileRefusal::Why;

FileOpenError FileRefusal::openError() const {
    if (why == Why::notText || why == Why::otherFormat) return {FileOpenError::Kind::notText, text};
    return {FileOpenError::Kind::unreadable, why == Why::endless ? "it is " + text : text};
}

namespace {

/// Up to headBytes from the start of `fd`, whose offset stays where it is; no bytes when a
/// read fails.
std::string headOf(int fd) {
    std::string bytes(FileOpening::headBytes, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = retryInterrupted(
            [&] { return ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled)); });
        if (n < 0) {
            filled = 0;  // a read error counts as no bytes
            break;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

/// Whether the checks of `kind` read the file's first bytes: to decide the kind, or whether it
/// is text.
bool needsHead(const FileKind* kind) { return !kind || kind->text; }

/// `file` opened as a plain file, its first bytes read when a check of `kind` needs them.
void openPlain(OpenedFile& file, const FileKind* kind) {
    auto opened = FileTransport::openRegularFile(file.path);
    if (!opened) {
        file.refusal = FileRefusal{Why::cannotOpen, std::move(opened.error().text)};
        return;
    }
    if (needsHead(kind)) file.head = headOf(opened->fd.get());
    file.stream = FileStream{std::move(opened->fd), nullptr, opened->byteCount};
}

/// Refuses text in another encoding, or bytes that are no text, which the decoders (UTF-8 only)
/// would store as rows of replacement characters. A file of no kind is told to be UTF-16 only:
/// its encoding may hide its kind. What is refused is let go.
void judgeText(OpenedFile& file) {
    if (!file.stream) return;
    const std::string name = FileKind::fileName(file.path);
    std::optional<std::string> words;
    if (!file.kind) words = FileContents::notUtf8(file.head, name);
    else if (file.kind->text) words = FileContents::notText(file.head, name, file.kind->descriptor());
    if (words) file.refusal = FileRefusal{Why::notText, std::move(*words)};
    if (words) file.stream.reset();
}

/// Whether the kind of `file` was taken from its first bytes, not named by its extension.
bool sniffed(const OpenedFile& file) {
    return file.kind &&
           std::ranges::find(file.kind->extensions, FileKind::extension(file.path)) == file.kind->extensions.end();
}

/// Refuses a file that is a known other thing, which would be refused as unknown or, named as an
/// export of this app, read as rows without a message or a time of their own; a bugreport also
/// when logcat lines in its first bytes made a ".txt" of it look like a dump. A file of no kind is
/// let go.
void judgeFormat(OpenedFile& file) {
    if (file.refusal) return;
    std::optional<std::string> words;
    const bool anExport = file.kind && file.kind->id == FileKind::Id::lumivaneKitExport;
    if (!file.kind || anExport || sniffed(file)) {
        const auto other = OtherFormats::of(file.head);
        if (other == OtherFormats::Kind::androidBugreport && file.stream)
            words = OtherFormats::refusal(*other, file.path, file.reader, Bugreport::logsOfFile(file.stream->fd.get()));
        else if (other && (!file.kind || anExport)) words = OtherFormats::refusal(*other, file.path, file.reader);
    }
    if (!words && anExport) words = OtherFormats::notAnExport(file.head, file.path, file.reader);
    if (words) {
        file.kind = nullptr;
        file.refusal = FileRefusal{Why::otherFormat, std::move(*words)};
    }
    if (!file.kind) file.stream.reset();
}

OpenedFile fileAt(const std::string& path, FileKind::Reader reader, const FileKind* kind) {
    OpenedFile file;
    file.path = path;
    file.reader = reader;
    file.kind = kind;
    return file;
}

FileStream::Opened handOver(OpenedFile& file) {
    if (file.refusal) return std::unexpected(file.refusal->openError());
    if (!file.stream) return std::unexpected(FileOpenError{FileOpenError::Kind::unreadable, "nothing opens it"});
    return std::move(*std::exchange(file.stream, std::nullopt));
}

}  // namespace

namespace FileOpening {

OpenedFile open(const std::string& path, FileKind::Reader reader) {
    // Before the bytes, the name: an archive, or a kind its extension names.
    OpenedFile file = fileAt(path, reader, FileKind::forPath(path, reader, {}));
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int code = errno;
        file.refusal = FileRefusal{code == ENOENT || code == ENOTDIR ? Why::notFound : Why::cannotLook,
                                   std::system_category().message(code)};
        return file;
    }
    file.byteCount = status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
    // A device, a pipe or a kernel file may never end: it is refused before anything is read from it.
    if (auto endless = FileTransport::endlessKind(path, status.st_mode)) {
        file.refusal = FileRefusal{Why::endless, std::move(*endless)};
        return file;
    }
    if (file.kind && file.kind->opening == FileKind::Opening::archive) return file;
    openPlain(file, file.kind);
    // A name that leaves the kind open is decided by the first bytes.
    if (!file.kind) file.kind = FileKind::forPath(path, reader, file.head);
    judgeText(file);
    judgeFormat(file);
    return file;
}

std::function<FileStream::Opened()> opener(OpenedFile file) {
    auto looked = std::make_shared<std::optional<OpenedFile>>(std::move(file));
    return [looked, path = (*looked)->path, reader = (*looked)->reader, kind = (*looked)->kind] {
        OpenedFile file = *looked ? *std::exchange(*looked, std::nullopt) : fileAt(path, reader, kind);
        if (!file.stream && !file.refusal) {
            openPlain(file, kind);
            judgeText(file);
        }
        return handOver(file);
    };
}

}  // namespace FileOpening
