// The words of the quit confirmation, in an English locale.
#include <gtest/gtest.h>

#include <QLocale>

#include "Instances/InstanceQuitConfirmation.hpp"

namespace instance_quit_confirmation_test {

// Sets the four fields the confirmation's words depend on. `keptAlive` has three states, and an
// unknown one has to read the same as false.
InstanceStatus status(std::string hostApp, std::string folder, int64_t rows, std::optional<bool> keptAlive) {
    InstanceStatus s;
    s.hostApp = std::move(hostApp);
    s.projectFolder = std::move(folder);
    s.rows = rows;
    s.keptAlive = keptAlive;
    return s;
}

class InstanceQuitConfirmationTest : public ::testing::Test {
protected:
    // The default locale is global to the process. US English groups digits, as in 12,345, and
    // TearDown sets the C locale rather than whatever was set before.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(InstanceQuitConfirmationTest, TheMessageSaysWhatEndingTheInstanceCosts) {
    // At 300 characters the name is far longer than what a window row shows, and it is expected
    // back in full: quitMessage() does not cut names or folders.
    const std::string longName(300, 'E');
    struct Case {
        InstanceStatus status;
        std::string home;
        std::string message;
    };
    // The first two rows differ only in an unknown and a false `keptAlive` and share one message.
    // An empty host app becomes "The agent". /Users/meg begins with the text of the home folder
    // but is another folder, so it gets no tilde. Counts of 0, 1 and more each have their own
    // wording. When the instance is kept alive, the message leaves out host and folder and says
    // how to stop it for good.
    const Case cases[] = {
        {status("Editor", "/Users/me/code/app", 12345, std::nullopt), "/Users/me",
         "Editor in ~/code/app loses Lumivane until it starts the tool again. The 12,345 rows the instance holds are "
         "deleted. This cannot be undone."},
        {status("Editor", "/Users/me/code/app", 12345, false), "/Users/me",
         "Editor in ~/code/app loses Lumivane until it starts the tool again. The 12,345 rows the instance holds are "
         "deleted. This cannot be undone."},
        {status("", "/Users/me", 0, std::nullopt), "/Users/me",
         "The agent in ~ loses Lumivane until it starts the tool again. The instance holds no rows. This cannot be "
         "undone."},
        {status("Editor", "/Users/meg", 1, std::nullopt), "/Users/me",
         "Editor in /Users/meg loses Lumivane until it starts the tool again. The 1 row the instance holds is "
         "deleted. This cannot be undone."},
        {status("Editor", "", 2, std::nullopt), "/Users/me",
         "Editor in  loses Lumivane until it starts the tool again. The 2 rows the instance holds are deleted. This "
         "cannot be undone."},
        {status(longName, "/srv/" + longName, 2, std::nullopt), "/Users/me",
         longName + " in /srv/" + longName +
             " loses Lumivane until it starts the tool again. The 2 rows the instance holds are deleted. This cannot "
             "be undone."},
        {status("Editor", "/Users/me/x", 0, true), "/Users/me",
         "Its login service starts a new instance within about ten seconds. This one holds no rows. To stop it for "
         "good, run lumivane serve --uninstall on its computer."},
        {status("Editor", "/Users/me/x", 1234567, true), "/Users/me",
         "Its login service starts a new instance within about ten seconds. The 1,234,567 rows this one holds are "
         "deleted; that cannot be undone. To stop it for good, run lumivane serve --uninstall on its computer."},
        {status("Editor", "/Users/me/x", 1, true), "/Users/me",
         "Its login service starts a new instance within about ten seconds. The 1 row this one holds is deleted; that "
         "cannot be undone. To stop it for good, run lumivane serve --uninstall on its computer."},
    };
    // The cases have no names, so the expected message tells which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(InstanceQuitConfirmation::quitMessage(c.status, c.home), c.message) << c.message;
}

TEST_F(InstanceQuitConfirmationTest, TitleAndButtonFollowTheLoginService) {
    // An entry without a status can still be confirmed: it gets the plain Quit title and button,
    // an empty message, and its origin carried over so the answer can be matched to the entry.
    InstanceDirectory::Entry entry;
    entry.id = InstanceOrigin::address({"10.0.0.7", 4000});
    entry.link = InstanceDirectory::Link::connected();
    auto confirmation = InstanceQuitConfirmation::make(entry, "/Users/me");
    EXPECT_EQ(confirmation.title, "Quit this instance?");
    EXPECT_EQ(confirmation.confirmLabel, "Quit Instance");
    EXPECT_EQ(confirmation.message, "") << "no status, no message";
    EXPECT_EQ(confirmation.origin, entry.id);

    entry.status = status("Editor", "/Users/me", 3, false);
    confirmation = InstanceQuitConfirmation::make(entry, "/Users/me");
    EXPECT_EQ(confirmation.title, "Quit this instance?");
    // make() must pass the status and the home folder on to quitMessage() unchanged. The wording
    // itself is covered by the table above, so comparing the two results is enough.
    EXPECT_EQ(confirmation.message, InstanceQuitConfirmation::quitMessage(*entry.status, "/Users/me"));

    // Only this field changes, so the new title, button and message all come from it. Ending a
    // kept-alive instance amounts to a restart, because its login service starts another.
    entry.status->keptAlive = true;
    confirmation = InstanceQuitConfirmation::make(entry, "/Users/me");
    EXPECT_EQ(confirmation.title, "Restart this instance?");
    EXPECT_EQ(confirmation.confirmLabel, "Restart Instance");
    EXPECT_TRUE(confirmation.message.starts_with("Its login service")) << confirmation.message;
}

}  // namespace instance_quit_confirmation_test
