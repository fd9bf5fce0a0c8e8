#pragma once
// What load_file and the statuses after it say of a file that changed while it was loaded: a
// plain file cut short (FileCut), whose rows read stay, and a saved journal whose files went away
// while the journal bridge read them, whose rows are only part of it. `file` names the file and
// its format as the answers do ("x.logcat (Android logcat dump)").
#include <cstdint>
#include <optional>
#include <string>

#include "capture/FileCut.hpp"

namespace FileChangeNotes {

/// The cut as a sentence: what the file held when the load began and what it holds now.
std::string cut(const std::string& file, const FileCut& cut);
/// The load's answer on a cut file that gave `rows` rows: the cut, the rows read before it and
/// what they are beside the file as it is now.
std::string cutLoaded(const std::string& file, const FileCut& cut, int64_t rows);
/// What every status says while the index holds those rows.
std::string cutHeld(const std::string& file, const FileCut& cut, int64_t rows);

/// The load's answer on a journal of which the bridge said `said` (JournalLoss) after `rows`
/// rows; `fields` the queryable fields, as the answers list them.
std::string journalPartLoaded(const std::string& file, const std::string& said, int64_t rows,
                              const std::string& fields);
/// What every status says while the index holds those rows, the last of them from `lastRowAt`.
std::string journalPartHeld(const std::string& file, const std::string& said, int64_t rows,
                            const std::optional<std::string>& lastRowAt);

}  // namespace FileChangeNotes
