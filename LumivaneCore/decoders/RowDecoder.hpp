#pragma once
// Turns a source's byte stream, slice by slice, into rows. A decoder keeps only the bytes of
// a unit (line or message) that has begun but not ended; it never fails and never logs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rows/LogRow.hpp"

/// Where a decoder's bytes come from. A file's end completes its last unit: a last line
/// without a line feed is still a line. A live stream that ends mid-unit was cut off, and the
/// cut unit is dropped.
enum class DecoderInput { live, file };

class RowDecoder {
public:
    /// What a decoder had to leave out of its source so far.
    struct Losses {
        /// Bytes that were no unit the decoder could read, skipped to find the next one.
        uint64_t skippedBytes = 0;
        /// Lines dropped whole because they were too long to hold.
        uint64_t droppedLines = 0;
        /// Of `skippedBytes`, those of a unit the input ended inside: the start of a message
        /// whose rest never came (a file copied or rotated while it was written).
        uint64_t cutBytes = 0;
        /// Bytes of units in a later version of the format, which the decoder does not read
        /// (not counted in `skippedBytes`: they are not damage).
        uint64_t laterVersionBytes = 0;
        /// Rows of a file that carried no time of their own, dated by the source's clock.
        uint64_t undatedRows = 0;
        /// Lines not in the decoder's format, kept whole as rows of plain text (not lost: the
        /// answers say how they were kept).
        uint64_t plainLines = 0;
        bool operator==(const Losses&) const = default;
    };

    virtual ~RowDecoder() = default;
    /// The rows completed by `bytes` (the next bytes of the source, any length), in source order.
    virtual std::vector<LogRow> consume(std::string_view bytes) = 0;
    /// The source has ended: the rows of what still waits and can be read without more bytes
    /// (a file's last line without a line feed; never a unit a live stream was cut in).
    virtual std::vector<LogRow> finish() { return {}; }
    /// The counts so far; never fewer than at the last call.
    virtual Losses losses() const { return {}; }
};

/// What a source hands the capture reader: a new decoder for each run.
using RowDecoderFactory = std::function<std::unique_ptr<RowDecoder>()>;

/// Splits a byte stream into lines ended by a line feed (0x0A), keeping the unterminated rest
/// for the next call. A carriage return before the line feed stays in the line. A UTF-8
/// byte-order mark at the very start of the stream (Windows editors and some exporters write
/// one) is no text and is skipped, so it neither makes a line nor spoils the first. The rest is
/// bounded: a line longer than `maxLineBytes` is dropped up to its next line feed and counted,
/// so a peer that never ends a line cannot grow memory without end.
class LineSplitter {
public:
    static constexpr size_t maxLineBytes = 16u << 20;

    explicit LineSplitter(DecoderInput input = DecoderInput::live) : input_(input) {}

    /// Calls `onLine(std::string_view)` for every line that these bytes complete, in order;
    /// the line excludes its line feed.
    template <class OnLine>
    void consume(std::string_view bytes, OnLine&& onLine);

    /// The end of input: from a file, the unterminated rest is the last line and goes to
    /// `onLine`; from a live stream it is dropped. Nothing waits afterwards.
    template <class OnLine>
    void finish(OnLine&& onLine);

    /// Over-long lines dropped so far.
    uint64_t droppedLines() const { return dropped_; }
    /// Bytes waiting for their line feed.
    size_t pendingBytes() const { return carry_.size(); }

private:
    void keep(std::string_view rest);
    /// `bytes` without the part of a byte-order mark at the stream's start; false while all of
    /// them may still be the start of one (they wait in `carry_`).
    bool skipByteOrderMark(std::string_view& bytes);

    DecoderInput input_;
    std::string carry_;
    bool atStart_ = true;      // no byte past a possible byte-order mark seen yet
    bool discarding_ = false;  // inside an over-long line, until its line feed
    uint64_t dropped_ = 0;
};

template <class OnLine>
void LineSplitter::consume(std::string_view bytes, OnLine&& onLine) {
    if (atStart_ && !skipByteOrderMark(bytes)) return;
    size_t pos = 0;
    if (!carry_.empty() || discarding_) {
        const size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            keep(bytes);
            return;
        }
        if (discarding_) {
            discarding_ = false;
        } else if (carry_.size() + lf > maxLineBytes) {
            ++dropped_;
        } else {
            carry_.append(bytes.data(), lf);
            onLine(std::string_view(carry_));
        }
        carry_.clear();
        pos = lf + 1;
    }
    for (;;) {
        const size_t lf = bytes.find('\n', pos);
        if (lf == std::string_view::npos) break;
        if (lf - pos > maxLineBytes) ++dropped_;
        else onLine(bytes.substr(pos, lf - pos));
        pos = lf + 1;
    }
    keep(bytes.substr(pos));
}

template <class OnLine>
void LineSplitter::finish(OnLine&& onLine) {
    if (input_ == DecoderInput::file && !discarding_ && !carry_.empty()) onLine(std::string_view(carry_));
    carry_.clear();
    discarding_ = false;
    atStart_ = false;
}
