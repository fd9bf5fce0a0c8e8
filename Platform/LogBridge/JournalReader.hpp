#pragma once
// Reads journal entries through libsystemd's sd-journal: this machine's journal, or a directory
// of journal files (as `journalctl --directory` reads it). Opening checks that at least one
// journal file can be read, so a machine without a journal, a user without permission or a
// journal that is truncated or damaged gets a sentence that says so instead of an empty stream.
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "LogBridge/JournalEntry.hpp"
#include "LogBridge/JournalWatch.hpp"

struct sd_journal;

struct JournalError {
    enum class Kind { noJournal, permission, unreadable };
    Kind kind;
    std::string text;
    bool operator==(const JournalError&) const = default;
};

class JournalReader {
public:
    /// This machine's journal (/run/log/journal and /var/log/journal, this machine's files only).
    /// LUMIVANE_JOURNAL_DIRECTORY, when set, names a journal directory to read in its place:
    /// tests follow journals they write themselves, without a running journald.
    static std::expected<JournalReader, JournalError> openLocal();
    /// The journal files in `directory` and in its machine-id subdirectories; a journal file
    /// (".journal", ".journal~") named in its place alone, as journalctl --file reads it.
    static std::expected<JournalReader, JournalError> openDirectory(const std::string& directory);

    JournalReader(JournalReader&& other) noexcept;
    JournalReader& operator=(JournalReader&& other) noexcept;
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;
    ~JournalReader();

    /// Before the oldest entry.
    void seekHead();
    /// After the newest entry: next() returns only entries written from now on.
    void seekTail();

    /// The next entry, none at the end of what is there now.
    std::expected<std::optional<JournalEntry>, JournalError> next();

    /// Waits until the journal may have changed. Returns false, without waiting further, when
    /// `output` is a pipe or socket whose reader has gone (so a follower does not outlive its
    /// reader while the journal is quiet); pass -1 to watch nothing.
    std::expected<bool, JournalError> waitForChange(int output);

    /// Journal files that were found but could not be read (their entries are left out).
    const std::vector<std::string>& unreadableFiles() const { return unreadable_; }
    /// A journal file that sd-journal does not read, and what is wrong with it ("is truncated").
    struct DamagedFile {
        std::string path;
        std::string what;
    };
    /// Journal files found that sd-journal leaves out, truncated or damaged.
    const std::vector<DamagedFile>& damagedFiles() const { return damaged_; }

    /// Journal files found, with sd-journal's errno for each that it does not read.
    using Damaged = std::vector<std::pair<std::string, int>>;

    /// From now on, the journal files it was opened with are watched while next() reads them
    /// (JournalWatch): for a read of what is there, not for one that follows new entries.
    void watchFiles();
    /// The files whose entries went away before the read had read them all (a last look is
    /// taken now); empty when the files are not watched.
    std::vector<std::string> lostFiles();

private:
    JournalReader(sd_journal* journal, std::vector<std::string> unreadable)
        : journal_(journal), unreadable_(std::move(unreadable)) {}
    static std::expected<JournalReader, JournalError> openFile(const std::string& path);
    /// The opened journal made ready to read whole messages and to watch.
    static std::expected<JournalReader, JournalError> ready(sd_journal* journal, std::vector<std::string> unreadable,
                                                            const std::string& place, Damaged damaged,
                                                            std::vector<std::string> files);
    static std::expected<JournalReader, JournalError> open(const std::vector<std::string>& directories, bool descend,
                                                           bool local, const std::string& place,
                                                           const std::string& noJournalText);

    sd_journal* journal_ = nullptr;
    std::vector<std::string> unreadable_;
    std::vector<DamagedFile> damaged_;
    /// The journal files it reads, and their watch once asked for.
    struct Watching {
        std::vector<std::string> files;
        std::optional<JournalWatch> watch;
        unsigned sinceLook = 0;
        uint64_t lastRead = 0;
    };
    Watching watching_;
};
