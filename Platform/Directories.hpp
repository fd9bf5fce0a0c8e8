#pragma once
// Per-user directories on Linux: the XDG homes, and a private temporary directory, since
// /tmp is shared between users here.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FileError.hpp"

namespace Directories {

/// $HOME, else the password database's home directory.
std::string home();

/// $XDG_CACHE_HOME if absolute, else ~/.cache. No trailing "/".
std::string cacheHome();
/// $XDG_DATA_HOME if absolute, else ~/.local/share. No trailing "/".
std::string dataHome();
/// $XDG_CONFIG_HOME if absolute, else ~/.config. No trailing "/".
std::string configHome();

/// Creates `path` (and missing parents) as directories of this user with mode 0700, or checks
/// an existing one: it must be a real directory (not a link), owned by this user; group and
/// other permission bits are removed. Says which path failed and why when it can't.
std::expected<void, FileError> ensurePrivateDirectory(const std::string& path);

/// This user's runtime folder: $XDG_RUNTIME_DIR, else (or when that one is unfit, as after su,
/// which keeps the other user's) /run/user/<uid>. A folder is taken only when it is a folder
/// itself, not a link, this user's, and neither group nor others may write in it: whoever may
/// write there could put a link where a folder of ours is made. None when neither is fit.
/// No trailing "/".
std::optional<std::string> runtime();

/// This user's private temporary directory, "<$TMPDIR or /tmp>/lumivane-<uid>/", created on
/// first use with mode 0700 and checked as `ensurePrivateDirectory` does. Ends with "/".
std::expected<std::string, FileError> privateTemporary();

/// The names in `directory` ("." and ".." left out), in the order the system lists them; the
/// errno of opening it when it cannot be listed. Sweeps of stale files start here.
std::expected<std::vector<std::string>, int> entryNames(const std::string& directory);

}  // namespace Directories
