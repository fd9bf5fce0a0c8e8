#include "Support/ShownText.hpp"

#include <QFontMetrics>

namespace ShownText {

std::string plain(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '`') out += c;
    return out;
}

QString plainQ(const QString& text) {
    QString out = text;
    return out.remove(QLatin1Char('`'));
}

QString unbrokenPath(const QString& path, const QFontMetrics& metrics, int width) {
    const QString shown = metrics.horizontalAdvance(path) > width ? metrics.elidedText(path, Qt::ElideMiddle, width)
                                                                  : path;
    // A word joiner between every two characters forbids a break there whatever the line
    // breaker makes of slashes and dashes; a space becomes a no-break space.
    constexpr QChar joiner(0x2060);
    QString out;
    out.reserve(shown.size() * 2);
    for (qsizetype at = 0; at < shown.size(); ++at) {
        const QChar c = shown.at(at);
        if (at > 0 && !c.isLowSurrogate()) out += joiner;
        out += c == QLatin1Char(' ') ? QChar(0x00A0) : c;
    }
    return out;
}

}  // namespace ShownText
