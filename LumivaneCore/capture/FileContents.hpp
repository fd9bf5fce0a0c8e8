#pragma once
// Whether a loaded file held anything of the kind its name promised: a ".dlt" with no DLT
// message, or a ".logcat" none (or almost none) of whose lines is a threadtime line, is said so
// by the tool's load_file and the app's import alike, in one sentence. Both also ask here, before
// loading, whether a ".log" or ".txt" is a logcat dump.
#include <cstdint>
#include <optional>
#include <string>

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
/// threadtime line; false for anything else, and for a file that cannot be read.
bool looksLikeLogcat(const std::string& path);

std::optional<std::string> notOfItsKind(EventStore& store, const std::string& fileName, int64_t rows,
                                        uint64_t skippedBytes, uint64_t cutBytes, uint64_t fileBytes);

}  // namespace FileContents
