/*
 * Finds this user's folders and makes or checks the private ones. The XDG homes are only text,
 * taken from the environment or built below home(), and nothing is created for them.
 * ensurePrivateDirectory creates missing parents from the top down and leaves the last component
 * to checkOne; privateTemporary relies on it, while runtime accepts only folders that already
 * exist. Nothing is remembered between calls, so a changed environment counts from the next call
 * on.
 */
#include "Platform/Directories.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Directories {
namespace {

// An unset, empty or relative value falls back: the first character of an empty text is its
// terminating zero, not '/'. With HOME=/home/u and XDG_CACHE_HOME=cache, the result is
// /home/u/.cache.
std::string fromEnvironment(const char* name, const char* fallbackBelowHome) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
    return home() + "/" + fallbackBelowHome;
}

std::expected<void, FileError> checkOne(const std::string& path) {
    // Creating first and accepting EEXIST leaves no gap between a look and the creation. Whatever
    // already stands there is judged by the checks below, just like a new folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(FileError::system("create the directory", path, errno));
    struct stat st {};
    // lstat shows a link as a link, so one that points to a directory fails the next test too.
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(FileError::system("inspect the directory", path, errno));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(FileError{FileError::Kind::notDirectory, path, 0,
                                         "The path " + path + " is not a directory; remove it and try again."});
    if (st.st_uid != ::getuid())
        return std::unexpected(
            FileError{FileError::Kind::otherOwner, path, 0,
                      "The directory " + path + " belongs to another user; remove it and try again."});
    // Group and other bits are dropped and owner bits are never added: 0755 becomes 0700, while
    // 0500 has nothing to drop and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
        // Kept at once, since building the texts below may change errno.
        const int code = errno;
        return std::unexpected(
            FileError{FileError::Kind::system, path, code,
                      "Could not make the directory " + path + " private: " + std::strerror(code) + "."});
    }
    return {};
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

/// A folder of this user's that nobody else may write in, reached without following a link at its end.
bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    // Others may still read: 0755 passes, 0775 does not.
    return path.starts_with('/') && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string cacheHome() { return fromEnvironment("XDG_CACHE_HOME", ".cache"); }
std::string dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }
std::string configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }

std::expected<void, FileError> ensurePrivateDirectory(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return std::unexpected(
            FileError{FileError::Kind::notAbsolute, path, 0, "The directory path '" + path + "' is not absolute."});
    // Parents are created as needed but only the last component is held to the private rules:
    // the parents (such as /tmp or ~) are not ours to change.
    const std::string trimmed = withoutTrailingSlashes(path);
    // The search starts behind the leading slash, so the root is never created. For /a/b/c this
    // tries /a and /a/b; /a/b/c itself is left to checkOne.
    for (size_t slash = trimmed.find('/', 1); slash != std::string::npos; slash = trimmed.find('/', slash + 1)) {
        const std::string parent = trimmed.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(FileError::system("create the directory", parent, errno));
    }
    return checkOne(trimmed);
}

std::optional<std::string> runtime() {
    if (const char* session = std::getenv("XDG_RUNTIME_DIR")) {
        if (std::string folder = withoutTrailingSlashes(session); isPrivateFolder(folder)) return folder;
    }
    // su, sudo and docker exec start without the variable (or keep another user's).
    if (std::string own = "/run/user/" + std::to_string(::getuid()); isPrivateFolder(own)) return own;
    return std::nullopt;
}

std::expected<std::string, FileError> privateTemporary() {
    const char* t = std::getenv("TMPDIR");
    const std::string base = withoutTrailingSlashes(t && t[0] == '/' ? t : "/tmp");
    const std::string path = base + "/lumivane-" + std::to_string(::getuid());
    if (auto checked = ensurePrivateDirectory(path); !checked) return std::unexpected(checked.error());
    return path + "/";
}

std::expected<std::vector<std::string>, int> entryNames(const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return std::unexpected(errno);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // The name is copied because the next readdir may overwrite the entry.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace Directories
