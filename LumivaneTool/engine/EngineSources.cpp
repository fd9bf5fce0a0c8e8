// The engine's running source: a child launched into the store, a connected socket made the
// source, and what each one's end does to the capture's state.
#include <sys/socket.h>

#include <fmt/format.h>

#include "capture/ChildEnd.hpp"
#include "capture/LiveRead.hpp"
#include "diagnostics/AppLog.hpp"
#include "engine/LogCaptureEngine.hpp"
#include "rows/TimestampParser.hpp"

namespace {

/// Runs `body` as a task of the engine on its executor; the task finishes when the body ends,
/// and then `finished` runs.
std::shared_ptr<LogCaptureEngine::Task> spawnTask(const asio::any_io_executor& executor, asio::awaitable<void> body,
                                                  std::function<void()> finished = {}) {
    auto task = std::make_shared<LogCaptureEngine::Task>(executor);
    // The handler also runs when the body ends by an exception, so the task finishes then too. It
    // finishes before `finished` runs, which therefore finds it done.
    asio::co_spawn(executor, std::move(body), [task, finished = std::move(finished)](std::exception_ptr) {
        task->finish();
        if (finished) finished();
    });
    return task;
}

/// Finds out why the child ended and hands the account to `explained`.
asio::awaitable<void> explainEnd(ChildEnd::Ended ended, ChildEnd::Explainer explainer,
                                 std::function<void(const LiveRead::Ending&)> explained) {
    auto explaining = ChildEnd::explain(std::move(ended), std::move(explainer));
    const LiveRead::Ending end = co_await std::move(explaining);
    explained(end);
}

}  // namespace

void LogCaptureEngine::tearDown() { CaptureState::tearDown(state_); }

void LogCaptureEngine::noteStopped(std::optional<std::string> reason) {
    (void)CaptureState::failed(state_, std::move(reason));
}

// startDevice keeps this pointer to recognise its own read after a wait. Since it shares
// ownership, no later child can have the same address while the two are compared.
std::shared_ptr<Process> LogCaptureEngine::runningChild() const {
    const Source* running = CaptureState::source(state_);
    return running ? running->process() : nullptr;
}

std::expected<std::shared_ptr<ErrorTail>, Process::LaunchError> LogCaptureEngine::launch(const LiveSourceSpec& spec,
                                                                                         CaptureLevel level, int port,
                                                                                         ChildEnd::Explainer explainer,
                                                                                         OwnedChild tunnel) {
    auto child = Process::make();
    child->setExecutable(spec.executableURL);
    child->setArguments(spec.arguments(level, port));
    if (auto environment = spec.environment()) child->setEnvironment(std::move(environment));

    // A session that exists is used again, so a device's second read goes on in that of the first.
    // The member is set only after the start succeeded.
    auto reader = session ? session : newSession();
    reader->setMaxBytes(store_.capBytes());
    // Taken before the child starts, so that it marks where the store stood before this read;
    // processEnded passes it on to the account of the end.
    auto startRow = highestRow();
    // Settled now and captured by value, because `sourceID` may name another source by the time
    // this child ends.
    const bool reportsDrops = sourceID == "local";
    // Entered before the start, so that the reader's leave cannot come ahead of it. A start that
    // fails leaves by hand below. The callback holds its own copy of `writing` and so does not
    // need the engine.
    writing->enter();
    // The drain is retired for a child that was stopped or replaced too; only processEnded asks
    // whether the child is still the running source.
    auto ended = [weak = weak_from_this(), reportsDrops](const LiveRead::Child& read, const CaptureSession::End& end) {
        if (auto engine = weak.lock()) engine->retireDrain(read.drain, read.process, reportsDrops);
        if (auto engine = weak.lock()) engine->processEnded(read.process, read.errors, end);
    };
    auto started = LiveRead::startChild(child, spec.role(), store_.bufferLimit(), *reader, spec.decoder(), executor_,
                                        std::move(ended), [writers = writing] { writers->leave(); });
    if (!started) {
        writing->leave();
        return std::unexpected(started.error());
    }

    session = std::move(reader);
    SourceKind::Child read{OwnedChild(child), started->errors, started->drain, startRow};
    Source::Kind kind = spec.wire.isDevice() ? Source::Kind(SourceKind::Device{std::move(tunnel), std::move(read)})
                                             : Source::Kind(std::move(read));
    // The tunnel was moved out of the previous state into this call's parameter, so replacing that
    // state here does not take the tunnel with it.
    state_ = CaptureState::Capturing{
        Source(std::move(kind), "the log of " + sourceName + " ended on its own", std::move(explainer)), level};
    store_.apply(EngineStore::Filled{EngineStore::Filler::child});
    windowStartedAt = TimestampParser::now();
    drains.track(started->drain);
    armIdleTimer();
    return started->errors;
}

// Closes the books on an ended child's drain. Without `reportsDrops` the query stays empty and the
// pid 0. Where a drop report is to be fetched, it runs as a task of its own kept in `reports`, and
// `settled_` rings twice: at once for the retired drain, and again when the report's task is done.
void LogCaptureEngine::retireDrain(const std::shared_ptr<StreamDrains::Drain>& drain,
                                   const std::shared_ptr<Process>& child, bool reportsDrops) {
    ChildEnd::DropQuery query;
    int32_t streamPid = 0;
    if (reportsDrops) {
        query = [timing = options_.timing](int32_t pid, double ended) {
            return StreamDrops::report(pid, ended, timing.dropReportPause, timing.dropReportLimit);
        };
        streamPid = static_cast<int32_t>(child->pid());
    }
    auto add = [weak = weak_from_this()](int64_t generation, const std::optional<StreamDrops::Report>& report) {
        if (auto engine = weak.lock()) engine->drains.addSystemDrops(generation, report);
    };
    auto retired = ChildEnd::retireDrain(drains, drain, streamPid, std::move(query), std::move(add));
    if (retired && retired->dropReport)
        reports.push_back(spawnTask(executor_, std::move(*retired->dropReport), [weak = weak_from_this()] {
            if (auto engine = weak.lock()) engine->settled_.ring();
        }));
    settled_.ring();
}

void LogCaptureEngine::processEnded(const std::shared_ptr<Process>& child, const std::shared_ptr<ErrorTail>& errors,
                                    const CaptureSession::End& readerEnd) {
    // A start that watches its child wakes at its end.
    settled_.ring();
    Source* running = CaptureState::source(state_);
    // The end of a child that was torn down or replaced arrives here as well and must not touch
    // the newer state.
    if (!running || !running->runs(child)) return;
    // Whatever is needed from `running` is copied out before `state_` is assigned below, since
    // that destroys the source it points to.
    ChildEnd::Ended ended = ChildEnd::take(LiveRead::Child{child, errors, nullptr}, readerEnd, childStore(),
                                           running->child()->startRow, running->tunnel() != nullptr);
    const ChildEnd::Explainer explainer = running->explainer();
    const std::string endedText = LiveRead::withReadFailure(running->endedText(), readerEnd);
    // The child is left to be explained; a device's tunnel is stopped as it goes here.
    (void)running->takeEnded();
    // The text goes in twice, as `endedText` and as `reason`: CaptureState::explained replaces the
    // reason only while the two are equal. The state is set before the task is spawned, so the
    // explanation finds its end whenever it comes.
    state_ = CaptureState::EndedOnItsOwn{child, endedText, endedText, nullptr, std::nullopt, {}};
    auto explained = [weak = weak_from_this(), child](const LiveRead::Ending& end) {
        if (auto engine = weak.lock()) CaptureState::explained(engine->state_, child, end);
    };
    auto task = spawnTask(executor_, explainEnd(std::move(ended), explainer, std::move(explained)));
    // The task is kept in the end it explains, and only if the state is still that end.
    if (auto* end = CaptureState::endOf(state_, child)) end->explaining = std::move(task);
}

// Rings so that whoever waits on `settled_` looks again, now that no drain or report is left to
// wait for.
void LogCaptureEngine::discardDrains() {
    drains.discard();
    reports.clear();
    settled_.ring();
}

// Gives the readers at most `writersPatience` seconds to leave `writing`, then returns either way.
// The {:g} prints 3.0 as 3 and 0.5 as 0.5.
void LogCaptureEngine::waitForWriters() {
    if (!writing->waitUntilNone(options_.timing.writersPatience))
        AppLog::store().error(
            fmt::format("a reader is still storing rows {:g} s after its capture was stopped; the store goes anyway",
                        options_.timing.writersPatience));
}

// A session holds the cap it was given when it was made or launched, so an open one must be told
// of the change as well as the store.
void LogCaptureEngine::applyCap(std::optional<int64_t> maxSizeMB) {
    store_.setCapBytes(capBytesFor(maxSizeMB));
    if (session) session->setMaxBytes(store_.capBytes());
}

// Does not set the `session` member: the callers do that once their source has started, so a
// failed start leaves the old session in place.
std::shared_ptr<CaptureSession> LogCaptureEngine::newSession() const {
    auto reader = std::make_shared<CaptureSession>(store_.path(), store_.descriptor());
    reader->setMaxBytes(store_.capBytes());
    return reader;
}

// Starts a reader on a connected socket and makes it the source. `socket` is moved into the state
// only after the start succeeded; until then this call owns it, and a failure returns with the
// state and the session as they were.
bool LogCaptureEngine::startStream(UniqueFd socket, RowDecoderFactory makeDecoder, std::optional<CaptureLevel> level,
                                   std::string disconnectText) {
    auto reader = newSession();
    writing->enter();
    // The descriptor's number and the session name the stream its end belongs to.
    auto ended = [weak = weak_from_this(), weakReader = std::weak_ptr<CaptureSession>(reader),
                  fd = socket.get()](const CaptureSession::End& end) {
        // The session is held weakly, so this callback does not itself keep it alive; once it is
        // gone, streamEnded gets null and ignores the end.
        if (auto engine = weak.lock()) engine->streamEnded(fd, weakReader.lock(), end);
    };
    if (!LiveRead::startSocket(socket, *reader, std::move(makeDecoder), executor_, std::move(ended),
                               [writers = writing] { writers->leave(); })) {
        writing->leave();
        return false;
    }
    state_ = CaptureState::Capturing{Source(SourceKind::Socket(std::move(socket)), std::move(disconnectText)), level};
    store_.apply(EngineStore::Filled{EngineStore::Filler::stream});
    windowStartedAt = TimestampParser::now();
    session = std::move(reader);
    armIdleTimer();
    return true;
}

void LogCaptureEngine::streamEnded(int fd, const std::shared_ptr<CaptureSession>& reader,
                                   const CaptureSession::End& end) {
    // The descriptor number alone could name a newer stream's socket once tearDown has closed
    // ours; the session is made anew for every stream, so both must still match.
    const Source* running = CaptureState::source(state_);
    const auto* stream = running ? running->socket() : nullptr;
    // If descriptor 7 is closed and a newer stream's socket is given 7 again, the numbers match
    // but the sessions differ. The null check matters too: an expired reader would equal an empty
    // `session`.
    if (!stream || stream->fd().get() != fd || !reader || session != reader) return;
    // The text is built from `running` before the assignment destroys the source it belongs to.
    state_ = CaptureState::Stopped{LiveRead::withReadFailure(running->endedText(), end)};
}
