/*
 * Exercises the settings store against a real JSON file in a temporary folder: what is written,
 * what is read back, and how damaged files and failed writes are handled. Persistence is checked
 * from two sides, by parsing the file directly and by opening a second store on the same path.
 * Further tests cover change signals, the default location and the single store that the
 * application's parts share.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "Instances/InstanceDirectory.hpp"
#include "Support/Settings.hpp"
#include "Platform/SystemLog.hpp"
#include "Support/TestSupport.hpp"

namespace settings_test {

namespace {

using TestSupport::TempDir;

class SettingsTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so it must be declared after it. The Lumivane folder does not exist yet,
    // which leaves its creation to the store unless a test calls writeSettingsFile().
    std::string path = dir.file("Lumivane/settings.json");

    // Parses the file anew at each call and throws if it is missing or malformed, which fails the
    // test.
    nlohmann::json fileContents() const { return nlohmann::json::parse(TestSupport::readFile(path)); }
    void writeSettingsFile(std::string_view text) {
        std::filesystem::create_directories(dir.file("Lumivane"));
        TestSupport::writeFile(path, text);
    }
};

TEST_F(SettingsTest, EveryTypeIsWrittenAtOnceAndReadBackByTheNextStart) {
    {
        Settings settings(path);
        settings.setBool("lumivane.filter.matchCase", true);
        settings.setInteger("lumivane.remote.port", 21570);
        settings.setReal("inspector.messagePaneHeight", 212.5);
        settings.setText("appearance.choice", "dark");
        settings.setList("lumivane.recentFiles", {"/a/b.dlt", "/c/d.logcat"});
    }
    // The kinds are checked in the raw file because the getters depend on them: a real stored as
    // text would read back as the default.
    const auto json = fileContents();
    EXPECT_TRUE(json["lumivane.filter.matchCase"].is_boolean());
    EXPECT_TRUE(json["lumivane.remote.port"].is_number_integer());
    EXPECT_TRUE(json["inspector.messagePaneHeight"].is_number_float());
    EXPECT_TRUE(json["lumivane.recentFiles"].is_array());

    Settings again(path);
    EXPECT_TRUE(again.boolValue("lumivane.filter.matchCase", false));
    EXPECT_EQ(again.integer("lumivane.remote.port", 0), 21570);
    EXPECT_DOUBLE_EQ(again.real("inspector.messagePaneHeight", 0), 212.5);
    EXPECT_EQ(again.text("appearance.choice", "system"), "dark");
    EXPECT_THAT(again.list("lumivane.recentFiles"), ::testing::ElementsAre("/a/b.dlt", "/c/d.logcat"));
    EXPECT_EQ(again.integer("missing", 42), 42);
    EXPECT_FALSE(again.contains("missing"));

    // Written through a temporary file that is renamed over the old one: nothing else is left.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("Lumivane")))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("settings.json"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Readable and writable by the owner alone. The mask drops the file type bits that stat puts
    // in the same field.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, AValueOfTheWrongTypeReadsAsTheDefault) {
    // One entry for each way to miss: a wrong type, a fraction where a whole number is asked for,
    // a list with one element that is no text, and 2^64 - 1, which no signed 64-bit integer holds.
    writeSettingsFile(
        R"({"flag": "yes", "number": 1.5, "whole": 3, "names": ["a", 1], "text": true, "big": 18446744073709551615})");
    Settings settings(path);
    EXPECT_TRUE(settings.boolValue("flag", true));
    // Asked again with the opposite default, to show that the default comes back and not some
    // reading of "yes".
    EXPECT_FALSE(settings.boolValue("flag", false));
    // A fraction is not rounded or cut to 1; it counts as the wrong type.
    EXPECT_EQ(settings.integer("number", 7), 7);
    EXPECT_DOUBLE_EQ(settings.real("number", 0), 1.5);
    EXPECT_DOUBLE_EQ(settings.real("whole", 0), 3.0) << "an integer reads as a double";
    EXPECT_EQ(settings.integer("big", -1), -1) << "beyond 64-bit signed";
    // One bad element discards the whole list, so the good "a" is not returned alone.
    EXPECT_THAT(settings.list("names", {"fallback"}), ::testing::ElementsAre("fallback"));
    EXPECT_EQ(settings.text("text", "default"), "default");
    EXPECT_EQ(settings.integer("flag", 5), 5);
}

TEST_F(SettingsTest, AFileThatIsNotAJsonObjectIsSetAsideAndLogged) {
    // Text that does not parse, valid JSON that is an array, and an empty file all take the same
    // path.
    for (const std::string text : {"{not json", "[1, 2]", ""}) {
        SCOPED_TRACE(text);
        writeSettingsFile(text);
        // Clears what the previous pass set aside, so the copy found below comes from this one.
        std::filesystem::remove(path + ".corrupt");
        // Must exist before the store, because the file is loaded, and the error logged, during
        // construction.
        SystemLog::Recorder log;
        Settings settings(path);
        EXPECT_FALSE(settings.contains("anything"));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(TestSupport::readFile(path + ".corrupt"), text);
        const std::vector<SystemLog::Entry> expected = {
            {"io.sarnwick.Lumivane", "ui", SystemLog::Level::error,
             "settings: " + path + " is not a JSON object; set aside as " + path + ".corrupt"}};
        EXPECT_EQ(log.entries(), expected);
        settings.setBool("fresh", true);  // the store works on from empty
        // The store is still alive here, so the setter itself has written the file, not the
        // destructor.
        EXPECT_EQ(fileContents(), nlohmann::json({{"fresh", true}}));
    }
}

TEST_F(SettingsTest, OnlyRealChangesAreSignalledAndEachKeyHasItsOwnObservers) {
    Settings settings(path);
    QSignalSpy changes(&settings, &Settings::changed);
    QObject context;
    int heightChanges = 0;
    settings.observe("inspector.messagePaneHeight", &context, [&] { ++heightChanges; });

    settings.setReal("inspector.messagePaneHeight", 200);
    settings.setReal("inspector.messagePaneHeight", 200);  // equal: no signal
    settings.setText("appearance.choice", "dark");
    settings.setText("appearance.choice", "dark");
    settings.setInteger("inspector.messagePaneHeight", 200);  // same number, new type: a change
    settings.remove("appearance.choice");
    settings.remove("appearance.choice");  // already gone: no signal

    // Seven calls, four signals: the first real, the first text, the change of type, and the first
    // removal.
    ASSERT_EQ(changes.count(), 4);
    EXPECT_EQ(changes.at(0).at(0).toString(), "inspector.messagePaneHeight");
    EXPECT_EQ(changes.at(1).at(0).toString(), "appearance.choice");
    EXPECT_EQ(changes.at(3).at(0).toString(), "appearance.choice");
    // The real and then the integer; the two signals for the other key do not reach this observer.
    EXPECT_EQ(heightChanges, 2);
    EXPECT_EQ(fileContents(), nlohmann::json({{"inspector.messagePaneHeight", 200}}));
}

TEST_F(SettingsTest, AFailedWriteIsLoggedAndTheValueServesThisRun) {
    // A plain file in the folder's place makes the write fail whatever rights the test runs with,
    // which permission bits would not do for root.
    TestSupport::writeFile(dir.file("blocker"), "a file where the folder should be");
    const auto blocked = dir.file("blocker/settings.json");
    SystemLog::Recorder log;
    Settings settings(blocked);
    settings.setText("appearance.choice", "light");
    EXPECT_EQ(settings.text("appearance.choice", ""), "light");
    // The failed save is the only entry, so opening a store whose file cannot be reached logs
    // nothing.
    ASSERT_EQ(log.entries().size(), 1u);
    // The text after the colon is left open, as just the fixed beginning is compared.
    EXPECT_THAT(log.entries()[0].message, ::testing::StartsWith("settings: could not save " + blocked + ": "));
}

TEST_F(SettingsTest, WithoutAPathValuesStayInMemory) {
    Settings settings("");
    settings.setBool("shareTelemetry", false);
    EXPECT_FALSE(settings.boolValue("shareTelemetry", true));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SettingsTest, TheDefaultFileLivesInTheConfigurationFolder) {
    // Set before the call, since the path is worked out from this variable.
    TestSupport::ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
    EXPECT_EQ(Settings::defaultPath(), dir.file("config") + "/Lumivane/settings.json");
}

// Two stores on one file each wrote their whole copy, so the later one undid the other's change.
TEST_F(SettingsTest, TheAppsPartsShareOneStoreSoNoChangeIsWrittenOver) {
    Settings& shared = Settings::shared();
    EXPECT_EQ(&shared, &Settings::shared());
    EXPECT_EQ(shared.path(), Settings::defaultPath());
    EXPECT_EQ(InstanceDirectory::Setup::standard().settings, &shared);

    shared.setText("settings-test.first", "one");
    // Written through the other route after the first value. A separate store with an older copy
    // would write the file without "one".
    InstanceDirectory::Setup::standard().settings->setText("settings-test.second", "two");
    // A store of its own that only reads, so it shows what is on disk and not what the shared one
    // has in memory.
    Settings reread(shared.path());
    EXPECT_EQ(reread.text("settings-test.first", ""), "one");
    EXPECT_EQ(reread.text("settings-test.second", ""), "two");
    // The shared store uses the default file and not this test's temporary folder, so the test
    // takes its keys out again.
    shared.remove("settings-test.first");
    shared.remove("settings-test.second");
}

}  // namespace

}  // namespace settings_test
