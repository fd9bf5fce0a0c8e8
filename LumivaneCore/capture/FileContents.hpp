#pragma once
// Whether a loaded file held anything of the kind its name promised: a ".dlt" with no DLT
// message, or a ".logcat" none (or almost none) of whose lines is a threadtime line, is said so
// by the tool's load_file and the app's import alike, in one sentence. Before loading, the look
// at a file (FileOpening) asks here of its first bytes whether a ".log" or ".txt" is a logcat
// dump, and whether a text file is UTF-16 or no text at all, which the decoders (UTF-8 only)
// would read as rows of replacement characters.
#include "Platform/WallClock.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/CaptureSession.hpp"
#include "decoders/RowDecoder.hpp"

class EventStore;
struct SourceDescriptor;

namespace FileContents {

/// Fewer parsed lines than one in this many count as almost none: a dump in another format
/// may hold a stray line that happens to read as threadtime.
inline constexpr int64_t threadtimeShare = 100;

/// True when a file's first bytes `head` (up to 8192) hold a complete logcat threadtime line,
/// also when they are UTF-16 text (so that such a dump is refused for its encoding, not as
/// unknown); false for anything else, and for no bytes (a file that could not be read).
bool looksLikeLogcat(std::string_view head);

/// How text that starts with these bytes is UTF-16: by its byte-order mark, or without one by
/// zero bytes in (nearly) every other place, the high bytes of Latin text.
struct Utf16 {
    bool littleEndian = true;
    bool byteOrderMark = false;
    bool operator==(const Utf16&) const = default;
};
/// None for UTF-8 (with or without its mark) and anything else that is not UTF-16.
std::optional<Utf16> utf16Text(std::string_view head);

/// "<fileName> is UTF-16 text …; Lumivane reads UTF-8 …", with a command that converts it, when
/// a file's first bytes `head` are UTF-16 text; none otherwise, and for no bytes (opening the
/// file says why). Whatever the file's name: its kind may hide behind its encoding.
std::optional<std::string> notUtf8(std::string_view head, const std::string& fileName);

/// How the first bytes of a file that is not UTF-16 are no text: NUL bytes in more than one
/// place (a single run of them is the gap a crash leaves in a log being written), or a majority
/// of bytes that are no UTF-8. None for text, also with a few invalid bytes here and there.
struct Binary {
    size_t bytes = 0;        // the bytes looked at
    size_t nulBytes = 0;     // of them NUL
    size_t nulRuns = 0;      // the places they are in: runs of NUL bytes
    size_t invalidUtf8 = 0;  // of them in no valid UTF-8 sequence (NUL bytes aside)
    bool operator==(const Binary&) const = default;
};
std::optional<Binary> binaryBytes(std::string_view head);

/// Why a file whose first bytes are `head`, taken for a text log of `kind` (by its name or those
/// bytes), cannot be read as one: the words of notUtf8 for UTF-16, or "<fileName> is not a text
/// log: …, so it cannot be read as <the kind>. …" for bytes that are no text. None for text, and
/// for no bytes. The tool's load_file and the app's import say the same.
std::optional<std::string> notText(std::string_view head, const std::string& fileName, const SourceDescriptor& kind);

/// "<fileName> holds no DLT message: …" or "… holds no logcat threadtime line: …" when the file
/// held nothing (or almost nothing) of its kind, "<fileName> ends in a cut DLT message: …" when
/// it ends inside one; none otherwise, and for other kinds. `rows` is what the store kept of the
/// file, `losses.skippedBytes` what its decoder skipped as no message, `losses.cutBytes` those of
/// them that began a message the file ended in, `fileBytes` the file's size (0 when unknown). A DLT file
/// more than half of whose bytes were skipped (the cut aside) holds almost none: noise now and
/// then looks like a header.
/// Also "<fileName> is DLT version 2, which Lumivane does not read yet …" for a file of that
/// later layout (`losses.laterVersionBytes`), and, after any of the above, that its messages
/// carry no time of their own when rows were dated by the file's modification time
/// (`losses.undatedRows`).
std::optional<std::string> notOfItsKind(EventStore& store, const std::string& fileName, int64_t rows,
                                        const CaptureSession::Losses& losses, uint64_t fileBytes);

/// "3 lines of <of> were not read (2 are no JSON objects, 1 has a member of another type than the
/// format's); the first, line 2, is no JSON object (it begins \"…\")." for the lines that held
/// something and gave no row; empty when there are none. The tool's load_file and the app's import
/// say the same.
std::string unreadLines(const UnreadLines& unread, const std::string& of);

/// The decoders of the `.dlt` file at `path`, read as a file: a message without a time of its
/// own takes that of the stored message before it, or else the file's modification time (the
/// time of `now` when it cannot be read), looked up when a decoder is made.
RowDecoderFactory dltFileDecoder(const std::string& path, WallClock now);

}  // namespace FileContents
