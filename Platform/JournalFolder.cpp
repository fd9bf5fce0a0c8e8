/*
 * Finds journal files by listing a folder, checking each entry's type and name, and then listing
 * the accepted machine folders the same way. The name tests work on text alone; find() combines
 * them with stat results. Failure to list the top folder ends the search, while a machine folder's
 * failure costs only that folder's files.
 */
#include "Platform/JournalFolder.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "Platform/Directories.hpp"

namespace JournalFolder {
namespace {

bool hexDigits(std::string_view text) {
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The length is settled first, so the fixed dash positions and substrings stay in range.
// hexDigits() accepts empty text and relies on this too.
bool isId128(std::string_view text) {
    if (text.size() == 32) return hexDigits(text);
    if (text.size() != 36) return false;
    for (const size_t dash : {8, 13, 18, 23})
        if (text[dash] != '-') return false;
    return hexDigits(text.substr(0, 8)) && hexDigits(text.substr(9, 4)) && hexDigits(text.substr(14, 4)) &&
           hexDigits(text.substr(19, 4)) && hexDigits(text.substr(24));
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

bool isJournalFileName(std::string_view name) {
    for (const std::string_view ending : {std::string_view(".journal"), std::string_view(".journal~")})
        if (name.size() > ending.size() && name.ends_with(ending)) return true;
    return false;
}

bool isMachineFolderName(std::string_view name) {
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return isId128(name);
    // Needs at least one character after the first dot: an id followed by a bare "." is refused.
    return dot + 1 < name.size() && isId128(name.substr(0, dot));
}

std::expected<Found, int> find(const std::string& folder, bool machineFolders) {
    const auto names = Directories::entryNames(folder);
    if (!names) return std::unexpected(names.error());
    Found found;
    std::vector<std::string> machines;
    for (const auto& name : *names) {
        const std::string path = joined(folder, name);
        struct stat status {};
        // stat follows symbolic links, so a linked journal file counts; an entry that vanished
        // since the listing is skipped.
        if (::stat(path.c_str(), &status) != 0) continue;
        if (S_ISREG(status.st_mode) && isJournalFileName(name)) found.files.push_back(path);
        else if (S_ISDIR(status.st_mode) && machineFolders && isMachineFolderName(name)) machines.push_back(path);
    }
    for (const auto& machine : machines) {
        // Passing false stops the recursion one level down.
        const auto inner = find(machine, false);
        if (!inner) {
            if (inner.error() == EACCES || inner.error() == EPERM) found.unlisted.push_back(machine);
            continue;
        }
        found.files.insert(found.files.end(), inner->files.begin(), inner->files.end());
    }
    return found;
}

}  // namespace JournalFolder
