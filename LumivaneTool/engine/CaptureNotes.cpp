/*
 * Puts counts, times and store errors into the sentences an agent reads; nothing here changes the
 * store or keeps state between calls. The results come in different shapes, and callers have to
 * join them accordingly: whole notes, clauses that need words before them, and sentences that
 * start with a blank so they can be appended. Advice on a failed store mostly comes from
 * storeRemedy, which returns a clause that sentence() capitalises where it opens a sentence.
 * lossesSentence words a reader's losses for a file, while incomplete combines them with the drops
 * of a stream.
 */
#include "engine/CaptureNotes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "capture/FileContents.hpp"
#include "engine/CaptureStatus.hpp"
#include "Platform/LocalZone.hpp"
#include "Platform/Text.hpp"

namespace CaptureNotes {

std::string partialLoad(const PartialLoad& partial) {
    return "The index holds only PART of " + partial.file + " (" + partial.formatName +
           "): its load stopped before the end of the file because " + partial.why + ". " +
           std::to_string(partial.rowsRead) + " message(s) were read, the last of them from " +
           partial.lastRowAt.value_or("n/a") +
           "; what follows in the file is not in the index. Call load_file again to read the whole file.";
}

std::string logcatTimes(double oldest, double newest, bool live) {
    // Year and offset are taken at the two ends only. A log from January to July in a zone with
    // daylight saving names both offsets; one from January to the next January names a single
    // offset, though the summer between had another.
    const int first = LocalZone::yearAt(oldest), last = LocalZone::yearAt(newest);
    const std::string years = first == last ? "the year " + std::to_string(first)
                                            : "the years " + std::to_string(first) + " to " + std::to_string(last);
    const std::string from = LocalZone::offsetAt(oldest), to = LocalZone::offsetAt(newest);
    const std::string offset = from == to ? from : from + " to " + to;
    return std::string(live ? "Its times are read" : "Its times were read") + " in " + years +
           " and in this machine's time zone, " + LocalZone::name() + " (" + offset +
           "): a threadtime line carries neither, so the times of a " + (live ? "device" : "dump") +
           " from another zone are off by the difference (timestamps are shown in UTC).";
}

std::string logcatPlainLines(uint64_t plainLines) {
    // An empty text means there is nothing to say, so a caller can test for it before adding a
    // separator.
    if (plainLines == 0) return {};
    return std::to_string(plainLines) +
           " of its lines are not threadtime lines (another logcat layout, such as `-v time`, `-v year` or `-v uid`, "
           "or text that continues an entry): they were kept whole as text rows at level info, without tag, pid or "
           "tid, each with the time of the threadtime line before it (lines before the first one with its time). A "
           "level: or tag: filter does not see what is written in them: search them by their words.";
}

std::string keptAsText(const std::string& file, int64_t rows) {
    return "None of the lines of " + file + " reads as a logcat threadtime line: its " + std::to_string(rows) +
           " row(s) are those lines kept whole as text, at level info and without tag, pid or tid.";
}

// Opens with "They", so it has to follow a sentence that names the rows, as keptAsText does.
std::string datedAtLoad(const std::string& loadedAt) {
    return "They carry the time of the load (" + loadedAt +
           "), not the times written in them, so since and until do not find them by those times, and level:, tag: "
           "and pid: filters do not see what the lines say: search them by their words.";
}

std::string windowOnLoadTime(const std::string& file, const std::string& loadedAt) {
    return "since and until compare the rows' times, and the rows of " + file + " carry the time of the load (" +
           loadedAt +
           "), not the times written in its lines (none of which reads as a threadtime line): no window on those "
           "times finds them. Leave since and until out and search by words.";
}

std::string loadUnderWay(const std::string& file, int64_t storedRows) {
    return "The load of " + file + " is still under way: " + std::to_string(storedRows) +
           " message(s) are stored so far (those of a large file are found by their words only once their part of the "
           "file is indexed), and counts and matches will grow until load_file answers. Search again once it has "
           "answered for the whole file.";
}

// `retry` has to be a clause starting in lower case, since it usually lands after "then". A full
// disk with "call clear_logs again" gives "free space on its disk, then call clear_logs again"; a
// kind without a remedy of its own gives `retry` alone. No full stop is added, so the caller or
// `retry` itself supplies it.
std::string storeRemedy(StoreError::Kind kind, const std::string& retry) {
    if (kind == StoreError::Kind::full) return "free space on its disk, then " + retry;
    if (kind == StoreError::Kind::outOfMemory)
        return "the tool ran short of memory: let it have more (close other programs, or raise its memory limit), "
               "then " +
               retry;
    if (StoreError::damaged(kind))
        return "the log store is damaged: clear_logs or delete_store starts it afresh, then " + retry;
    return retry;
}

// Only damage gets advice added, and the added sentence warns that starting afresh loses the rows;
// for other kinds the error's own message stands alone.
std::string unreadableStore(const StoreError& error) {
    if (!StoreError::damaged(error.kind())) return error.message();
    return error.message() + " The log store is damaged: clear_logs or delete_store starts it afresh (its rows are "
                             "lost).";
}

std::string notCleared(const StoreError& error) {
    std::string remedy;
    // Busy and damaged are settled before storeRemedy is asked. A held lock only needs waiting
    // for, which storeRemedy has no words for, and its advice for damage offers clear_logs, the
    // very call that has just failed, so here only delete_store is named.
    if (error.kind() == StoreError::Kind::busy)
        remedy = "another program holds the store's lock: call clear_logs again once it has let go";
    else if (StoreError::damaged(error.kind()))
        remedy = "the log store is damaged: delete_store starts it afresh (its rows are lost)";
    else remedy = storeRemedy(error.kind(), "call clear_logs again");
    return "The log store could not be cleared (" + error.text + ", SQLite result " + std::to_string(error.code) +
           "): its rows are kept. " + sentence(remedy) + ".";
}

std::string notMade(const StoreError& error, bool running) {
    // With a capture running, its next line also makes the store, so the advice offers waiting for
    // that and leaves out start_capture.
    const std::string make = running ? "call clear_logs to make it, or let the running capture's next line make it"
                                     : "call clear_logs or start_capture to make it";
    return "it could not be made (" + error.text + ", SQLite result " + std::to_string(error.code) +
           "): " + storeRemedy(error.kind(), make) +
           (running ? "; until then the running capture's lines are dropped" : std::string());
}

std::string storeNotEmptied(const std::string& path, const std::string& why) {
    return "The log store at " + path + " cannot be emptied for a new log (" + why +
           "), so no row of the file could be kept.";
}

std::string replacedLog(int64_t rows, const std::string& source) {
    return " The index held " + std::to_string(rows) + " message(s) of " + source +
           " before; they were replaced, and it is empty now.";
}

std::string unindexed(const std::string& failure, StoreError::Kind kind) {
    // The `retry` text carries the closing full stop here, because storeRemedy puts it last
    // whatever the kind; wordsUnindexed does the same.
    return "The field indexes could not be made (" + failure +
           "): searches by field scan every row instead, which is slow for a large file. " +
           sentence(storeRemedy(kind, "load the file again to make them."));
}

std::string wordsUnindexed(const std::string& failure, StoreError::Kind kind) {
    return "The full-text index could not be written for every row (" + failure +
           "): searches by word read the text of the rows it lacks instead, which is slow for a large file. " +
           sentence(storeRemedy(kind, "load the file again to index them."));
}

std::string heldLog(int64_t storeBytes, int64_t capBytes, int64_t logBytes, const std::vector<int32_t>& readers) {
    // Megabytes of 1,000,000 bytes, the unit capBytesFor uses, so a cap set as 1000 reads back as
    // "1000.0 MB".
    const auto megabytes = [](int64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6); };
    const std::string past = "The log store takes " + megabytes(storeBytes) + ", past its cap of " +
                             megabytes(capBytes) + ": its write-ahead log holds " + megabytes(logBytes);
    // No reader means the log shrinks through the tool's own further writing, so this text asks
    // nothing of the user; the one below names the processes whose reads have to end first.
    if (readers.empty())
        return past + " not yet copied back into the store. No other program keeps a read of it open: it is the "
                      "tool's own writing, which it copies back and cuts to its share of the cap as it writes on.";
    std::string who;
    for (const int32_t pid : readers) {
        if (!who.empty()) who += ", ";
        // A pid of 0 stands for a reader this process cannot see, so {4211, 0} reads "process
        // 4211, a process outside this one's view".
        who += pid > 0 ? "process " + std::to_string(pid) : std::string("a process outside this one's view");
    }
    return past + " that cannot be copied back into the store while another program keeps a read of it open (" + who +
           "; a sqlite3 shell left in a transaction, a backup, a viewer). Older rows are still trimmed; the log is "
           "cut back once that program ends its read.";
}

// Starts as a clause, for a caller to lead into, but ends with its own full stop. SQLite names the
// write-ahead log by adding "-wal" to the store's path, which is how the deleted file is named
// here.
std::string logDeleted(const std::string& path, bool running) {
    return "the log store's write-ahead log (" + path +
           "-wal) was deleted under the tool's writer, by another program or by hand: no row can be read until the "
           "writer has copied what that log holds back into the store, which it does with the next rows it writes "
           "and as it stops; the rows are kept until then. clear_logs makes a new, empty store instead" +
           (running ? ", which the running capture goes on into." : ".");
}

std::string sentence(std::string clause) {
    // Changes only ASCII a to z, whatever the locale; the empty test comes first because clause[0]
    // is read after it. Text that starts with a digit, a quote or a capital comes back unchanged.
    if (!clause.empty() && clause[0] >= 'a' && clause[0] <= 'z') clause[0] = static_cast<char>(clause[0] - 'a' + 'A');
    return clause;
}

// The second part appears only when the new level takes in more. From info to debug it says that
// entries below 'info' from before the call are missing; from debug to info nothing earlier was
// missed, so only the change is reported.
std::string levelChanged(CaptureLevel was, CaptureLevel now) {
    const std::string before(CaptureLevels::rawValue(was)), after(CaptureLevels::rawValue(now));
    std::string note = "This computer's journal was captured at level '" + before +
                       "'; its capture now runs at level '" + after + "'. The rows stored so far are kept.";
    // The enumeration runs from the fewest entries to the most.
    if (now > was)
        note += " Entries below '" + before +
                "' logged before this call were not captured; re-run your scenario to "
                "capture them.";
    return note;
}

std::string retention(int64_t purgedRows, const std::optional<std::string>& oldestRetained) {
    return "The retention cap purged " + std::to_string(purgedRows) +
           " older row(s); the earliest retained log is now " + oldestRetained.value_or("n/a") +
           ". If you need history from before that, call clear_logs then start_capture with a larger maxSizeMB and "
           "re-run your scenario. The cap set there also holds for what is loaded or connected to after it "
           "(load_file, connect_dlt_daemon, connect_android_logcat).";
}

// Each part starts with a blank and ends its own sentence, so any subset of them can be appended
// to a note as it is.
std::string lossesSentence(const CaptureSession::Losses& losses, const std::string& unit) {
    std::string text;
    // A message the input ended in is said where the file's contents are.
    const uint64_t damaged = losses.skippedBytes - std::min(losses.cutBytes, losses.skippedBytes);
    if (damaged > 0)
        text += " " + std::to_string(damaged) + " byte(s) of the " + unit +
                " were no readable message and were skipped (it is damaged there).";
    if (losses.droppedLines > 0)
        text += " " + std::to_string(losses.droppedLines) + " line(s) longer than 16 MiB were dropped.";
    if (const std::string unread = FileContents::unreadLines(losses.unread, "the " + unit); !unread.empty())
        text += " " + unread;
    if (losses.nulBytes > 0)
        text += " " + Text::counted(losses.nulBytes, "NUL byte") + " of the " + unit +
                (losses.nulBytes == 1 ? " was" : " were") +
                " skipped: they are no text (the padding a file preallocated, or cut while it was written, holds) "
                "and made no row.";
    // The failure's text and kind are those of the last failed write, while the count covers all
    // unwritten rows, so the remedy follows the latest cause.
    if (losses.unwrittenRows > 0)
        text += " " + std::to_string(losses.unwrittenRows) + " row(s) could not be written to the store (" +
                losses.lastWriteFailure.value_or("write failed") + "); " +
                storeRemedy(losses.lastWriteFailureKind, "load it again") + ".";
    return text;
}

// Collects clauses first and builds the sentence only if there are any. NUL bytes and unread lines
// are not looked at here, so a capture with nothing but those gives none.
std::optional<std::string> incomplete(const Losses& losses) {
    std::vector<std::string> dropNotes;
    if (losses.dropped >= 1) {
        dropNotes.push_back("this server dropped " + std::to_string(losses.dropped) +
                            " line(s) because its store was more than " +
                            std::to_string(losses.bufferLimit / 1'048'576) + " MB behind the log (last at " +
                            (losses.lastDrop ? isoTimestamp(*losses.lastDrop) : "n/a") + ")");
    }
    if (losses.systemDrops && losses.systemDrops->dropped > 0) {
        dropNotes.push_back(
            "the system dropped " + std::to_string(losses.systemDrops->dropped) + " of " +
            std::to_string(losses.systemDrops->of) +
            " messages for the journal stream(s) that have ended, because the stream could not keep up");
    }

    // Has to be taken before the reader's losses are added. The closing advice about journalctl
    // and a lower level fits only lines dropped because the store or the stream lagged, so a
    // capture that lost just over-long lines ends with a plain full stop.
    const bool streamLosses = !dropNotes.empty();
    const CaptureSession::Losses& lost = losses.reader;
    if (lost.droppedLines > 0)
        dropNotes.push_back("the source sent " + std::to_string(lost.droppedLines) +
                            " line(s) longer than 16 MiB, which were dropped");
    // Counts all skipped bytes, including those of a message the input ended in, which
    // lossesSentence takes off.
    if (lost.skippedBytes > 0)
        dropNotes.push_back(std::to_string(lost.skippedBytes) +
                            " byte(s) of the source were no readable message and were skipped");
    if (lost.unwrittenRows > 0)
        dropNotes.push_back(std::to_string(lost.unwrittenRows) + " row(s) could not be written to the store (" +
                            lost.lastWriteFailure.value_or("write failed") + "); " +
                            (losses.capturing && !lost.writeFailing
                                 ? "the store takes rows again since, and the capture goes on"
                                 : storeRemedy(lost.lastWriteFailureKind, "start the capture again")));
    if (dropNotes.empty()) return std::nullopt;

    std::string joined;
    // The separator goes in only once there is text before it, so a single clause stands without a
    // stray "; ".
    for (const auto& text : dropNotes) joined += (joined.empty() ? "" : "; ") + text;
    return "This capture is INCOMPLETE: " + joined +
           (streamLosses
                ? ". The system marks nothing in a running stream and reports its drops only when the stream ends. "
                  "Rows at level default and above are still in the system's own journal (`journalctl`); to lose "
                  "less, capture at level 'info' or 'default' instead of 'debug', then re-run your scenario."
                : ".");
}

}  // namespace CaptureNotes
