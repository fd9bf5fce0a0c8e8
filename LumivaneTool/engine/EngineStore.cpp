#include "engine/EngineStore.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "diagnostics/AppLog.hpp"
#include "engine/ToolStoreFiles.hpp"
#include "store/EventStore.hpp"

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

EngineStore::Step EngineStore::next(const std::string& path, State state, Event event) {
    using Note = std::optional<std::string>;
    return std::visit(
        Overloaded{
            [&](Made& made) -> Step {
                if (auto* missing = std::get_if<Missing>(&state)) {
                    const std::string why = missing->why;
                    return {std::move(state), "no log store: " + why + " — capture not started"};
                }
                if (!made.file) {
                    const Note note = "could not open the log store at " + path +
                                      " — capture not started: " + made.file.error().message() +
                                      (made.why ? " " + CaptureNotes::sentence(*made.why) + "." : std::string());
                    // A deleted store stays deleted until one is made.
                    if (std::holds_alternative<Deleted>(state)) return {std::move(state), note};
                    const auto* ready = std::get_if<Ready>(&state);
                    const auto* failed = std::get_if<Failed>(&state);
                    const Filler by = ready ? ready->filledBy : failed ? failed->filledBy : Filler::child;
                    return {Failed{std::move(made.file.error()), by}, note};
                }
                if (auto* ready = std::get_if<Ready>(&state)) {
                    // The same store made again, or a lost one anew in its place: what fills it stays.
                    ready->file = *made.file;
                    ready->unavailable = false;
                    return {std::move(state), std::nullopt};
                }
                const auto* failed = std::get_if<Failed>(&state);
                return {Ready{.file = *made.file, .filledBy = failed ? failed->filledBy : Filler::child}, std::nullopt};
            },
            [&](Filled& filled) -> Step {
                if (auto* ready = std::get_if<Ready>(&state)) {
                    ready->filledBy = filled.by;
                    if (filled.loading) ready->loading = std::move(filled.loading);
                } else if (auto* failed = std::get_if<Failed>(&state)) {
                    failed->filledBy = filled.by;
                }
                return {std::move(state), std::nullopt};
            },
            [&](Loaded&) -> Step {
                if (auto* ready = std::get_if<Ready>(&state)) ready->loading.reset();
                return {std::move(state), std::nullopt};
            },
            [&](ReadAs& read) -> Step {
                if (auto* ready = std::get_if<Ready>(&state)) {
                    ready->readingNote = std::move(read.note);
                    ready->windowNote = std::move(read.windowNote);
                }
                return {std::move(state), std::nullopt};
            },
            [&](Cut& cut) -> Step {
                if (auto* ready = std::get_if<Ready>(&state)) ready->partial = std::move(cut.partial);
                return {std::move(state), std::nullopt};
            },
            [&](Changed& changed) -> Step {
                if (auto* ready = std::get_if<Ready>(&state)) ready->changed = std::move(changed.note);
                return {std::move(state), std::nullopt};
            },
            [&](Cleared&) -> Step {
                if (auto* ready = std::get_if<Ready>(&state)) {
                    ready->partial.reset();
                    ready->changed.reset();
                    ready->readingNote.reset();
                    ready->windowNote.reset();
                }
                return {std::move(state), std::nullopt};
            },
            [&](LookFailed&) -> Step {
                if (auto* ready = std::get_if<Ready>(&state)) ready->unavailable = true;
                return {std::move(state), std::nullopt};
            },
            [&](Replaced&) -> Step {
                if (auto* ready = std::get_if<Ready>(&state))
                    state = Ready{.file = ready->file, .unavailable = ready->unavailable};
                else if (auto* failed = std::get_if<Failed>(&state)) failed->filledBy = Filler::child;
                return {std::move(state), std::nullopt};
            },
            [&](DeletedOnRequest&) -> Step {
                if (auto* missing = std::get_if<Missing>(&state)) {
                    missing->deleted = true;
                    return {std::move(state), std::string(deletedNote)};
                }
                return {Deleted{}, std::string(deletedNote)};
            },
        },
        event);
}

EngineStore::EngineStore(std::string path, int64_t capBytes, const std::optional<std::string>& problem)
    : path_(std::move(path)),
      capBytes_(capBytes),
      state_(path_.empty() ? State(Missing{"no private temporary folder could be made for it (" +
                                           problem.value_or("no reason given") +
                                           "), and it is made nowhere else. Point TMPDIR at a folder of "
                                           "yours and start lumivane again"})
                           : State(Failed{})) {}

bool EngineStore::ready() const {
    const auto* made = std::get_if<Ready>(&state_);
    return made && !made->unavailable;
}

bool EngineStore::deleted() const {
    const auto* missing = std::get_if<Missing>(&state_);
    return std::holds_alternative<Deleted>(state_) || (missing && missing->deleted);
}

std::optional<EngineStore::Filler> EngineStore::filledBy() const {
    if (const auto* made = std::get_if<Ready>(&state_)) return made->filledBy;
    if (const auto* failed = std::get_if<Failed>(&state_)) return failed->filledBy;
    return std::nullopt;
}

void EngineStore::apply(Event event) { state_ = next(path_, std::move(state_), std::move(event)).state; }

const StoreError* EngineStore::failure() const {
    const auto* failed = std::get_if<Failed>(&state_);
    return failed && failed->error ? &*failed->error : nullptr;
}

bool EngineStore::unmade() {
    if (!failure()) return false;
    const auto store = EventStore::open(path_, /*create=*/false, descriptor_).value_or(nullptr);
    // A file that does not open says why itself.
    if (!store) return false;
    if (store->whole().value_or(false)) {
        store->close();
        apply(Made{StoreFile::identify(path_)});
        return false;
    }
    // A file that holds the rows' table but lacks a later part of the schema keeps rows still;
    // one that cannot be read at all (no store, or damaged) is no make that stopped part way.
    const auto holdsRows = store->holdsRows();
    return holdsRows && !*holdsRows;
}

std::expected<void, std::string> EngineStore::make() {
    // A store lost under the engine is made anew in its place, without the old file's log and
    // index, which SQLite would join to a new file of the same name; so is a file that a make
    // left unreadable. One that a make left without its tables gets them in place.
    if (loss() || (failure() && StoreError::damaged(failure()->kind()))) StoreFile::remove(path_);
    const StoreRead<void> opened = ToolStoreFiles::openStore(path_, descriptor_);
    Made made{opened ? StoreRead<std::optional<StoreFile::Identity>>(StoreFile::identify(path_))
                     : std::unexpected(opened.error()),
              opened ? std::nullopt : whyNotReplaceable()};
    Step step = next(path_, std::move(state_), std::move(made));
    state_ = std::move(step.state);
    if (step.note) return std::unexpected(std::move(*step.note));
    return {};
}

std::expected<void, std::string> EngineStore::remake() {
    StoreFile::remove(path_);
    return make();
}

std::optional<StoreError> EngineStore::clear(bool logReplaced, std::chrono::milliseconds patience) {
    if (missing() || deleted()) return std::nullopt;
    // A store lost under the engine, or whose log was deleted under its reader, cannot be
    // emptied in place: a statement on it would read a log that lacks the reader's frames, and
    // a write would damage it. A new file takes its place.
    if (loss() || logReplaced) {
        (void)remake();
        return std::nullopt;
    }
    // One whose make failed for want of room gets its tables in place.
    if (unmade()) {
        (void)make();
        return std::nullopt;
    }
    const auto store = EventStore::open(path_, false, descriptor_).value_or(nullptr);
    // Gone, garbage, or a folder that stood in its place: a new one, or why there can be none.
    if (!store) {
        (void)remake();
        return std::nullopt;
    }
    const auto readable = store->reader().maxSeq();
    store->setLockPatience(patience);
    const StoreWrite cleared = store->writer().clear();
    // Another connection's lock, the disk and the memory are for their owners to free, and the
    // rows stay meanwhile; a damaged file, or anything else that kept the clear from being made,
    // a new file puts right.
    const auto kept = [](StoreError::Kind kind) {
        return kind == StoreError::Kind::busy || kind == StoreError::Kind::full ||
               kind == StoreError::Kind::outOfMemory;
    };
    if ((!readable && StoreError::damaged(readable.error().kind())) || (!cleared && !kept(cleared.error().kind()))) {
        store->close();
        (void)remake();
        return std::nullopt;
    }
    if (!cleared) return cleared.error();
    // What was deleted stays on the disk as free pages and in the log until the writer's next
    // rows, or for good once none come: both go now. A read another program keeps open holds the
    // log, and is not waited for (the status names it).
    const auto readPatience = StoreFile::readers(path_).empty() ? patience : std::chrono::milliseconds(0);
    if (const auto compacted = store->trimmer().compact(readPatience); !compacted)
        AppLog::store().error("clear: the cleared store's disk could not be given back: " + compacted.error().text);
    store->close();
    return std::nullopt;
}

std::optional<std::string> EngineStore::reset(const SourceDescriptor& descriptor) {
    descriptor_ = descriptor;
    apply(Replaced{});
    const int removed = StoreFile::remove(path_);
    (void)make();
    if (removed != 0) return "its file could not be deleted: " + std::system_category().message(removed);
    return std::nullopt;
}

std::optional<std::string> EngineStore::whyNotReplaceable() const {
    if (path_.empty()) return std::nullopt;
    struct stat at {};
    if (::lstat(path_.c_str(), &at) == 0 && !S_ISREG(at.st_mode))
        return S_ISDIR(at.st_mode) ? "a folder is in its place" : "another kind of file is in its place";
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    // A file where the folder belongs (or further up its path) is no folder to write in, whatever
    // its permissions say.
    struct stat holder {};
    const bool found = ::stat(folder.c_str(), &holder) == 0;
    if (found && !S_ISDIR(holder.st_mode)) return "its folder, " + folder + ", is a file, not a folder";
    if (!found && errno == ENOTDIR) return "the path of its folder, " + folder + ", runs through a file, not a folder";
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) == 0 && (disk.f_flag & ST_RDONLY) != 0)
        return "its folder is on a read-only file system";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "its folder takes no change: " + std::system_category().message(errno);
    return std::nullopt;
}

std::string EngineStore::release() {
    StoreFile::remove(path_);
    Step step = next(path_, std::move(state_), DeletedOnRequest{});
    state_ = std::move(step.state);
    return step.note.value_or(std::string());
}

std::optional<StoreFile::State> EngineStore::loss() const {
    const auto* made = std::get_if<Ready>(&state_);
    if (!made || !made->file) return std::nullopt;
    const StoreFile::State state = StoreFile::state(path_, *made->file);
    if (state == StoreFile::State::same) return std::nullopt;
    return state;
}

std::string EngineStore::lossText(StoreFile::State loss, bool ran, const std::optional<std::string>& why) {
    const std::string what = why                                  ? "deleted (" + *why + ")"
                             : loss == StoreFile::State::damaged  ? "damaged (its file was cut short or written over)"
                             : loss == StoreFile::State::replaced ? "deleted (another file is in its place)"
                                                                  : "deleted (its file is gone)";
    // While something stands in the way, no call makes a store: the answer says what must go first.
    return "the log store was " + what + (ran ? " while the capture ran" : "") +
           ", by another program or by hand: its rows are lost. " +
           (why ? "Once that is put right, call clear_logs" : "Call clear_logs") + " to make a new store" +
           (ran ? ", which the running capture goes on into." : "; start_capture and load_file make one too.");
}

std::string EngineStore::lossNote(StoreFile::State loss, bool ran) const {
    return lossText(loss, ran, whyNotReplaceable());
}

std::string EngineStore::whyUnmade(bool running) const {
    const StoreError* failed = failure();
    const std::string make = running ? "call clear_logs to make it, which the running capture goes on into"
                                     : "call clear_logs or start_capture to make it";
    if (const auto why = whyNotReplaceable())
        return "it could not be made: " + *why + ". Once that is put right, " + make + ".";
    if (!failed) return "it is not made: " + make + ".";
    return "it could not be made (" + failed->text + ", SQLite result " + std::to_string(failed->code) +
           "): " + CaptureNotes::storeRemedy(failed->kind(), make) + ".";
}

StoreError EngineStore::damaged() const {
    return StoreError::of(StoreError::Kind::notAStore, "opening " + path_, "file is not a database");
}
