/*
 * Gives one way to the child, process or tunnel of a source, whichever kind its variant holds, and
 * ends what a socket or file runs on. The lookups go through child(), which finds a device's child
 * inside it and gives null for sockets and files.
 */
#include "capture/Source.hpp"

#include <sys/socket.h>

#include "capture/LogArchiveStream.hpp"

namespace SourceKind {

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The old socket's reader has to be ended before its descriptor is replaced.
        shutDown();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

void Socket::shutDown() {
    // The reader reads a duplicate: only a shutdown, not the close, ends its read.
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
    fd_.reset();
}

void File::stopWriter() const {
    if (stream_.process) stream_.process->terminate();
}

std::optional<std::string> File::writerFailure(const std::shared_ptr<Process>& writer, bool stopped) {
    if (!writer) return std::nullopt;
    return archiveToolFailure(*writer, stopped);
}

std::optional<std::string> File::writerSaid(const std::shared_ptr<Process>& writer,
                                            const std::shared_ptr<ErrorTail>& errors) {
    if (!writer || !errors) return std::nullopt;
    return archiveToolSaid(*writer, *errors);
}

}  // namespace SourceKind

// The other overload only looks the child up and changes nothing, so one lookup serves both.
const SourceKind::Child* Source::child() const { return const_cast<Source*>(this)->child(); }

SourceKind::Child* Source::child() {
    if (auto* child = std::get_if<SourceKind::Child>(&kind_)) return child;
    if (auto* device = std::get_if<SourceKind::Device>(&kind_)) return &device->read;
    return nullptr;
}

std::shared_ptr<Process> Source::process() const {
    const auto* read = child();
    return read ? read->process.get() : nullptr;
}

std::shared_ptr<Process> Source::tunnel() const {
    const auto* device = std::get_if<SourceKind::Device>(&kind_);
    return device ? device->tunnel.get() : nullptr;
}

Source::Ended Source::takeEnded() {
    auto* read = child();
    if (!read) return {};
    // Read before release() empties the owner; a reset() there would stop a child that still runs.
    Ended ended{read->read(), {}};
    read->process.release();
    // Ownership moves along, so the agent keeps running until `Ended` lets it go.
    if (auto* device = std::get_if<SourceKind::Device>(&kind_)) ended.tunnel = std::move(device->tunnel);
    return ended;
}
