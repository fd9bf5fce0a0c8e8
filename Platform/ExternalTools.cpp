/*
 * Turns the name of an outside program into a path to run, and a failed start of the log tool into
 * a sentence for the user. resolve and besideExecutable ask overridden first, then fall back to
 * the expected place without checking that anything is there, so a missing program shows only when
 * it is started.
 */
#include "Platform/ExternalTools.hpp"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Paths.hpp"

namespace ExternalTools {
namespace {

// Empty means no override. The folder may replace just some programs: a name without an executable
// file there keeps its usual place.
std::string overridden(std::string_view name) {
    const std::string dir = overrideDirectory();
    if (dir.empty() || name.empty()) return {};
    std::string candidate = dir + "/" + std::string(name);
    return isExecutable(candidate) ? candidate : std::string{};
}

// "/usr/bin/x" gives "/usr/bin", "/x" gives "/" and a bare "x" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

/// What brings back a missing program: in a build folder (a CMakeCache.txt above its bin/) the
/// build of its target, which a partial build leaves out; in an installed prefix, an install.
std::string remedyForMissing(const std::string& path, const std::string& name) {
    // For /src/build/bin/lumivane-log, `bin` is /src/build/bin and `build` is /src/build, where
    // the CMakeCache.txt is looked for.
    const std::string bin = folderOf(path);
    const std::string build = folderOf(bin);
    struct stat st {};
    if (Paths::baseName(bin) == "bin" && ::stat((build + "/CMakeCache.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return "build it with: cmake --build " + build + " --target " + name;
    return "reinstall Lumivane";
}

}  // namespace

std::string overrideDirectory() {
    const char* dir = std::getenv("LUMIVANE_TOOL_OVERRIDES");
    if (!dir || dir[0] != '/') return {};
    std::string out = dir;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string executableDirectory() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the text is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolve(std::string_view systemPath) {
    if (auto fake = overridden(Paths::baseName(systemPath)); !fake.empty()) return fake;
    return std::string(systemPath);
}

std::string besideExecutable(std::string_view name) {
    if (auto fake = overridden(name); !fake.empty()) return fake;
    return executableDirectory() + "/" + std::string(name);
}

std::string logTool() { return besideExecutable("lumivane-log"); }

std::string logToolFailure(const std::string& path, const Process::LaunchError& error) {
    const std::string name(Paths::baseName(path));
    struct stat st {};
    // ENOENT also comes from a program whose interpreter is missing: only a path with nothing
    // at it is "not there".
    if (error.kind == Process::LaunchError::Kind::notFound && ::lstat(path.c_str(), &st) != 0)
        return "the journal bridge " + name + " is not at " + path + "; " + remedyForMissing(path, name);
    if (error.kind == Process::LaunchError::Kind::notPermitted)
        return "the journal bridge " + path + " cannot be run (" + error.text + "); reinstall Lumivane";
    return "the journal bridge " + path + " could not be started: " + error.text;
}

bool isExecutable(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a program counts. The regular-file test is needed because a
    // directory that may be searched also passes X_OK.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace ExternalTools
