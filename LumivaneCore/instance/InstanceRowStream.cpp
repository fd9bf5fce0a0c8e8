/*
 * Turns the stream notices and batch frames of one request into an event sequence and a pipe of
 * unchanged bytes. A "begin" notice has to come first, because write() refuses frames while store_
 * is unset. The pipe is made for the first frame, and its read end goes out as a Rows event. lock_
 * guards the position, the counts and the ended flag, which other threads may ask for. end() sets
 * the flag at once, but closing the pipe and reporting the reason take their turn on the strand.
 */
#include "instance/InstanceRowStream.hpp"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "Platform/Interrupted.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Signals.hpp"
#include "diagnostics/AppLog.hpp"

namespace {
// In the order of End, since name() and endNamed() cast between index and value: "replaced" is 2,
// as is End::replaced. A new End without an entry here would make name() read past the array.
constexpr std::string_view endNames[] = {"cleared", "deleted", "replaced", "disconnected", "failed"};
}

std::string_view name(InstanceRowStream::End end) { return endNames[static_cast<size_t>(end)]; }

std::optional<InstanceRowStream::End> endNamed(std::string_view text) {
    for (size_t i = 0; i < std::size(endNames); ++i)
        if (endNames[i] == text) return static_cast<InstanceRowStream::End>(i);
    return std::nullopt;
}

std::shared_ptr<InstanceRowStream> InstanceRowStream::make(uint64_t id, std::optional<Position> resuming) {
    std::shared_ptr<InstanceRowStream> stream(new InstanceRowStream(
        id, std::move(resuming), AsyncStream<Event>::make(AsyncStream<Event>::Buffering::unbounded)));
    // A consumer that stops iterating ends the stream; after a regular end this does nothing.
    std::weak_ptr<InstanceRowStream> weak = stream;
    // The capture is weak because the stream owns the continuation; a strong one could keep the
    // stream alive through its own callback.
    stream->continuation_.onTermination([weak](AsyncStream<Event>::Termination) {
        if (auto s = weak.lock()) s->end(End::failed);
    });
    return stream;
}

InstanceRowStream::InstanceRowStream(uint64_t id, std::optional<Position> resuming, AsyncStream<Event>::Parts parts)
    : id(id),
      resuming(std::move(resuming)),
      strand_(asio::make_strand(UtilityPool::shared().get_executor())),
      events_(std::move(parts.stream)),
      continuation_(std::move(parts.continuation)) {
    // A reader that closed its end must make the write fail with EPIPE, not end the process.
    Signals::ignoreBrokenPipe();
}

// A close queued by end() holds the stream by shared_ptr, so none can still be pending when the
// write end is closed here, off the strand.
InstanceRowStream::~InstanceRowStream() {
    if (writeEnd_) {
        std::error_code ignored;
        writeEnd_->close(ignored);
    }
}

AsyncStream<InstanceRowStream::Event> InstanceRowStream::events() {
    std::lock_guard guard(lock_);
    if (events_) {
        auto out = std::move(*events_);
        events_.reset();
        return out;
    }
    // A later caller gets a sequence that is already finished, so its loop ends at once instead of
    // waiting for events that went to the first caller.
    auto parts = AsyncStream<Event>::make();
    parts.continuation.finish();
    return std::move(parts.stream);
}

std::optional<InstanceRowStream::Position> InstanceRowStream::position() const {
    std::lock_guard guard(lock_);
    if (!store_) return std::nullopt;
    return Position(*store_, row_);
}

InstanceRowStream::Counts InstanceRowStream::received() const {
    std::lock_guard guard(lock_);
    return counted_;
}

const SourceDescriptor* InstanceRowStream::descriptor(std::string_view source) {
    for (const auto* d : {&SourceDescriptor::console(), &SourceDescriptor::dlt(), &SourceDescriptor::logcat()})
        if (d->id == source) return d;
    return nullptr;
}

void InstanceRowStream::handle(const InstanceStreamNotice& notice) {
    if (notice.event == "begin") {
        const std::string source = notice.source.value_or("");
        const auto* found = descriptor(source);
        if (!found) {
            AppLog::instance().error(
                fmt::format("row stream: the instance holds a source this build does not know: {}", source));
            // Called before lock_ is taken: end() locks the same mutex, which is not recursive.
            end(End::failed);
            return;
        }
        // Yielding under the lock keeps Start ahead of the final event, since end() needs this
        // lock before it can queue the close. A second "begin" is ignored.
        std::lock_guard guard(lock_);
        if (ended_ || store_) return;
        store_ = notice.store.value_or("");
        row_ = notice.row.value_or(0);
        // Both token and row must match: resuming at row 500 of the same store counts only if the
        // notice says 500 too; 620 gives false.
        const bool resumed = resuming && resuming->store == *store_ && resuming->row == row_;
        continuation_.yield(Start{found, resumed});
    } else if (notice.event == "lost") {
        std::lock_guard guard(lock_);
        if (ended_) return;
        // The position only moves forward here: with row_ at 950, a notice for row 900 leaves it
        // alone, yet the loss is still reported.
        if (notice.row && *notice.row > row_) row_ = *notice.row;
        continuation_.yield(Lost{notice.rows.value_or(0)});
    } else if (notice.event == "end") {
        // A missing or unknown reason counts as deleted.
        end(endNamed(notice.reason.value_or("")).value_or(End::deleted));
    }
}

void InstanceRowStream::end(End reason) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
        ended_ = true;
    }
    // After every write already queued, so the reader sees all bytes, then end of input.
    asio::post(strand_, [self = shared_from_this(), reason] { self->closeOnStrand(reason); });
}

// Closing comes before the reason is yielded, and finish() comes last because no event can follow
// it. A stream that never got a frame has no pipe to close.
void InstanceRowStream::closeOnStrand(End reason) {
    if (writeEnd_) {
        std::error_code ignored;
        writeEnd_->close(ignored);
        writeEnd_.reset();
    }
    continuation_.yield(reason);
    continuation_.finish();
}

// Calls must not overlap: the strand is free while write() waits on a full pipe, so a second frame
// could land in the middle of the first.
asio::awaitable<bool> InstanceRowStream::deliver(std::string frame, RowBatch::Header header) {
    auto self = shared_from_this();
    auto work = self->deliverOnStrand(std::move(frame), header);
    co_return co_await asio::co_spawn(strand_, std::move(work), asio::use_awaitable);
}

asio::awaitable<bool> InstanceRowStream::deliverOnStrand(std::string frame, RowBatch::Header header) {
    const bool written = co_await write(frame);
    // A frame that was refused or cut short leaves position and counts untouched. A 1,000-byte
    // frame of 40 rows that unpack to 6,000 bytes adds 40, 6,000 and 1,000.
    if (written) {
        std::lock_guard guard(lock_);
        row_ = header.lastRow;
        counted_.rows += header.rows;
        counted_.bytes += header.size;
        counted_.wireBytes += static_cast<int64_t>(frame.size());
    }
    co_return written;
}

asio::awaitable<bool> InstanceRowStream::write(const std::string& frame) {
    using namespace asio::experimental::awaitable_operators;
    {
        std::lock_guard guard(lock_);
        if (ended_ || !store_) co_return false;
    }
    if (!writeEnd_) {
        auto pipe = UniqueFd::pipe();
        if (!pipe) {
            // Saved first, as formatting and logging may change errno.
            const int error = errno;
            AppLog::instance().error(fmt::format("row stream: no pipe (errno {})", error));
            end(End::failed);
            co_return false;
        }
        // The write end never blocks: a full pipe is waited for below, so an ended stream is
        // noticed. The read end stays blocking for the capture reader.
        const int flags = ::fcntl(pipe->writeEnd.get(), F_GETFL);
        ::fcntl(pipe->writeEnd.get(), F_SETFL, flags | O_NONBLOCK);
        // release() hands the descriptor over, so only writeEnd_ closes it from now on.
        writeEnd_.emplace(strand_, pipe->writeEnd.release());
        continuation_.yield(Rows{std::move(pipe->readEnd)});
    }
    size_t offset = 0;
    bool stopped = false;
    while (offset < frame.size()) {
        // A write may take part of a frame: with 65,536 bytes free, a 100,000-byte frame can leave
        // offset at 65,536, and the loop goes on from there.
        const ssize_t n = retryInterrupted(
            [&] { return ::write(writeEnd_->native_handle(), frame.data() + offset, frame.size() - offset); });
        if (n > 0) {
            offset += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Whichever wait finishes first cancels the other, so ended_ is looked at again after
            // about 100 ms even if the reader never drains the pipe. The redirected errors keep a
            // failed wait from throwing.
            asio::steady_timer limit(strand_, std::chrono::milliseconds(100));
            std::error_code waitError, limitError;
            co_await (writeEnd_->async_wait(asio::posix::descriptor_base::wait_write,
                                            asio::redirect_error(asio::use_awaitable, waitError)) ||
                      limit.async_wait(asio::redirect_error(asio::use_awaitable, limitError)));
            // Locked only after the wait, so the mutex is never held across a suspension.
            // closeOnStrand() may have run meanwhile and reset writeEnd_, hence the second check
            // before the loop uses it again.
            std::lock_guard guard(lock_);
            if (ended_) co_return false;
            if (!writeEnd_) co_return false;
            continue;
        }
        // Any other result, such as EPIPE from a reader that closed its end, is final.
        stopped = true;
        break;
    }
    if (stopped) {
        end(End::failed);
        co_return false;
    }
    co_return true;
}
