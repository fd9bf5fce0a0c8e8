#include "Sources/FileCaptureController.hpp"

#include <QPointer>

#include "Platform/Process.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"
#include "capture/LogArchiveStream.hpp"
#include "diagnostics/AppLog.hpp"

FileCaptureController::FileCaptureController(std::string dbPath, SourceRegistry::ImportSource source,
                                             std::string fileName, QObject* parent)
    : QObject(parent),
      session_(std::move(dbPath), source.descriptor),
      source_(std::move(source)),
      fileName_(std::move(fileName)),
      formatName_(source_.formatName) {}

void FileCaptureController::start() {
    auto opened = source_.open ? source_.open() : std::nullopt;
    if (!opened) {
        setError("Couldn't open " + fileName_ + ".");
        AppLog::lifecycle().error("file import: open failed for " + fileName_);
        return;
    }
    setProcess(opened->process);
    setRunning(true);
    // The reader's end: the child's verdict is taken on the reader thread (it may wait for the
    // reaping), then applied here while the controller exists.
    auto ended = [guard = QPointer<FileCaptureController>(this), process = opened->process, stopped = stoppedByUs_] {
        std::optional<std::string> failure;
        if (process) failure = archiveToolFailure(*process, stopped->load());
        asio::post(GuiActor::executor(), [guard, failure] {
            if (guard) guard->finished(failure);
        });
    };
    session_.setFileLoad(true);
    session_.run(opened->fd, source_.makeDecoder, std::move(ended));
    AppLog::lifecycle().info("file import started: " + fileName_ + " [" + formatName_ + "]");
}

void FileCaptureController::stop() {
    if (process_) {
        stoppedByUs_->store(true);
        process_->terminate();
    }
    setProcess(nullptr);
    setRunning(false);
}

void FileCaptureController::finished(std::optional<std::string> failure) {
    if (failure) {
        AppLog::lifecycle().error("file import: log show failed for " + fileName_ + ": " + *failure);
        setError("Couldn't read " + fileName_ + ".");
    }
    setRunning(false);
    if (Observed::assign(isComplete_, true)) Q_EMIT isCompleteChanged(true);
}

void FileCaptureController::setRunning(bool running) {
    if (Observed::assign(isRunning_, running)) Q_EMIT isRunningChanged(running);
}

void FileCaptureController::setError(std::optional<std::string> error) {
    if (Observed::assign(error_, std::move(error))) Q_EMIT errorChanged();
}

void FileCaptureController::setProcess(std::shared_ptr<Process> process) {
    if (Observed::assign(process_, std::move(process))) Q_EMIT processChanged();
}
