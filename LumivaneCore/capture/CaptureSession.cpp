#include "capture/CaptureSession.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <new>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "store/EventStore.hpp"
#include "store/FullTextAside.hpp"
#include "Platform/Interrupted.hpp"
#include "Platform/ThreadName.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/ChunkQueue.hpp"
#include "capture/ReaderLosses.hpp"
#include "capture/StoreInPlace.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t readSize = 65'536;
constexpr size_t batchRows = 1024;
constexpr auto flushInterval = std::chrono::milliseconds(33);
// A file load: rows go from the decoding thread to the writing one in chunks, at most a few
// chunks waiting (memory stays bounded whatever the file), and are committed in transactions
// up to this large while the decoder keeps ahead: each commit flushes the full-text index's
// pending terms as a new segment, whose merging and writing dominated loads committed 1024
// rows at a time.
constexpr size_t fileChunkRows = 4096;
constexpr size_t fileChunksWaiting = 4;
constexpr size_t fileTransactionRows = 65'536;
// A live source's batches wait for the writer up to this many: enough that the writer always
// finds the next one decoded, while the rest of a backlog waits in the source's drain or socket
// as bytes, which take less memory than rows. A writer that finds batches waiting writes them
// in one transaction, as a file load does, so its transactions grow with the backlog.
constexpr size_t liveBatchesWaiting = 16;
constexpr int trimChunk = 10'000;
// How long emptying an overgrown log waits for readers' statements (searches) to end; a batch
// later it tries again.
constexpr auto logPatience = std::chrono::milliseconds(20);
constexpr size_t readerStackBytes = 4'194'304;
constexpr double previousReaderPatience = 5.0;

struct Reader {
    std::shared_ptr<CaptureSession::Gate> previous;
    std::shared_ptr<CaptureSession::Gate> gate;
    UniqueFd fd;
    std::string dbPath;
    SourceDescriptor descriptor;
    RowDecoderFactory makeDecoder;
    std::shared_ptr<CaptureSession::CapBox> cap;
    std::shared_ptr<CaptureSession::LossBox> lost;
    CaptureSession::Finish onFinish;
    std::shared_ptr<const std::atomic<bool>> stop;
    bool fileLoad = false;
    std::optional<uint64_t> fullTextAsideFrom;
    CaptureSession::End end;

    // Trimming that cannot read what it measures by is logged once until it can again.
    bool trimFailing = false;

    /// The store's file as it stands at its path, which live batches follow.
    std::unique_ptr<StoreInPlace> place = nullptr;

    ReaderLosses losses{lost, dbPath};

    void noteWrite(const StoreWrite& written, size_t rows) { losses.noteWrite(written, rows); }
    void noteLosses(const RowDecoder* decoder, RowDecoder::Losses& counted) { losses.noteDecoder(decoder, counted); }

    int64_t capBytes() const {
        std::lock_guard guard(cap->lock);
        return cap->bytes;
    }

    /// One chunk of trimming after a live batch (fewer rows than a chunk); a file load's
    /// transaction adds many chunks' worth, so after it the store is trimmed to the cap whole.
    void trim(EventStore& store, bool toCap = false) {
        const int64_t limit = capBytes();
        if (limit < 1) return;
        // The log's bytes are on the disk too: it is held to a share of the cap (below), four
        // times that is kept free for it, and the rows get the rest, so that the files together
        // stay within the cap. (Thrice was enough while a live source wrote a batch at a time;
        // its larger transactions, with searches holding the log back, take up to four.)
        const auto logShare = store.trimmer().logBound(limit);
        const auto trimmed = [&]() -> StoreRead<std::optional<int64_t>> {
            if (!logShare) return std::unexpected(logShare.error());
            const int64_t forRows = std::max(limit - 4 * *logShare, limit / 2);
            return toCap ? store.trimmer().trimToCap(forRows, trimChunk)
                         : store.trimmer().trimOldest(forRows, trimChunk);
        }();
        if (!trimmed && !trimFailing)
            AppLog::lifecycle().error(fmt::format("reader: the store at {} cannot be trimmed under its cap: {}", dbPath,
                                                  trimmed.error().message()));
        trimFailing = !trimmed;
        if (const auto bounded = store.trimmer().boundLog(limit, logPatience); !bounded)
            AppLog::lifecycle().error(fmt::format("reader: the log of the store at {} cannot be checkpointed: {}",
                                                  dbPath, bounded.error().text));
    }

    /// The rows a transaction may hold. Under a cap, no more than trimming puts in one full-text
    /// part: a part's entries go only once all its rows have, so a transaction larger than the
    /// cap holds would leave trimming little but its own rows to delete. A live source's, a
    /// sixteenth of that: its store is trimmed after each commit, and its log holds the pages
    /// that searches still read, so both stay near the cap while a backlog drains. Until a
    /// commit has given the store a measure of its bytes per row, the smallest.
    size_t transactionRows(EventStore& store, bool live) const {
        const int64_t limit = capBytes();
        if (limit < 1) return fileTransactionRows;
        const size_t least = live ? batchRows : fileChunkRows;
        // A store that cannot be measured gets the smallest transaction; the trim after it says why.
        const auto perPart = store.trimmer().rowsPerFullTextPart(limit);
        if (!perPart || *perPart < 1) return least;
        return std::clamp(static_cast<size_t>(*perPart) / (live ? 16 : 1), least, fileTransactionRows);
    }

    /// The reader could not get memory: it ends as after a failed read, which says so.
    void noteOutOfMemory() {
        AppLog::lifecycle().error("reader: out of memory; the input is read no further");
        end.readFailure = std::system_category().message(ENOMEM);
        end.readFailureCode = ENOMEM;
    }

    void run() {
        if (previous && !previous->wait(previousReaderPatience))
            AppLog::lifecycle().error("reader: previous reader did not finish within 5s; proceeding");
        try {
            loop();
        } catch (const std::bad_alloc&) {
            noteOutOfMemory();
        }
        // The source's end is closed before the end is told: a writer into it sees it gone.
        fd.reset();
        gate->signal();
        if (onFinish) onFinish(end);
    }

    bool stopped() const { return stop && stop->load(); }

    /// One read of the source: the byte count, 0 at the end of input, below 0 on a read error,
    /// whose cause is kept for the reader's end (a failed read is no end of input).
    ssize_t readSome(std::vector<char>& buffer) {
        const ssize_t n = retryInterrupted([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
        // An end that follows a stop may be the stop's own doing (an archive's log tool ended).
        if (n == 0 && !stopped()) end.reachedEnd = true;
        if (n < 0) {
            const int error = errno;
            end.readFailure = std::system_category().message(error);
            end.readFailureCode = error;
        }
        return n;
    }

    void loop() {
        if (!fd) {
            AppLog::lifecycle().error("reader got an invalid descriptor; not starting");
            return;
        }
        // A store that does not open, like a read that fails, is the end's to tell: its owner says it.
        auto opened = place->open();
        if (!opened) {
            end.storeFailure = std::move(opened.error());
            return;
        }
        auto store = std::move(*opened);
        auto decoder = makeDecoder();
        if (fileLoad) loadWhole(store, decoder);
        else readLive(store, decoder);
        place->close(store);
    }

    /// Where every batch of rows, live or from a file, is handed to the store.
    /// A file that its owner could not make whole (made on a full disk, without its tables) is
    /// made whole here once it can be, so that the running capture's rows reach it without a new
    /// start; the batch that found it so is written then.
    StoreWrite insertBatch(EventStore& store, std::span<const LogRow> rows) {
        StoreWrite written = store.writer().insert(rows);
        if (written || !store.makeWhole().value_or(false)) return written;
        AppLog::lifecycle().info(
            fmt::format("reader: the store at {} lacked its tables; they are made, and rows go to it", dbPath));
        return store.writer().insert(rows);
    }

    /// A live source's rows on their way to the writer: handed over in batches of `batchRows`,
    /// or once the oldest has waited `flushInterval`. Without a writer thread they are written here.
    struct LiveBatch {
        Reader& reader;
        std::shared_ptr<EventStore>& store;
        ChunkQueue* queue;  // none: no writer thread
        std::vector<LogRow> pending;
        Clock::time_point lastFlush = Clock::now();

        void flush() {
            if (pending.empty()) return;
            if (queue) {
                queue->push(std::move(pending), 0);
                // A written batch comes back to be emptied here, where its texts were made.
                pending = queue->takeBack();
                pending.clear();
                if (pending.capacity() == 0) pending.reserve(batchRows);
            } else {
                if (EventStore* target = reader.storeInPlace(store)) {
                    reader.noteWrite(reader.insertBatch(*target, pending), pending.size());
                    reader.trim(*target, /*toCap=*/false);
                }
                pending.clear();
            }
            lastFlush = Clock::now();
        }

        void add(std::vector<LogRow>& rows, bool flushWhenDue) {
            for (auto& row : rows) {
                pending.push_back(std::move(row));
                if (pending.size() >= batchRows || (flushWhenDue && Clock::now() - lastFlush >= flushInterval)) flush();
            }
        }

        /// Waits until the source has bytes or the pending rows are due; due rows are handed on.
        void awaitInputOrDue(int fd) {
            if (pending.empty()) return;
            const auto left = flushInterval - (Clock::now() - lastFlush);
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd pfd{fd, POLLIN, 0};
            // An interrupted wait is made again for the same time: at worst the rows wait one interval more.
            const int ready = retryInterrupted([&] { return ::poll(&pfd, 1, ms > 0 ? static_cast<int>(ms) : 0); });
            if (ready == 0) flush();
        }
    };

    /// The store a live batch goes to (StoreInPlace::look).
    EventStore* storeInPlace(std::shared_ptr<EventStore>& store) { return place->look(store); }

    /// A live source: this thread reads and decodes, a second one writes. Rows are searchable
    /// within `flushInterval` of their arrival while the writer keeps up; behind, it writes what
    /// waits in transactions as large as the backlog.
    void readLive(std::shared_ptr<EventStore>& store, std::unique_ptr<RowDecoder>& decoder) {
        ChunkQueue queue(liveBatchesWaiting);
        std::thread writer;
        try {
            writer = std::thread([&] {
                ThreadName::set("lumivane.store-writer");
                writeChunksOnThread(store, queue, nullptr, /*live=*/true);
            });
        } catch (const std::system_error& error) {
            AppLog::lifecycle().error(
                fmt::format("reader: could not start the store writer ({}); this thread writes", error.what()));
        }
        std::vector<char> buffer(readSize);
        LiveBatch batch{*this, store, writer.joinable() ? &queue : nullptr, {}};
        batch.pending.reserve(batchRows);
        // The decoder's counts start at 0 for this run; the session's sums go on from here.
        RowDecoder::Losses decoderCounted;
        while (!stopped()) {
            batch.awaitInputOrDue(fd.get());
            const ssize_t n = readSome(buffer);
            if (n <= 0) break;
            if (!decoder) continue;
            auto rows = decoder->consume(std::string_view(buffer.data(), static_cast<size_t>(n)));
            noteLosses(decoder.get(), decoderCounted);
            batch.add(rows, /*flushWhenDue=*/true);
        }
        // The end of input: what the decoder still holds and can read without more bytes (not
        // when the owner has asked the reader to stop, nor after a failed read, which cut it).
        if (decoder && !stopped() && !end.readFailure) {
            auto rows = decoder->finish();
            batch.add(rows, /*flushWhenDue=*/false);
            noteLosses(decoder.get(), decoderCounted);
        }
        batch.flush();
        queue.finish();
        if (writer.joinable()) writer.join();
    }

    /// The file's size when it is a regular file, 0 otherwise (a pipe from an archive's log tool).
    uint64_t fileBytes() const {
        struct stat found {};
        if (::fstat(fd.get(), &found) != 0 || !S_ISREG(found.st_mode) || found.st_size < 0) return 0;
        return static_cast<uint64_t>(found.st_size);
    }

    /// The full-text entries made beside the store, when the session asks for it and the load
    /// can take it (see CaptureSession::setFullTextAsideFrom).
    std::unique_ptr<FullTextAside> fullTextAside(EventStore& store, uint64_t bytes) const {
        if (!fullTextAsideFrom || bytes == 0 || bytes < *fullTextAsideFrom) return nullptr;
        const int64_t limit = capBytes();
        if (limit > 0 && bytes > static_cast<uint64_t>(limit) / 3) return nullptr;
        return FullTextAside::start(store);
    }

    /// A file: this thread reads and decodes while a second one writes, in large transactions.
    void loadWhole(std::shared_ptr<EventStore>& shared, std::unique_ptr<RowDecoder>& decoder) {
        EventStore& store = *shared;
        if (const auto dropped = store.dropFieldIndexes(); !dropped)
            AppLog::store().info(fmt::format("file load: field indexes kept up row by row: {}", dropped.error().text));
        const uint64_t bytes = fileBytes();
        std::unique_ptr<FullTextAside> aside = fullTextAside(store, bytes);
        ChunkQueue queue(fileChunksWaiting);
        std::thread writer;
        try {
            writer = std::thread([&] {
                ThreadName::set("lumivane.store-writer");
                writeChunksOnThread(shared, queue, aside.get(), /*live=*/false);
            });
        } catch (const std::system_error& error) {
            AppLog::lifecycle().error(
                fmt::format("reader: could not start the store writer ({}); this thread writes", error.what()));
            // Each chunk is then a transaction of its own, indexed as it is written.
            aside.reset();
        }
        uint64_t consumed = 0;
        // A file cut short while it is read is told by its sizes, looked at after every read.
        FileCutWatch cutWatch(fd.get());
        uint64_t decoded = 0;
        RowDecoder::Losses decoderCounted;
        const auto noteDecoderLosses = [&] { noteLosses(decoder.get(), decoderCounted); };
        std::vector<LogRow> chunk;
        chunk.reserve(fileChunkRows);
        size_t filled = 0;  // the rows of `chunk` before this are new; the rest are written ones
        const auto send = [&] {
            if (filled == 0) return;
            chunk.resize(filled);
            if (!writer.joinable()) {
                // No second thread: each chunk is a transaction of its own, written here.
                noteWrite(insertBatch(store, chunk), chunk.size());
                trim(store, /*toCap=*/true);
                filled = 0;
                return;
            }
            queue.push(std::move(chunk), bytes > 0 ? static_cast<double>(consumed) / static_cast<double>(bytes) : 0.0);
            chunk = queue.takeBack();
            if (chunk.capacity() == 0) chunk.reserve(fileChunkRows);
            filled = 0;
        };
        const auto take = [&](std::vector<LogRow>& rows) {
            decoded += rows.size();
            for (auto& row : rows) {
                if (filled < chunk.size()) chunk[filled] = std::move(row);
                else chunk.push_back(std::move(row));
                if (++filled == fileChunkRows) send();
            }
        };
        // Memory that cannot be had ends the reading as a failed read does: what was decoded is
        // written, and the writer and the spans end as usual.
        try {
            std::vector<char> buffer(readSize);
            for (;;) {
                if (stop && stop->load()) break;
                const ssize_t n = readSome(buffer);
                if (n <= 0) break;
                consumed += static_cast<uint64_t>(n);
                if (!decoder) continue;
                auto rows = decoder->consume(std::string_view(buffer.data(), static_cast<size_t>(n)));
                noteDecoderLosses();
                take(rows);
                cutWatch.afterRead(consumed, decoded);
                // A short read has caught up with a slow writer (an archive's log tool): what is
                // decoded goes now rather than when a chunk is full.
                if (static_cast<size_t>(n) < buffer.size()) send();
            }
            // A file cut behind the reader did not end where the reader stopped: the line it
            // stopped in had its rest cut away, and is no row.
            end.fileCut = cutWatch.atEnd(consumed, decoded);
            const bool cutBehind = end.fileCut && end.fileCut->readPastTheCut();
            if (decoder && !(stop && stop->load()) && !end.readFailure && !cutBehind) {
                auto rows = decoder->finish();
                noteDecoderLosses();
                take(rows);
            }
            send();
        } catch (const std::bad_alloc&) {
            noteOutOfMemory();
            try {
                send();
            } catch (const std::bad_alloc&) {
                // Not even the decoded rows could be handed on: they are lost with the load.
            }
        }
        queue.finish();
        if (writer.joinable()) writer.join();
        // However the load ended, what it wrote is indexed before its end is reported.
        if (const auto built = store.buildFieldIndexes(); !built) {
            AppLog::store().error(
                fmt::format("file load: the field indexes could not be made, searches scan: {}", built.error().text));
            end.indexFailure = built.error().text;
            end.indexFailureKind = built.error().kind();
        }
        // The parts made beside the store go in (the rows of a part that failed are indexed from
        // the store): every row is found by words before the load's end is reported.
        if (aside) {
            if (const auto indexed = aside->finish(); !indexed) {
                AppLog::store().error(fmt::format("file load: rows could not be indexed, words read their text: {}",
                                                  indexed.error().text));
                end.wordsFailure = indexed.error().text;
                end.wordsFailureKind = indexed.error().kind();
            }
            aside.reset();
        }
        // The indexes add their bytes to a store trimmed without them: the load ends under the cap.
        trim(store, /*toCap=*/true);
    }

    /// writeChunks on the writer's own thread. Without memory, the rows still to come are dropped
    /// and counted, so that the reader never waits for room in the queue.
    void writeChunksOnThread(std::shared_ptr<EventStore>& shared, ChunkQueue& queue, FullTextAside* aside, bool live) {
        try {
            writeChunks(shared, queue, aside, live);
        } catch (const std::bad_alloc&) {
            (void)shared->writer().commit();
            const StoreWrite failed = std::unexpected(
                StoreError::of(StoreError::Kind::outOfMemory, "", "out of memory"));
            while (auto rest = queue.pop()) noteWrite(failed, rest->rows.size());
        }
    }

    /// The writer's side of a file load or, with `live`, of a live source. Chunks that wait go
    /// into one transaction, committed at its size or once the writer has caught up. A live
    /// chunk that finds none waiting behind it is written alone, as its own transaction.
    void writeChunks(std::shared_ptr<EventStore>& shared, ChunkQueue& queue, FullTextAside* aside, bool live) {
        size_t inTransaction = 0;
        size_t perTransaction = transactionRows(*shared, live);
        // Where the transaction's rows start, in numbers and in the file, for the entries made aside.
        int64_t firstOfTransaction = 0;
        double positionOfTransaction = 0, position = 0;
        const auto commit = [&] {
            if (inTransaction == 0) return;
            EventStore& store = *shared;
            // Rows are written once their transaction commits; a failed commit loses all of them.
            const auto committed = store.writer().commit();
            noteWrite(committed, inTransaction);
            inTransaction = 0;
            if (committed && aside) {
                if (const auto last = store.reader().maxSeq())
                    aside->add(firstOfTransaction, *last, positionOfTransaction);
                aside->installFinished();
            }
            trim(store, /*toCap=*/true);
            perTransaction = transactionRows(*shared, live);
        };
        while (auto chunk = queue.pop()) {
            std::vector<LogRow>* rows = &chunk->rows;
            // A live transaction (or a batch alone) goes only to the file in place at the
            // store's path, looked at before it starts.
            if (live && inTransaction == 0 && !storeInPlace(shared)) {
                queue.giveBack(std::move(*rows));
                continue;
            }
            EventStore& store = *shared;
            if (live && inTransaction == 0 && queue.drained()) {
                // Caught up: the batch is searchable as soon as it is written, with no more
                // statements than its own insert.
                noteWrite(insertBatch(store, *rows), rows->size());
                queue.giveBack(std::move(*rows));
                trim(store, /*toCap=*/false);
                continue;
            }
            if (inTransaction == 0) {
                if (auto begun = store.writer().begin(); !begun) {
                    noteWrite(begun, rows->size());
                    position = chunk->position;
                    continue;
                }
                if (aside) {
                    const auto newest = store.reader().maxSeq();
                    firstOfTransaction = newest ? *newest + 1 : 0;
                    positionOfTransaction = position;
                }
            }
            // A chunk that went into the open transaction is not written yet: only its commit
            // says so (on a full disk the inserts succeed and the commit fails, and counting the
            // inserts as written would log the failure again for every chunk).
            const auto written = insertBatch(store, *rows);
            if (written) inTransaction += rows->size();
            else noteWrite(written, rows->size());
            queue.giveBack(std::move(*rows));
            position = chunk->position;
            // Some failures (a full disk) make SQLite roll the whole transaction back.
            if (!written && !store.inTransaction()) {
                noteWrite(written, inTransaction);
                inTransaction = 0;
            }
            // A transaction ends at its size, or once the writer has caught up with the decoder:
            // a file read faster than it is written commits in large steps, and a source that
            // trickles has its rows searchable as soon as they are written.
            if (inTransaction >= perTransaction || queue.drained()) commit();
        }
        commit();
    }
};

}  // namespace

void CaptureSession::Gate::signal() {
    {
        std::lock_guard guard(lock_);
        done_ = true;
    }
    signalled_.notify_all();
}

bool CaptureSession::Gate::wait(double seconds) {
    std::unique_lock guard(lock_);
    return signalled_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return done_; });
}

CaptureSession::CaptureSession(std::string dbPath, SourceDescriptor descriptor)
    : dbPath_(std::move(dbPath)), descriptor_(std::move(descriptor)) {}

void CaptureSession::setMaxBytes(int64_t bytes) {
    std::lock_guard guard(maxBytesBox_->lock);
    maxBytesBox_->bytes = bytes;
}

int64_t CaptureSession::maxBytes() const {
    std::lock_guard guard(maxBytesBox_->lock);
    return maxBytesBox_->bytes;
}

bool CaptureSession::logReplaced() const { return StoreInPlace::logReplaced(*writtenLog_, dbPath_); }

CaptureSession::Losses CaptureSession::losses() const {
    std::lock_guard guard(lossBox_->lock);
    return lossBox_->losses;
}

void CaptureSession::run(int fd, RowDecoderFactory makeDecoder, Finish onFinish,
                         std::shared_ptr<const std::atomic<bool>> stop) {
    auto previous = std::move(readerGate_);
    readerGate_ = std::make_shared<Gate>();
    // The thread keeps what it needs but not the session: releasing the session does not stop it.
    auto reader = std::make_shared<Reader>(Reader{std::move(previous),
                                                  readerGate_,
                                                  UniqueFd(fd),
                                                  dbPath_,
                                                  descriptor_,
                                                  std::move(makeDecoder),
                                                  maxBytesBox_,
                                                  lossBox_,
                                                  std::move(onFinish),
                                                  std::move(stop),
                                                  fileLoad_,
                                                  fullTextAsideFrom_,
                                                  {}});
    reader->place = std::make_unique<StoreInPlace>(dbPath_, descriptor_, writtenLog_);
    const int failed = ThreadName::startDetached("lumivane.log-reader", readerStackBytes, [reader] { reader->run(); });
    if (failed) {
        // No thread: finish the run here so the descriptor is not leaked and onFinish still runs.
        AppLog::lifecycle().error(fmt::format("reader: could not start a thread (errno {})", failed));
        reader->fd.reset();
        reader->gate->signal();
        if (reader->onFinish) reader->onFinish(reader->end);
    }
}
