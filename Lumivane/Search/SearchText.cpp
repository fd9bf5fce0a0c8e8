/*
 * Gives the search bar its text operations by decoding the text to a QString where characters
 * matter and working on the stored bytes where they do not.
 */
#include "Search/SearchText.hpp"

#include <QString>

#include "Support/QtText.hpp"

namespace {

// The space category takes in no-break and ideographic spaces but not line feeds, which are
// control characters.
bool horizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

namespace SearchText {

std::string lower(std::string_view text) { return qtext(text).toLower().toStdString(); }

// Case counts here, so a caller that wants to ignore it must lower both sides first. An empty
// prefix matches.
bool startsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool hasWhitespace(std::string_view text) {
    const QString s = qtext(text);
    for (QChar c : s)
        if (c.isSpace()) return true;
    return false;
}

std::string trimHorizontal(std::string_view text) {
    const QString s = qtext(text);
    // The bounds meet on a text of nothing but spaces, which gives an empty result.
    qsizetype begin = 0, end = s.size();
    while (begin < end && horizontalSpace(s[begin])) ++begin;
    while (end > begin && horizontalSpace(s[end - 1])) --end;
    return s.mid(begin, end - begin).toStdString();
}

// An emoji of four UTF-8 bytes counts 2, an accented letter of two bytes counts 1.
int utf16Length(std::string_view text) { return static_cast<int>(qtext(text).size()); }

}  // namespace SearchText
