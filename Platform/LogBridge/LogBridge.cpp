#include "LogBridge/LogBridge.hpp"

#include <cerrno>
#include <cstring>

#include "LogBridge/JournalReader.hpp"
#include "LogBridge/JournalRecord.hpp"
#include "Platform/JournalLoss.hpp"
#include "Platform/UniqueFd.hpp"

namespace LogBridge {
namespace {

constexpr size_t flushAt = 64 * 1024;

void complain(int errors, const std::string& sentence) {
    const std::string line = "lumivane-log: " + sentence + "\n";
    (void)writeAll(errors, line);
}

enum class WriteResult { written, readerGone, failed };

/// Writes all of `pending` and empties it.
WriteResult flush(int output, std::string& pending, int& error) {
    const auto written = writeAll(output, pending);
    pending.clear();
    if (written) return WriteResult::written;
    error = written.error();
    return error == EPIPE ? WriteResult::readerGone : WriteResult::failed;
}

/// The exit status after a failed write: a reader that has gone is the normal end of a stream.
int stopWriting(WriteResult result, int error, int errors) {
    if (result == WriteResult::readerGone) return 0;
    complain(errors, std::string("cannot write records: ") + std::strerror(error) + ".");
    return exitJournalError;
}

/// Copies the entries from the reader's position to the end of what is there now, filtered by
/// level. Returns an exit status when the copy has to stop, none to go on.
std::optional<int> copyAvailable(JournalReader& reader, const JournalRecord::ShownLevels& levels, int output,
                                 int errors) {
    std::string pending;
    int error = 0;
    for (;;) {
        auto entry = reader.next();
        if (!entry) {
            // Records read before the failure are still delivered.
            flush(output, pending, error);
            complain(errors, entry.error().text);
            return exitJournalError;
        }
        if (!*entry) break;
        if (levels.shows(JournalRecord::messageType((*entry)->field("PRIORITY"))))
            pending += JournalRecord::recordLine(**entry);
        if (pending.size() >= flushAt) {
            if (auto result = flush(output, pending, error); result != WriteResult::written)
                return stopWriting(result, error, errors);
        }
    }
    if (auto result = flush(output, pending, error); result != WriteResult::written)
        return stopWriting(result, error, errors);
    return std::nullopt;
}

void warnAboutUnreadable(const JournalReader& reader, int errors) {
    const auto& files = reader.unreadableFiles();
    if (!files.empty())
        complain(errors, files.size() == 1
                             ? "the journal file " + files.front() +
                                   " is not readable by this user, so its entries are left out; add this user to "
                                   "the systemd-journal group to read it."
                             : std::to_string(files.size()) +
                                   " journal files are not readable by this user (for example " + files.front() +
                                   "), so their entries are left out; add this user to the systemd-journal group to "
                                   "read them.");
    // sd-journal leaves a truncated or damaged file out without a word; journalctl warns of it.
    const auto& damaged = reader.damagedFiles();
    if (damaged.empty()) return;
    const auto& first = damaged.front();
    const std::string which = damaged.size() == 1
                                  ? "the journal file " + first.path + " " + first.what + ", so its entries are"
                                  : std::to_string(damaged.size()) + " journal files cannot be read (" + first.path +
                                        " " + first.what + "), so their entries are";
    complain(errors, which + " left out; `journalctl --file " + first.path + " --verify` tells what is wrong.");
}

}  // namespace

int run(const LogBridgeCommand& command, int output, int errors) {
    switch (command.kind) {
    case LogBridgeCommand::Kind::showDrops:
        // The journal keeps every entry until its reader gets to it, so no reader is ever
        // dropped for being slow: there is nothing to report.
        return 0;

    case LogBridgeCommand::Kind::showArchive: {
        auto reader = JournalReader::openDirectory(command.archive);
        if (!reader) {
            complain(errors, reader.error().text);
            return exitJournalError;
        }
        warnAboutUnreadable(*reader, errors);
        reader->watchFiles();
        reader->seekHead();
        const auto status = copyAvailable(*reader, command.levels, output, errors);
        // Said last, so that it is what the reader of the complaints takes as the cause: a
        // failed read after files went away is their doing.
        if (const auto lost = reader->lostFiles(); !lost.empty()) complain(errors, JournalLoss::sentence(lost));
        return status.value_or(0);
    }

    case LogBridgeCommand::Kind::stream: {
        auto reader = JournalReader::openLocal();
        if (!reader) {
            complain(errors, reader.error().text);
            return exitJournalError;
        }
        warnAboutUnreadable(*reader, errors);
        reader->seekTail();
        for (;;) {
            if (auto status = copyAvailable(*reader, command.levels, output, errors)) return *status;
            auto changed = reader->waitForChange(output);
            if (!changed) {
                complain(errors, changed.error().text);
                return exitJournalError;
            }
            if (!*changed) return 0;  // the reader of our output has gone
        }
    }
    }
    return exitUsage;
}

int main(const std::vector<std::string>& arguments, int output, int errors) {
    auto command = LogBridgeCommand::parse(arguments);
    if (!command) {
        complain(errors, command.error().text);
        const std::string usage = LogBridgeCommand::usage();
        (void)writeAll(errors, usage);
        return exitUsage;
    }
    return run(*command, output, errors);
}

}  // namespace LogBridge
