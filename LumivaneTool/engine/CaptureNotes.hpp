#pragma once
// The notes a capture's status carries, in the words the agent reads: a store that holds only
// part of a file, rows the retention cap purged, and what was lost on the way.
#include <cstdint>
#include <optional>
#include <string>

#include "capture/CaptureSession.hpp"
#include "capture/StreamDrops.hpp"

namespace CaptureNotes {

/// A load that ended before the end of its file: cancelled, or the program reading it failed.
struct PartialLoad {
    std::string file;
    std::string formatName;
    /// Why it stopped, as a clause ("the log tool reading it failed (exit status 1)").
    std::string why;
    int64_t rowsRead = 0;
    /// The time of the last row read: where the file was cut.
    std::optional<std::string> lastRowAt;
};

/// The note on a store that holds only part of a file.
std::string partialLoad(const PartialLoad& partial);
/// The note on rows the retention cap purged.
std::string retention(int64_t purgedRows, const std::optional<std::string>& oldestRetained);
/// The sentence on what a reader lost (skipped bytes, over-long lines, rows the store could not
/// write); empty when it lost nothing.
std::string lossesSentence(const CaptureSession::Losses& losses, const std::string& unit);

/// What a capture lost on its way into the store.
struct Losses {
    /// Lines the drains dropped while the store lagged, and the last time one did.
    int64_t dropped = 0;
    std::optional<double> lastDrop;
    /// The bytes a drain may hold.
    int64_t bufferLimit = 0;
    /// What the system reported dropping for ended journal streams.
    std::optional<StreamDrops::Report> systemDrops;
    /// What the reader lost.
    CaptureSession::Losses reader;
};
/// "This capture is INCOMPLETE: …" with what to do about it; none when nothing was lost.
std::optional<std::string> incomplete(const Losses& losses);

}  // namespace CaptureNotes
