// Desktop entries as the relay's catalogue reads them, and the file an entry's program resolves to; the catalogue
// itself (processes, folders, icons) is tested through the relay in RelayServerTest.
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/RunningApps.hpp"
#include "Support/TestSupport.hpp"

namespace running_apps_test {

namespace {

using RunningApps::DesktopEntry;

TEST(RunningAppsTest, KeysOfOneGroup) {
    using Keys = RunningApps::DesktopKeys;
    // The wanted group appears twice, once with a carriage return and spaces around its key. Its
    // first text/plain wins, so later.desktop is dropped, and the second appearance adds
    // text/x-csrc. image/png stays out, since its group only begins with the same name.
    const std::string list = "# user defaults\n[Added Associations]\ntext/plain=vim.desktop;\n"
                             "[Default Applications]\r\n text/plain = gedit.desktop;code.desktop\r\n"
                             "text/plain=later.desktop\n[Default Applications Extra]\nimage/png=eog.desktop\n"
                             "[Default Applications]\ntext/x-csrc=vim.desktop\n";
    // Values come back as written: the trailing semicolon of "vim.desktop;" stays and the \s in a
    // name is not turned into a space. A group that is not there gives an empty map, not an error.
    const struct {
        const char* name;
        std::string text;
        std::string group;
        Keys keys;
    } cases[] = {
        {"the group's keys, trimmed, the first of a repeated key counting, and a repeated group's too", list,
         "Default Applications", Keys{{"text/plain", "gedit.desktop;code.desktop"}, {"text/x-csrc", "vim.desktop"}}},
        {"another group of the same file", list, "Added Associations", Keys{{"text/plain", "vim.desktop;"}}},
        {"a group that is only a name's start", "[Default Applications Extra]\na=b\n", "Default Applications", Keys{}},
        {"no such group", list, "Removed Associations", Keys{}},
        {"a desktop file's entry", "[Desktop Entry]\nName=A\\sB\n[Desktop Action x]\nName=C\n", "Desktop Entry",
         Keys{{"Name", "A\\sB"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(RunningApps::keyFileGroup(c.text, c.group), c.keys) << c.name;
}

TEST(RunningAppsTest, DesktopEntries) {
    const struct {
        const char* name;
        // The program is the first word of Exec that is not a field code: "%k prog %U" gives
        // "prog". Quotes keep a space inside the word, and \" within them stands for a plain
        // quote, so "/opt/my app/run\"er" has the file name run"er.
        std::string text;
        // The values are the id, the name, the program's file name, the icon and the program as
        // Exec gives it. A missing name or icon is an empty string and the entry still counts.
        // Without a program, with another type than Application, or with NoDisplay or Hidden set,
        // there is no entry at all.
        std::optional<DesktopEntry> entry;
    } cases[] = {
        {"an application",
         "[Desktop Entry]\nType=Application\nName=Files\nExec=/usr/bin/nautilus --new-window %U\nIcon=org.gnome.Nautilus\n",
         DesktopEntry{"id", "Files", "nautilus", "org.gnome.Nautilus", "/usr/bin/nautilus"}},
        {"a quoted program path with a space",
         "[Desktop Entry]\nType=Application\nName=A\nExec=\"/opt/my app/run\\\"er\" -x\n",
         DesktopEntry{"id", "A", "run\"er", "", "/opt/my app/run\"er"}},
        {"escapes and spaces around keys", "[Desktop Entry]\n Type = Application\nName=Tab\\tand\\sspace\nExec=prog\n",
         DesktopEntry{"id", "Tab\tand space", "prog", "", "prog"}},
        {"the first of a repeated key", "[Desktop Entry]\nType=Application\nName=First\nName=Second\nExec=prog\n",
         DesktopEntry{"id", "First", "prog", "", "prog"}},
        {"keys of other groups",
         "[Desktop Action new]\nExec=other\nName=Other\n[Desktop Entry]\nType=Application\nExec=prog\n# Name=x\n",
         DesktopEntry{"id", "", "prog", "", "prog"}},
        {"hidden from menus", "[Desktop Entry]\nType=Application\nName=A\nExec=prog\nNoDisplay=true\n", std::nullopt},
        {"deleted", "[Desktop Entry]\nType=Application\nName=A\nExec=prog\nHidden=true\n", std::nullopt},
        {"a link", "[Desktop Entry]\nType=Link\nName=A\nURL=https://example.invalid/\n", std::nullopt},
        {"no program", "[Desktop Entry]\nType=Application\nName=A\n", std::nullopt},
        {"an unterminated quote", "[Desktop Entry]\nType=Application\nName=A\nExec=\"/opt/a b\n", std::nullopt},
        {"a field code ahead of the program", "[Desktop Entry]\nType=Application\nName=A\nExec=%k prog %U\n",
         DesktopEntry{"id", "A", "prog", "", "prog"}},
        {"outside its group", "Type=Application\nExec=prog\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is not in the text; it is handed in by the caller and comes back unchanged in the
        // entry.
        EXPECT_EQ(RunningApps::parseDesktopEntry(c.text, "id"), c.entry);
    }
}

// A program is matched to a process by the file it resolves to, since /proc names a process's
// executable with every link followed.
TEST(RunningAppsTest, ProgramsResolveThroughLinksAndTheSearchPath) {
    namespace fs = std::filesystem;
    TestSupport::TempDir dir;
    fs::create_directories(dir.file("real"));
    fs::create_directories(dir.file("bin"));
    fs::create_directories(dir.file("empty"));
    // The one real program here; every case that resolves must end at this file.
    TestSupport::writeFile(dir.file("real/tool-1.2"), "#!/bin/sh\n", 0755);
    TestSupport::writeFile(dir.file("real/data"), "not a program\n", 0644);
    // The link's name differs from its target's, so a search by name finds "tool" in bin but not
    // "tool-1.2".
    fs::create_symlink(dir.file("real/tool-1.2"), dir.file("bin/tool"));
    // A relative target counts from the link's own folder: real/../bin/tool, which is itself a
    // link to real/tool-1.2. Both steps must be followed.
    fs::create_symlink("../bin/tool", dir.file("real/tool-again"));
    fs::create_symlink(dir.file("real/missing"), dir.file("bin/dangling"));
    // Found by name in the search path, but the permissions that count are those of the file
    // behind the link, and that one is not executable.
    fs::create_symlink(dir.file("real/data"), dir.file("bin/data"));
    // Made canonical because the temporary folder may itself be reached through a link, while the
    // result has every link followed.
    const std::string real = fs::canonical(dir.file("real/tool-1.2")).string();
    // The folder without a match comes first, so the search has to go on past it. The real folder
    // is left out, which is why the bare name "tool-1.2" finds nothing although its full path
    // resolves.
    const std::string path = dir.file("empty") + ":" + dir.file("bin");

    const struct {
        const char* name;
        std::string program;
        // Empty when no executable regular file is reached. A folder gives nothing either,
        // although its execute bits are usually set.
        std::optional<std::string> resolved;
    } cases[] = {
        {"an absolute link", dir.file("bin/tool"), real},
        {"a link to a link", dir.file("real/tool-again"), real},
        {"the file itself", dir.file("real/tool-1.2"), real},
        {"a bare name through the search path", "tool", real},
        {"a name on no folder of the path", "tool-1.2", std::nullopt},
        {"a dangling link", dir.file("bin/dangling"), std::nullopt},
        {"no program", "dangling", std::nullopt},
        {"a file that is not executable", "data", std::nullopt},
        {"a folder", dir.file("bin"), std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunningApps::resolveProgram(c.program, path), c.resolved);
    }
}

}  // namespace

}  // namespace running_apps_test
