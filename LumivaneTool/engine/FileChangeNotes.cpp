/*
 * Builds the sentences about a file that changed during its load, purely from the sizes, counts
 * and texts passed in. Each kind of change has one text for the load's answer and one for later
 * statuses, and the two must agree on what the stored rows stand for. For a cut file, both choose
 * their wording by readPastTheCut().
 */
#include "engine/FileChangeNotes.hpp"

namespace FileChangeNotes {
namespace {

// Only 1 takes the singular: 0 gives "0 bytes".
std::string bytes(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }
std::string messages(int64_t count) { return std::to_string(count) + " message(s)"; }

}  // namespace

std::string cut(const std::string& file, const FileCut& cut) {
    return file + " was cut short while it was loaded: it held " + bytes(cut.bytesBefore) +
           " when the load began and holds only " + bytes(cut.bytesNow) + " now.";
}

std::string cutLoaded(const std::string& file, const FileCut& cut, int64_t rows) {
    // The parameter hides the function of the same name, so the call needs its namespace.
    const std::string head = FileChangeNotes::cut(file, cut) + " ";
    if (cut.readPastTheCut())
        return head + "The " + messages(rows) + " read before the cut stay in the index, read from its first " +
               bytes(cut.bytesReadAtCut) +
               ": more than the file holds now. Call load_file again to read the file as it is now.";
    // The two counts are taken at different moments: with rowsReadAtCut 40 and rows 55, the text
    // tells of 40 read when the cut was seen and 55 in the index.
    return head + std::to_string(cut.rowsReadAtCut) + " message(s) had been read when the cut was seen, " +
           bytes(cut.bytesReadAtCut) + " into it; the load then read on to its new end, and the " + messages(rows) +
           " in the index are those of the file as it is now.";
}

std::string cutHeld(const std::string& file, const FileCut& cut, int64_t rows) {
    const std::string sizes = "from " + bytes(cut.bytesBefore) + " to " + bytes(cut.bytesNow);
    if (cut.readPastTheCut())
        return "The index holds the " + messages(rows) + " read from " + file +
               " before it was cut short while it was loaded (" + sizes +
               "): more than the file holds now. Call load_file again to read the file as it is now.";
    return "The index holds the " + messages(rows) + " of " + file +
           " as it is now: it was cut short while it was loaded, " + sizes + ".";
}

std::string journalPartLoaded(const std::string& file, const std::string& said, int64_t rows,
                              const std::string& fields) {
    // `said` must be a whole sentence with its own full stop, as a new one follows it directly.
    return "Read only part of " + file + ": " + said + " The " + messages(rows) +
           " read stay in the index, and only those. Query them with search_logs (fields: " + fields +
           "), or call load_file again to read the journal as it is now.";
}

std::string journalPartHeld(const std::string& file, const std::string& said, int64_t rows,
                            const std::optional<std::string>& lastRowAt) {
    // Without a time for the last row the text says "n/a", and the row count still stands.
    return "The index holds only PART of " + file + ": " + said + " " + messages(rows) +
           " were read, the last of them from " + lastRowAt.value_or("n/a") +
           ". Call load_file again to read the journal as it is now.";
}

}  // namespace FileChangeNotes
