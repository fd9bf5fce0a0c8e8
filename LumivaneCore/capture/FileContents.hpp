#pragma once
// Whether a loaded file held anything of the kind its name promised: a ".dlt" with no DLT
// message, or a ".logcat" none (or almost none) of whose lines is a threadtime line, is said so
// by the tool's load_file and the app's import alike, in one sentence. Both also ask here, before
// loading, whether a ".log" or ".txt" is a logcat dump, and whether a text file is UTF-16, which
// the decoders (UTF-8 only) would read as rows of replacement characters.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "capture/CaptureSession.hpp"
#include "decoders/RowDecoder.hpp"

class EventStore;

namespace FileContents {

/// Fewer parsed lines than one in this many count as almost none: a dump in another format
/// may hold a stray line that happens to read as threadtime.
inline constexpr int64_t threadtimeShare = 100;

/// "<fileName> holds no DLT message: …" or "… holds no logcat threadtime line: …" when the file
/// held nothing (or almost nothing) of its kind, "<fileName> ends in a cut DLT message: …" when
/// it ends inside one; none otherwise, and for other kinds. `rows` is what the store kept of the
/// file, `skippedBytes` what its decoder skipped as no message, `cutBytes` those of them that
/// began a message the file ended in, `fileBytes` the file's size (0 when unknown). A DLT file
/// more than half of whose bytes were skipped (the cut aside) holds almost none: noise now and
/// then looks like a header.
/// True when the first 8192 bytes of the regular file at `path` hold a complete logcat
/// threadtime line, also when they are UTF-16 text (so that such a dump is refused for its
/// encoding, not as unknown); false for anything else, and for a file that cannot be read.
bool looksLikeLogcat(const std::string& path);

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
/// the regular file at `path` starts as UTF-16 text; none otherwise, and for a file that cannot
/// be read (opening it says why).
std::optional<std::string> notUtf8(const std::string& path, const std::string& fileName);

/// Also "<fileName> is DLT version 2, which Lumivane does not read yet …" for a file of that
/// later layout (`losses.laterVersionBytes`), and, after any of the above, that its messages
/// carry no time of their own when rows were dated by the file's modification time
/// (`losses.undatedRows`).
std::optional<std::string> notOfItsKind(EventStore& store, const std::string& fileName, int64_t rows,
                                        const CaptureSession::Losses& losses, uint64_t fileBytes);

/// The decoders of the `.dlt` file at `path`, read as a file: a message without a time of its
/// own takes that of the stored message before it, or else the file's modification time (the
/// time of `now` when it cannot be read), looked up when a decoder is made.
RowDecoderFactory dltFileDecoder(const std::string& path, std::function<double()> now);

}  // namespace FileContents
