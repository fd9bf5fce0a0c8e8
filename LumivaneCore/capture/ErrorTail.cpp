/*
 * Keeps the last bytes a child writes to a pipe and picks readable reasons out of them. A detached
 * thread fills a shared buffer under its lock, while the readers copy the text out first and
 * search their copy. The end is flagged once read reports end of file or an error, which needs
 * every copy of the write end closed, so pipe gives its own away.
 */
#include "capture/ErrorTail.hpp"

#include <cerrno>
#include <thread>
#include <unistd.h>

#include "Platform/Interrupted.hpp"
#include "Platform/Sleep.hpp"
#include "Platform/Text.hpp"
#include "Platform/ThreadName.hpp"

namespace {

// Reads until end of file. The tail is held weakly: its owners decide how long it lives, and
// once it is gone the remaining output is read and dropped so the child never blocks.
void collect(UniqueFd readEnd, std::weak_ptr<ErrorTail::Collected> weak) {
    ThreadName::set("lumivane.error-tail");
    char buffer[4096];
    for (;;) {
        const ssize_t n = retryInterrupted([&] { return ::read(readEnd.get(), buffer, sizeof buffer); });
        // Locked afresh after each read, so a blocked read never keeps the buffer alive.
        const auto collected = weak.lock();
        if (n <= 0) {
            if (collected) {
                {
                    std::lock_guard guard(collected->lock);
                    collected->ended = true;
                }
                collected->endSeen.notify_all();
            }
            return;
        }
        if (!collected) continue;
        std::lock_guard guard(collected->lock);
        collected->bytes.append(buffer, static_cast<size_t>(n));
        // The cut counts bytes and may split a UTF-8 character at the front, which text() repairs.
        if (collected->bytes.size() > ErrorTail::limit)
            collected->bytes.erase(0, collected->bytes.size() - ErrorTail::limit);
    }
}

}  // namespace

std::shared_ptr<ErrorTail> ErrorTail::make() {
    std::shared_ptr<ErrorTail> tail(new ErrorTail());
    auto ends = UniqueFd::pipe();
    bool started = false;
    if (ends) {
        try {
            std::thread(collect, std::move(ends->readEnd), std::weak_ptr(tail->collected_)).detach();
            // Moved only once the thread runs: if starting it throws, the write end closes with
            // `ends` and pipe() falls back to the null device.
            tail->writeEnd_ = std::move(ends->writeEnd);
            started = true;
        } catch (const std::system_error&) {}
    }
    if (!started) tail->collected_->ended = true;  // nothing will ever arrive
    return tail;
}

ErrorTail::~ErrorTail() = default;

Stdio ErrorTail::pipe() {
    // The write end can be handed out once; a second call gets the null device.
    std::lock_guard guard(pipeLock_);
    if (!writeEnd_) return Stdio::nullDevice();
    return Stdio::descriptor(std::move(writeEnd_));
}

std::string ErrorTail::text() const {
    std::lock_guard guard(collected_->lock);
    return Text::repairUtf8(collected_->bytes);
}

std::optional<std::string> ErrorTail::lastLines(size_t n, const std::vector<std::string>& ignoring) const {
    const std::string all = text();
    std::vector<std::string_view> kept;
    for (const auto line : Text::splitLines(all)) {
        const auto trimmed = Text::trimSpaces(line);
        if (trimmed.empty()) continue;
        bool ignored = false;
        // An empty prefix would match every line and leave nothing to keep.
        for (const auto& prefix : ignoring) ignored = ignored || trimmed.starts_with(prefix);
        if (!ignored) kept.push_back(trimmed);
    }
    if (kept.empty()) return std::nullopt;
    std::string out;
    // With 5 lines kept and n = 2 this starts at index 3; with n = 10 it starts at 0.
    for (size_t i = kept.size() - std::min(n, kept.size()); i < kept.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += kept[i];
    }
    return out;
}

std::optional<std::string> ErrorTail::statedCause(std::string_view program) const {
    if (program.empty()) return std::nullopt;
    const std::string all = text();
    const std::string prefix = std::string(program) + ": ";
    std::optional<std::string> cause;
    for (const auto line : Text::splitLines(all)) {
        const auto trimmed = Text::trimSpaces(line);
        if (!trimmed.starts_with(prefix)) continue;
        const auto sentence = Text::trimSpaces(trimmed.substr(prefix.size()));
        // Later lines overwrite earlier ones, so the last stated cause wins.
        if (!sentence.empty()) cause = std::string(sentence);
    }
    if (!cause) return std::nullopt;
    // `cause` is never empty here, so [0] exists. For program "tool", the line "tool: device not
    // found" becomes "Device not found."
    if ((*cause)[0] >= 'a' && (*cause)[0] <= 'z') (*cause)[0] = static_cast<char>((*cause)[0] - 'a' + 'A');
    if (!cause->ends_with('.') && !cause->ends_with('!') && !cause->ends_with('?')) *cause += '.';
    return cause;
}

bool ErrorTail::ended() const {
    std::lock_guard guard(collected_->lock);
    return collected_->ended;
}

asio::awaitable<void> ErrorTail::waitForEnd() const {
    using namespace std::chrono_literals;
    // At most 25 pauses of 20 ms, about half a second, without blocking the executor's thread.
    for (int look = 0; look < 25; ++look) {
        if (ended()) co_return;
        if (!co_await Sleep::pause(20ms)) co_return;
    }
}

bool ErrorTail::waitForEndNow(std::chrono::milliseconds limit) const {
    std::unique_lock guard(collected_->lock);
    // Returns at once if the end was already flagged, and false on timeout; the lock is released
    // while waiting, so the collector can still append.
    return collected_->endSeen.wait_for(guard, limit, [this] { return collected_->ended; });
}
