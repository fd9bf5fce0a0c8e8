#include "decoders/RowDecoder.hpp"

bool LineSplitter::skipByteOrderMark(std::string_view& bytes) {
    static constexpr std::string_view mark = "\xEF\xBB\xBF";
    const size_t held = carry_.size();  // the mark's first bytes, from earlier slices
    size_t matched = 0;
    while (held + matched < mark.size() && matched < bytes.size() && bytes[matched] == mark[held + matched]) ++matched;
    if (held + matched == mark.size()) {
        carry_.clear();
        bytes.remove_prefix(matched);
        atStart_ = false;
        return true;
    }
    if (matched == bytes.size()) {
        carry_.append(bytes);
        return false;
    }
    atStart_ = false;  // no mark: what `carry_` holds is the first line's start
    return true;
}

void LineSplitter::keep(std::string_view rest, bool mayHoldNul) {
    if (rest.empty()) return;
    if (discarding_) return;
    if (carry_.size() + rest.size() > maxLineBytes) {
        // The line is already too long to keep: forget it and skip to its line feed.
        carry_.clear();
        carry_.shrink_to_fit();
        carryNul_ = false;
        discarding_ = true;
        ++dropped_;
        return;
    }
    if (mayHoldNul && !carryNul_) carryNul_ = rest.find('\0') != std::string_view::npos;
    carry_.append(rest);
}
