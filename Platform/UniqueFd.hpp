#pragma once
// An owned file descriptor, closed when the owner lets go of it.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

    /// The two ends of a new pipe, both close-on-exec so no other child inherits them.
    struct Pipe;
    static std::optional<Pipe> pipe();

private:
    int fd_ = -1;
};

struct UniqueFd::Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

/// Reads `fd` to end of file (or a read error). When `deadline` passes first, `onDeadline`
/// runs once (it should make the writer stop, for example by terminating it) and reading goes
/// on to the end.
std::string readToEnd(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                      const std::function<void()>& onDeadline = {});

/// The whole content of the regular file at `path` (a /proc file, whose size reads as 0,
/// included): none when it cannot be opened or read, is no regular file, or holds more than
/// `limit` bytes. Opened without blocking, so a FIFO put in a file's place cannot hang the caller.
std::optional<std::string> readSmallFile(const std::string& path, size_t limit);

/// What `fd` holds from where it stands, read to its end but no further than `limit` + 1 bytes
/// (so more than `limit` tells a file too large); the errno of a read that failed.
std::expected<std::string, int> readUpTo(int fd, size_t limit);

/// Writes all of `bytes` to `fd`, going on after partial and interrupted writes. On failure,
/// the errno of the write that failed (EIO for a write that wrote nothing).
std::expected<void, int> writeAll(int fd, std::string_view bytes);
