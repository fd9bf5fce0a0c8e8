#pragma once
// Where a live source is read, for the tool and the app alike: a capture child's output (through
// a SourceDrain) or a connected socket, each into a CaptureSession on a close-on-exec duplicate
// of its descriptor, with the reader's end posted back to the owner's executor. What the owner
// then does with the end (its drain's figures, why the child ended, a device's tunnel) stays
// with the owner; the sentence for a reader that failed is made here.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio.hpp>

#include "Platform/Process.hpp"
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

/// Reads the connected socket `fd` into `session` through a close-on-exec duplicate; the owner
/// keeps `fd` and ends the reader by shutting it down. False when no duplicate could be made
/// (then `fd` is closed and nothing runs).
bool startSocket(int fd, CaptureSession& session, RowDecoderFactory makeDecoder, asio::any_io_executor executor,
                 Ended ended, OnReaderThread onReaderThread = {});

/// `sentence` (why the source ended, as the owner words it) with the read error that ended the
/// reader, when one did.
std::string withReadFailure(std::string sentence, const CaptureSession::End& end);

}  // namespace LiveRead
