#pragma once
// The words in which the journal bridge tells that journal files went away while it read them
// (journald's vacuum removes old files and frees their blocks at once, so even a reader that holds
// one open finds nothing more in it), and by which the bridge's readers know that sentence among
// the others it says: the entries it printed are only part of the journal.
#include <string>
#include <string_view>
#include <vector>

namespace JournalLoss {

/// The sentence for `files` (their paths as the read found them; at least one), without the
/// program's name: "the journal file … went away while it was read (…), so …: the entries shown
/// are only part of the journal." At most five paths are named, then how many more.
std::string sentence(const std::vector<std::string>& files);

/// Whether `said`, a sentence the bridge said in its own name (its first letter may be a
/// capital, a full stop added), is that sentence.
bool isSentence(std::string_view said);

}  // namespace JournalLoss
