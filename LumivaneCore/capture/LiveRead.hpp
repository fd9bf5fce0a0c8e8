#pragma once
// Where a live source is read, for the tool and the app alike: a capture child's output (through
// a SourceDrain) or a connected socket, each into a CaptureSession on a close-on-exec duplicate
// of its descriptor, with the reader's end posted back to the owner's executor. The end is
// worked out here too: explainEnd says why a child ended and whether reading it again another
// way (a device's tunnel) may help; the owner shows the sentence and acts on the answer.
// ChildEnd runs the steps around it (the stored-rows check, the drain's retirement) the same way
// for every owner.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "Platform/Process.hpp"
#include "Platform/UniqueFd.hpp"
#include "capture/CaptureChildren.hpp"
#include "capture/CaptureSession.hpp"
#include "capture/ErrorTail.hpp"
#include "capture/SourceDrain.hpp"
#include "decoders/RowDecoder.hpp"

namespace LiveRead {

/// Runs on the owner's executor once the reader is done, with how it ended.
using Ended = std::function<void(const CaptureSession::End&)>;
/// Runs on the reader thread as it ends, before `Ended` is posted (a count of running writers).
using OnReaderThread = std::function<void()>;

/// A launched capture child and what reads it.
struct Child {
    std::shared_ptr<Process> process;
    std::shared_ptr<ErrorTail> errors;
    std::shared_ptr<SourceDrain> drain;
};

/// Runs on the owner's executor once a child's reader is done, with the child and how it ended.
using ChildEnded = std::function<void(const Child&, const CaptureSession::End&)>;

/// Launches `child` (executable, arguments and environment set) as a recorded capture child of
/// `role`; its output passes a new SourceDrain of `drainLimit` bytes into `session`. The pipe's
/// own ends are closed once the child holds its write end, so no later sibling (a tunnel agent)
/// keeps the output open. The launch error comes back unchanged, and then nothing is read.
std::expected<Child, Process::LaunchError> startChild(const std::shared_ptr<Process>& child, std::string role,
                                                      int64_t drainLimit, CaptureSession& session,
                                                      RowDecoderFactory makeDecoder, asio::any_io_executor executor,
                                                      ChildEnded ended, OnReaderThread onReaderThread = {});

/// Reads the connected `socket` into `session` through a close-on-exec duplicate; the owner
/// keeps `socket` and ends the reader by shutting it down (SourceKind::Socket does as it goes).
/// False when no duplicate could be made (then nothing runs).
bool startSocket(const UniqueFd& socket, CaptureSession& session, RowDecoderFactory makeDecoder,
                 asio::any_io_executor executor, Ended ended, OnReaderThread onReaderThread = {});

/// `sentence` (why the source ended, as the owner words it) with the read error that ended the
/// reader, when one did.
std::string withReadFailure(std::string sentence, const CaptureSession::End& end);

/// How a child's run went, as far as its end is concerned.
struct Run {
    /// The child's exit status; none when a signal ended it or it still runs.
    std::optional<int> exitStatus;
    /// Rows of this run reached the store.
    bool storedRows = false;
    /// This run already read the source the second way (through a device's tunnel).
    bool secondRoute = false;
};

/// Why a child's read ended, and what its owner may do next.
struct Ending {
    /// One sentence, with the read error that ended the reader when one did.
    std::string reason;
    /// What the child's own tool complained of (through its wording).
    std::optional<std::string> complaint;
    /// The owner's check found the source itself gone, in its words.
    std::optional<std::string> gone;
    /// The first read failed before it stored anything and nothing explains why: reading the
    /// source the second way may help.
    bool fallBack = false;
    bool operator==(const Ending&) const = default;
};

/// The ending of `run`, explained by `why` (with `gone` when the source had gone) and ended by
/// `reader`. Only a failing exit falls back: a child that a signal ended, or that exited 0, did
/// not fail to reach its source.
Ending ending(const CaptureChildren::End& why, const CaptureSession::End& reader, const Run& run,
              std::optional<std::string> gone = std::nullopt);

/// Waits for `child` to end and explains it (CaptureChildren::whyEnded with `wording` and
/// `sourceIsGone`), then decides as `ending` does. Never fails.
asio::awaitable<Ending> explainEnd(Child child, CaptureSession::End reader,
                                   std::optional<CaptureChildren::Wording> wording,
                                   CaptureChildren::SourceCheck sourceIsGone, bool storedRows, bool secondRoute);

}  // namespace LiveRead
