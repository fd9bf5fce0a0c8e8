// The login service against the real systemctl, with no user manager to reach: the install
// reports systemctl's own first line and leaves the unit and its link for the next login.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "LumivaneTool/LoginService.hpp"
#include "Support/TestSupport.hpp"

namespace login_service_peer_test {

namespace {

namespace fs = std::filesystem;
using TestSupport::ScopedEnv;

TEST(LoginServicePeerTest, WithoutAUserBusInstallFailsWithSystemctlsWordsAndKeepsTheUnit) {
    if (::access("/usr/bin/systemctl", X_OK) != 0)
        GTEST_SKIP() << "systemctl is not installed (scripts/setup installs systemd)";
    TestSupport::TempDir dir;
    fs::create_directories(dir.file("runtime"));
    fs::permissions(dir.file("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
    // An empty runtime folder and no session bus: systemctl finds no manager of this user.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.file("runtime"));
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", nullptr);

    LoginService service = LoginService::make();
    service.executable = "/opt/lumivane/bin/lumivane";
    const auto installed = service.install({"--port", "9000"});
    ASSERT_FALSE(installed);
    const std::string unit = dir.file("config") + "/systemd/user/io.sarnwick.lumivane.serve.service";
    const std::string start = "wrote " + unit + ", but systemd did not start it: Failed to connect to bus";
    EXPECT_TRUE(installed.error().text.starts_with(start)) << installed.error().text;
    EXPECT_TRUE(installed.error().text.ends_with(
        "\nIt starts when you next log in to this computer. `lumivane serve --uninstall` removes it."));
    EXPECT_TRUE(fs::exists(unit));
    EXPECT_TRUE(
        fs::is_symlink(dir.file("config") + "/systemd/user/default.target.wants/io.sarnwick.lumivane.serve.service"));
    // Not reachable counts as not loaded.
    EXPECT_EQ(service.statusLine(),
              "Login service: installed, not started; it starts at your next login (/opt/lumivane/bin/lumivane serve "
              "--port 9000)");
}

}  // namespace

}  // namespace login_service_peer_test
