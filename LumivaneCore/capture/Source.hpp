#pragma once
// One running source, for the tool and the app alike, as one value of one kind per transport:
// a capture child (this computer's log, a simulator's), a device's child with the tunnel agent of
// its second route, a connected socket (a DLT daemon, another computer's relay, an adb server's
// logcat), or a file read to its end (an archive's through the log tool that writes it). Each kind
// owns what it runs on: the child and the agent are stopped, the socket shut down and closed, a
// file's descriptor closed, when the source is let go, so no owner has a stop path of its own.
// The source also carries how its end is told: the sentence for an end on its own, and for a
// child how its tool explains it (ChildEnd::Explainer).
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Process.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/ChildEnd.hpp"
#include "capture/ErrorTail.hpp"
#include "capture/FileStream.hpp"
#include "capture/LiveRead.hpp"
#include "capture/OwnedChild.hpp"
#include "capture/SourceDrain.hpp"
#include "store/EventStore.hpp"

namespace SourceKind {

/// A capture child read through a drain.
struct Child {
    OwnedChild process;
    std::shared_ptr<ErrorTail> errors;
    std::shared_ptr<SourceDrain> drain;
    /// The store's highest row when the child was launched: whether its run stored rows is
    /// told against it.
    StoreRead<int64_t> startRow = 0;

    /// What the child's end works with (ChildEnd::take), the child left as it is.
    LiveRead::Child read() const { return {process.get(), errors, drain}; }
};

/// An iPhone or iPad: its child, read directly over USB or through go-ios' tunnel, whose agent
/// the source holds while the child reads through it.
struct Device {
    /// Stopped after the child, as it goes (members go in reverse order).
    OwnedChild tunnel;
    Child read;
};

/// A connected socket. The source keeps its own descriptor and the reader reads a duplicate;
/// letting the source go shuts the socket down (which ends the reader) and closes it.
class Socket {
public:
    explicit Socket(UniqueFd fd) : fd_(std::move(fd)) {}
    ~Socket() { shutDown(); }
    Socket(Socket&& other) noexcept = default;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    const UniqueFd& fd() const { return fd_; }

private:
    void shutDown();
    UniqueFd fd_;
};

/// A file being read to its end. The reader takes the descriptor and closes it when done; an
/// archive's log tool, which writes into it, is never stopped by letting the source go: it ends by
/// itself once its output has been read, and only a stop asked for ends it sooner.
class File {
public:
    explicit File(FileStream stream) : stream_(std::move(stream)) {}

    /// The descriptor, handed to the reader; the source holds none after.
    UniqueFd takeFd() { return std::move(stream_.fd); }
    const UniqueFd& fd() const { return stream_.fd; }
    /// The archive's log tool; none for a plain file.
    const std::shared_ptr<Process>& writer() const { return stream_.process; }
    /// The file's size for a plain file (0 when unknown); none for an archive.
    std::optional<uint64_t> byteCount() const { return stream_.byteCount; }
    /// Ends the writer (SIGTERM, no kill) for a stop asked for; a plain file is read to its end.
    void stopWriter() const;

    /// What the writer says on its standard error; none for a plain file.
    const std::shared_ptr<ErrorTail>& writerErrors() const { return stream_.processErrors; }

    /// Why `writer` failed, once its output has ended (it may wait for the reaping); none for no
    /// writer or one that ended well, or by the stop asked for when `stopped`.
    static std::optional<std::string> writerFailure(const std::shared_ptr<Process>& writer, bool stopped);
    /// What `writer` said of the file in its own name once it has ended (archiveToolSaid): why it
    /// could not read it, or what it left out; none for no writer or nothing said.
    static std::optional<std::string> writerSaid(const std::shared_ptr<Process>& writer,
                                                 const std::shared_ptr<ErrorTail>& errors);

private:
    FileStream stream_;
};

}  // namespace SourceKind

class Source {
public:
    using Kind = std::variant<SourceKind::Child, SourceKind::Device, SourceKind::Socket, SourceKind::File>;

    /// `endedText` is the sentence of an end on its own (a socket's "DLT daemon disconnected"),
    /// none where the owner words each end itself; `explainer` how a child's tool explains its end.
    explicit Source(Kind kind, std::string endedText = {}, ChildEnd::Explainer explainer = {})
        : kind_(std::move(kind)), endedText_(std::move(endedText)), explainer_(std::move(explainer)) {}
    /// The same from one kind, made in place.
    template <class K>
        requires(!std::same_as<std::remove_cvref_t<K>, Kind> && std::constructible_from<Kind, K>)
    explicit Source(K&& kind, std::string endedText = {}, ChildEnd::Explainer explainer = {})
        : kind_(std::in_place_type<std::remove_cvref_t<K>>, std::forward<K>(kind)),
          endedText_(std::move(endedText)),
          explainer_(std::move(explainer)) {}

    const Kind& kind() const { return kind_; }
    const std::string& endedText() const { return endedText_; }
    const ChildEnd::Explainer& explainer() const { return explainer_; }

    /// The child of a child or device source; none for a socket or a file.
    const SourceKind::Child* child() const;
    SourceKind::Child* child();
    /// The running child; none for a socket or a file.
    std::shared_ptr<Process> process() const;
    /// The tunnel agent a device's child reads through; none otherwise.
    std::shared_ptr<Process> tunnel() const;
    /// The socket of a socket source; none otherwise.
    const SourceKind::Socket* socket() const { return std::get_if<SourceKind::Socket>(&kind_); }
    /// The file of a file source; none otherwise.
    SourceKind::File* file() { return std::get_if<SourceKind::File>(&kind_); }
    const SourceKind::File* file() const { return std::get_if<SourceKind::File>(&kind_); }
    /// This source runs `process`.
    bool runs(const std::shared_ptr<Process>& process) const { return process && this->process() == process; }

    /// A child that ended on its own, taken out of its source.
    struct Ended {
        /// Left as it is, for its end to be explained.
        LiveRead::Child child;
        /// A device's tunnel, handed on: its owner may still need to know the read went through it.
        OwnedChild tunnel;
    };
    /// Takes the child (and a device's tunnel) out as ended on its own; the source holds
    /// neither after.
    Ended takeEnded();

private:
    Kind kind_;
    std::string endedText_;
    ChildEnd::Explainer explainer_;
};
