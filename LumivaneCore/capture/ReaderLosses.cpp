/*
 * Adds a reader's losses to the sums its session shares through `lost_`, under that box's lock.
 * Failed writes are followed as one run, from the first failure to the next good write, while a
 * decoder reports running totals, of which only the growth is added.
 */
#include "capture/ReaderLosses.hpp"

#include <mutex>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"

void ReaderLosses::noteWrite(const StoreWrite& written, size_t rows) {
    if (!written) {
        const StoreError& failure = written.error();
        {
            std::lock_guard guard(lost_->lock);
            lost_->losses.unwrittenRows += rows;
            lost_->losses.lastWriteFailure = failure.text;
            lost_->losses.lastWriteFailureKind = failure.kind();
            lost_->losses.writeFailing = true;
        }
        // Logged for the first failure of a run only: failed writes of 10 and 5 rows, then a good
        // one, give one error and one notice of 15 lost rows.
        if (!failing_)
            AppLog::lifecycle().error(fmt::format(
                "reader: the store at {} cannot be written ({}); rows are lost until it can", dbPath_, failure.text));
        failing_ = true;
        lostInThisFailure_ += rows;
    } else if (failing_) {
        {
            std::lock_guard guard(lost_->lock);
            // Only the flag is cleared; the row count and last failure stay in the sums.
            lost_->losses.writeFailing = false;
        }
        AppLog::lifecycle().info(
            fmt::format("reader: the store at {} is written again after {} lost row(s)", dbPath_, lostInThisFailure_));
        failing_ = false;
        lostInThisFailure_ = 0;
    }
}

void ReaderLosses::noteDecoder(const RowDecoder* decoder, RowDecoder::Losses& counted) {
    if (!decoder) return;
    const auto now = decoder->losses();
    if (now == counted) return;
    std::lock_guard guard(lost_->lock);
    lost_->losses.skippedBytes += now.skippedBytes - counted.skippedBytes;
    lost_->losses.droppedLines += now.droppedLines - counted.droppedLines;
    lost_->losses.cutBytes += now.cutBytes - counted.cutBytes;
    lost_->losses.laterVersionBytes += now.laterVersionBytes - counted.laterVersionBytes;
    lost_->losses.undatedRows += now.undatedRows - counted.undatedRows;
    lost_->losses.plainLines += now.plainLines - counted.plainLines;
    lost_->losses.nulBytes += now.nulBytes - counted.nulBytes;
    lost_->losses.unread.addSince(now.unread, counted.unread);
    // The next call starts from here: totals of 100, then 130, add 100 and then 30.
    counted = now;
}
