// Opening a source file at its line: the command for each kind of editor, and the default
// application as the mimeapps.list files of a temporary desktop name it.
#include <gtest/gtest.h>

#include <filesystem>

#include "Support/EditorLaunch.hpp"
#include "Support/TestSupport.hpp"

namespace editor_launch_test {

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;
using EditorLaunch::Handler;

TEST(EditorLaunchTest, EachKnownEditorIsToldTheLineItsOwnWay) {
    const std::string file = "/src/net/Client.swift";
    const struct {
        const char* name;
        Handler handler;
        int64_t line;
        // No value means that no command with a line can be built: the editor runs in a terminal
        // or is unknown, the line is below 1, or the command is empty.
        std::optional<Command> command;
    } cases[] = {
        {"VS Code",
         {{"/usr/share/code/code", "--unity-launch"}},
         118,
         Command{"/usr/share/code/code", "--unity-launch", "--goto", file + ":118"}},
        {"VSCodium", {{"codium"}}, 3, Command{"codium", "--goto", file + ":3"}},
        {"Vim in its own window", {{"gvim", "-f"}}, 118, Command{"gvim", "-f", "+118", file}},
        {"Neovim", {{"nvim"}}, 9, Command{"nvim", "+9", file}},
        {"Emacs", {{"emacs"}}, 118, Command{"emacs", "+118", file}},
        {"emacsclient",
         {{"/usr/bin/emacsclient", "-c", "-a", "emacs"}},
         5,
         Command{"/usr/bin/emacsclient", "-c", "-a", "emacs", "+5", file}},
        {"gedit", {{"gedit"}}, 118, Command{"gedit", "+118", file}},
        {"Kate", {{"kate", "-b"}}, 118, Command{"kate", "-b", "--line", "118", file}},
        {"vim in a terminal gets no line", {{"vim"}, true}, 118, std::nullopt},
        {"nano in a terminal gets no line", {{"nano"}, true}, 118, std::nullopt},
        {"an editor of no known form", {{"gnome-text-editor"}}, 118, std::nullopt},
        {"a program that only shares a prefix", {{"codex"}}, 118, std::nullopt},
        {"a wrapper that starts an editor", {{"flatpak", "run", "com.visualstudio.code"}}, 118, std::nullopt},
        {"no line below 1", {{"gedit"}}, 0, std::nullopt},
        {"no command", {{}}, 118, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditorLaunch::lineCommand(c.handler, file, c.line), c.command);
    }
}

class EditorLaunchPlacesTest : public ::testing::Test {
protected:
    EditorLaunchPlacesTest() {
        // The order is the precedence: the user's config folder is asked before the data folder's
        // lists. No list is written here, so each test starts without a default application.
        places.listFolders = {config(), data() / "applications"};
        places.dataFolders = {data()};
        places.desktops = {"gnome"};
        fs::create_directories(config());
        fs::create_directories(data() / "applications");
        entry("org.gnome.gedit.desktop", "Exec=gedit %U\n");
        entry("code.desktop", "Exec=/usr/share/code/code --unity-launch %F\n");
        entry("vim.desktop", "Exec=vim %F\nTerminal=true\n");
        entry("org.example.Bus.desktop", "DBusActivatable=true\n");
    }
    fs::path config() const { return fs::path(dir.path()) / "config"; }
    fs::path data() const { return fs::path(dir.path()) / "data"; }
    // Here id is the full file name with its .desktop ending, as the lists spell it.
    void entry(const std::string& id, const std::string& keys) const {
        TestSupport::writeFile((data() / "applications" / id).string(),
                               "[Desktop Entry]\nType=Application\nName=" + id + "\n" + keys);
    }
    // Every list also associates vim with text/x-csrc under Added Associations. That only says vim
    // can open the type, so it must not be taken for a default.
    static void list(const fs::path& file, const std::string& defaults) {
        TestSupport::writeFile(file.string(),
                               "[Added Associations]\ntext/x-csrc=vim.desktop;\n[Default Applications]\n" + defaults);
    }
    // The types go from the specific one to its parent, and the first has precedence.
    std::optional<Handler> handler(std::vector<std::string> types) const {
        return EditorLaunch::defaultHandler(types, places);
    }

    TestSupport::TempDir dir;
    EditorLaunch::Places places;
};

// The lists pile up: each step adds a file that outranks those already written, so a changed
// answer shows the precedence and not just the reading of one file.
TEST_F(EditorLaunchPlacesTest, TheDefaultApplicationComesFromTheFirstListThatNamesOne) {
    EXPECT_EQ(handler({"text/x-csrc", "text/plain"}), std::nullopt) << "no list names one";

    // Nothing sets a default for text/x-csrc, so text/plain decides, and Exec=gedit %U comes back
    // as gedit alone. The vim association in this same file is ignored.
    list(data() / "applications" / "mimeapps.list", "text/plain=org.gnome.gedit.desktop\n");
    EXPECT_EQ(handler({"text/x-csrc", "text/plain"}), (Handler{{"gedit"}, false})) << "a parent type's default";

    // missing.desktop has no entry file and is skipped. The flag of the result is true because
    // vim.desktop says Terminal=true.
    list(config() / "mimeapps.list", "text/x-csrc=missing.desktop;vim.desktop;\n");
    EXPECT_EQ(handler({"text/x-csrc", "text/plain"}), (Handler{{"vim"}, true}))
        << "the user's list, its first installed entry";

    // The prefix of the file name is the desktop named in places. It outranks the plain
    // mimeapps.list beside it, which still names vim.
    list(config() / "gnome-mimeapps.list", "text/x-csrc=org.example.Bus.desktop;code.desktop\n");
    EXPECT_EQ(handler({"text/x-csrc", "text/plain"}), (Handler{{"/usr/share/code/code", "--unity-launch"}, false}))
        << "the desktop's own list first; an entry without a command line is passed over";
}

}  // namespace

}  // namespace editor_launch_test
