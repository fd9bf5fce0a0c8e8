#pragma once
// Moves one byte stream into one store: a reader thread decodes a descriptor with the source's
// decoder and inserts the rows in batches, keeping the store under a byte cap. A session can be
// run again on a new descriptor (a relaunched child, a reconnected socket); each new reader
// waits for the previous one first.
#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/FileCut.hpp"
#include "capture/StoreInPlace.hpp"
#include "decoders/RowDecoder.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

class CaptureSession {
public:
    CaptureSession(std::string dbPath, SourceDescriptor descriptor);

    const std::string& dbPath() const { return dbPath_; }
    const SourceDescriptor& descriptor() const { return descriptor_; }

    /// The store's byte cap, from the running reader's next batch on; below 1 switches trimming off.
    void setMaxBytes(int64_t bytes);
    /// The cap last set (0 until one is).
    int64_t maxBytes() const;

    /// A session that reads a file (set before run): its rows are decoded on one thread and
    /// written on another, in transactions of many thousand rows, so they become searchable in
    /// large steps and all of them by the reader's end. A live source's rows (the default) are
    /// written within 33 ms of their arrival while the store keeps up; behind, the batches that
    /// wait are written together, in transactions that grow with the backlog.
    void setFileLoad(bool fileLoad) { fileLoad_ = fileLoad; }
    /// For a file load of at least `bytes` into an empty store (set before run): the full-text
    /// entries are made beside the store, four parts at once (FullTextAside), while the writer
    /// writes rows alone. A part's rows are found by words only once it is in place, and every
    /// row's are by the reader's end. Not under a cap that the load could fill (below three times
    /// the file's bytes), nor for a stream whose size is unknown. None (the default) indexes
    /// every transaction's rows at its commit.
    void setFullTextAsideFrom(std::optional<uint64_t> bytes) { fullTextAsideFrom_ = bytes; }
    /// The size from which a file's entries made aside pay for their four scratch connections.
    static constexpr uint64_t fullTextAsideFileBytes = 8 * 1024 * 1024;

    /// What the session's readers lost on the way, summed over every run.
    struct Losses {
        /// Bytes of the source that the decoder skipped because they were no message.
        uint64_t skippedBytes = 0;
        /// Lines the decoder dropped whole for their length.
        uint64_t droppedLines = 0;
        /// Of `skippedBytes`, those of a message the input ended inside.
        uint64_t cutBytes = 0;
        /// Bytes in a later version of the format than the decoder reads, and rows of a file
        /// dated by its clock for want of a time of their own (see RowDecoder::Losses).
        uint64_t laterVersionBytes = 0;
        uint64_t undatedRows = 0;
        /// Lines not in the decoder's format, kept as rows of plain text.
        uint64_t plainLines = 0;
        /// Lines that gave no row, and NUL bytes taken out of lines (see RowDecoder::Losses). The
        /// first unread line is the first run's.
        UnreadLines unread{};
        uint64_t nulBytes = 0;
        /// Rows whose batch the store could not write, and the store's word on the last failure.
        uint64_t unwrittenRows = 0;
        std::optional<std::string> lastWriteFailure;
        /// What kind of failure that was (a full disk, a damaged file); `other` when none.
        StoreError::Kind lastWriteFailureKind = StoreError::Kind::other;
        /// Whether the last batch could not be written either: false once the store takes rows
        /// again (room on the disk again, say).
        bool writeFailing = false;
        bool operator==(const Losses&) const = default;
    };
    /// Any thread, any time; up to date with the last batch the reader handled.
    Losses losses() const;

    /// Whether the store's write-ahead log was deleted (or replaced) under the running reader,
    /// which writes on into the one it has (StoreInPlace::logReplaced): until the reader has
    /// copied it back, the store cannot be read by any other connection of this process, nor
    /// written without damage. Any thread, any time.
    bool logReplaced() const;

    /// How one reader ended.
    struct End {
        /// The read error that ended it, in the system's words ("Connection reset by peer"), and
        /// its errno; none (and 0) when the input ended, the owner stopped it, or it never read.
        std::optional<std::string> readFailure{};
        int readFailureCode = 0;
        /// Why the store could not be opened, when the reader never read for that.
        std::optional<StoreError> storeFailure{};
        /// The input ended before any stop was asked for: a stop that came after it (during the
        /// last commit) cut nothing off.
        bool reachedEnd = false;
        /// A file load whose field indexes could not be made after its rows: SQLite's words and
        /// the kind of failure. Searches by field scan the rows until indexes are made.
        std::optional<std::string> indexFailure{};
        StoreError::Kind indexFailureKind = StoreError::Kind::other;
        /// A file load some of whose rows got no full-text entries: the same for that failure.
        /// Searches with words read those rows' text.
        std::optional<std::string> wordsFailure{};
        StoreError::Kind wordsFailureKind = StoreError::Kind::other;
        /// A file load whose file was seen shorter while it was read (FileCut); every row read stays.
        std::optional<FileCut> fileCut{};
        bool operator==(const End&) const = default;
    };

    /// What runs when a reader is done: with its End, or without when the owner does not ask.
    class Finish {
    public:
        Finish() = default;
        template <class F>
            requires(!std::same_as<F, Finish> && std::invocable<F&, const End&>)
        Finish(F f) {
            if constexpr (std::constructible_from<bool, const F&>)
                if (!static_cast<bool>(f)) return;
            call_ = std::move(f);
        }
        template <class F>
            requires(std::invocable<F&> && !std::invocable<F&, const End&>)
        Finish(F f) {
            if constexpr (std::constructible_from<bool, const F&>)
                if (!static_cast<bool>(f)) return;
            call_ = [f = std::move(f)](const End&) mutable { f(); };
        }
        explicit operator bool() const { return static_cast<bool>(call_); }
        void operator()(const End& end) const {
            if (call_) call_(end);
        }

    private:
        std::function<void(const End&)> call_;
    };

    /// Starts a reader for `fd` and returns at once. The reader owns `fd` and closes it when it
    /// ends. `makeDecoder` is called once on the reader thread after the store has been opened;
    /// `onFinish` runs exactly once on the reader thread when the reader is done, whatever the
    /// reason, and is told a read error that ended it, or why the store did not open. Once
    /// `stop` is set the reader ends after the read in progress, storing what it has decoded, as
    /// at end of input. Called by one thread at a time (the session's owner).
    void run(int fd, RowDecoderFactory makeDecoder, Finish onFinish = {},
             std::shared_ptr<const std::atomic<bool>> stop = {});

    /// The end signal of one reader.
    class Gate {
    public:
        void signal();
        /// True when signalled within `seconds`.
        bool wait(double seconds);

    private:
        std::mutex lock_;
        std::condition_variable signalled_;
        bool done_ = false;
    };

    struct CapBox {
        std::mutex lock;
        int64_t bytes = 0;
    };

    struct LossBox {
        mutable std::mutex lock;
        Losses losses;
    };

private:
    std::string dbPath_;
    SourceDescriptor descriptor_;
    std::shared_ptr<Gate> readerGate_;
    bool fileLoad_ = false;
    std::optional<uint64_t> fullTextAsideFrom_;
    std::shared_ptr<CapBox> maxBytesBox_ = std::make_shared<CapBox>();
    std::shared_ptr<LossBox> lossBox_ = std::make_shared<LossBox>();
    std::shared_ptr<StoreInPlace::WrittenLog> writtenLog_ = std::make_shared<StoreInPlace::WrittenLog>();
};
