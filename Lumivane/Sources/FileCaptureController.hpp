#pragma once
// One imported file read into a window's store: the file (or the log tool's `show` child of an
// archive) feeds a CaptureSession without a byte cap, so no row of an import is ever trimmed.
// Lives on the GUI thread; the reader's end comes back here while the controller still exists.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "Sources/SourceRegistry.hpp"
#include "capture/CaptureSession.hpp"
#include "capture/Source.hpp"

class FileCaptureController : public QObject {
    Q_OBJECT
public:
    FileCaptureController(std::string dbPath, SourceRegistry::ImportSource source, std::string fileName,
                          QObject* parent = nullptr);

    bool isRunning() const { return isRunning_; }
    bool isComplete() const { return isComplete_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& fileName() const { return fileName_; }
    const std::string& formatName() const { return formatName_; }
    /// An archive's log tool while the import reads it; none for a plain file, or once stopped.
    std::shared_ptr<Process> process() const { return file_ ? file_->file()->writer() : nullptr; }
    CaptureSession& session() { return session_; }
    const SourceRegistry::ImportSource& source() const { return source_; }

    /// Opens the input and starts reading it; called once. An input that cannot be opened sets
    /// `error` "Couldn't open <fileName>: <the system's reason>."; text in UTF-16 sets the words
    /// that say so and how to convert it. When the read ends, `error`
    /// says what cut it or what the file lacked: an archive whose log tool failed ("Couldn't
    /// read <fileName>." and the tool's own sentence: no permission, a truncated journal) or left
    /// files out, or whose files went away while it read them, a read error part-way, a file cut
    /// short while it was read, a file that held nothing of its kind, lines that gave no row (how
    /// many, why, the first one's number), a file that gave no row at all (which is never shown as
    /// loaded). The rows read stay in every case.
    void start();
    /// Ends an archive's log tool (SIGTERM, no kill) and shows the import as no longer running.
    /// A plain file is read to its end regardless; `isComplete` follows when the reader is done.
    void stop();

Q_SIGNALS:
    void isRunningChanged(bool running);
    void isCompleteChanged(bool complete);
    void errorChanged();
    void processChanged();

private:
    void finished(std::optional<std::string> toolFailure, std::optional<std::string> toolSaid,
                  const CaptureSession::End& end);
    /// What the import's end leaves to say from the rows stored, if anything.
    std::optional<std::string> endNote(const CaptureSession::End& end);
    /// The file was cut short while it was read: what it held, what it holds, and the `rows` shown.
    std::string cutNote(const FileCut& cut, int64_t rows) const;
    void setRunning(bool running);
    void setError(std::optional<std::string> error);

    CaptureSession session_;
    SourceRegistry::ImportSource source_;
    std::string fileName_;
    std::string formatName_;
    bool isRunning_ = false;
    bool isComplete_ = false;
    std::optional<std::string> error_;
    /// The opened file, its descriptor handed to the reader; let go on a stop.
    std::optional<Source> file_;
    /// The size of a plain file when it was opened (0 when unknown).
    uint64_t byteCount_ = 0;
    /// Set when stop() ended the child, so its SIGTERM reads as no failure.
    std::shared_ptr<std::atomic<bool>> stoppedByUs_ = std::make_shared<std::atomic<bool>>(false);
};
