#pragma once
// The instance side of one viewer's "rows" request: opens the serving program's store without
// creating anything, says which store and row it starts from ("begin"), then reads the store in
// passes of the rows after the last one looked at that match the viewer's level and filter and
// sends them as row batches, telling the viewer about rows purged before they were sent
// ("lost"). Ends with "deleted" when the file at the path is gone or another, "cleared" when
// the store was cleared. Runs on its own strand of the utility pool, with its own connection
// to the store; an idle store costs a file status and a data-version read every 50 ms.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio.hpp>

#include "instance/InstanceConnection.hpp"
#include "instance/InstanceStore.hpp"
#include "instance/InstanceWire.hpp"
#include "store/EventStore.hpp"
#include "store/LogQuery.hpp"

class RowFollower {
public:
    /// Where the serving program's store is now; nothing while it has none.
    using Place = std::function<asio::awaitable<std::optional<InstanceStore>>()>;
    /// Sends one whole frame to the viewer; throws what the connection throws.
    using Send = std::function<asio::awaitable<void>(std::string frame)>;

    struct Sent {
        int64_t rows = 0;
        int64_t bytes = 0;      ///< unpacked row bytes
        int64_t wireBytes = 0;  ///< frame bytes, headers included
        bool operator==(const Sent&) const = default;
    };

    /// Which file a path names: its inode and, when the file system keeps one, its birth time.
    struct Identity {
        uint64_t inode = 0;
        bool hasBirth = false;
        int64_t birthSeconds = 0;
        int64_t birthNanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };

    RowFollower(std::shared_ptr<InstanceConnection> connection, InstanceRequest request, Place place);
    RowFollower(Send send, InstanceRequest request, Place place);

    /// Follows until the store is deleted or cleared and returns that reason ("deleted",
    /// "cleared", or "failed" when the store cannot be read); the end notice is the caller's to send. Throws asio's
    /// operation_aborted when its task is cancelled (a pause is cut short; a pass or send finishes first) and the
    /// send's error when a send fails.
    asio::awaitable<std::string> run();
    /// Sends the "end" notice with `reason`.
    asio::awaitable<void> sendEnd(std::string reason);

    Sent sent() const;

    /// The file at `path`, or nothing when it cannot be examined.
    static std::optional<Identity> identity(const std::string& path);
    /// The first three parts of a store token: inode, birth seconds, birth nanoseconds.
    static std::string storeToken(const Identity& identity);
    /// The viewer's level and filter as one query over `descriptor`'s fields.
    static QueryNode query(std::optional<int64_t> level, const std::optional<std::string>& filter,
                           const SourceDescriptor& descriptor);

    /// A pass stops and sends once its batch holds this many raw bytes.
    static constexpr size_t batchBytes = 0x100000;

private:
    struct Opened;
    struct Pass;
    struct Shared;
    /// Opens the store, says where the stream begins, then reads and sends pass after pass,
    /// pausing while nothing new comes.
    asio::awaitable<std::string> follow();
    /// Reads the rows after `after` in one transaction, without waiting.
    Pass readPass(EventStore& events, const LogQuery& matching, int64_t after, int64_t beginGeneration) const;
    /// Sends what a pass found: the lost notice, then the batch.
    asio::awaitable<void> sendPass(Pass pass);
    asio::awaitable<Opened> openStore();
    asio::awaitable<void> sendNotice(const InstanceStreamNotice& notice);

    Send send_;
    InstanceRequest request_;
    Place place_;
    std::shared_ptr<Shared> shared_;
};
