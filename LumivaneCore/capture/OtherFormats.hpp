#pragma once
// Files that are a known other thing than a log Lumivane reads, told by their first bytes as the
// one look at a file (FileOpening) reads them: the journal's export text, its text as journalctl
// prints it, its JSON, and an Android bugreport; and, for a file the app takes for an export of
// this app by its name, whether its records are an export's. The tool's load_file and the app's
// import refuse such a file with what it is and the one command that makes a file they read (for
// a bugreport, from what its logcat sections are: Bugreport).
#include <optional>
#include <string>
#include <string_view>

#include "capture/Bugreport.hpp"
#include "capture/FileKind.hpp"

namespace OtherFormats {

enum class Kind {
    journalExport,     ///< `journalctl -o export`: entries of NAME=value lines
    journalText,       ///< `journalctl`'s short text, or a syslog file in its layout
    journalJson,       ///< `journalctl -o json`, `json-pretty` or `json-seq`
    androidBugreport,  ///< dumpstate's text, its logcat in "------ SYSTEM LOG" sections
};

/// The known other thing a file whose first bytes are `head` is; none for anything else.
std::optional<Kind> of(std::string_view head);

/// Why `reader` does not read the file at `path`, which is of `kind`, with the one command that
/// makes a file it reads (or, where none can, what to read instead). For a bugreport, what it
/// holds of logcat is `logs` (Bugreport::logsOfFile).
std::string refusal(Kind kind, const std::string& path, FileKind::Reader reader, const Bugreport::Logs& logs = {});

/// For a file taken for an export of this app by its name, whose first bytes are `head`: why
/// they begin no export's records (journal JSON, JSON whose first record has none of an export's
/// fields, text that is no JSON object), with what `reader` reads; none when they may (a first
/// record with a "timestamp" or "message", an empty object, no bytes, or a first record cut by the
/// end of `head` before its first field).
std::optional<std::string> notAnExport(std::string_view head, const std::string& path,
                                       FileKind::Reader reader = FileKind::Reader::app);

/// A path as one word of a shell command: as it is when it holds nothing a shell reads, else
/// between single quotes.
std::string shellWord(std::string_view path);

/// The path of a file beside the one at `path`, named by its name without its extension and
/// `suffix`.
std::string beside(const std::string& path, const std::string& suffix);

}  // namespace OtherFormats
