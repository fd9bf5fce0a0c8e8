#pragma once
// Chunks of decoded rows from a capture reader's decoding thread to its writing one
// (CaptureSession), bounded so that memory stays bounded whatever the source.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "rows/LogRow.hpp"

/// Chunks of decoded rows from the decoding thread to the writing one; the decoder waits while
/// the writer is `waiting` chunks behind.
class ChunkQueue {
public:
    explicit ChunkQueue(size_t waiting) : waiting_(waiting) {}
    /// Decoded rows, and how far into the file the decoder had read when it sent them (0 to 1;
    /// 0 when the size is unknown).
    struct Chunk {
        std::vector<LogRow> rows;
        double position = 0;
    };
    void push(std::vector<LogRow> rows, double position) {
        std::unique_lock guard(lock_);
        room_.wait(guard, [&] { return chunks_.size() < waiting_; });
        chunks_.push_back({std::move(rows), position});
        ready_.notify_one();
    }
    /// No value once the decoder has finished and every chunk has been taken.
    std::optional<Chunk> pop() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [&] { return !chunks_.empty() || finished_; });
        if (chunks_.empty()) return std::nullopt;
        auto chunk = std::move(chunks_.front());
        chunks_.erase(chunks_.begin());
        room_.notify_one();
        return chunk;
    }
    void finish() {
        std::lock_guard guard(lock_);
        finished_ = true;
        ready_.notify_one();
    }
    /// True while no chunk waits: the writer has caught up with the decoder.
    bool drained() {
        std::lock_guard guard(lock_);
        return chunks_.empty();
    }
    /// A written chunk goes back to the decoder, which overwrites its rows: their texts are
    /// freed by the thread that allocated them, not across threads under the allocator's locks.
    void giveBack(std::vector<LogRow> chunk) {
        std::lock_guard guard(lock_);
        spent_.push_back(std::move(chunk));
    }
    /// A written chunk to fill again, or an empty vector.
    std::vector<LogRow> takeBack() {
        std::lock_guard guard(lock_);
        if (spent_.empty()) return {};
        auto chunk = std::move(spent_.back());
        spent_.pop_back();
        return chunk;
    }

private:
    const size_t waiting_;
    std::mutex lock_;
    std::condition_variable ready_, room_;
    std::vector<Chunk> chunks_;
    std::vector<std::vector<LogRow>> spent_;
    bool finished_ = false;
};
