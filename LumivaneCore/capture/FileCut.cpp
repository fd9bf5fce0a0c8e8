/*
 * Polls a descriptor's size with fstat after each read and keeps the first shrink it sees; the
 * final look only refreshes the size reported.
 */
#include "capture/FileCut.hpp"

#include <algorithm>
#include <sys/stat.h>

FileCutWatch::FileCutWatch(int fd) : fd_(fd) {
    struct stat found {};
    regular_ = ::fstat(fd_, &found) == 0 && S_ISREG(found.st_mode) && found.st_size >= 0;
    if (regular_) most_ = static_cast<uint64_t>(found.st_size);
}

std::optional<uint64_t> FileCutWatch::size() const {
    struct stat found {};
    if (::fstat(fd_, &found) != 0 || found.st_size < 0) return std::nullopt;
    return static_cast<uint64_t>(found.st_size);
}

void FileCutWatch::afterRead(uint64_t bytesRead, uint64_t rowsRead) {
    if (!regular_) return;
    // What was read, the file held: a file that grew is measured by the most it held.
    most_ = std::max(most_, bytesRead);
    const auto now = size();
    if (!now) return;
    // The first cut freezes the peak. Sizes 100, 150, then 80 after 120 bytes read give 150 before
    // and 80 now; a later shrink changes only `bytesNow`, in atEnd.
    if (*now < most_ && !cut_) cut_ = FileCut{most_, *now, bytesRead, rowsRead};
    if (!cut_) most_ = std::max(most_, *now);
}

std::optional<FileCut> FileCutWatch::atEnd(uint64_t bytesRead, uint64_t rowsRead) {
    afterRead(bytesRead, rowsRead);
    if (!cut_) return std::nullopt;
    if (const auto now = size()) cut_->bytesNow = *now;
    return cut_;
}
