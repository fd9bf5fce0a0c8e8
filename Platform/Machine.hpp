#pragma once
// This computer as shown to people: its name and its operating system.
#include <string>
#include <string_view>

namespace Machine {

/// The name people gave the computer: PRETTY_HOSTNAME of /etc/machine-info when set, else the
/// host name. Empty when the system gives none.
std::string displayName();

/// The operating system and its version as shown to people, from /etc/os-release (NAME and
/// VERSION_ID, for example "Debian GNU/Linux 12"), else the kernel's name and release.
std::string osVersion();

/// The text of /etc/os-release (else /usr/lib/os-release); empty when neither can be read.
std::string osReleaseText();

/// The value of `key` in a shell-style assignment file such as /etc/os-release, unquoted;
/// empty when absent.
std::string assignmentValue(std::string_view fileText, std::string_view key);

}  // namespace Machine
