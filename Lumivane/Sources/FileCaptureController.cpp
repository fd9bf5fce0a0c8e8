#include "Sources/FileCaptureController.hpp"

#include <QPointer>

#include "Platform/JournalLoss.hpp"
#include "Platform/Text.hpp"
#include "Platform/Process.hpp"
#include "Platform/UnixTime.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Observed.hpp"
#include "capture/FileContents.hpp"
#include "store/EventStore.hpp"
#include "diagnostics/AppLog.hpp"

FileCaptureController::FileCaptureController(std::string dbPath, SourceRegistry::ImportSource source,
                                             std::string fileName, QObject* parent)
    : QObject(parent),
      session_(std::move(dbPath), source.descriptor),
      source_(std::move(source)),
      fileName_(std::move(fileName)),
      formatName_(source_.formatName) {}

void FileCaptureController::start() {
    using OpenError = SourceRegistry::OpenError;
    std::expected<SourceRegistry::OpenedTransport, OpenError> opened = std::unexpected(
        OpenError{OpenError::Kind::unreadable, "nothing opens it"});
    if (source_.open) opened = source_.open();
    if (!opened) {
        const OpenError& why = opened.error();
        setError(why.kind == OpenError::Kind::notText ? why.text
                                                      : "Couldn't open " + fileName_ + ": " + why.text + ".");
        AppLog::lifecycle().error("file import: open failed for " + fileName_ + ": " + why.text);
        return;
    }
    file_.emplace(SourceKind::File(std::move(*opened)));
    SourceKind::File& file = *file_->file();
    if (file.writer()) Q_EMIT processChanged();
    byteCount_ = file.byteCount().value_or(0);
    setRunning(true);
    // The reader's end: the child's verdict is taken on the reader thread (it may wait for the
    // reaping), then applied here while the controller exists.
    auto ended = [guard = QPointer<FileCaptureController>(this), writer = file.writer(), errors = file.writerErrors(),
                  stopped = stoppedByUs_](const CaptureSession::End& end) {
        const std::optional<std::string> failure = SourceKind::File::writerFailure(writer, stopped->load());
        // Why it failed, or what it left out, as the journal bridge says it (a stop asked for
        // is said by nobody).
        std::optional<std::string> said;
        if (!stopped->load()) said = SourceKind::File::writerSaid(writer, errors);
        asio::post(GuiActor::executor(), [guard, failure, said, end] {
            if (guard) guard->finished(failure, said, end);
        });
    };
    session_.setFileLoad(true);
    // A large file's entries are made beside the store, four parts at once; a filtered view
    // gets each part's rows once it is in place.
    session_.setFullTextAsideFrom(CaptureSession::fullTextAsideFileBytes);
    session_.run(file.takeFd().release(), source_.makeDecoder, std::move(ended));
    AppLog::lifecycle().info("file import started: " + fileName_ + " [" + formatName_ + "]");
}

void FileCaptureController::stop() {
    const bool writing = process() != nullptr;
    if (writing) {
        stoppedByUs_->store(true);
        file_->file()->stopWriter();
    }
    // Let go: the descriptor is the reader's, and the stopped writer is reaped by its reader's end.
    file_.reset();
    if (writing) Q_EMIT processChanged();
    setRunning(false);
}

void FileCaptureController::finished(std::optional<std::string> toolFailure, std::optional<std::string> toolSaid,
                                     const CaptureSession::End& end) {
    // Journal files that went away while the log tool read them cut the read short, whether or
    // not the tool then failed: the rows are shown as part of the journal.
    const bool filesGone = toolSaid && JournalLoss::isSentence(*toolSaid);
    if (toolFailure && !filesGone) {
        AppLog::lifecycle().error("file import: log show failed for " + fileName_ + ": " + *toolFailure);
        setError("Couldn't read " + fileName_ + "." + (toolSaid ? " " + *toolSaid : std::string()));
    } else if (toolSaid) {
        // It read what it could and left the rest out: the rows are only part of the journal.
        AppLog::lifecycle().error("file import: " + *toolSaid);
        setError("Only part of " + fileName_ + " is shown. " + *toolSaid);
    } else if (auto note = endNote(end)) {
        AppLog::lifecycle().error("file import: " + *note);
        setError(std::move(note));
    }
    setRunning(false);
    if (Observed::assign(isComplete_, true)) Q_EMIT isCompleteChanged(true);
}

namespace {

/// What the import says of the lines that gave no row, and of a file that gave none: such a file
/// is never shown as loaded. None when every line that held something is a row.
std::optional<std::string> readNote(const std::string& fileName, int64_t rows, const CaptureSession::Losses& losses,
                                    uint64_t fileBytes) {
    const std::string unread = FileContents::unreadLines(losses.unread, fileName);
    if (rows >= 1) return unread.empty() ? std::nullopt : std::optional(unread);
    std::string none = "No row was read from " + fileName;
    if (!unread.empty()) return none + ": none of its lines is a record it reads. " + unread;
    if (fileBytes == 0) return none + ": it holds nothing.";
    return none + ": none of its " + Text::counted(fileBytes, "byte") +
           " makes one (it holds only blank lines or NUL bytes, or nothing of its kind).";
}

/// The rows the store holds; 0 when it is empty.
StoreRead<int64_t> storedRows(EventStore& store) {
    const auto lowest = store.reader().minSeq();
    if (!lowest) return std::unexpected(lowest.error());
    const auto highest = store.reader().maxSeq();
    if (!highest) return std::unexpected(highest.error());
    return *lowest >= 1 ? *highest - *lowest + 1 : 0;
}

}  // namespace

std::optional<std::string> FileCaptureController::endNote(const CaptureSession::End& end) {
    const auto opened = EventStore::open(session_.dbPath(), false, source_.descriptor);
    const auto counted = opened ? storedRows(**opened) : StoreRead<int64_t>(std::unexpected(opened.error()));
    if (!counted) {
        // Without the count nothing can be said of what the file held: the store's failure is.
        const std::string cause = counted.error().clause();
        if (opened) (*opened)->close();
        if (end.readFailure)
            return "Only part of " + fileName_ + " may be shown: reading it failed (" + *end.readFailure + "), and " +
                   cause + ".";
        return "Couldn't tell what " + fileName_ + " held: " + cause + ".";
    }
    auto& store = *opened;
    const int64_t rows = *counted;
    std::optional<std::string> note;
    if (end.readFailure) {
        // Cut like a load that was stopped: what is shown is only part of the file.
        note = "Only part of " + fileName_ + " is shown: reading it failed (" + *end.readFailure + ") after " +
               Text::counted(rows, "message");
        if (const auto newest = store->reader().newestTimestamp(); newest && rows >= 1)
            *note += ", the last from " + UnixTime::utcText(UnixTime::fromMicros(*newest),
                                                            {.separator = ' ', .fractionDigits = 0, .zone = " UTC"});
        *note += ".";
    } else if (end.fileCut) {
        note = cutNote(*end.fileCut, rows);
    } else {
        const auto losses = session_.losses();
        note = FileContents::notOfItsKind(*store, fileName_, rows, losses, byteCount_);
        // A file that gave no row and whose kind's words said why needs no more.
        if (!note || rows >= 1)
            if (auto read = readNote(fileName_, rows, losses, byteCount_)) note = note ? *note + " " + *read : read;
    }
    store->close();
    return note;
}

std::string FileCaptureController::cutNote(const FileCut& cut, int64_t rows) const {
    std::string note = fileName_ + " was cut short while it was read: it held " +
                       Text::counted(cut.bytesBefore, "byte") + " when the import began and holds only " +
                       Text::counted(cut.bytesNow, "byte") + " now. ";
    if (cut.readPastTheCut())
        return note + "The " + Text::counted(rows, "message") + " read before the cut " + (rows == 1 ? "is" : "are") +
               " shown, read from its first " + Text::counted(cut.bytesReadAtCut, "byte") +
               ": more than the file holds now.";
    return note + Text::counted(cut.rowsReadAtCut, "message") + " had been read when the cut was seen; the " +
           Text::counted(rows, "message") + " shown " + (rows == 1 ? "is" : "are") + " those of the file as it is now.";
}

void FileCaptureController::setRunning(bool running) {
    if (Observed::assign(isRunning_, running)) Q_EMIT isRunningChanged(running);
}

void FileCaptureController::setError(std::optional<std::string> error) {
    if (Observed::assign(error_, std::move(error))) Q_EMIT errorChanged();
}
