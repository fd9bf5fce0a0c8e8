#pragma once
// The notes a capture's status carries, in the words the agent reads: a store that holds only
// part of a file, rows the retention cap purged, and what was lost on the way.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureSession.hpp"
#include "capture/StreamDrops.hpp"
#include "rows/LogRow.hpp"
#include "store/EventStore.hpp"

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
    bool operator==(const PartialLoad&) const = default;
};

/// What to do about a store that failed with a failure of `kind`, as a clause that ends in
/// `retry`: free space first for a full disk, a fresh store for a damaged file.
std::string storeRemedy(StoreError::Kind kind, const std::string& retry);
/// The error of a store that could not be read, with what to do about a damaged one.
std::string unreadableStore(const StoreError& error);
/// The note on a clear that failed: the rows stay, why, and what to do.
std::string notCleared(const StoreError& error);
/// Why a store whose make failed (`error`) is unavailable, as a clause, and what makes it;
/// `running` when a capture runs meanwhile, whose lines are dropped until it is made.
std::string notMade(const StoreError& error, bool running);
/// Why a file load was refused, or failed: the store at `path` cannot be emptied for a new log,
/// for `why` (a clause).
std::string storeNotEmptied(const std::string& path, const std::string& why);
/// What a load that stored no row says of the `rows` of `source` that the store held before it,
/// as a sentence after a blank.
std::string replacedLog(int64_t rows, const std::string& source);
/// The note on a file load whose field indexes could not be made (SQLite's words, and the kind of
/// the failure).
std::string unindexed(const std::string& failure, StoreError::Kind kind);
/// The note on a file load some of whose rows got no full-text entries (SQLite's words, and the
/// kind of the failure).
std::string wordsUnindexed(const std::string& failure, StoreError::Kind kind);
/// The note on a store past its cap whose write-ahead log holds `logBytes`: what holds it, the
/// read of another program (`readers`, its process ids; 0 for one this process cannot see), or,
/// with none, the tool's own writing.
std::string heldLog(int64_t storeBytes, int64_t capBytes, int64_t logBytes, const std::vector<int32_t>& readers);
/// Why the store at `path` cannot be read while the write-ahead log its reader writes into is
/// deleted, as a clause, and what makes it readable; `running` when a capture runs.
std::string logDeleted(const std::string& path, bool running);
/// A clause as a sentence's start: its first letter in capitals.
std::string sentence(std::string clause);

/// How logcat times were read, which their lines do not say: the year (or years, from `oldest`
/// to `newest`, seconds since 1970) and this machine's zone. `live` for a stream still to come.
std::string logcatTimes(double oldest, double newest, bool live);
/// How a logcat file's `plainLines` lines that are not threadtime were kept; empty for none.
std::string logcatPlainLines(uint64_t plainLines);
/// How a logcat file none of whose lines is a threadtime line was kept: its `rows` rows are those
/// lines as text. Every answer says it, with datedAtLoad.
std::string keptAsText(const std::string& file, int64_t rows);
/// That such rows carry the time of the load (`loadedAt`, a timestamp text), and what that hides.
std::string datedAtLoad(const std::string& loadedAt);
/// Why a search of such rows with since or until finds none of them.
std::string windowOnLoadTime(const std::string& file, const std::string& loadedAt);
/// The note on a store that a load is still filling: `file` names the file and its format.
std::string loadUnderWay(const std::string& file, int64_t storedRows);
/// The note on a store that holds only part of a file.
std::string partialLoad(const PartialLoad& partial);
/// What every answer that needs the store says once the store was deleted (delete_store, or an
/// idle `serve`), until a start or a load makes a new one.
inline constexpr const char* noStore =
    "There is no log store: it was deleted, and its disk released. Call start_capture to capture a source, or "
    "load_file to load a log file; either makes a new store.";
/// The note on a capture of this computer's journal started again at another level.
std::string levelChanged(CaptureLevel was, CaptureLevel now);
/// The note on rows the retention cap purged.
std::string retention(int64_t purgedRows, const std::optional<std::string>& oldestRetained);
/// The sentence on what a reader lost (skipped bytes, over-long lines, lines that gave no row,
/// rows the store could not write) and the NUL bytes it skipped; empty when it lost nothing. A message the input ended
/// in is left to FileContents::notOfItsKind, which says the file ends in it.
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
    /// Whether the capture runs: one that writes again after failed writes needs no new start.
    bool capturing = false;
};
/// "This capture is INCOMPLETE: …" with what to do about it; none when nothing was lost.
std::optional<std::string> incomplete(const Losses& losses);

}  // namespace CaptureNotes
