/*
 * Builds the loss sentence and recognises it again by its opening and its ending. Both functions
 * share the ending constant, but the openings are written out in each, so rewording one means
 * changing the other.
 */
#include "Platform/JournalLoss.hpp"

namespace JournalLoss {
namespace {

constexpr std::string_view ending = ": the entries shown are only part of the journal.";
constexpr size_t named = 5;

}  // namespace

std::string sentence(const std::vector<std::string>& files) {
    const bool one = files.size() == 1;
    std::string list;
    for (size_t i = 0; i < files.size() && i < named; ++i) {
        // "and" goes before the last path only when all are named: three give "a, b and c", seven
        // give "a, b, c, d, e and 2 more".
        if (i > 0) list += i + 1 == files.size() ? " and " : ", ";
        list += files[i];
    }
    if (files.size() > named) list += " and " + std::to_string(files.size() - named) + " more";
    const std::string why = "journald's vacuum removes old journal files and frees their space at once";
    return (one ? "the journal file " + list + " went away while it was read (" + why +
                      "), so those of its entries that were not read yet are missing"
                : std::to_string(files.size()) + " journal files went away while they were read (" + list + "; " + why +
                      "), so those of their entries that were not read yet are missing") +
           std::string(ending);
}

bool isSentence(std::string_view said) {
    // The plural form opens with the file count, hence the digit test.
    return said.ends_with(ending) && (said.starts_with("the journal file ") || said.starts_with("The journal file ") ||
                                      (!said.empty() && said.front() >= '0' && said.front() <= '9'));
}

}  // namespace JournalLoss
