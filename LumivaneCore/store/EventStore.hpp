#pragma once
// One capture's SQLite store: the table `events`, one index per indexed field, and four FTS5
// parts over the messages. The file format is shared by everything that reads or writes a
// capture. One writer connection and any number of reader connections share a file through
// the write-ahead log; each EventStore object is one connection, used by one thread at a time.
// It opens, closes and deletes the file and keeps what spans its parts; callers read, write and
// trim through the parts themselves: reader(), writer() and trimmer().
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/LogQuery.hpp"
#include "rows/LogRow.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/StoreConnection.hpp"
#include "store/StoreError.hpp"
#include "store/StoreFile.hpp"
#include "store/StoreReader.hpp"
#include "store/StoreTrimmer.hpp"
#include "store/StoreWriter.hpp"
#include "store/StoredRow.hpp"

/// What EventStore::snapshot answers for a body that answers `T`: a body's own StoreRead as it is,
/// any other answer as a StoreRead of it.
template <class T>
struct SnapshotReadOf {
    using type = StoreRead<T>;
};
template <class T>
struct SnapshotReadOf<StoreRead<T>> {
    using type = StoreRead<T>;
};
template <class T>
using SnapshotRead = typename SnapshotReadOf<T>::type;

class EventStore final {
public:
    /// A row read back with its number.
    using Entry = StoreReader::Entry;
    using ValueCount = StoreReader::ValueCount;
    using TimeSpan = StoreReader::TimeSpan;
    using Matches = StoreReader::Matches;

    /// Makes a store behave as if its SQLite lacked an extension, so that tests can run the
    /// substring-scan fallbacks on a library that has both. Production code passes nothing.
    struct ForcedFallbacks {
        bool withoutFts = false;   // ftsAvailable() is false: no full-text parts, no entries
        bool withoutJson = false;  // jsonAvailable() is false: context filters scan the JSON text
    };

    /// Opens the store file at `path`, or says why SQLite could not. With `create` the file is
    /// created when missing and the schema is made (an existing schema is kept); without it the
    /// file must exist and nothing is created.
    static StoreRead<std::shared_ptr<EventStore>> open(const std::string& path, bool create,
                                                       const SourceDescriptor& descriptor);
    static StoreRead<std::shared_ptr<EventStore>> open(const std::string& path, bool create,
                                                       const SourceDescriptor& descriptor, ForcedFallbacks forced);
    /// Deletes the store file at `path` with its "-wal" and "-shm", and the scratch files of a
    /// load's full-text entries (FullTextAside). A store that another thread
    /// is opening or closing at `path` meanwhile does so wholly before the files go (and keeps
    /// the deleted file) or wholly after, so a store may be made anew at the same path while
    /// others open and close it.
    static void removeFiles(const std::string& path);
    /// Which file a path names.
    using FileIdentity = StoreFile::Identity;
    /// How the file at a store's path stands against the one found there before: the same, gone,
    /// another file in its place, or cut short or written over (no SQLite header).
    using FileState = StoreFile::State;
    /// The file at `path`; none when there is none.
    static std::optional<FileIdentity> identify(const std::string& path);
    /// How the file at `path` stands against `found`, looked at with a stat and a read of its
    /// size and first 16 bytes through SQLite's own handle, without a statement (which waits for
    /// the lock of a damaged file), and never opening the file beside SQLite (which would drop
    /// this process's locks on it).
    static FileState fileState(const std::string& path, const FileIdentity& found);
    /// The same for the file this connection opened, read through its own descriptor (`same` for
    /// an inert or closed store).
    FileState fileState() const;
    /// Whether another file stands at the path of the file this connection opened (fileState()
    /// `replaced`), told by a stat alone.
    bool replaced() const;
    /// The file this connection opened; none for an inert store, or when it could not be told.
    const std::optional<FileIdentity>& file() const { return connection_.file(); }
    /// The write-ahead log and shared index this connection found at the store's path once it
    /// had opened them; none of each when it opened none.
    const StoreFile::Companions& companions() const { return companions_; }
    /// Whether the write-ahead log or the shared index this connection opened was deleted or
    /// replaced since (by another program, or by hand): the connection writes on into its own,
    /// which no connection opened later finds, and the connections of this process opened later
    /// share its index and read a log that lacks its frames. False when it opened neither.
    bool companionsReplaced() const;
    /// A store without a database: every read is empty and every write does nothing.
    static std::shared_ptr<EventStore> inert(const SourceDescriptor& descriptor);

    ~EventStore();
    EventStore(const EventStore&) = delete;
    EventStore& operator=(const EventStore&) = delete;

    const SourceDescriptor& descriptor() const { return descriptor_; }
    bool ftsAvailable() const { return connection_.ftsAvailable(); }
    bool jsonAvailable() const { return connection_.jsonAvailable(); }
    /// False for an inert or closed store.
    bool isOpen() const { return connection_.isOpen(); }
    /// How long a statement waits for another connection's lock (5 s unless set).
    void setLockPatience(std::chrono::milliseconds patience);
    /// The most memory the connection keeps read pages in ("PRAGMA cache_size" of -`kibibytes`).
    StoreWrite setPageCache(int64_t kibibytes);

    /// The store's parts, which answer for it: the reads, the writes, and holding it to a cap.
    const StoreReader& reader() const { return reader_; }
    StoreWriter& writer() { return writer_; }
    StoreTrimmer& trimmer() { return trimmer_; }

    /// True while this connection holds an open transaction.
    bool inTransaction() const;
    /// Whether the file holds every table of a store: false for one whose make failed part way (a
    /// full disk: the file made, its tables not).
    StoreRead<bool> whole() const;
    /// Whether the file holds the table of rows: a make that failed later keeps its rows there.
    StoreRead<bool> holdsRows() const;
    /// For a writer into a file whose owner could not make it whole (a full disk: the file made,
    /// its tables not): makes what is missing of the schema, with the store's descriptor. True
    /// when something was missing and is made now; false for a whole store.
    StoreRead<bool> makeWhole();
    /// For a file load: the field indexes are dropped until buildFieldIndexes(). Kept up row by
    /// row they cost a file load about as much as the rows themselves; made once at its end they
    /// come from one sorted pass. Searches meanwhile scan instead. A failure to drop them keeps
    /// them (kept up as usual).
    StoreWrite dropFieldIndexes();
    /// Makes the field indexes that are missing: after a load, and on every open of the file.
    StoreWrite buildFieldIndexes();
    /// For a file load whose full-text entries are made beside the store (FullTextAside): while
    /// on, inserts and commits write rows alone and trimming leaves the full-text parts as they
    /// are.
    void setFullTextAside(bool aside);
    /// The path the store was opened at; empty for an inert store.
    const std::string& path() const { return connection_.path(); }

    /// Runs `body` inside one read transaction, so several reads see the same state of the file,
    /// and answers what it answered, or why the transaction could not begin or end. A body that
    /// answers a StoreRead has its answer passed on as it is. Inside a snapshot already, or on an
    /// inert or closed store, it runs without a transaction of its own.
    template <class F>
    auto snapshot(F&& body) -> SnapshotRead<std::invoke_result_t<F&>> {
        using Result = SnapshotRead<std::invoke_result_t<F&>>;
        if (inTransaction() || !isOpen()) return answer<Result>(body);
        if (auto begun = connection_.exec("BEGIN;"); !begun) return std::unexpected(begun.error());
        // Ends the read transaction when the body throws; otherwise the end below does.
        struct End {
            StoreConnection& connection;
            bool ended = false;
            ~End() {
                if (!ended) (void)connection.exec("ROLLBACK;");
            }
        } end{connection_};
        Result result = answer<Result>(body);
        end.ended = true;
        if (auto committed = connection_.exec("COMMIT;"); !committed) {
            // A read transaction left open would keep this connection on the old state for good.
            (void)connection_.exec("ROLLBACK;");
            return std::unexpected(committed.error());
        }
        return result;
    }

    /// Finalizes the statements and closes the connection; afterwards the store acts as inert.
    void close();

private:
    /// Lets tests look at the file through the store's own connection.
    friend struct EventStoreTesting;

    explicit EventStore(const SourceDescriptor& descriptor);

    /// What `body` answers, as snapshot() answers it.
    template <class Result, class F>
    static Result answer(F& body) {
        using Answer = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<Answer>) {
            body();
            return {};
        } else if constexpr (std::is_same_v<Answer, Result>) {
            return body();
        } else {
            return Result(std::in_place, body());
        }
    }

    SourceDescriptor descriptor_;
    StoreConnection connection_;
    StoreFile::Companions companions_;
    StoreWriter writer_{connection_};
    StoreTrimmer trimmer_{connection_};
    StoreReader reader_{connection_};
};
