#pragma once
// A file load's full-text entries made beside the store instead of by its writer. The load is cut
// by its place in the file into up to four spans of rows, one for each full-text part (the file's
// first quarter in the oldest, its last in the newest). Each span's entries are made on a thread
// of its own, in a scratch file next to the store, from the rows as the writer commits them; a
// span that is done is copied into its part, which is empty until then. The writer then writes
// rows alone, and tokenizing and merging the entries run on four threads beside it.
//
// While a span is being made its rows are stored but not yet found by words. A span whose
// scratch file fails is indexed from the stored rows by the store's own connection instead; rows
// that cannot be indexed that way either, or whose scratch file filled the disk, are noted in the
// store, and searches with words read their text. The load holds a file beside the store while
// it runs, whose bytes are room kept for the note that ends it: every row is found by words once
// finish() answers, whatever failed. Rows still awaiting entries once no load holds that file
// (the note could not be written, or the load never ended) are read by their text.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/UniqueFd.hpp"
#include "store/EventStore.hpp"
#include "store/StoreConnection.hpp"
#include "store/StoreError.hpp"

class FullTextAside {
public:
    /// Starts the entries of a load into `store`, which must hold no rows (a fresh store, whose
    /// parts are empty); none when it holds rows or has no full-text parts, and then the writer
    /// indexes as usual. While it lives the store writes rows alone (setFullTextAside); the store
    /// must outlive it.
    static std::unique_ptr<FullTextAside> start(EventStore& store);
    ~FullTextAside();
    FullTextAside(const FullTextAside&) = delete;
    FullTextAside& operator=(const FullTextAside&) = delete;

    /// The rows numbered `first` to `last` are committed, and the first of them was read at
    /// `position` of the file (0 its start, 1 its end). Called by the store's writer, in order.
    void add(int64_t first, int64_t last, double position);
    /// Copies every span that is done into its part, oldest first, each once the spans before it
    /// are in; for the store's writer between its transactions (the copy takes the store's
    /// write lock). A failure is the span's own: it is indexed again at finish().
    void installFinished();
    /// No rows follow: waits for the spans and copies them in; a span that failed is indexed from
    /// the stored rows. Answers the first failure to index a span; the store writes its entries
    /// as usual again afterwards.
    StoreWrite finish();

    /// The part the rows read at `position` of a file belong to: 3 for its first quarter, 0 for
    /// its last.
    static size_t partAt(double position);
    /// Whether a load's entries are being made beside the store at `storePath`: only then do rows
    /// that await entries get them.
    static bool loadRuns(const std::string& storePath);
    /// Deletes the files a load makes beside the store at `storePath`.
    static void removeScratchFiles(const std::string& storePath);

private:
    struct Span {
        size_t part = 0;
        std::string path;
        int64_t first = 0, last = 0;
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::pair<int64_t, int64_t>> ranges;
        bool closed = false;
        bool done = false;
        /// What keeps its rows from being indexed or noted; none once they are.
        std::optional<StoreError> failure;
        /// Why its rows have no entries and are read by their text (they are noted so).
        std::optional<StoreError> unindexed;
        StoreConnection side;
        std::thread thread;
        bool installed = false;
    };

    explicit FullTextAside(EventStore& store);
    /// The thread of one span: its scratch file, filled with the entries of each range given.
    void build(Span& span);
    /// The thread's work, answering the first failure.
    StoreWrite fill(Span& span);
    /// Copies a done span into its part; when it failed, indexes its rows from the store or, on a
    /// full disk or when that fails, notes them as read by their text. The failure stays when
    /// neither works.
    StoreWrite install(Span& span);
    /// Whether every span before `span` is in place, indexed or noted.
    bool inOrder(const Span& span) const;
    /// Ends the span's thread and lets go of its scratch file.
    void close(Span& span);
    /// Lets go of the load's file, and with it the room it kept and its lock.
    void releaseLoad();

    EventStore& store_;
    /// The writer's file, which the spans read from and copy into.
    std::optional<EventStore::FileIdentity> file_;
    /// The load's file, locked while the load runs (loadRuns).
    UniqueFd held_;
    std::vector<std::unique_ptr<Span>> spans_;  // in the order their rows come, oldest first
};
