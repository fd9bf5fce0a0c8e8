#pragma once
// The journal files a `show` reads, watched while it reads them. journald's vacuum removes an
// old file and frees its blocks at once (journalctl --vacuum-* does the same), so a reader that
// holds the file open finds nothing more in it, and sd-journal ends or fails without naming it.
// A file that went away so before the read had passed its last entry is one whose entries are
// partly missing. A file that is renamed (rotated), moved away or removed without its blocks
// being freed is read whole through the descriptor sd-journal holds: it loses nothing.
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Platform/UniqueFd.hpp"

class JournalWatch {
public:
    /// Watches the files at `paths`, which the journal was opened with.
    static JournalWatch of(const std::vector<std::string>& paths);

    /// Looks at the files once the entries up to `readUpTo` (the realtime, in microseconds, of
    /// the entry read last) have been read.
    void look(uint64_t readUpTo);
    /// The files whose entries went away before all of them were read, in the order watched.
    const std::vector<std::string>& lost() const { return lost_; }

private:
    struct File {
        std::string path;
        /// Our own descriptor: it tells whether the file is still linked, and still holds what it
        /// held, wherever it went. None when it could not be opened: the path is looked at.
        UniqueFd fd;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        /// The realtime of its last entry, as of the last look that found it changed.
        uint64_t lastEntry = 0;
        /// Gone, and told as lost or not: no longer looked at.
        bool settled = false;
    };
    /// Reads `file`'s last entry time anew when it changed since the last look.
    static void refresh(File& file, const struct stat& now);
    /// Whether `file`'s entries went away: it was unlinked and its blocks freed (or it was emptied).
    static bool gone(const File& file, const struct stat* now);

    std::vector<File> files_;
    /// What had been read at the last look, when every file not yet lost was still there.
    uint64_t readAtLastLook_ = 0;
    std::vector<std::string> lost_;
};
