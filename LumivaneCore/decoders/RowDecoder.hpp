#pragma once
// Turns a source's byte stream, slice by slice, into rows. A decoder keeps only the bytes of
// a unit (line or message) that has begun but not ended; it never fails and never logs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

/// The lines of a line-based source that gave no row, counted by why, and the first of them.
struct UnreadLines {
    enum class Why : uint8_t {
        notAnObject,  ///< a line of text that is no JSON object
        notJson,      ///< a line that begins as an object but is no valid JSON
        wrongType,    ///< a record with a member of another type than the format's
        notAnEntry,   ///< a record of the format's that is no log entry
    };
    static constexpr size_t whys = 4;

    std::array<uint64_t, whys> counts{};
    /// The first such line's number (from 1; 0 while there is none) and what it holds, in words
    /// that follow "line N": "is no JSON object (it begins …)".
    uint64_t firstLine = 0;
    std::string first;

    uint64_t total() const {
        uint64_t sum = 0;
        for (const uint64_t count : counts) sum += count;
        return sum;
    }
    uint64_t count(Why why) const { return counts[static_cast<size_t>(why)]; }
    /// Counts line `number`; `words` says what it holds, asked for the first line only.
    template <class Words>
    void add(Why why, uint64_t number, Words&& words) {
        if (total() == 0) {
            firstLine = number;
            first = words();
        }
        ++counts[static_cast<size_t>(why)];
    }
    /// Adds what `now` counted since `before` (an earlier look at the same count); the first line
    /// stays the first one met.
    void addSince(const UnreadLines& now, const UnreadLines& before) {
        if (total() == 0 && now.total() > 0) {
            firstLine = now.firstLine;
            first = now.first;
        }
        for (size_t why = 0; why < whys; ++why) counts[why] += now.counts[why] - before.counts[why];
    }
    bool operator==(const UnreadLines&) const = default;
};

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
        /// Lines that gave no row (no record of the format, or one the decoder could not take).
        UnreadLines unread{};
        /// NUL bytes, which are no text: removed from the lines they stood in, and a line of
        /// nothing else is no line (the padding a file preallocated or cut while written ends in,
        /// runs of them between lines). Not in `skippedBytes`: no text was lost with them.
        uint64_t nulBytes = 0;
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
/// so a peer that never ends a line cannot grow memory without end. NUL bytes are no text: they
/// are taken out of the line they stand in and counted, and a line of nothing else (a carriage
/// return aside) is no line at all, so the NUL padding after a file's last line makes no row.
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
    /// The lines met so far, empty and dropped ones included: while `onLine` runs, the number
    /// (from 1) of the line it was given, as an editor counts them.
    uint64_t lines() const { return lines_; }
    /// NUL bytes taken out of lines so far.
    uint64_t nulBytes() const { return nuls_; }
    /// Bytes waiting for their line feed.
    size_t pendingBytes() const { return carry_.size(); }

private:
    void keep(std::string_view rest, bool mayHoldNul);
    /// Hands `line` to `onLine`, without its NUL bytes when `mayHoldNul`.
    template <class OnLine>
    void emit(std::string_view line, bool mayHoldNul, OnLine& onLine);
    /// `bytes` without the part of a byte-order mark at the stream's start; false while all of
    /// them may still be the start of one (they wait in `carry_`).
    bool skipByteOrderMark(std::string_view& bytes);

    DecoderInput input_;
    std::string carry_;
    bool atStart_ = true;      // no byte past a possible byte-order mark seen yet
    bool discarding_ = false;  // inside an over-long line, until its line feed
    bool carryNul_ = false;    // `carry_` may hold a NUL byte
    uint64_t dropped_ = 0;
    uint64_t lines_ = 0;
    uint64_t nuls_ = 0;
    std::string clean_;  // a line without its NUL bytes
};

template <class OnLine>
void LineSplitter::emit(std::string_view line, bool mayHoldNul, OnLine& onLine) {
    const size_t nul = mayHoldNul ? line.find('\0') : std::string_view::npos;
    if (nul == std::string_view::npos) {
        onLine(line);
        return;
    }
    clean_.assign(line.substr(0, nul));
    for (size_t at = nul; at < line.size(); ++at) {
        if (line[at] == '\0') ++nuls_;
        else clean_.push_back(line[at]);
    }
    if (clean_.empty() || clean_ == "\r") return;
    onLine(std::string_view(clean_));
}

template <class OnLine>
void LineSplitter::consume(std::string_view bytes, OnLine&& onLine) {
    if (atStart_ && !skipByteOrderMark(bytes)) return;
    // One search of the slice: lines of a slice without a NUL pay nothing for them.
    const bool nuls = !bytes.empty() && std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
    size_t pos = 0;
    if (!carry_.empty() || discarding_) {
        const size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            keep(bytes, nuls);
            return;
        }
        ++lines_;
        if (discarding_) {
            discarding_ = false;
        } else if (carry_.size() + lf > maxLineBytes) {
            ++dropped_;
        } else {
            carry_.append(bytes.data(), lf);
            emit(std::string_view(carry_), carryNul_ || nuls, onLine);
        }
        carry_.clear();
        carryNul_ = false;
        pos = lf + 1;
    }
    for (;;) {
        const size_t lf = bytes.find('\n', pos);
        if (lf == std::string_view::npos) break;
        ++lines_;
        if (lf - pos > maxLineBytes) ++dropped_;
        else emit(bytes.substr(pos, lf - pos), nuls, onLine);
        pos = lf + 1;
    }
    keep(bytes.substr(pos), nuls);
}

template <class OnLine>
void LineSplitter::finish(OnLine&& onLine) {
    if (input_ == DecoderInput::file && !discarding_ && !carry_.empty()) {
        ++lines_;
        emit(std::string_view(carry_), carryNul_, onLine);
    }
    carry_.clear();
    carryNul_ = false;
    discarding_ = false;
    atStart_ = false;
}
