#pragma once
// What the fixed attributes of every signal are made from: the build's version values and
// this computer's operating system and machine.
#include <optional>
#include <string>

struct AppInfo {
    /// The build's version; absent when the build gives none.
    std::optional<std::string> shortVersion;
    /// The build's number; absent when the build gives none.
    std::optional<std::string> buildNumber;
    /// The text of /etc/os-release.
    std::string osReleaseText;
    /// The kernel's release (uname -r).
    std::string kernelRelease;
    /// The kernel's machine name (uname -m), such as x86_64 or aarch64.
    std::string machine;

    bool operator==(const AppInfo&) const = default;

    /// This build on this computer.
    static AppInfo current();
};
