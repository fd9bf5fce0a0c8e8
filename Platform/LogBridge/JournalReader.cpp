#include "LogBridge/JournalReader.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

#include "Platform/Directories.hpp"
#include "Platform/JournalFolder.hpp"
#include "Platform/PollDeadline.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

namespace {

// Watched files are looked at after every this many entries: a stat of each costs little beside
// the entries' records, and a file that goes away is seen within so many entries of its going.
constexpr unsigned lookEvery = 256;

// The fields the record builder reads; nothing else is copied out of an entry.
constexpr std::string_view fieldsRead[] = {
    "MESSAGE",
    "PRIORITY",
    "_EXE",
    "SYSLOG_IDENTIFIER",
    "_COMM",
    "_PID",
    "SYSLOG_PID",
    "_SYSTEMD_UNIT",
    "_SYSTEMD_USER_UNIT",
    "LUMIVANE_CATEGORY",
    "_SOURCE_REALTIME_TIMESTAMP",
    "CODE_FILE",
    "CODE_FUNC",
    "CODE_LINE",
};

struct Scan {
    int readable = 0;
    /// The journal files sd-journal reads.
    std::vector<std::string> files;
    std::vector<std::string> unreadable;
    /// Journal files that open but that sd-journal cannot read as journals, with its errno: it
    /// leaves them out without a word.
    JournalReader::Damaged damaged;
};

/// Whether sd-journal reads the file at `path` as a journal; its errno when it does not.
int journalFileError(const std::string& path) {
    sd_journal* journal = nullptr;
    const char* paths[] = {path.c_str(), nullptr};
    const int r = sd_journal_open_files(&journal, paths, 0);
    if (r >= 0) sd_journal_close(journal);
    return r < 0 ? -r : 0;
}

/// Counts the journal files in `directory` (and, with `descend`, in its machines' folders, as
/// journalctl --directory reads them) that can and cannot be opened for reading, and those that
/// open but are no journal sd-journal reads.
void scan(const std::string& directory, bool descend, Scan& result) {
    const auto found = JournalFolder::find(directory, descend);
    if (!found) {
        if (found.error() == EACCES || found.error() == EPERM) result.unreadable.push_back(directory);
        return;
    }
    result.unreadable.insert(result.unreadable.end(), found->unlisted.begin(), found->unlisted.end());
    for (const auto& path : found->files) {
        if (!UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY))) {
            result.unreadable.push_back(path);
        } else if (const int error = journalFileError(path); error != 0) {
            result.damaged.emplace_back(path, error);
        } else {
            ++result.readable;
            result.files.push_back(path);
        }
    }
}

std::string machineID() {
    const auto text = readSmallFile("/etc/machine-id", 64);
    return text ? std::string(Text::trimAsciiWhitespace(*text)) : std::string();
}

std::string errnoText(int error) { return std::strerror(error < 0 ? -error : error); }

/// What is wrong with a journal file sd-journal would not read, as journalctl puts it.
std::string damageText(int error) {
    switch (error) {
    case ENODATA: return "is truncated";
    case EBADMSG: return "is damaged";
    case EPROTONOSUPPORT:
    case EOPNOTSUPP: return "was written by a newer systemd than this machine's";
    default: return "is no journal file sd-journal reads (" + errnoText(error) + ")";
    }
}

std::string verifyHint(const std::string& path) {
    return "`journalctl --file " + path + " --verify` tells what is wrong";
}

/// "1 other journal file", "3 other journal files".
std::string otherFiles(size_t count) {
    return std::to_string(count) + (count == 1 ? " other journal file" : " other journal files");
}

}  // namespace

std::expected<JournalReader, JournalError> JournalReader::openLocal() {
    if (const char* directory = std::getenv("LUMIVANE_JOURNAL_DIRECTORY"); directory && directory[0] != '\0')
        return open({directory}, true, false, directory,
                    std::string("no journal files in ") + directory + "; write to this journal directory first.");
    // Only this machine's files, as journalctl reads them by default; without a machine id,
    // every subdirectory.
    const std::string id = machineID();
    std::vector<std::string> places;
    for (const char* root : {"/run/log/journal", "/var/log/journal"})
        places.push_back(id.empty() ? root : std::string(root) + "/" + id);
    return open(places, id.empty(), true, "/run/log/journal or /var/log/journal",
                "this machine has no journal in /run/log/journal or /var/log/journal; start systemd-journald "
                "(with Storage=auto or persistent) so there is a log to read.");
}

std::expected<JournalReader, JournalError> JournalReader::openDirectory(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) {
        const int error = errno;
        return std::unexpected(
            JournalError{error == EACCES ? JournalError::Kind::permission : JournalError::Kind::noJournal,
                         "cannot read the log archive " + directory + ": " + errnoText(error) + "."});
    }
    // A journal file on its own reads as a directory holding only it would.
    if (S_ISREG(st.st_mode) && JournalFolder::isJournalFileName(directory)) return openFile(directory);
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(JournalError{
            JournalError::Kind::noJournal,
            "the log archive " + directory +
                " is not a directory; on Linux a log archive is a directory of journal files, as journalctl "
                "--directory reads it."});
    return open({directory}, true, false, directory,
                "no journal files in " + directory +
                    "; on Linux a log archive is a directory of journal files, as journalctl --directory reads it.");
}

std::expected<JournalReader, JournalError> JournalReader::open(const std::vector<std::string>& directories,
                                                               bool descend, bool local, const std::string& place,
                                                               const std::string& noJournalText) {
    Scan found;
    for (const auto& directory : directories) scan(directory, descend, found);
    if (found.readable == 0) {
        if (!found.unreadable.empty())
            return std::unexpected(
                JournalError{JournalError::Kind::permission,
                             "permission denied reading the journal (" + found.unreadable.front() +
                                 "); add this user to the systemd-journal group, or run as a user who may read it."});
        if (!found.damaged.empty()) {
            const auto& [first, error] = found.damaged.front();
            const size_t others = found.damaged.size() - 1;
            return std::unexpected(JournalError{JournalError::Kind::unreadable,
                                                "the journal cannot be read: " + first + " " + damageText(error) +
                                                    (others ? " (and so are " + otherFiles(others) + ")" : "") + "; " +
                                                    verifyHint(first) + "."});
        }
        return std::unexpected(JournalError{JournalError::Kind::noJournal, noJournalText});
    }

    sd_journal* journal = nullptr;
    int r = 0;
    if (local) {
        r = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    } else {
        r = sd_journal_open_directory(&journal, directories.front().c_str(), 0);
    }
    if (r < 0)
        return std::unexpected(
            JournalError{r == -EACCES || r == -EPERM ? JournalError::Kind::permission : JournalError::Kind::unreadable,
                         "cannot open the journal in " + place + ": " + errnoText(r) + "."});
    return ready(journal, std::move(found.unreadable), place, std::move(found.damaged), std::move(found.files));
}

std::expected<JournalReader, JournalError> JournalReader::openFile(const std::string& path) {
    if (!UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY))) {
        const int error = errno;
        return std::unexpected(JournalError{
            error == EACCES ? JournalError::Kind::permission : JournalError::Kind::unreadable,
            "cannot read the journal file " + path + ": " + errnoText(error) +
                (error == EACCES ? "; add this user to the systemd-journal group, or copy the file to where this user "
                                   "may read it."
                                 : ".")});
    }
    sd_journal* journal = nullptr;
    const char* paths[] = {path.c_str(), nullptr};
    if (const int r = sd_journal_open_files(&journal, paths, 0); r < 0)
        return std::unexpected(JournalError{JournalError::Kind::unreadable, "cannot read the journal file " + path +
                                                                                ": it " + damageText(-r) + "; " +
                                                                                verifyHint(path) + "."});
    return ready(journal, {}, path, {}, {path});
}

std::expected<JournalReader, JournalError> JournalReader::ready(sd_journal* journal,
                                                                std::vector<std::string> unreadable,
                                                                const std::string& place, Damaged damaged,
                                                                std::vector<std::string> files) {
    // Whole messages, however long: the default threshold would cut them at 64 KiB.
    sd_journal_set_data_threshold(journal, 0);
    // Sets up the change notification before the first read, so nothing written meanwhile is missed.
    if (const int r = sd_journal_get_fd(journal); r < 0) {
        sd_journal_close(journal);
        return std::unexpected(JournalError{JournalError::Kind::unreadable,
                                            "cannot watch the journal in " + place + ": " + errnoText(r) + "."});
    }
    JournalReader reader(journal, std::move(unreadable));
    for (const auto& [path, error] : damaged) reader.damaged_.push_back({path, damageText(error)});
    reader.watching_.files = std::move(files);
    return reader;
}

JournalReader::JournalReader(JournalReader&& other) noexcept
    : journal_(std::exchange(other.journal_, nullptr)),
      unreadable_(std::move(other.unreadable_)),
      damaged_(std::move(other.damaged_)),
      watching_(std::move(other.watching_)) {}

JournalReader& JournalReader::operator=(JournalReader&& other) noexcept {
    if (this != &other) {
        if (journal_) sd_journal_close(journal_);
        journal_ = std::exchange(other.journal_, nullptr);
        unreadable_ = std::move(other.unreadable_);
        damaged_ = std::move(other.damaged_);
        watching_ = std::move(other.watching_);
    }
    return *this;
}

JournalReader::~JournalReader() {
    if (journal_) sd_journal_close(journal_);
}

void JournalReader::seekHead() { sd_journal_seek_head(journal_); }

void JournalReader::seekTail() {
    sd_journal_seek_tail(journal_);
    // Step onto the newest entry so that the next call to next() moves past it.
    sd_journal_previous(journal_);
}

std::expected<std::optional<JournalEntry>, JournalError> JournalReader::next() {
    const int r = sd_journal_next(journal_);
    if (r < 0)
        return std::unexpected(
            JournalError{JournalError::Kind::unreadable, "cannot read the journal: " + errnoText(r) + "."});
    if (r == 0) return std::optional<JournalEntry>{};
    JournalEntry entry;
    uint64_t realtime = 0;
    if (sd_journal_get_realtime_usec(journal_, &realtime) >= 0) entry.realtimeMicros = realtime;
    if (watching_.watch) {
        watching_.lastRead = realtime;
        if (++watching_.sinceLook >= lookEvery) {
            watching_.watch->look(realtime);
            watching_.sinceLook = 0;
        }
    }
    // One pass over the entry's fields, keeping the first value of each field read: a lookup
    // by name walks the entry's fields again for every name.
    const void* data = nullptr;
    size_t length = 0;
    sd_journal_restart_data(journal_);
    int found = 0;
    while ((found = sd_journal_enumerate_available_data(journal_, &data, &length)) > 0) {
        const std::string_view item(static_cast<const char*>(data), length);
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = item.substr(0, equals);
        if (std::find(std::begin(fieldsRead), std::end(fieldsRead), name) == std::end(fieldsRead)) continue;
        entry.fields.emplace(name, item.substr(equals + 1));
    }
    if (found == 0) return entry;
    // A field that cannot be read stops the pass: the entry's fields are then looked up one by one,
    // skipping only those that fail.
    entry.fields.clear();
    for (const std::string_view name : fieldsRead) {
        // The names are literals, so each is a C string.
        if (sd_journal_get_data(journal_, name.data(), &data, &length) < 0) continue;  // absent or damaged
        const size_t prefix = name.size() + 1;                                         // "NAME="
        if (length < prefix) continue;
        entry.fields.emplace(name, std::string(static_cast<const char*>(data) + prefix, length - prefix));
    }
    return entry;
}

void JournalReader::watchFiles() { watching_.watch = JournalWatch::of(watching_.files); }

std::vector<std::string> JournalReader::lostFiles() {
    if (!watching_.watch) return {};
    watching_.watch->look(watching_.lastRead);
    auto lost = watching_.watch->lost();
    std::sort(lost.begin(), lost.end());
    return lost;
}

std::expected<bool, JournalError> JournalReader::waitForChange(int output) {
    const int fd = sd_journal_get_fd(journal_);
    if (fd < 0)
        return std::unexpected(
            JournalError{JournalError::Kind::unreadable, "cannot watch the journal: " + errnoText(fd) + "."});
    const int events = sd_journal_get_events(journal_);
    uint64_t wakeAt = UINT64_MAX;  // CLOCK_MONOTONIC microseconds
    sd_journal_get_timeout(journal_, &wakeAt);
    auto deadline = PollDeadline::never;
    if (wakeAt != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowMicros = static_cast<uint64_t>(now.tv_sec) * 1'000'000 +
                                   static_cast<uint64_t>(now.tv_nsec) / 1000;
        const uint64_t leftMicros = wakeAt <= nowMicros ? 0 : std::min<uint64_t>(wakeAt - nowMicros, 60'000'000);
        deadline = PollDeadline::Clock::now() + std::chrono::microseconds(leftMicros);
    }
    pollfd watched[2] = {{fd, static_cast<short>(events > 0 ? events : POLLIN), 0}, {output, 0, 0}};
    const int count = PollDeadline::until(std::span(watched, output >= 0 ? 2 : 1), deadline);
    if (count < 0)
        return std::unexpected(
            JournalError{JournalError::Kind::unreadable, "cannot wait for the journal: " + errnoText(errno) + "."});
    if (output >= 0 && (watched[1].revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    if (const int r = sd_journal_process(journal_); r < 0)
        return std::unexpected(
            JournalError{JournalError::Kind::unreadable, "cannot follow the journal: " + errnoText(r) + "."});
    return true;
}
