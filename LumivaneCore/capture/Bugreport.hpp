#pragma once
// An Android bugreport's logcat, as its section headers name it. dumpstate writes each command it
// runs behind a header such as "------ SYSTEM LOG (logcat -v threadtime -d *:v) ------": the
// logcat sections (SYSTEM LOG, EVENT LOG, RADIO LOG, LAST LOGCAT …) are told by their commands,
// and their layout by the -v words those commands give (Android 5 writes threadtime, Android 9 on
// threadtime with a uid column, the oldest releases `-v time`). The tool's load_file and the
// app's import refuse a bugreport with what its sections are and the command that cuts one into
// a file they read, run on the file itself.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/FileKind.hpp"

namespace Bugreport {

/// A section whose header names a logcat command that prints log lines (not its statistics,
/// buffer sizes or a binary dump).
struct LogSection {
    std::string title;  ///< "SYSTEM LOG"
    /// The format word the command names, lower-cased ("threadtime", "long", "brief"); empty when
    /// it names none (the last one counts, as for logcat).
    std::string format;
    /// The modifier words it names, lower-cased, in its order ("printable", "uid").
    std::vector<std::string> modifiers;
    /// Its -v words as the header writes them ("-v threadtime -v printable"); empty when none.
    std::string formatWords;
    /// For a command that names no format: whether the section's first lines are threadtime
    /// lines (those of `-v uid` with their uid column left out), as logcat's default has been
    /// since Android 7 (brief before).
    bool linesThreadtime = false;
    bool operator==(const LogSection&) const = default;
};

/// The log section a line is the header of; none for any other line (a carriage return at its
/// end is no part of it).
std::optional<LogSection> sectionOf(std::string_view line);

/// What a bugreport holds of logcat.
struct Logs {
    /// Its log sections, in the file's order.
    std::vector<LogSection> sections;
    /// The look stopped at `lookLimit` bytes, before the file's end.
    bool partly = false;
    bool operator==(const Logs&) const = default;
};

/// How much of a bugreport is looked at for its sections: a bugreport is tens of megabytes, its
/// logcat sections in its first half; what is past this is left unread.
inline constexpr size_t lookLimit = size_t{256} << 20;

/// The log sections of the text `bytes`, as far as `lookLimit`.
Logs logsOf(std::string_view bytes);
/// The log sections of the file open at `fd`, read from its start without moving its offset (as
/// far as `lookLimit`); what a failed read leaves unread is left out.
Logs logsOfFile(int fd);

/// Why `reader` does not read the bugreport at `path`, whose sections are `logs`: the layout of
/// each, as its header names it; for a threadtime section, the command that cuts it from the
/// file into a `.logcat` that `reader` reads (taking out a `-v uid` column, cutting `-v usec` or
/// `-v nsec` times to milliseconds); for sections in another layout, which it is, how their lines
/// are read once cut out, and what writes a threadtime log.
std::string refusal(const std::string& path, const Logs& logs, FileKind::Reader reader);

}  // namespace Bugreport
