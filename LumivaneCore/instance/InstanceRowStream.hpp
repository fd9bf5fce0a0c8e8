#pragma once
// The viewer side of one "rows" request. The client hands it the stream notices and the row
// batches that carry its request id; it turns them into events for one consumer: the source
// and whether the stream resumed, the read end of a pipe that carries the batch frames
// unchanged (a CaptureSession with an InstanceRowDecoder reads it), rows purged before they
// were sent, and the end with its reason. Batches are written on the stream's own strand; a
// full pipe is waited for in asio waits of at most 100 ms, never a blocking poll on the pool.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio.hpp>

#include "Platform/AsyncStream.hpp"
#include "Platform/UniqueFd.hpp"
#include "instance/InstanceWire.hpp"
#include "instance/RowBatch.hpp"
#include "rows/SourceDescriptor.hpp"

class InstanceRowStream : public std::enable_shared_from_this<InstanceRowStream> {
public:
    using Strand = asio::strand<asio::thread_pool::executor_type>;

    /// Where a consumer stands in an instance's store: its token and the last row held.
    struct Position {
        Position() = default;
        Position(std::string store, int64_t row) : store(std::move(store)), row(row) {}
        std::string store;
        int64_t row = 0;
        bool operator==(const Position&) const = default;
    };

    struct Start {
        const SourceDescriptor* descriptor = nullptr;
        bool resumed = false;  ///< the stream continues exactly where `resuming` left off
    };

    enum class End { cleared, deleted, replaced, disconnected, failed };

    struct Counts {
        int64_t rows = 0;
        int64_t bytes = 0;      ///< unpacked row bytes
        int64_t wireBytes = 0;  ///< frame bytes written into the pipe
        bool operator==(const Counts&) const = default;
    };

    struct Lost {
        int64_t rows = 0;
    };
    /// The read end of the pipe; the consumer owns it.
    struct Rows {
        UniqueFd fd;
    };
    using Event = std::variant<Start, Rows, Lost, End>;

    /// A stream for request `id`; its events buffer without limit. Drop it or call events()
    /// only once: the consumer that stops iterating ends the stream as failed.
    static std::shared_ptr<InstanceRowStream> make(uint64_t id, std::optional<Position> resuming);
    ~InstanceRowStream();
    InstanceRowStream(const InstanceRowStream&) = delete;
    InstanceRowStream& operator=(const InstanceRowStream&) = delete;

    const uint64_t id;
    const std::optional<Position> resuming;

    /// The event sequence, handed out once (later calls give a finished one).
    AsyncStream<Event> events();
    /// Nothing before "begin", then the store token and the row the viewer is covered up to.
    std::optional<Position> position() const;
    Counts received() const;

    /// A stream notice with this stream's id.
    void handle(const InstanceStreamNotice& notice);
    /// Writes one whole kind-2 frame into the pipe on the stream's strand and counts it; true
    /// when every byte went in. The caller awaits it before reading its next frame, so a slow
    /// reader slows the connection.
    asio::awaitable<bool> deliver(std::string frame, RowBatch::Header header);
    /// Ends the stream; only the first call counts. Safe from any thread.
    void end(End reason);

    /// The built-in descriptor with this id, or null.
    static const SourceDescriptor* descriptor(std::string_view source);

private:
    InstanceRowStream(uint64_t id, std::optional<Position> resuming, AsyncStream<Event>::Parts parts);
    asio::awaitable<bool> deliverOnStrand(std::string frame, RowBatch::Header header);
    asio::awaitable<bool> write(const std::string& frame);
    void closeOnStrand(End reason);

    Strand strand_;
    mutable std::mutex lock_;
    std::optional<std::string> store_;
    int64_t row_ = 0;
    Counts counted_;
    bool ended_ = false;
    // The write end, touched only on the strand (and at disposal).
    std::optional<asio::posix::stream_descriptor> writeEnd_;
    std::optional<AsyncStream<Event>> events_;
    AsyncStream<Event>::Continuation continuation_;
};

std::string_view name(InstanceRowStream::End end);
std::optional<InstanceRowStream::End> endNamed(std::string_view text);
