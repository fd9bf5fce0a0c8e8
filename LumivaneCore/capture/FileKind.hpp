#pragma once
// The kinds of log file Lumivane reads, in one table that the tool's load_file and the app's
// import both read: per kind the extensions that name it, the look at the first bytes that
// decides a ".log" or ".txt", its store's descriptor, its decoder, how its bytes are opened,
// whether it is text, and whether load_file reads it (the app reads every kind). An extension
// counts in any case.
#include <string>
#include <string_view>
#include <vector>

#include "Platform/WallClock.hpp"
#include "decoders/RowDecoder.hpp"

struct SourceDescriptor;

struct FileKind {
    enum class Id { logArchive, lumivaneKitExport, dlt, logcat };
    /// How a kind's bytes are reached.
    enum class Opening {
        regularFile,  ///< the file itself
        archive,      ///< the log tool's records of a saved journal folder
    };
    /// Who reads a file: load_file reads the kinds marked `readByTool`, the app every kind.
    enum class Reader { tool, app };

    Id id;
    /// Lower-case extensions that name the kind by themselves.
    std::vector<std::string_view> extensions;
    /// Lower-case extensions that name the kind only when `sniff` finds it in the file's first bytes.
    std::vector<std::string_view> sniffedExtensions;
    bool (*sniff)(std::string_view head) = nullptr;
    const SourceDescriptor& (*descriptor)() = nullptr;
    /// New decoders for the file at `path` that make rows of `rows` (the kind's descriptor, or
    /// the one `descriptorFor` finds), dating what has no date of its own by `now`.
    RowDecoderFactory (*decoders)(const std::string& path, WallClock now, const SourceDescriptor& rows) = nullptr;
    Opening opening = Opening::regularFile;
    /// The file is text, which the decoders read as UTF-8: in another encoding it is refused.
    bool text = false;
    /// The format's name in the app.
    std::string_view appName;
    /// The format's name in load_file's answers; empty when load_file does not read the kind.
    std::string_view toolName;
    /// For a kind whose files may hold another source's rows (an export of this app may be the
    /// app's copy of a logcat or DLT window): whose, by the file's first bytes.
    const SourceDescriptor& (*rowsOf)(std::string_view head) = nullptr;

    bool readByTool() const { return !toolName.empty(); }
    /// The descriptor of the rows of a file of this kind whose first bytes are `head`.
    const SourceDescriptor& descriptorFor(std::string_view head) const { return rowsOf ? rowsOf(head) : descriptor(); }
    /// "*.logcat *.log *.txt": the patterns of the kind's file names, for an open panel.
    std::string namePatterns() const;

    /// Every kind, in the order they are told apart.
    static const std::vector<FileKind>& all();
    static const FileKind& of(Id id);
    /// The kind `reader` reads the file at `path` as, by its extension (a folder also by the
    /// journal files it holds) and, where the extension leaves it open, by `head`, the file's
    /// first bytes as FileOpening reads them; none for a file of no kind it reads.
    static const FileKind* forPath(const std::string& path, Reader reader, std::string_view head);
    /// Whether `path` is a folder of journal files, as journalctl --directory reads one: it holds
    /// journal files itself or in a machine's folder one level down (/var/log/journal/ holds one
    /// folder per machine, named by its id), or such a machine's folder it may not list. Such a
    /// folder is a saved journal whatever its name; a folder of journal folders is none.
    static bool holdsJournalFiles(const std::string& path);
    /// What `reader` reads, in one sentence for a user: "It opens journal folders (...), ...".
    static std::string readKinds(Reader reader);
    /// The kinds the app opens in a few words each, for an open panel's title: "a journal folder,
    /// an export of this app, a .dlt capture or an Android logcat dump".
    static std::string appKindNames();
    /// Why the file or folder at `path` is not read, with what `reader` reads, in sentences to show;
    /// for a folder it may not list, that it cannot tell.
    static std::string refusal(const std::string& path, Reader reader);
    /// load_file's answer for a file of no kind it reads: "Don't know how to read <fileName>.
    /// Supported: .logarchive (a saved journal directory), …", the kinds it reads listed.
    static std::string loadFileRefusal(const std::string& fileName);
    /// A journal file by its name (".journal", or ".journal~" as journald renames one it stopped
    /// writing): load_file and the app read it as a saved journal folder that holds only it.
    static bool isJournalFile(const std::string& path);
    /// The last path component, as answers name the file; an archive folder may end in "/".
    static std::string fileName(const std::string& path);
    /// The extension of the last path component, lower-cased; empty when it has none.
    static std::string extension(const std::string& path);
};
