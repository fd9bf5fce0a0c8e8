/*
 * Checks how DesktopAppCatalog turns .desktop files into applications and ties running processes
 * to them. The table tests call its static functions on strings alone, while the fixture's tests
 * write entries into two temporary data folders, build a catalog over them and query it by file
 * id. Entries come from those folders only, but bare program names are looked up through PATH, so
 * a test that depends on the lookup replaces PATH before it builds its catalog. The process tests
 * start a real sleep, wait until /proc shows it executing, take the listing, and only then kill
 * and reap the child.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

#include <QImage>
#include <QSignalSpy>

#include "TestSupport/AppTestSupport.hpp"
#include "Platform/SystemLog.hpp"
#include "Search/RunningAppsProvider.hpp"
#include "Support/DesktopAppCatalog.hpp"
#include "Support/TestSupport.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawn hands the child the
// environment as it stands at that moment, including a PATH replaced by the test.
extern char** environ;

namespace desktop_app_catalog_test {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

struct ExecCase {
    std::string exec;
    // No value means the line cannot be split at all, as with an open quote. That differs from an
    // empty list, which is the valid result for an empty line.
    std::optional<Args> args;
};

TEST(DesktopAppCatalogTest, ExecArgumentsUndoQuotingAndDropFieldCodes) {
    const std::vector<ExecCase> cases = {
        {"gedit %U", Args{"gedit"}},
        {"\"/opt/My App/bin/run\" --new-window %f", Args{"/opt/My App/bin/run", "--new-window"}},
        {"sh -c \"echo \\$HOME \\\"x\\\" \\\\ \\`y\\`\"", Args{"sh", "-c", "echo $HOME \"x\" \\ `y`"}},
        {"prog --ratio=100%% %i %c %k", Args{"prog", "--ratio=100%"}},
        {"  spaced\t\targs  ", Args{"spaced", "args"}},
        {"prog \"\"", Args{"prog", ""}},
        {"\"unterminated /bin/x", std::nullopt},
        {"", Args{}},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopAppCatalog::execArguments(c.exec), c.args) << c.exec;
}

struct ParseCase {
    std::string name;
    std::string text;
    std::string locale;
    std::optional<std::string> appName;  // none: no entry
    // Only the file name of the program, without its folder. It is none for an entry that is
    // started over D-Bus and has no Exec.
    std::optional<std::string> executable = std::nullopt;
    // Compared only when no entry is expected; cases that yield an entry leave it empty.
    std::string whyNot = {};
};

TEST(DesktopAppCatalogTest, ParsesShownApplications) {
    const std::string head = "[Desktop Entry]\nType=Application\n";
    // The locale cases go from the most specific key to the least. For de_AT.UTF-8 the encoding is
    // ignored and Name[de_AT] wins; de_DE.UTF-8 has no key of its own and falls back to Name[de];
    // sr_RS@latin takes Name[sr@latin] ahead of Name[sr]; fr_FR.UTF-8 matches nothing and gets the
    // plain Name.
    const std::vector<ParseCase> cases = {
        {"plain", head + "Name=Editor\nExec=/usr/bin/gedit %U\n", "C", "Editor", "gedit"},
        {"TryExec wins", head + "Name=Editor\nTryExec=/usr/libexec/real-editor\nExec=launcher --x\n", "C", "Editor",
         "real-editor"},
        {"quoted path", head + "Name=Tool\nExec=\"/opt/My Tools/bin/my tool\" %F\n", "C", "Tool", "my tool"},
        {"escaped value", head + "Name=Two\\sWords\nExec=two\n", "C", "Two Words", "two"},
        {"full locale", head + "Name=Files\nName[de]=Dateien\nName[de_AT]=Dateien AT\nExec=nautilus\n", "de_AT.UTF-8",
         "Dateien AT", "nautilus"},
        {"language only", head + "Name=Files\nName[de]=Dateien\nName[de_AT]=Dateien AT\nExec=nautilus\n", "de_DE.UTF-8",
         "Dateien", "nautilus"},
        {"modifier", head + "Name=Files\nName[sr@latin]=Datoteke\nName[sr]=Датотеке\nExec=nautilus\n", "sr_RS@latin",
         "Datoteke", "nautilus"},
        {"untranslated", head + "Name=Files\nName[de]=Dateien\nExec=nautilus\n", "fr_FR.UTF-8", "Files", "nautilus"},
        {"D-Bus only", head + "Name=Maps\nDBusActivatable=true\n", "C", "Maps", std::nullopt},
        {"keys of a later group ignored", head + "Name=A\nExec=a\n[Desktop Action new]\nName=New\nExec=b\n", "C", "A",
         "a"},
        {"an action group ahead of the entry", "[Desktop Action new]\nName=New\nExec=b\n" + head + "Name=A\nExec=a\n",
         "C", "A", "a"},
        {"no display", head + "Name=Helper\nExec=helper\nNoDisplay=true\n", "C", std::nullopt, std::nullopt,
         "not displayed"},
        {"hidden", head + "Name=Gone\nExec=gone\nHidden=true\n", "C", std::nullopt, std::nullopt, "hidden"},
        {"a link", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n", "C", std::nullopt, std::nullopt,
         "not an application"},
        {"no name", head + "Exec=x\n", "C", std::nullopt, std::nullopt, "no Name"},
        {"no exec", head + "Name=X\n", "C", std::nullopt, std::nullopt, "no Exec"},
        {"open quote", head + "Name=X\nExec=\"/bin/x\n", "C", std::nullopt, std::nullopt,
         "Exec has an unterminated quote"},
        {"not an entry", "just some text\n", "C", std::nullopt, std::nullopt, "no [Desktop Entry] group"},
    };
    for (const auto& c : cases) {
        std::string whyNot;
        const auto entry = DesktopAppCatalog::parse(c.text, "id", "/x/id.desktop", c.locale, &whyNot);
        // Has to be an ASSERT: if an entry came back where none was expected, the branch below
        // would dereference an empty appName.
        ASSERT_EQ(entry.has_value(), c.appName.has_value()) << c.name;
        if (entry) {
            EXPECT_EQ(entry->name, *c.appName) << c.name;
            EXPECT_EQ(entry->executable, c.executable) << c.name;
        } else {
            EXPECT_EQ(whyNot, c.whyNot) << c.name;
        }
    }
}

/// Two data folders, the first (the user's) ahead of the second (the system's).
class DesktopAppCatalogScanTest : public ::testing::Test {
protected:
    DesktopAppCatalogScanTest() {
        // The applications folders exist before any catalog is built, so a test that adds an entry
        // later changes a folder that was already there.
        fs::create_directories(home() / "applications");
        fs::create_directories(system() / "applications" / "vendor");
    }
    fs::path home() const { return fs::path(dir.path()) / "home"; }
    fs::path system() const { return fs::path(dir.path()) / "system"; }
    // Supplies the group header and the type, so body holds just the remaining keys. Leaving Name
    // out of it produces an entry that parse refuses.
    static void write(const fs::path& path, const std::string& body) {
        TestSupport::writeFile(path.string(), "[Desktop Entry]\nType=Application\n" + body);
    }
    // The order is the precedence: when both folders hold the same file id, the entry in the first
    // one counts.
    std::vector<fs::path> dirs() const { return {home(), system()}; }

    TestSupport::TempDir dir;
};

TEST_F(DesktopAppCatalogScanTest, FindsEntriesByFileIdWithTheUsersFolderFirst) {
    // Bare program names resolve to nothing here, whatever this machine's $PATH holds.
    const std::string nowhere = dir.file("no-programs");
    TestSupport::ScopedEnv path("PATH", nowhere);
    write(system() / "applications" / "org.example.Editor.desktop", "Name=Editor\nExec=editor %U\n");
    // A subfolder becomes part of the id, joined by a hyphen: vendor/tool.desktop is vendor-tool.
    // Its executable is vtool, from TryExec, and not the x of Exec.
    write(system() / "applications" / "vendor" / "tool.desktop", "Name=Vendor Tool\nTryExec=/opt/v/vtool\nExec=x\n");
    write(system() / "applications" / "org.example.Old.desktop", "Name=Old\nExec=old\n");
    write(home() / "applications" / "org.example.Old.desktop", "Name=Old\nExec=old\nHidden=true\n");
    write(system() / "applications" / "org.example.Mine.desktop", "Name=System copy\nExec=mine\n");
    write(home() / "applications" / "org.example.Mine.desktop", "Name=My copy\nExec=mine\n");
    write(system() / "applications" / "org.example.Broken.desktop", "Exec=broken\n");
    TestSupport::writeFile((system() / "applications" / "readme.txt").string(), "not an entry");

    // Created ahead of the catalog so that whatever the scan reports is recorded, whenever the
    // scan takes place.
    SystemLog::Recorder log;
    DesktopAppCatalog catalog(dirs(), "C");

    std::vector<std::string> ids;
    for (const auto& entry : catalog.entries()) ids.push_back(entry.id);
    // Sorted because the test makes no demand on the order in which entries are listed.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"org.example.Editor", "org.example.Mine", "vendor-tool"}))
        << "a hidden user entry hides the system's; a broken one is skipped";
    EXPECT_EQ(catalog.locate("org.example.Mine"), home() / "applications" / "org.example.Mine.desktop");
    EXPECT_EQ(catalog.displayName("org.example.Mine"), "My copy");
    EXPECT_EQ(catalog.executableName("vendor-tool"), "vtool");
    EXPECT_EQ(catalog.executableName("org.example.Editor"), "editor");
    EXPECT_EQ(catalog.locate("org.example.Old"), std::nullopt);
    EXPECT_EQ(catalog.displayName("org.example.Nothing"), std::nullopt);

    const auto lines = log.matching("org.example.Broken.desktop");
    // One line only, although the catalog has been queried several times by now. The ASSERT also
    // guards the lines[0] below.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].message.find("no Name"), std::string::npos) << lines[0].message;
    EXPECT_TRUE(log.matching("org.example.Old").empty()) << "a hidden entry is no fault";
}

TEST_F(DesktopAppCatalogScanTest, IconsComeFromAPathOrTheTheme) {
    const fs::path png = fs::path(dir.path()) / "icon.png";
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(png.string()), "PNG"));
    write(home() / "applications" / "a.desktop", "Name=A\nExec=a\nIcon=" + png.string() + "\n");
    write(home() / "applications" / "b.desktop", "Name=B\nExec=b\n");
    DesktopAppCatalog catalog(dirs(), "C");
    // icon takes the path of the entry file, not its id, hence the detour through locate. An entry
    // without an Icon key and a file that does not exist both give a null icon instead of failing.
    EXPECT_FALSE(catalog.icon(*catalog.locate("a")).isNull());
    EXPECT_TRUE(catalog.icon(*catalog.locate("b")).isNull());
    EXPECT_TRUE(catalog.icon("/nowhere/c.desktop").isNull());
}

TEST_F(DesktopAppCatalogScanTest, AProcessOfAnEntrysExecutableIsRunning) {
    write(home() / "applications" / "org.example.Sleeper.desktop", "Name=Sleeper\nExec=\"/bin/sleep\" 30 %U\n");
    // This entry is installed but has no process, so its absence from the listing shows that being
    // installed is not enough.
    write(home() / "applications" / "org.example.Idle.desktop", "Name=Idle\nExec=not-running-anywhere\n");
    DesktopAppCatalog catalog(dirs(), "C");

    pid_t child = 0;
    // The argument vector takes pointers to non-const char, so the strings are writable arrays and
    // not literals.
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // Until the child has executed sleep, its executable is still this test's.
    const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    EXPECT_TRUE(AppTestSupport::runUntil([&] {
        std::error_code error;
        // With an error_code, an unreadable link gives an empty path instead of throwing, so the
        // wait simply tries again.
        return fs::read_symlink(exe, error).filename() == "sleep";
    }));
    // Both listings are taken while the child lives. It is killed and reaped before the first
    // ASSERT that follows, so a failed expectation does not leave a sleep behind.
    const auto running = catalog.running();
    const auto raw = RunningAppsProvider::rawApps(catalog);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const auto it = std::find_if(running.begin(), running.end(),
                                 [](const auto& app) { return app.id == "org.example.Sleeper"; });
    ASSERT_NE(it, running.end());
    EXPECT_EQ(it->name, "Sleeper");
    EXPECT_EQ(it->processName, "sleep");
    EXPECT_EQ(
        std::count_if(running.begin(), running.end(), [](const auto& app) { return app.id == "org.example.Idle"; }), 0);

    // The provider reports the same process with the entry's id as its bundleId.
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [](const auto& app) {
        return app.bundleId == "org.example.Sleeper" && app.processName == "sleep" && app.isRegular;
    }));
}

// A program behind a link runs under the name of the file it links to (vim as vim.basic): its
// process matches the entry through the resolved path, whether Exec names the link by path or
// by a name found in $PATH, and the app filter names the process as the log does.
TEST_F(DesktopAppCatalogScanTest, AProgramBehindALinkIsRunning) {
    const fs::path bin = fs::path(dir.path()) / "bin";
    fs::create_directories(bin);
    // /bin/sleep may itself be a link, while /proc names the file finally reached. The comparison
    // in the wait below therefore needs the fully resolved path.
    const fs::path sleep = fs::canonical("/bin/sleep");
    fs::create_symlink(sleep, bin / "napper");
    fs::create_symlink(sleep, bin / "dozer");
    const std::string searched = bin.string();
    TestSupport::ScopedEnv path("PATH", searched);
    write(home() / "applications" / "org.example.Napper.desktop",
          "Name=Napper\nExec=" + (bin / "napper").string() + " %U\n");
    write(home() / "applications" / "org.example.Dozer.desktop", "Name=Dozer\nExec=dozer\n");
    DesktopAppCatalog catalog(dirs(), "C");
    // The expected name is taken from the resolved file, not written as a literal, because that
    // file need not be called sleep.
    EXPECT_EQ(catalog.executableName("org.example.Dozer"), sleep.filename().string());

    pid_t child = 0;
    const std::string program = (bin / "napper").string();
    char name[] = "napper";
    char seconds[] = "30";
    char* argv[] = {name, seconds, nullptr};
    // Started by its full path under the argument name napper; the process name expected below is
    // still that of the linked file.
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
    EXPECT_TRUE(AppTestSupport::runUntil([&] {
        std::error_code error;
        return fs::read_symlink(exe, error) == sleep;
    }));
    const auto running = catalog.running();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // One child serves both entries, because the two links resolve to the same file.
    for (const char* id : {"org.example.Napper", "org.example.Dozer"}) {
        SCOPED_TRACE(id);
        const auto it = std::find_if(running.begin(), running.end(), [&](const auto& app) { return app.id == id; });
        ASSERT_NE(it, running.end());
        // Listed for this user's first process of the file, which may be another sleep.
        EXPECT_EQ(it->processName, sleep.filename().string());
    }
}

TEST_F(DesktopAppCatalogScanTest, AnInstalledAppIsNoticed) {
    DesktopAppCatalog catalog(dirs(), "C");
    // Connected before the entry is written, so the signal cannot be missed.
    QSignalSpy changed(&catalog, &DesktopAppCatalog::changed);
    write(home() / "applications" / "org.example.New.desktop", "Name=New\nExec=new\n");
    EXPECT_TRUE(AppTestSupport::runUntil([&] { return changed.count() > 0; }));
    // The same catalog object knows the new entry once it has signalled; nobody has to build
    // another.
    EXPECT_EQ(catalog.displayName("org.example.New"), "New");
}

}  // namespace

}  // namespace desktop_app_catalog_test
