// ctest-labels: peers
// The desktop app started as a user would, with "--connect-dlt" to Debian's dlt-daemon on
// loopback: its window connects on its own and the daemon's messages reach the window's store.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include <sqlite3.h>

#include "Support/DLTDaemon.hpp"
#include "Support/PeerProcess.hpp"
#include "Support/TestSupport.hpp"

namespace app_launch_peer_test {

using namespace std::chrono_literals;

/// Rows whose message starts with `prefix` in the session stores of process `pid` under `folder`.
int rowsInSessionStores(const std::string& folder, pid_t pid, const std::string& prefix) {
    const std::string stem = "lumivane-session-" + std::to_string(pid) + "-";
    int rows = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(stem) || !name.ends_with(".sqlite")) continue;
        sqlite3* db = nullptr;
        // Read-only and never created: the window may discard a store while it is looked at.
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM events WHERE message LIKE ?1 || '%'", -1, &statement,
                                   nullptr) == SQLITE_OK) {
                sqlite3_bind_text(statement, 1, prefix.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(statement) == SQLITE_ROW) rows += sqlite3_column_int(statement, 0);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
    }
    return rows;
}

TEST(AppLaunchPeerTest, ConnectDLTFlagShowsTheDaemonsMessages) {
    const std::string app = TestSupport::binPath("lumivane-app");
    if (::access(app.c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no " << app;
    TestSupport::TempDir dir;
    TestSupport::DLTDaemon daemon(dir);

    const std::string home = dir.file("home");
    std::filesystem::create_directories(home);
    const std::string output = dir.file("app.out");
    TestSupport::PeerProcess process({app, "--connect-dlt", "127.0.0.1:" + std::to_string(daemon.port())},
                                     {"QT_QPA_PLATFORM=offscreen", "HOME=" + home,
                                      "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                                      "XDG_CACHE_HOME=" + home + "/cache", "TMPDIR=" + home,
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-session-bus"},
                                     output);
    const pid_t pid = process.pid();
    const std::string stores = home + "/lumivane-" + std::to_string(::getuid());

    // The daemon hands a message only to the clients connected when it arrives: send until the
    // window's connection has taken one.
    int rows = 0;
    for (int attempt = 0; attempt < 60 && rows == 0; ++attempt) {
        daemon.sendLines({"lumivane-app-peer " + std::to_string(attempt)}, "APP1", "CTX1");
        std::this_thread::sleep_for(500ms);
        rows = rowsInSessionStores(stores, pid, "lumivane-app-peer ");
        ASSERT_FALSE(process.wait(0ms)) << "the app ended: " << TestSupport::readFile(output);
    }
    EXPECT_GT(rows, 0) << "no message reached the window; app output:\n"
                       << TestSupport::readFile(output) << "\ndaemon:\n"
                       << daemon.output();
}

}  // namespace app_launch_peer_test
