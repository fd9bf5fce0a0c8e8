#pragma once
// The systemd user services' suites: a fake systemctl, and systemd's own check of a unit file.
// The systemctl: a shell script in `<dir>/fake` (the
// override folder) that appends each call's arguments to `<dir>/calls`, answers `show` as
// active with pid 4242 while the file `<dir>/active` exists, and fails `restart` with the text
// of `<dir>/restart-fails` on its error output while that file exists. With `keepsState`,
// `restart` makes the service active and `stop` ends it, as the real manager would.
#include <optional>
#include <string>

#include "Support/TestSupport.hpp"

namespace TestSupport {

void writeFakeSystemctl(const TempDir& dir, bool keepsState);
/// The calls since the last look, one line of arguments each.
std::string takeSystemctlCalls(const TempDir& dir);

/// What `systemd-analyze --user verify` said of a unit (its two outputs together).
struct UnitVerdict {
    int status = -1;
    std::string output;
};
/// systemd's own reading of the user unit `unit` under the config folder `configHome`; none
/// when this machine has no systemd-analyze.
std::optional<UnitVerdict> verifyUserUnit(const TempDir& dir, const std::string& configHome, const std::string& unit);

}  // namespace TestSupport
