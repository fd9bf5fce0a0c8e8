#pragma once
// What journalctl --directory reads in a folder: the journal files in it (".journal", and
// ".journal~", the name journald gives a file it did not close cleanly) and those in its machines'
// folders one level down, each named by a machine id (optionally followed by "." and a log
// namespace), as /var/log/journal holds them. A folder of any other name one level down holds
// nothing journalctl reads, whatever is in it.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace JournalFolder {

/// A journal file by its name: it ends in ".journal" or ".journal~".
bool isJournalFileName(std::string_view name);
/// A machine's folder by its name: a 128-bit id (32 hexadecimal digits, or the 36 characters of
/// its UUID form), alone or followed by "." and a namespace.
bool isMachineFolderName(std::string_view name);

struct Found {
    /// The regular journal files, the folder's own first, then each machine folder's.
    std::vector<std::string> files;
    /// The machine folders that could not be listed: errno EACCES or EPERM.
    std::vector<std::string> unlisted;
};

/// The journal files in `folder` and, with `machineFolders`, in its machine folders; errno when
/// `folder` itself cannot be listed.
std::expected<Found, int> find(const std::string& folder, bool machineFolders = true);

}  // namespace JournalFolder
