/*
 * Connects a live source to a CaptureSession and, once reading has stopped, works out what the
 * owner is told. A child's bytes go from its pipe through a drain to the session, while a socket's
 * go there directly. Both starts wrap the owner's callback in postEnd, which moves it off the
 * reader thread. A child's callback also gets its Child, which explainEnd takes to wait for the
 * exit, fill a Run and leave the verdict to ending.
 */
#include "capture/LiveRead.hpp"

#include <algorithm>
#include <fcntl.h>

#include "Platform/UniqueFd.hpp"
#include "capture/CaptureChildren.hpp"

namespace LiveRead {
namespace {

/// The session's end action: `onReaderThread` there and then, `ended` on the owner's executor.
CaptureSession::Finish postEnd(asio::any_io_executor executor, Ended ended, OnReaderThread onReaderThread) {
    return [executor = std::move(executor), ended = std::move(ended),
            onReaderThread = std::move(onReaderThread)](const CaptureSession::End& end) {
        if (onReaderThread) onReaderThread();
        // `end` is copied because the posted handler may run after this call has returned and the
        // reference is gone.
        asio::post(executor, [ended, end] {
            if (ended) ended(end);
        });
    };
}

/// `check`, remembering its answer in `seen`.
asio::awaitable<std::optional<std::string>> recordGone(CaptureChildren::SourceCheck check,
                                                       std::shared_ptr<std::optional<std::string>> seen) {
    *seen = co_await check();
    co_return *seen;
}

}  // namespace

std::expected<Child, Process::LaunchError> startChild(const std::shared_ptr<Process>& child, std::string role,
                                                      int64_t drainLimit, CaptureSession& session,
                                                      RowDecoderFactory makeDecoder, asio::any_io_executor executor,
                                                      ChildEnded ended, OnReaderThread onReaderThread) {
    auto output = UniqueFd::pipe();
    if (!output)
        return std::unexpected(
            Process::LaunchError{Process::LaunchError::Kind::other, "No pipe could be made for the child's output."});
    // The reader gets a close-on-exec duplicate of the read end; the pipe's own ends go when
    // this returns, once the child has its write end.
    UniqueFd duplicate(::fcntl(output->readEnd.get(), F_DUPFD_CLOEXEC, 0));
    if (!duplicate)
        return std::unexpected(Process::LaunchError{
            Process::LaunchError::Kind::other, "No descriptor could be made for the reader of the child's output."});
    child->setStandardOutput(Stdio::descriptor(std::move(output->writeEnd)));

    // The launch comes after the pipe and the duplicate exist, so failing to make either leaves no
    // child running without a reader.
    auto errors = CaptureChildren::run(child, std::move(role));
    if (!errors) return std::unexpected(errors.error());

    // A limit of 0 or less becomes 1, so the drain never gets an empty or negative one.
    Child started{child, *errors, std::make_shared<SourceDrain>(std::max<int64_t>(drainLimit, 1))};
    const int readFd = started.drain->start(duplicate.release());
    // Holding `started` by value keeps the process, error tail and drain alive until the callback
    // is done, even if the caller drops the returned Child.
    Ended childEnded = [started, ended = std::move(ended)](const CaptureSession::End& end) {
        if (ended) ended(started, end);
    };
    session.run(readFd, std::move(makeDecoder),
                postEnd(std::move(executor), std::move(childEnded), std::move(onReaderThread)));
    return started;
}

bool startSocket(const UniqueFd& socket, CaptureSession& session, RowDecoderFactory makeDecoder,
                 asio::any_io_executor executor, Ended ended, OnReaderThread onReaderThread) {
    UniqueFd duplicate(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    if (!duplicate) return false;
    session.run(duplicate.release(), std::move(makeDecoder),
                postEnd(std::move(executor), std::move(ended), std::move(onReaderThread)));
    return true;
}

std::string withReadFailure(std::string sentence, const CaptureSession::End& end) {
    if (!end.readFailure) return sentence;
    return sentence + "; reading the source failed: " + *end.readFailure;
}

Ending ending(const CaptureChildren::End& why, const CaptureSession::End& reader, const Run& run,
              std::optional<std::string> gone) {
    Ending ended{withReadFailure(why.reason, reader), why.complaint, std::move(gone), false};
    // Exit status 1 with no rows, on the first route and unexplained, gives true; status 0, one
    // stored row or an explained end gives false. A missing status is ruled out before it is
    // dereferenced.
    ended.fallBack = run.exitStatus && *run.exitStatus != 0 && !run.storedRows && !run.secondRoute && !why.explained;
    return ended;
}

asio::awaitable<Ending> explainEnd(Child child, CaptureSession::End reader,
                                   std::optional<CaptureChildren::Wording> wording,
                                   CaptureChildren::SourceCheck sourceIsGone, bool storedRows, bool secondRoute) {
    // The check runs inside whyEnded, so its answer comes back through this shared slot, which
    // stays empty if the check never runs.
    auto gone = std::make_shared<std::optional<std::string>>();
    CaptureChildren::SourceCheck recorded;
    // Without a check `recorded` stays empty too, since a wrapper would call an empty function.
    if (sourceIsGone) recorded = [sourceIsGone, gone] { return recordGone(sourceIsGone, gone); };
    const auto& task = child.process;
    auto explaining = CaptureChildren::whyEnded(task, child.errors, std::move(wording), std::move(recorded));
    const CaptureChildren::End why = co_await std::move(explaining);
    Run run{std::nullopt, storedRows, secondRoute};
    // A child ended by a signal, or still running, leaves exitStatus empty, so ending cannot take
    // it for a failing exit.
    if (!task->isRunning() && task->terminationReason() == Process::TerminationReason::exit)
        run.exitStatus = task->terminationStatus();
    co_return ending(why, reader, run, *gone);
}

}  // namespace LiveRead
