#include "Support/KeyringSession.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace TestSupport {

namespace {

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t end = rest.find(':', start);
        const std::string folder = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

KeyringSession::KeyringSession() {
    for (const char* program : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (!onPath(program)) {
            problem_ = std::string(program) + " is not installed (scripts/setup installs it)";
            return;
        }
    }
    namespace fs = std::filesystem;
    fs::create_directories(home());
    fs::create_directories(dir_.file("run"));
    fs::permissions(dir_.file("run"), fs::perms::owner_all, fs::perm_options::replace);
    // The shell unlocks (and so creates) the login keyring, tells the bus address, and keeps the
    // session until the stop file appears; dbus-run-session then ends the bus and the daemon.
    const std::string script =
        "echo test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1; "
        // The daemon makes the login keyring and its default alias after it has answered: wait for
        // the alias, or the first save finds no default keyring. A stop asked meanwhile ends the
        // shell, so that dbus-run-session ends the bus and the daemon with it.
        "i=0; until [ -e \"$1/stop\" ] || dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.secrets "
        "/org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null "
        "| grep -q /org/freedesktop/secrets/collection/; do i=$((i+1)); [ $i -ge 300 ] && exit 1; sleep 0.1; done; "
        "[ -e \"$1/stop\" ] && exit 0; "
        "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$1/address.tmp\" && mv \"$1/address.tmp\" \"$1/address\"; "
        "while [ ! -e \"$1/stop\" ]; do sleep 0.1; done";
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"dbus-run-session", "--", "sh", "-c", script, "keyring", dir_.path()},
        std::vector<std::string>{"HOME=" + home(), "XDG_RUNTIME_DIR=" + dir_.file("run"),
                                 "XDG_DATA_HOME=" + home() + "/.local/share", "XDG_CONFIG_HOME=" + home() + "/.config",
                                 "DISPLAY="},
        dir_.file("session.log"));
    // Long: only a daemon that never answers waits it out, and a loaded machine starts it slowly.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
        if (fs::exists(dir_.file("address"))) {
            address_ = readFile(dir_.file("address"));
            while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
            return;
        }
        if (process_->wait(std::chrono::milliseconds(50))) break;
    }
    problem_ = "the keyring session did not start: " + readFile(dir_.file("session.log"));
}

KeyringSession::~KeyringSession() {
    if (!process_) return;
    writeFile(dir_.file("stop"), "");
    process_->wait(std::chrono::seconds(5));
}

void KeyringSession::adoptInThisProcess() const {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.file("run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() + "/.local/share").c_str(), 1);
}

const KeyringSession& KeyringSession::process() {
    static const KeyringSession session;
    static const bool adopted = [] {
        if (!session.address().empty()) session.adoptInThisProcess();
        return true;
    }();
    (void)adopted;
    return session;
}

}  // namespace TestSupport
