/*
 * Closes owned descriptors and moves bytes through borrowed ones until the job is done. The free
 * functions take a raw descriptor and leave closing it to the caller. Their loops accept short
 * transfers and retry interrupted calls, and readSmallFile relies on the one extra byte readUpTo
 * may return to tell a full file from one too large.
 */
#include "Platform/UniqueFd.hpp"

#include "Platform/Interrupted.hpp"
#include "Platform/PollDeadline.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void UniqueFd::reset(int fd) {
    // Resetting to the number already held must not close it, or the object would go on holding a
    // closed descriptor.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

std::optional<UniqueFd::Pipe> UniqueFd::pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::string readToEnd(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                      const std::function<void()>& onDeadline) {
    std::string out;
    char buffer[65536];
    for (;;) {
        if (deadline) {
            if (PollDeadline::until(fd, *deadline) == 0) {
                // With the deadline cleared, onDeadline cannot run again and the reads that follow
                // wait for as long as the writer stays open.
                deadline.reset();
                if (onDeadline) onDeadline();
                continue;
            }
        }
        const ssize_t n = retryInterrupted([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<std::string> readSmallFile(const std::string& path, size_t limit) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit)
        return std::nullopt;
    auto bytes = readUpTo(fd.get(), limit);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return std::move(*bytes);
}

std::expected<std::string, int> readUpTo(int fd, size_t limit) {
    std::string bytes;
    char chunk[16384];
    while (bytes.size() <= limit) {
        // With a limit of 10 and 8 bytes read, room is 3, so the result stops at 11 bytes.
        const size_t room = std::min(sizeof chunk, limit + 1 - bytes.size());
        const ssize_t n = retryInterrupted([&] { return ::read(fd, chunk, room); });
        if (n < 0) return std::unexpected(errno);
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

std::expected<void, int> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return std::unexpected(errno);
        // A write of nothing would leave `bytes` unchanged and this loop spinning.
        if (n == 0) return std::unexpected(EIO);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}
