#include "store/EventStore.hpp"

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "store/FullTextAside.hpp"
#include "store/StoreSchema.hpp"

EventStore::EventStore(const SourceDescriptor& descriptor) : descriptor_(descriptor) {}

EventStore::~EventStore() { close(); }

std::shared_ptr<EventStore> EventStore::inert(const SourceDescriptor& descriptor) {
    return std::shared_ptr<EventStore>(new EventStore(descriptor));
}

StoreRead<std::shared_ptr<EventStore>> EventStore::open(const std::string& path, bool create,
                                                        const SourceDescriptor& descriptor) {
    return open(path, create, descriptor, ForcedFallbacks{});
}

StoreRead<std::shared_ptr<EventStore>> EventStore::open(const std::string& path, bool create,
                                                        const SourceDescriptor& descriptor, ForcedFallbacks forced) {
    // SQLite reads an empty path as a private temporary database: nothing anyone could read back.
    if (path.empty()) return std::unexpected(StoreError{SQLITE_CANTOPEN, "opening", "no file name"});
    const std::lock_guard guard(StoreConnection::pathLock(path));
    std::shared_ptr<EventStore> store(new EventStore(descriptor));
    StoreConnection& connection = store->connection_;
    if (auto opened = connection.open(path, create); !opened) return std::unexpected(opened.error());
    if (forced.withoutFts) connection.withoutFts();
    if (forced.withoutJson) connection.withoutJson();

    // Settings of this connection, which it works without. A new file gets 16 KiB pages (an
    // existing one keeps its own): a third fewer page splits, reads and writes than with 4 KiB
    // for the same rows and full-text segments, for a store of the same size.
    if (create) (void)connection.exec("PRAGMA page_size=16384;");
    (void)connection.execAll({"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=OFF;", "PRAGMA temp_store=MEMORY;"});
    // The journal mode's read has opened the log and the index of an existing store; a new one
    // has them once its schema is written.
    store->companions_ = StoreFile::companions(path);
    if (!create) return store;
    if (const auto problem = descriptor.validationError()) {
        AppLog::store().error(fmt::format("invalid SourceDescriptor '{}': {}", descriptor.id, *problem));
    }
    // A store without its tables never opens: its every read would fail, or answer as if empty.
    if (auto made = StoreSchema::make(connection, descriptor); !made) {
        auto failure = made.error();
        failure.reading = "opening " + path;
        return std::unexpected(std::move(failure));
    }
    store->companions_ = StoreFile::companions(path);
    return store;
}

void EventStore::removeFiles(const std::string& path) {
    // One hold of the path's lock for all of them: a load's files are made only under it, beside
    // the store, so none is made once the store is gone.
    const std::lock_guard guard(StoreConnection::pathLock(path));
    StoreFile::remove(path);
    // A load cut short by the tool's end leaves its scratch files unless they go with the store.
    FullTextAside::removeScratchFiles(path);
}

std::optional<EventStore::FileIdentity> EventStore::identify(const std::string& path) {
    return StoreFile::identify(path);
}

EventStore::FileState EventStore::fileState(const std::string& path, const FileIdentity& found) {
    return StoreFile::state(path, found);
}

EventStore::FileState EventStore::fileState() const {
    if (!connection_.isOpen() || !connection_.file()) return FileState::same;
    return StoreFile::state(connection_.handle(), connection_.path(), *connection_.file());
}

bool EventStore::replaced() const {
    if (!connection_.isOpen() || !connection_.file()) return false;
    const auto now = StoreFile::identify(connection_.path());
    return now && *now != *connection_.file();
}

bool EventStore::companionsReplaced() const {
    if (!connection_.isOpen()) return false;
    const StoreFile::Companions now = StoreFile::companions(connection_.path());
    return (companions_.log && now.log != companions_.log) || (companions_.index && now.index != companions_.index);
}

void EventStore::close() {
    writer_.close();
    connection_.close();
}

void EventStore::setLockPatience(std::chrono::milliseconds patience) {
    connection_.setBusyTimeout(static_cast<int>(patience.count()));
}

StoreWrite EventStore::setPageCache(int64_t kibibytes) {
    if (!connection_.isOpen()) return {};
    return connection_.exec(fmt::format("PRAGMA cache_size=-{};", kibibytes));
}

bool EventStore::inTransaction() const { return connection_.inTransaction(); }

void EventStore::setFullTextAside(bool aside) {
    writer_.setFullTextAside(aside);
    trimmer_.holdParts(aside);
}

StoreRead<bool> EventStore::whole() const { return StoreSchema::whole(connection_); }

StoreRead<bool> EventStore::holdsRows() const { return connection_.has("table", "events"); }

StoreRead<bool> EventStore::makeWhole() {
    if (!connection_.isOpen()) return false;
    const auto whole = StoreSchema::whole(connection_);
    if (!whole) return std::unexpected(whole.error());
    if (*whole) return false;
    if (auto made = StoreSchema::make(connection_, descriptor_); !made) return std::unexpected(made.error());
    return true;
}

StoreWrite EventStore::dropFieldIndexes() { return StoreSchema::dropFieldIndexes(connection_, descriptor_); }
StoreWrite EventStore::buildFieldIndexes() { return StoreSchema::buildFieldIndexes(connection_, descriptor_); }
