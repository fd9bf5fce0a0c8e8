// Desktop entries as the relay's catalogue reads them; the catalogue itself (processes,
// folders, icons) is tested through the relay in RelayServerTest.
#include <gtest/gtest.h>

#include "RunningApps.hpp"

namespace running_apps_test {

namespace {

using RunningApps::DesktopEntry;

TEST(RunningAppsTest, DesktopEntries) {
    const struct {
        const char* name;
        std::string text;
        std::optional<DesktopEntry> entry;
    } cases[] = {
        {"an application", "[Desktop Entry]\nType=Application\nName=Files\nExec=/usr/bin/nautilus --new-window %U\nIcon=org.gnome.Nautilus\n",
         DesktopEntry{"id", "Files", "nautilus", "org.gnome.Nautilus"}},
        {"a quoted program path with a space", "[Desktop Entry]\nType=Application\nName=A\nExec=\"/opt/my app/run\\\"er\" -x\n",
         DesktopEntry{"id", "A", "run\"er", ""}},
        {"escapes and spaces around keys", "[Desktop Entry]\n Type = Application\nName=Tab\\tand\\sspace\nExec=prog\n",
         DesktopEntry{"id", "Tab\tand space", "prog", ""}},
        {"the first of a repeated key", "[Desktop Entry]\nType=Application\nName=First\nName=Second\nExec=prog\n",
         DesktopEntry{"id", "First", "prog", ""}},
        {"keys of other groups", "[Desktop Action new]\nExec=other\nName=Other\n[Desktop Entry]\nType=Application\nExec=prog\n# Name=x\n",
         DesktopEntry{"id", "", "prog", ""}},
        {"hidden from menus", "[Desktop Entry]\nType=Application\nName=A\nExec=prog\nNoDisplay=true\n", std::nullopt},
        {"deleted", "[Desktop Entry]\nType=Application\nName=A\nExec=prog\nHidden=true\n", std::nullopt},
        {"a link", "[Desktop Entry]\nType=Link\nName=A\nURL=https://example.invalid/\n", std::nullopt},
        {"no program", "[Desktop Entry]\nType=Application\nName=A\n", std::nullopt},
        {"outside its group", "Type=Application\nExec=prog\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunningApps::parseDesktopEntry(c.text, "id"), c.entry);
    }
}

}  // namespace

}  // namespace running_apps_test
