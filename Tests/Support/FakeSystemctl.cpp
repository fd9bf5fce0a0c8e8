/*
 * Stands in for the service manager with a shell script whose state is plain files in the test's
 * folder: the test creates or removes them to steer the answers, and reads the log of calls back.
 * The unit check is separate and runs the real systemd-analyze, where there is one.
 */
#include "Support/FakeSystemctl.hpp"

#include <filesystem>
#include <unistd.h>

#include "Support/PeerProcess.hpp"

namespace TestSupport {

// The script picks its answer by the second argument, so one option is expected before the verb:
// in "--user restart x" it is "restart". Verbs without a case are logged and succeed. A failing
// restart exits before the touch, so it leaves the active state as it was.
void writeFakeSystemctl(const TempDir& dir, bool keepsState) {
    std::filesystem::create_directories(dir.file("fake"));
    const std::string active = "\"" + dir.file("active") + "\"";
    const std::string fails = "\"" + dir.file("restart-fails") + "\"";
    writeFile(dir.file("fake/systemctl"),
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> \"" +
                  dir.file("calls") +
                  "\"\n"
                  "case \"$2\" in\n"
                  "  show) if [ -f " +
                  active +
                  " ]; then printf 'ActiveState=active\\nMainPID=4242\\n';"
                  " else printf 'ActiveState=inactive\\nMainPID=0\\n'; fi ;;\n" +
                  (keepsState ? "  stop) rm -f " + active + " ;;\n" : std::string()) + "  restart) if [ -f " + fails +
                  " ]; then cat " + fails + " >&2; exit 1; fi" + (keepsState ? "; touch " + active : std::string()) +
                  " ;;\n"
                  "esac\n"
                  "exit 0\n",
              0755);
}

// Removing the log makes each look start afresh; with no calls since the last one the result is
// empty.
std::string takeSystemctlCalls(const TempDir& dir) {
    const std::string text = std::filesystem::exists(dir.file("calls")) ? readFile(dir.file("calls")) : "";
    std::filesystem::remove(dir.file("calls"));
    return text;
}

std::optional<UnitVerdict> verifyUserUnit(const TempDir& dir, const std::string& configHome, const std::string& unit) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) return std::nullopt;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("runtime"));
    // The runtime folder is made private to its owner, as XDG_RUNTIME_DIR is required to be.
    fs::permissions(dir.file("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    // Output of an earlier check must not be taken for this one's if the run writes none.
    fs::remove(dir.file("verify.out"));
    UnitVerdict verdict;
    verdict.status = runToEnd({"/usr/bin/systemd-analyze", "--user", "verify", unit},
                              {"XDG_CONFIG_HOME=" + configHome, "XDG_RUNTIME_DIR=" + dir.file("runtime")},
                              dir.file("verify.out"));
    verdict.output = fs::exists(dir.file("verify.out")) ? readFile(dir.file("verify.out")) : "";
    return verdict;
}

}  // namespace TestSupport
