#pragma once
// The store a capture reader writes into, followed at its path: a file made anew there (its
// owner's clear_logs after a loss) is opened, one gone or damaged takes no rows, and a
// write-ahead log or shared index deleted under the reader's connection is copied back and
// opened afresh. What the reader holds of the store is told to the session's owner on any
// thread (CaptureSession::logReplaced).
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rows/SourceDescriptor.hpp"
#include "store/EventStore.hpp"

class StoreInPlace {
public:
    /// The store file the running reader's connection writes into and its write-ahead log, as
    /// it found them at the store's path; none while no reader holds the store open.
    struct WrittenLog {
        std::mutex lock;
        const void* reader = nullptr;
        std::optional<EventStore::FileIdentity> file;
        std::optional<EventStore::FileIdentity> log;
    };

    StoreInPlace(std::string path, SourceDescriptor descriptor, std::shared_ptr<WrittenLog> written)
        : path_(std::move(path)), descriptor_(std::move(descriptor)), written_(std::move(written)) {}
    StoreInPlace(const StoreInPlace&) = delete;
    StoreInPlace& operator=(const StoreInPlace&) = delete;

    /// Opens the existing store at the path for the reader, and tells its log.
    StoreRead<std::shared_ptr<EventStore>> open();
    /// The store a live batch goes to: the file that stands at the path now, looked at (a stat
    /// and a read of its header) before every batch written alone and every transaction that
    /// batches waiting for the writer go into. A file made anew there is opened, and the batch
    /// goes to it. A file gone, cut short or written over takes none: what was written into it
    /// would be lost with it, yet counted as written; those batches are dropped until a new file
    /// stands there, and the loss is the owner's to tell. A log or index deleted under `store`
    /// is copied back into it and the store opened again (keepLog). Called by one thread at a
    /// time; it may replace `store`.
    EventStore* look(std::shared_ptr<EventStore>& store);
    /// Lets go of `store` at the reader's end: what a log deleted under it holds goes back into
    /// the store first, as its close would not copy it.
    void close(std::shared_ptr<EventStore>& store);

    /// Whether the log at `path` is no longer the one the reader that `written` tells of writes
    /// into, while its store file still is: the log was deleted or replaced under it. Until that
    /// reader copies it back (keepLog) or ends, every other connection of the process reads a log
    /// that lacks its frames ("disk I/O error"), and one that wrote would damage the store.
    static bool logReplaced(WrittenLog& written, const std::string& path);

private:
    /// `store`'s log or index was deleted under it: its whole log is copied back into the store,
    /// then the connection is closed, so that SQLite lets go of the index it shares with every
    /// connection of the process, and opened again with a log and an index that every
    /// connection finds. While readers keep it from being copied back, `store` writes on into
    /// the log it has; nothing is lost meanwhile.
    void keepLog(std::shared_ptr<EventStore>& store);
    void tell(const EventStore* store);

    const std::string path_;
    const SourceDescriptor descriptor_;
    const std::shared_ptr<WrittenLog> written_;
    /// The file was found gone or damaged before the last batch.
    bool lost_ = false;
    /// A deleted log could not be copied back yet (logged once until it can).
    bool logHeld_ = false;
};
