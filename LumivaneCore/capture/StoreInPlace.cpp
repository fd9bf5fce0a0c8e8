#include "capture/StoreInPlace.hpp"

#include <chrono>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"

namespace {

// How long copying a deleted log back waits for the reads that still need it (a search); a
// batch later it tries again.
constexpr auto copyBackPatience = std::chrono::milliseconds(50);

}  // namespace

void StoreInPlace::tell(const EventStore* store) {
    const std::lock_guard guard(written_->lock);
    if (store) {
        written_->reader = this;
        written_->file = store->file();
        written_->log = store->companions().log;
    } else if (written_->reader == this) {
        written_->reader = nullptr;
        written_->file.reset();
        written_->log.reset();
    }
}

bool StoreInPlace::logReplaced(WrittenLog& written, const std::string& path) {
    // Looked at under the lock, so that a reader that lets go of the store meanwhile (SQLite
    // deletes the log as the last connection closes) is not taken for one whose log is gone.
    // A store made anew at the path (clear_logs) is not the reader's: the reader goes on into it
    // with its next rows, and it has its own log.
    const std::lock_guard guard(written.lock);
    return written.log && written.file && EventStore::identify(path) == written.file &&
           EventStore::identify(path + "-wal") != written.log;
}

StoreRead<std::shared_ptr<EventStore>> StoreInPlace::open() {
    auto opened = EventStore::open(path_, /*create=*/false, descriptor_);
    if (opened) tell(opened->get());
    return opened;
}

EventStore* StoreInPlace::look(std::shared_ptr<EventStore>& store) {
    const EventStore::FileState state = store->isOpen() ? store->fileState() : EventStore::FileState::replaced;
    if (state == EventStore::FileState::replaced) {
        if (auto reopened = EventStore::open(path_, /*create=*/false, descriptor_)) {
            if (store->isOpen())
                AppLog::lifecycle().info(
                    fmt::format("reader: the store at {} was made anew; rows go to the new file", path_));
            store = std::move(*reopened);
            tell(store.get());
            lost_ = false;
            return store.get();
        }
    } else if (state == EventStore::FileState::same) {
        if (store->companionsReplaced()) keepLog(store);
        if (store->isOpen()) {
            lost_ = false;
            return store.get();
        }
    }
    if (!lost_)
        AppLog::lifecycle().error(
            fmt::format("reader: the store at {} is gone or damaged; rows are dropped until a new one is made", path_));
    lost_ = true;
    return nullptr;
}

void StoreInPlace::keepLog(std::shared_ptr<EventStore>& store) {
    const auto copied = store->trimmer().emptyLog(copyBackPatience);
    if (!copied || !*copied) {
        if (!logHeld_)
            AppLog::lifecycle().error(fmt::format(
                "reader: the write-ahead log of the store at {} was deleted, and what it holds cannot be copied back "
                "yet ({}); rows go on into it meanwhile",
                path_, copied ? "a read still needs it" : copied.error().text));
        logHeld_ = true;
        return;
    }
    logHeld_ = false;
    // Closed before it is opened again: SQLite makes a new log and index only once no connection
    // of the process holds the old ones. The path's lock keeps the others' opens and closes out.
    const std::lock_guard guard(StoreConnection::pathLock(path_));
    tell(nullptr);
    store->close();
    auto reopened = EventStore::open(path_, /*create=*/false, descriptor_);
    if (!reopened) {
        // The next batch tries again; until then rows are dropped, and the store keeps what it had.
        AppLog::lifecycle().error(
            fmt::format("reader: the store at {} could not be opened again: {}", path_, reopened.error().message()));
        return;
    }
    store = std::move(*reopened);
    tell(store.get());
    AppLog::lifecycle().info(fmt::format(
        "reader: the write-ahead log of the store at {} was deleted; what it held is back in the store, and a new "
        "log begins",
        path_));
}

void StoreInPlace::close(std::shared_ptr<EventStore>& store) {
    if (store && store->isOpen() && store->fileState() == EventStore::FileState::same && store->companionsReplaced()) {
        const auto copied = store->trimmer().emptyLog(copyBackPatience);
        if (!copied || !*copied)
            AppLog::lifecycle().error(
                fmt::format("reader: the write-ahead log of the store at {} was deleted, and the rows it holds that "
                            "are not back in the store are lost with it ({})",
                            path_, copied ? "a read still needs it" : copied.error().text));
    }
    tell(nullptr);
    store.reset();
}
