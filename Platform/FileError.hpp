#pragma once
// A file-system operation that failed: on which path, errno's code when the system refused it,
// and the sentence the user is shown. Directories, AtomicFile and UserUnits answer it, and so
// do the files made with them.
#include <string>
#include <string_view>

struct FileError {
    enum class Kind {
        system,        ///< a system call on `path` failed; `code` is its errno
        notAbsolute,   ///< `path` is not absolute
        notDirectory,  ///< something other than a directory (a file, a link) stands at `path`
        otherOwner,    ///< the directory at `path` belongs to another user
        unreadable,    ///< `path` could not be read, or did not say what it should
    };

    Kind kind;
    std::string path;
    /// The errno of the call that failed; 0 when no system call reported the failure.
    int code = 0;
    /// One sentence naming what failed on which path and why: "Could not create the directory
    /// /run/user/1000/lumivane: Permission denied."
    std::string text;

    bool operator==(const FileError&) const = default;

    /// "Could not <action> <path>: <errno's words>.", of kind `system`. The path is taken by
    /// reference so that nothing runs between the failed call and the read of errno.
    static FileError system(std::string_view action, const std::string& path, int code);
};
