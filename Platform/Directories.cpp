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

std::string fromEnvironment(const char* name, const char* fallbackBelowHome) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
    return home() + "/" + fallbackBelowHome;
}

std::expected<void, FileError> checkOne(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(FileError::system("create the directory", path, errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(FileError::system("inspect the directory", path, errno));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(FileError{FileError::Kind::notDirectory, path, 0,
                                         "The path " + path + " is not a directory; remove it and try again."});
    if (st.st_uid != ::getuid())
        return std::unexpected(
            FileError{FileError::Kind::otherOwner, path, 0,
                      "The directory " + path + " belongs to another user; remove it and try again."});
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
        const int code = errno;
        return std::unexpected(FileError{FileError::Kind::system, path, code,
                                         "Could not make the directory " + path + " private: " + std::strerror(code) +
                                             "."});
    }
    return {};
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
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    for (size_t slash = trimmed.find('/', 1); slash != std::string::npos; slash = trimmed.find('/', slash + 1)) {
        const std::string parent = trimmed.substr(0, slash);
        if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(FileError::system("create the directory", parent, errno));
    }
    return checkOne(trimmed);
}

std::expected<std::string, FileError> privateTemporary() {
    std::string base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') base = t;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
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
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace Directories
