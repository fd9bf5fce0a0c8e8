// The desktop app ended by a signal, as logging out, `kill` or a closed terminal end it: it quits
// as Quit does, and the session stores of its windows go with it (they were left behind for the
// next start to remove, gigabytes of them after a long capture).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace app_exit_signal_test {

using namespace std::chrono_literals;

/// The session store files of process `pid` under `folder`.
int sessionStores(const std::string& folder, pid_t pid) {
    const std::string stem = "lumivane-session-" + std::to_string(pid) + "-";
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(stem) && name.ends_with(".sqlite")) ++count;
    }
    return count;
}

TEST(AppExitSignalTest, EachEndingSignalQuitsTheAppAndDeletesItsSessionStores) {
    const std::string app = TestSupport::binPath("lumivane-app");
    if (::access(app.c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no " << app;
    struct Case {
        int signal;
        const char* name;
        /// What the app is given: a home screen, a file, a live capture.
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {SIGTERM, "SIGTERM, a file's window", {"daemon-capture.dlt"}},
        {SIGINT, "SIGINT, the home screen", {}},
        {SIGHUP, "SIGHUP, a live capture", {"--autostart-capture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string home = dir.file("home");
        std::filesystem::create_directories(home);
        std::filesystem::copy_file(TestSupport::fixturePath("dlt/daemon-capture.dlt"), home + "/daemon-capture.dlt");
        std::vector<std::string> argv{app};
        for (const auto& argument : c.arguments)
            argv.push_back(argument.ends_with(".dlt") ? home + "/" + argument : argument);
        const std::string output = dir.file("app.out");
        TestSupport::PeerProcess process(
            argv,
            {"QT_QPA_PLATFORM=offscreen", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
             "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache", "XDG_RUNTIME_DIR=" + home + "/run",
             "TMPDIR=" + home, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-session-bus"},
            output);
        const pid_t pid = process.pid();
        const std::string stores = home + "/lumivane-" + std::to_string(::getuid());

        // The window is up once its store is on disk; the app must still run then.
        bool up = false;
        for (int look = 0; look < 1000 && !up; ++look) {
            up = sessionStores(stores, pid) > 0;
            if (!up) {
                ASSERT_FALSE(process.wait(20ms)) << "the app ended early: " << TestSupport::readFile(output);
            }
        }
        ASSERT_TRUE(up) << "no session store appeared: " << TestSupport::readFile(output);

        ASSERT_EQ(::kill(pid, c.signal), 0);
        ASSERT_TRUE(process.wait(20s)) << "the app did not end: " << TestSupport::readFile(output);
        EXPECT_EQ(process.exitCode(), 0) << "quit, not killed: " << TestSupport::readFile(output);
        EXPECT_EQ(sessionStores(stores, pid), 0) << "its session stores are deleted";
    }
}

}  // namespace app_exit_signal_test
