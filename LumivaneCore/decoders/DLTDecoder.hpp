#pragma once
// Decodes AUTOSAR DLT (Diagnostic Log and Trace) byte streams: the bare messages a daemon sends
// over TCP and the messages of `.dlt` files, each behind a 16-byte storage header. Both may mix
// in one stream. Rows follow the built-in `dlt` descriptor: s0 ECU, s1 app, s2 context, s3 type,
// s4 counter, s5 session, s6 ECU time in seconds.
#include "Platform/WallClock.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rows/LogRow.hpp"
#include "decoders/RowDecoder.hpp"

class DLTDecoder final : public RowDecoder {
public:
    /// Wall-clock time in seconds since 1970; stamps messages without a storage header (in a
    /// file, only those that no stored message comes before).

    /// From a live stream, a message without storage header is dated by `now` as it arrives.
    /// From a file, it takes the time of the nearest stored message before it, and `now` (the
    /// file's modification time, say) only dates those that have none; such rows are counted.
    /// A file that has shown storage headers is resynchronised on storage headers only, so the
    /// inside of a message that could not be read never makes rows of its own; and a storage
    /// header of version 2 ("DLT" 0x02), a later layout that is not read, is counted with the
    /// bytes up to the next storage header as `laterVersionBytes`.
    explicit DLTDecoder(WallClock now, DecoderInput input = DecoderInput::live);

    /// Rows of every message these bytes complete. A message that has not fully arrived waits;
    /// the wait is bounded by the format (a storage header plus at most 65,535 bytes).
    ///
    /// Damaged input: bytes that cannot start a message are skipped and counted, and decoding
    /// resumes at the next plausible start. A message behind a storage header counts when its
    /// standard header is sound (protocol version 1, a length that holds what it announces)
    /// unless a storage header inside it shows its length to be wrong (a message that ends
    /// exactly where the input ends is taken at its word). Protocol version 0, which some
    /// writers put in the header, counts when the rest vouches for the message: an extended
    /// header and verbose arguments that fill the payload exactly (after skipped bytes, only a
    /// version 1 header or a storage header ends the search). A bare message (TCP)
    /// counts when its header is plausible and the next message starts where its length says.
    /// A bare message that follows no message has nothing before it to vouch for it: the
    /// input's first counts when the next message starts where it says (or the input ends with
    /// it); one after skipped bytes must also read as such (identifiers as text), is refused
    /// when it would swallow a chain of messages that starts inside it, and unless its verbose
    /// arguments fill it exactly, it counts only when a message that noise hardly makes follows
    /// it (one behind a storage header, or one whose extended header reads as one). Noise and
    /// the insides of other messages thus make no row dated by the clock.
    ///
    /// Where bytes still to come could change a decision, the decoder waits for them, so the
    /// same bytes give the same rows and losses however reads cut them. A complete message
    /// after a good one waits for its successor only when a storage header may begin near its
    /// end or a chain of messages lies inside it.
    std::vector<LogRow> consume(std::string_view bytes) override;
    /// The end of input: the message that waits for its successor counts. The input may end
    /// inside a message (a file copied while it was written, a stream that was cut): that
    /// message's bytes are skipped and counted as cut, and no row is made of any part of them.
    std::vector<LogRow> finish() override;
    Losses losses() const override { return {skipped_, 0, cut_, laterVersion_, undated_}; }

    /// Bytes of an unfinished message waiting for the rest.
    size_t pendingBytes() const { return carry_.size(); }

    /// Text of a 4-byte identifier: trailing NUL and space bytes removed; none when nothing is left.
    static std::optional<std::string> idText(std::string_view fourBytes);

    struct MessageKind {
        std::optional<std::string> type;  // "Log", "AppTrace", "NwTrace", "Control"
        LumivaneLogLevel level = LumivaneLogLevel::Info;
        bool operator==(const MessageKind&) const = default;
    };
    /// Type text and level from the extended header's message type and type info.
    static MessageKind messageKind(unsigned messageType, unsigned typeInfo);

private:
    /// What to do with the bytes at a position: wait for more, accept the message there
    /// (`consumed` up to its end, `start` of its standard header, `length` from there), skip
    /// `consumed` bytes that are no message, skip the rest of the input, a message it ends in,
    /// or skip a version 2 storage header (a file's).
    struct Frame {
        enum class Verdict { wait, accept, skip, cut, laterVersion };
        Verdict verdict = Verdict::wait;
        size_t consumed = 0;
        size_t start = 0;
        size_t length = 0;
    };
    Frame frameAt(std::string_view available, bool atEnd);
    /// Skipped bytes of a file that has shown storage headers: up to the next one that may begin
    /// at `from` or after (a consumed count of 0: the bytes may all begin one).
    Frame toNextStorageHeader(std::string_view available, bool atEnd, size_t from = 1) const;
    /// Appends the row of an accepted message.
    void decodeFrame(std::string_view available, const Frame& frame, std::vector<LogRow>& rows);
    /// Decodes every message in `bytes` that can be decided; returns the bytes taken.
    size_t decodeAll(std::string_view bytes, std::vector<LogRow>& rows, bool atEnd);

    std::string carry_;
    WallClock now_;
    DecoderInput input_;
    uint64_t skipped_ = 0;
    uint64_t cut_ = 0;
    uint64_t laterVersion_ = 0;
    uint64_t undated_ = 0;
    /// A file: whether a storage header has been seen, the time of the last stored message,
    /// and whether the bytes skipped now follow a version 2 storage header.
    bool stored_ = false;
    std::optional<double> storedTime_;
    bool inLaterVersion_ = false;
    /// Offsets in the input: of its first byte not yet consumed, of the start being looked at,
    /// and up to where no chain of messages starts (as far as skipped bytes were looked at).
    uint64_t consumed_ = 0;
    uint64_t front_ = 0;
    uint64_t chainFreeTo_ = 0;
    /// What came before the position: nothing yet, an accepted message, or skipped bytes.
    enum class After { start, message, skipped };
    After after_ = After::start;
    std::vector<std::pair<size_t, Frame>> frames_;
};
