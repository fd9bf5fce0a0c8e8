#include "decoders/RowDecoder.hpp"

void LineSplitter::keep(std::string_view rest) {
    if (rest.empty()) return;
    if (discarding_) return;
    if (carry_.size() + rest.size() > maxLineBytes) {
        // The line is already too long to keep: forget it and skip to its line feed.
        carry_.clear();
        carry_.shrink_to_fit();
        discarding_ = true;
        ++dropped_;
        return;
    }
    carry_.append(rest);
}

