/*
 * Forwards a descriptor's bytes into a pipe from a detached thread, so that a slow reader costs
 * memory instead of stalling the writer. start() makes the pipe and hands the source and the write
 * end to a Pump, whose run() loop polls, queues what it reads through takeIn() and empties the
 * queue through writeOut(). The queue and its counters belong to that thread alone; under lock_ it
 * copies figures out for stats() and reads the flag that discard() sets.
 */
#include "capture/SourceDrain.hpp"

#include "Platform/WallClock.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/Signals.hpp"
#include "Platform/ThreadName.hpp"
#include "Platform/UniqueFd.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t chunkCapacity = 262'144;
constexpr size_t drainReadSize = 65'536;
// More waiting bytes than this are written at once; a smaller backlog is held until 1 ms after the
// last pass, which gathers small reads into fewer writes.
constexpr int64_t eagerWriteBytes = 32'767;

int64_t countLineFeeds(std::string_view bytes) {
    return static_cast<int64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

}  // namespace

/// The drain thread's own state; nothing here is shared but through publish().
class SourceDrain::Pump {
public:
    /// The pump owns both ends: they close when its thread is done with it.
    Pump(std::shared_ptr<SourceDrain> drain, UniqueFd source, UniqueFd sink)
        : drain_(std::move(drain)), limit_(drain_->limit_), source_(std::move(source)), sink_(std::move(sink)) {}

    void run() {
        ThreadName::set("lumivane.source-drain");
        std::string buffer(drainReadSize, '\0');
        const auto start = Clock::now();
        // Set 1 ms back so that the first bytes read are written without delay.
        lastWritePass_ = start - 1ms;
        lastPublication_ = start;
        for (;;) {
            int timeout = -1;
            if (waiting_ > 0) {
                if (wantWrite_) timeout = 200;
                else timeout = Clock::now() - lastWritePass_ < 1ms ? 1 : 0;
            }
            // poll skips a negative descriptor, so an ended source no longer wakes the loop. The
            // sink stays in the set even with no events asked for, as POLLERR and POLLHUP are
            // reported regardless.
            pollfd fds[2] = {{inputEnded_ ? -1 : source_.get(), POLLIN, 0},
                             {sink_.get(), static_cast<short>(wantWrite_ ? POLLOUT : 0), 0}};
            // An interrupted poll goes round the loop again, which works its timeout out anew.
            const int polled = ::poll(fds, 2, timeout);
            if (polled < 0) {
                if (errno != EINTR) break;
                fds[0].revents = fds[1].revents = 0;
            } else if (polled > 0) {
                if (fds[0].revents) {
                    const ssize_t n = retryInterrupted(
                        [&] { return ::read(source_.get(), buffer.data(), buffer.size()); });
                    if (n > 0) takeIn(std::string_view(buffer.data(), static_cast<size_t>(n)));
                    else inputEnded_ = true;
                }
                if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) break;  // the reader has gone
            }
            peak_ = std::max(peak_, waiting_);
            const auto now = Clock::now();

            bool write;
            if (wantWrite_) {
                // After a timeout a pass is made without POLLOUT, so the discard flag is looked at
                // even while the pipe stays full.
                write = polled == 0 ? waiting_ > 0 : waiting_ > 0 && ((fds[1].revents & POLLOUT) || inputEnded_);
            } else {
                write = waiting_ > eagerWriteBytes || (waiting_ > 0 && (now - lastWritePass_ >= 1ms || inputEnded_));
            }
            if (write) {
                if (discarding()) {
                    chunks_.clear();
                    offset_ = 0;
                    waiting_ = 0;
                    lineStart_ = true;
                } else if (!writeOut()) {
                    break;
                }
                lastWritePass_ = Clock::now();
                wantWrite_ = waiting_ > 0;
                lastPublication_ = lastWritePass_;
                publish();
            } else if (dropped_ != published_.droppedLines || now - lastPublication_ >= 100ms) {
                // Without a write, a changed drop count goes out at once and the other figures at
                // most every 100 ms, which spares the lock while input pours in.
                lastPublication_ = now;
                publish();
            }
            // The end of the input does not end the loop until the backlog is written or
            // discarded. The sink then closes with the pump, and the reader sees end of file.
            if (inputEnded_ && waiting_ == 0) break;
        }
    }

private:
    bool discarding() const {
        std::lock_guard guard(drain_->lock_);
        return drain_->discarding_;
    }

    void publish() {
        SourceDrain::Stats next{waiting_, peak_, dropped_, published_.lastDrop};
        if (dropped_ != published_.droppedLines) next.lastDrop = wallNow();
        if (next == published_) return;
        published_ = next;
        std::lock_guard guard(drain_->lock_);
        drain_->stats_ = next;
    }

    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        waiting_ += static_cast<int64_t>(bytes.size());
        lineStart_ = bytes.back() == '\n';
        while (!bytes.empty()) {
            if (chunks_.empty() || chunks_.back().size() >= chunkCapacity) {
                chunks_.emplace_back();
                chunks_.back().reserve(chunkCapacity);
            }
            auto& last = chunks_.back();
            const size_t room = chunkCapacity - last.size();
            const size_t n = std::min(room, bytes.size());
            last.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }

    // A line is counted where its line feed is, so one spread over several reads counts once.
    // `rest` must not be empty, as its last byte is looked at.
    void keepDropping(std::string_view rest) {
        dropped_ += countLineFeeds(rest);
        inDroppedLine_ = rest.back() != '\n';
    }

    // Decides what is kept of one non-empty read. Dropping starts with the backlog at the limit or
    // over it and stops at half of it, so that the state does not flip with every read: a limit of
    // 1,000 starts it at 1,000 and ends it at 500 or below.
    void takeIn(std::string_view data) {
        const int64_t half = limit_ / 2;
        if (dropping_) {
            size_t resumeAt = std::string_view::npos;
            if (inDroppedLine_) {
                const size_t lf = data.find('\n');
                if (lf != std::string_view::npos && waiting_ <= half) {
                    // The rest of a line whose beginning was dropped goes too and counts as one
                    // line; storing resumes right behind its line feed.
                    ++dropped_;
                    resumeAt = lf + 1;
                }
            } else if (waiting_ <= half) {
                resumeAt = 0;
            }
            if (resumeAt == std::string_view::npos) {
                keepDropping(data);
                return;
            }
            dropping_ = false;
            inDroppedLine_ = false;
            const double seconds = std::chrono::duration<double>(Clock::now() - dropBegan_).count();
            AppLog::lifecycle().error(
                fmt::format("capture: dropped {} lines in {:.1f} s, the store could not keep up; capturing again",
                            dropped_ - droppedAtDropStart_, seconds));
            append(data.substr(resumeAt));
            return;
        }
        if (waiting_ < limit_) {
            append(data);
            return;
        }
        size_t dropFrom = 0;
        if (!lineStart_) {
            // A line is never cut: the one in progress is finished first.
            const size_t lf = data.find('\n');
            if (lf == std::string_view::npos) {
                append(data);
                return;
            }
            append(data.substr(0, lf + 1));
            dropFrom = lf + 1;
        }
        // With a line in progress, "ab\ncd\nef" stores "ab\n", counts "cd" as one dropped line and
        // leaves "ef" as a dropped line still open.
        dropping_ = true;
        dropBegan_ = Clock::now();
        droppedAtDropStart_ = dropped_;
        AppLog::lifecycle().error(
            fmt::format("capture: {} bytes wait for the store; dropping lines until it has caught up", limit_));
        dropped_ += countLineFeeds(data.substr(dropFrom));
        inDroppedLine_ = data.back() != '\n';
    }

    /// Writes waiting chunks until none waits or the pipe is full; false on a write error.
    bool writeOut() {
        while (!chunks_.empty() && waiting_ > 0) {
            auto& first = chunks_.front();
            const ssize_t n = retryInterrupted(
                [&] { return ::write(sink_.get(), first.data() + offset_, first.size() - offset_); });
            // EAGAIN means a full pipe and ends the pass as a success, with offset_ marking where
            // to go on. Another error, such as EPIPE once the reader has closed, ends run().
            if (n <= 0) return n < 0 && errno == EAGAIN;
            offset_ += static_cast<size_t>(n);
            waiting_ -= n;
            if (offset_ == first.size()) {
                offset_ = 0;
                if (chunks_.size() == 1) first.clear();  // kept for reuse
                else chunks_.pop_front();
            }
        }
        return true;
    }

    // Must stay declared before limit_, whose initialiser reads through it.
    std::shared_ptr<SourceDrain> drain_;
    const int64_t limit_;
    const UniqueFd source_;
    const UniqueFd sink_;

    std::deque<std::string> chunks_;
    size_t offset_ = 0;
    // Equals the sizes of all chunks less offset_; whatever changes the queue must keep it so.
    int64_t waiting_ = 0;
    int64_t peak_ = 0;
    // Whether the last stored byte ended a line. It stays true while dropping, which begins only
    // at a line's start.
    bool lineStart_ = true;
    bool dropping_ = false;
    bool inDroppedLine_ = false;
    int64_t dropped_ = 0;
    int64_t droppedAtDropStart_ = 0;
    Clock::time_point dropBegan_{};
    bool inputEnded_ = false;
    bool wantWrite_ = false;
    Clock::time_point lastWritePass_{};
    Clock::time_point lastPublication_{};
    SourceDrain::Stats published_;
};

SourceDrain::SourceDrain(int64_t limit) : limit_(std::max<int64_t>(limit, 1)) {}

int SourceDrain::start(int source) {
    if (source < 0) return source;
    // Without this a write after the reader has closed would raise SIGPIPE and by default end the
    // process, instead of failing with EPIPE.
    Signals::ignoreBrokenPipe();
    auto ends = UniqueFd::pipe();
    if (!ends) {
        AppLog::lifecycle().error(fmt::format("source drain: no pipe (errno {}); reading the source directly", errno));
        return source;
    }
    const int sink = ends->writeEnd.get();
    ::fcntl(sink, F_SETFL, ::fcntl(sink, F_GETFL) | O_NONBLOCK);
    std::thread([pump = std::make_shared<Pump>(shared_from_this(), UniqueFd(source), std::move(ends->writeEnd))] {
        pump->run();
    }).detach();
    return ends->readEnd.release();
}

SourceDrain::Stats SourceDrain::stats() const {
    std::lock_guard guard(lock_);
    return stats_;
}

void SourceDrain::discard() {
    std::lock_guard guard(lock_);
    discarding_ = true;
}
