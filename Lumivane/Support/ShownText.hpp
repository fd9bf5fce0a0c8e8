#pragma once
// Texts as the app shows them. The core's messages are shared with the tool, whose answers are
// read as Markdown and so mark commands with backticks; on screen those marks are noise. A path
// in running text is a single thing to read and copy: it never breaks across lines.
#include <string>
#include <string_view>

#include <QString>

class QFontMetrics;

namespace ShownText {

/// `text` without Markdown's code marks: each backtick is dropped, what it enclosed stays.
std::string plain(std::string_view text);
/// The same for Qt's text.
QString plainQ(const QString& text);

/// `path` as one unbreakable run for running text: cut in the middle with an ellipsis when it is
/// wider than `width` in `metrics`, then joined so that no line breaks inside it (its slashes,
/// dashes and spaces included). Copied, it reads as the path (or its cut) with invisible joiners.
QString unbrokenPath(const QString& path, const QFontMetrics& metrics, int width);

}  // namespace ShownText
