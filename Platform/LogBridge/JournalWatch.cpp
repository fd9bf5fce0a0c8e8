#include "LogBridge/JournalWatch.hpp"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

namespace {

/// The realtime of the last entry of the journal file open on `fd`; 0 when it cannot be read.
uint64_t lastEntryOf(int fd) {
    // sd-journal closes the descriptors it is given: it gets a copy.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return 0;
    sd_journal* journal = nullptr;
    if (sd_journal_open_files_fd(&journal, &copy, 1, 0) < 0) {
        ::close(copy);
        return 0;
    }
    uint64_t first = 0, last = 0;
    if (sd_journal_get_cutoff_realtime_usec(journal, &first, &last) <= 0) last = 0;
    sd_journal_close(journal);
    return last;
}

// The first bytes of every journal file.
constexpr char signature[] = "LPKSHHRH";

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

JournalWatch JournalWatch::of(const std::vector<std::string>& paths) {
    JournalWatch watch;
    for (const auto& path : paths) {
        File file;
        file.path = path;
        file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        struct stat now {};
        const int looked = file.fd ? ::fstat(file.fd.get(), &now) : ::stat(path.c_str(), &now);
        if (looked != 0) continue;
        file.device = now.st_dev;
        file.inode = now.st_ino;
        file.size = now.st_size;
        file.modified = now.st_mtim;
        // Without a descriptor of its own the time cannot be read: any loss of it counts.
        file.lastEntry = file.fd ? lastEntryOf(file.fd.get()) : UINT64_MAX;
        if (file.lastEntry == 0) file.lastEntry = UINT64_MAX;
        watch.files_.push_back(std::move(file));
    }
    return watch;
}

void JournalWatch::refresh(File& file, const struct stat& now) {
    if (now.st_size == file.size && sameTime(now.st_mtim, file.modified)) return;
    file.size = now.st_size;
    file.modified = now.st_mtim;
    // A file still being written (the active one) has later entries now.
    if (now.st_nlink > 0 && file.fd) {
        if (const uint64_t last = lastEntryOf(file.fd.get()); last != 0) file.lastEntry = last;
    }
}

bool JournalWatch::gone(const File& file, const struct stat* now) {
    if (!file.fd) return !now || now->st_dev != file.device || now->st_ino != file.inode;
    if (!now || now->st_nlink > 0) return false;
    // journald frees a removed file's blocks (or, where it cannot, empties it): what is read of
    // it then is zeros, or nothing, where its header began with the journal's signature.
    char start[sizeof signature - 1] = {};
    const ssize_t n = ::pread(file.fd.get(), start, sizeof start, 0);
    return n != static_cast<ssize_t>(sizeof start) || std::memcmp(start, signature, sizeof start) != 0;
}

void JournalWatch::look(uint64_t readUpTo) {
    for (auto& file : files_) {
        if (file.settled) continue;
        struct stat now {};
        const int looked = file.fd ? ::fstat(file.fd.get(), &now) : ::stat(file.path.c_str(), &now);
        if (gone(file, looked == 0 ? &now : nullptr)) {
            // At the last look it was there: what had been read by then is all that is sure to be
            // whole. A file read past its last entry before it went lost nothing.
            if (readAtLastLook_ < file.lastEntry) lost_.push_back(file.path);
            file.settled = true;
            continue;
        }
        if (looked == 0) refresh(file, now);
    }
    readAtLastLook_ = readUpTo;
}
