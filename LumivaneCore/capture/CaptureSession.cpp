#include "capture/CaptureSession.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"
#include "ThreadName.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t readSize = 65'536;
constexpr size_t batchRows = 1024;
constexpr auto flushInterval = std::chrono::milliseconds(33);
constexpr int trimChunk = 10'000;
constexpr size_t readerStackBytes = 4'194'304;
constexpr double previousReaderPatience = 5.0;

struct Reader {
    std::shared_ptr<CaptureSession::Gate> previous;
    std::shared_ptr<CaptureSession::Gate> gate;
    int fd;
    std::string dbPath;
    SourceDescriptor descriptor;
    RowDecoderFactory makeDecoder;
    std::shared_ptr<CaptureSession::CapBox> cap;
    std::shared_ptr<CaptureSession::LossBox> lost;
    std::function<void()> onFinish;
    std::shared_ptr<const std::atomic<bool>> stop;

    void run() {
        if (previous && !previous->wait(previousReaderPatience))
            AppLog::lifecycle().error("reader: previous reader did not finish within 5s; proceeding");
        loop();
        gate->signal();
        if (onFinish) onFinish();
    }

    void loop() {
        if (fd < 0) {
            AppLog::lifecycle().error("reader got an invalid descriptor; not starting");
            return;
        }
        auto store = EventStore::open(dbPath, /*create=*/false, descriptor);
        if (!store) {
            AppLog::lifecycle().error(fmt::format("reader could not open store at {}", dbPath));
            ::close(fd);
            return;
        }
        auto decoder = makeDecoder();
        std::vector<char> buffer(readSize);
        std::vector<LogRow> pending;
        pending.reserve(batchRows);
        auto lastFlush = Clock::now();
        // The decoder's counts start at 0 for this run; the session's sums go on from here.
        RowDecoder::Losses decoderCounted;
        bool failing = false;
        uint64_t lostInThisFailure = 0;

        const auto noteDecoderLosses = [&] {
            if (!decoder) return;
            const auto now = decoder->losses();
            if (now == decoderCounted) return;
            std::lock_guard guard(lost->lock);
            lost->losses.skippedBytes += now.skippedBytes - decoderCounted.skippedBytes;
            lost->losses.droppedLines += now.droppedLines - decoderCounted.droppedLines;
            decoderCounted = now;
        };

        const auto flush = [&] {
            if (pending.empty()) return;
            std::string failure;
            const bool written = store->insert(pending, &failure);
            if (!written) {
                {
                    std::lock_guard guard(lost->lock);
                    lost->losses.unwrittenRows += pending.size();
                    lost->losses.lastWriteFailure = failure;
                }
                // One line when writes begin to fail and one when they work again, not one per batch.
                if (!failing)
                    AppLog::lifecycle().error(fmt::format(
                        "reader: the store at {} cannot be written ({}); rows are lost until it can", dbPath, failure));
                failing = true;
                lostInThisFailure += pending.size();
            } else if (failing) {
                AppLog::lifecycle().info(fmt::format("reader: the store at {} is written again after {} lost row(s)",
                                                     dbPath, lostInThisFailure));
                failing = false;
                lostInThisFailure = 0;
            }
            pending.clear();
            lastFlush = Clock::now();
            int64_t limit;
            {
                std::lock_guard guard(cap->lock);
                limit = cap->bytes;
            }
            if (limit >= 1) (void)store->trimOldest(limit, trimChunk);
        };

        for (;;) {
            if (stop && stop->load()) break;
            if (!pending.empty()) {
                const auto left = flushInterval - (Clock::now() - lastFlush);
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                pollfd pfd{fd, POLLIN, 0};
                int ready;
                do {
                    ready = ::poll(&pfd, 1, ms > 0 ? static_cast<int>(ms) : 0);
                } while (ready < 0 && errno == EINTR);
                if (ready == 0) flush();
            }
            ssize_t n;
            do {
                n = ::read(fd, buffer.data(), buffer.size());
            } while (n < 0 && errno == EINTR);
            if (n <= 0) break;
            auto rows = decoder ? decoder->consume(std::string_view(buffer.data(), static_cast<size_t>(n)))
                                : std::vector<LogRow>{};
            noteDecoderLosses();
            for (auto& row : rows) {
                pending.push_back(std::move(row));
                if (pending.size() >= batchRows || Clock::now() - lastFlush >= flushInterval) flush();
            }
        }
        // The end of input: what the decoder still holds and can read without more bytes (not
        // when the owner has asked the reader to stop).
        if (decoder && !(stop && stop->load())) {
            for (auto& row : decoder->finish()) {
                pending.push_back(std::move(row));
                if (pending.size() >= batchRows) flush();
            }
            noteDecoderLosses();
        }
        flush();
        store.reset();
        ::close(fd);
    }
};

}  // namespace

void CaptureSession::Gate::signal() {
    {
        std::lock_guard guard(lock_);
        done_ = true;
    }
    signalled_.notify_all();
}

bool CaptureSession::Gate::wait(double seconds) {
    std::unique_lock guard(lock_);
    return signalled_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done_; });
}

CaptureSession::CaptureSession(std::string dbPath, SourceDescriptor descriptor)
    : dbPath_(std::move(dbPath)), descriptor_(std::move(descriptor)) {}

void CaptureSession::setMaxBytes(int64_t bytes) {
    std::lock_guard guard(maxBytesBox_->lock);
    maxBytesBox_->bytes = bytes;
}

int64_t CaptureSession::maxBytes() const {
    std::lock_guard guard(maxBytesBox_->lock);
    return maxBytesBox_->bytes;
}

CaptureSession::Losses CaptureSession::losses() const {
    std::lock_guard guard(lossBox_->lock);
    return lossBox_->losses;
}

void CaptureSession::run(int fd, RowDecoderFactory makeDecoder, std::function<void()> onFinish,
                         std::shared_ptr<const std::atomic<bool>> stop) {
    auto previous = std::move(readerGate_);
    readerGate_ = std::make_shared<Gate>();
    // The thread keeps what it needs but not the session: releasing the session does not stop it.
    auto reader = std::make_shared<Reader>(Reader{std::move(previous), readerGate_, fd, dbPath_, descriptor_,
                                                  std::move(makeDecoder), maxBytesBox_, lossBox_, std::move(onFinish),
                                                  std::move(stop)});
    const int failed = ThreadName::startDetached("lumivane.log-reader", readerStackBytes, [reader] { reader->run(); });
    if (failed) {
        // No thread: finish the run here so the descriptor is not leaked and onFinish still runs.
        AppLog::lifecycle().error(fmt::format("reader: could not start a thread (errno {})", failed));
        if (fd >= 0) ::close(fd);
        reader->gate->signal();
        if (reader->onFinish) reader->onFinish();
    }
}
