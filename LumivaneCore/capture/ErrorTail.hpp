#pragma once
// The last 4096 bytes of a child's standard error, so that the product can say in a sentence
// why a child ended or failed. A thread of the tail's own reads the pipe until end of file.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "Platform/Process.hpp"
#include "Platform/UniqueFd.hpp"

class ErrorTail {
public:
    static constexpr size_t limit = 4096;

    /// Creates the pipe and starts collecting at once.
    static std::shared_ptr<ErrorTail> make();
    ~ErrorTail();
    ErrorTail(const ErrorTail&) = delete;
    ErrorTail& operator=(const ErrorTail&) = delete;

    /// The pipe's write end, to be set as the child's standard error; hands it over once
    /// (later calls give the null device). Launching the child closes this process's copy.
    Stdio pipe();

    /// The collected bytes as UTF-8, ill-formed sequences replaced by U+FFFD.
    std::string text() const;
    /// The last `n` meaningful lines (trimmed, not empty, not beginning with one of the
    /// prefixes) joined with single spaces; none when there is no meaningful line.
    std::optional<std::string> lastLines(size_t n, const std::vector<std::string>& ignoring = {}) const;
    /// What `program` last said in its own name, as a Linux program states why it fails
    /// ("lumivane-log: no journal files in …"): the sentence alone, its first letter in capitals
    /// and ending in a full stop; none when no line begins with the name and ": ".
    std::optional<std::string> statedCause(std::string_view program) const;
    /// True once the pipe reported end of file.
    bool ended() const;
    /// Returns when end of file was seen, or after 25 looks 20 ms apart; a cancelled task
    /// returns at once.
    asio::awaitable<void> waitForEnd() const;
    /// Blocks until end of file was seen or `limit` has passed; true when it was seen.
    bool waitForEndNow(std::chrono::milliseconds limit) const;

    struct Collected {
        std::mutex lock;
        std::condition_variable endSeen;
        std::string bytes;
        bool ended = false;
    };

private:
    ErrorTail() = default;
    std::shared_ptr<Collected> collected_ = std::make_shared<Collected>();
    std::mutex pipeLock_;
    UniqueFd writeEnd_;
};
