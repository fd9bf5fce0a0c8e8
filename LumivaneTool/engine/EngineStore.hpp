#pragma once
// The engine's store as one value: the file's path, the descriptor it is made with, the limits
// of what fills it, and where it stands: no place for it at all, deleted on request, failed to be
// made, or made (with the file it made, what fills it and what a file load left to say). Making,
// resetting and releasing the file, the check of how it was lost, and the sentences that tell
// each of these, live here; the engine only asks.
//
// Every change of the state goes through `next`, a pure function of the state and an event, so
// that the engine's steps and the suites see the same transitions.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "engine/CaptureLimits.hpp"
#include "engine/CaptureNotes.hpp"
#include "rows/SourceDescriptor.hpp"
#include "store/StoreError.hpp"
#include "store/StoreFile.hpp"

class EngineStore {
public:
    using PartialLoad = CaptureNotes::PartialLoad;
    /// What wrote the store's rows since it was made: a child of the engine (this computer, a
    /// simulator or a device), a socket (another computer's relay, a DLT daemon, an Android
    /// device) or load_file.
    enum class Filler { child, stream, file };

    // The states.
    /// The engine has no path for a store (no private folder could be made), so none is ever made;
    /// `why` says so. `deleted`: a delete was asked for since, and the answers that need a store
    /// say it was deleted.
    struct Missing {
        std::string why;
        bool deleted = false;
        bool operator==(const Missing&) const = default;
    };
    /// Deleted on request, and none has been made since.
    struct Deleted {
        bool operator==(const Deleted&) const = default;
    };
    /// Not made: not yet, or the last make failed, for `error`.
    struct Failed {
        std::optional<StoreError> error = std::nullopt;
        Filler filledBy = Filler::child;
        bool operator==(const Failed&) const = default;
    };
    /// Made: the file the engine made at its path (none when it could not be told), and what fills
    /// it.
    struct Ready {
        std::optional<StoreFile::Identity> file = std::nullopt;
        Filler filledBy = Filler::child;
        /// The file (name and format) that load_file is storing right now.
        std::optional<std::string> loading = std::nullopt;
        /// How the loaded file's rows were read (a logcat dump's lines of another layout).
        std::optional<std::string> readingNote = std::nullopt;
        /// The store holds only part of a file.
        std::optional<PartialLoad> partial = std::nullopt;
        /// A look since it was made found it gone or not opening: no capture counts as running
        /// into it until it is made again.
        bool unavailable = false;
        /// Why a time window finds none of the loaded file's rows: they carry the load's time.
        std::optional<std::string> windowNote = std::nullopt;
        /// The loaded file changed while it was read (cut short, or journal files gone): how the
        /// rows held stand beside the file as it is now.
        std::optional<std::string> changed = std::nullopt;
        bool operator==(const Ready&) const = default;
    };
    using State = std::variant<Missing, Deleted, Failed, Ready>;

    // The events.
    /// A make of the file ended: the file made (none when it could not be told), or why not;
    /// `why`, what a look at the path found in the way (a folder in the file's place), as a clause.
    struct Made {
        StoreRead<std::optional<StoreFile::Identity>> file;
        std::optional<std::string> why = std::nullopt;
    };
    /// From now on `by` writes the store's rows; a file load names the file it stores. What a
    /// load left to say stays until the store is replaced.
    struct Filled {
        Filler by;
        std::optional<std::string> loading = std::nullopt;
    };
    /// The load that was storing a file ended.
    struct Loaded {};
    /// How the loaded file's rows were read, and why a time window finds none of them when they
    /// carry the load's time.
    struct ReadAs {
        std::string note;
        std::optional<std::string> windowNote = std::nullopt;
    };
    /// The load stopped before the end of its file.
    struct Cut {
        PartialLoad partial;
    };
    /// The loaded file changed while it was read; `note` says how, for every status after.
    struct Changed {
        std::string note;
    };
    /// The store was emptied in place.
    struct Cleared {};
    /// A status or search found the store gone or not opening.
    struct LookFailed {};
    /// Another source's rows replace the store's: a child fills it until told otherwise, and
    /// nothing of a file load is left to say.
    struct Replaced {};
    /// The store's files were removed on request.
    struct DeletedOnRequest {};
    using Event =
        std::variant<Made, Filled, Loaded, ReadAs, Cut, Changed, Cleared, LookFailed, Replaced, DeletedOnRequest>;

    /// The state after `event`, and what the step has to say: why a make failed (as a start
    /// tells it), or what a deletion answers.
    struct Step {
        State state;
        std::optional<std::string> note;
        bool operator==(const Step&) const = default;
    };
    /// The transition of the store at `path` in `state` on `event`.
    static Step next(const std::string& path, State state, Event event);

    /// What every answer of a store deleted on request says.
    static constexpr const char* deletedNote =
        "Capture stopped and the log index deleted — its disk is released. Call start_capture when you need logs "
        "again; it recreates the index.";

    /// A store at `path` (none made yet), or, for an empty path, one that can never be made
    /// because of `problem` with the private folder.
    EngineStore(std::string path, int64_t capBytes, const std::optional<std::string>& problem);

    const std::string& path() const { return path_; }
    const SourceDescriptor& descriptor() const { return descriptor_; }
    const State& state() const { return state_; }
    int64_t capBytes() const { return capBytes_; }
    int64_t bufferLimit() const { return bufferLimit_; }
    void setCapBytes(int64_t bytes) { capBytes_ = bytes; }
    void setBufferLimit(int64_t bytes) { bufferLimit_ = bytes; }

    /// The store opened when it was last made and no look has found it unavailable since.
    bool ready() const;
    /// There is no path for a store.
    bool missing() const { return std::holds_alternative<Missing>(state_); }
    /// The answers that need a store say it was deleted on request.
    bool deleted() const;
    /// What fills the store; none once it was deleted, and while it cannot be made at all.
    std::optional<Filler> filledBy() const;
    /// What the state holds of a file load.
    const Ready* made() const { return std::get_if<Ready>(&state_); }

    /// Why the last make failed; none while the store is made, and before any make.
    const StoreError* failure() const;
    /// The last make failed and left a file without the table of rows (a full disk makes the
    /// file, not its tables): nothing can be read or cleared there until a make succeeds. A file
    /// made whole since (the running capture's writer does so once it finds room) counts as made
    /// from then on.
    bool unmade();
    /// Makes the store's file with the current descriptor when it is missing, or what of its
    /// schema is missing (a make that failed part way on a full disk leaves the file without its
    /// tables); a file lost under the engine is made anew in its place. Why not, as a start's
    /// note says it.
    std::expected<void, std::string> make();
    /// Removes the store's files and makes a new, empty one.
    std::expected<void, std::string> remake();
    /// Empties the store for clear_logs, and gives its disk back: the rows are deleted in place,
    /// then the file's free pages and the write-ahead log go (StoreTrimmer::compact), so that the
    /// files are within the cap at once, while a capture writes on. A store that cannot be
    /// emptied in place is made anew at its path, and a running capture's reader goes on into
    /// the new file: one lost or damaged, one whose log was deleted under the reader
    /// (`logReplaced`), one that does not open (gone, or a folder stood in its place), one whose
    /// clear failed for a reason other than those below. A store whose make left it without its
    /// tables is made whole in place. Statements wait up to `patience` for another connection's
    /// lock. The failure of a clear that kept the rows (another connection held the lock, a full
    /// disk, no memory); none once the store is empty or was made anew (or could not be: the
    /// state says why).
    std::optional<StoreError> clear(bool logReplaced, std::chrono::milliseconds patience);
    /// A new, empty store with `descriptor`, filled by a child until told otherwise; why the old
    /// file could not be deleted (it stays, with its rows), as a clause. A make that fails is
    /// the state's to tell.
    std::optional<std::string> reset(const SourceDescriptor& descriptor);
    /// Why the store's file could not be replaced by a new one now (a folder in its place, a
    /// file where its folder belongs, a folder that takes no change), as a clause, as far as can
    /// be told without trying; none when it can.
    std::optional<std::string> whyNotReplaceable() const;
    /// Why a store whose last make failed is unavailable, as a clause, and what makes it: what
    /// stands in its way, when a look at the path finds it, or else SQLite's words; `running`
    /// when a capture runs meanwhile. For a failure that left a file without its tables,
    /// CaptureNotes::notMade.
    std::string whyUnmade(bool running) const;
    /// Removes the store's files on request: the answer of the deletion.
    std::string release();
    /// Applies `event` to the state.
    void apply(Event event);

    /// How the store the engine made was lost under it (deleted, replaced, cut short or written
    /// over), looked at without a statement and without opening the file beside SQLite (the
    /// reader's locks on it would go); none while it stands, and while the engine has made none.
    std::optional<StoreFile::State> loss() const;
    /// "the log store was deleted …", with what to call; `ran` when a capture ran meanwhile;
    /// `why`, what stands at its path now in the way of a new store (whyNotReplaceable).
    static std::string lossText(StoreFile::State loss, bool ran, const std::optional<std::string>& why = std::nullopt);
    /// The loss of the store as lossText tells it, with what stands in the way of a new one.
    std::string lossNote(StoreFile::State loss, bool ran) const;
    /// What SQLite says of a file that lost its header, for a store found so without it.
    StoreError damaged() const;

private:
    std::string path_;
    SourceDescriptor descriptor_ = SourceDescriptor::console();
    int64_t capBytes_;
    int64_t bufferLimit_ = CaptureLimits::defaultBufferLimit;
    State state_;
};
