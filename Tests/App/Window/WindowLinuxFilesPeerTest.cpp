// ctest-labels: threaded peers
// What a window makes of the files a Linux user has at hand: a journal folder as it sits on disk
// (not named .logarchive) read by the built log tool, the plain logs of other programs, journalctl
// text, random bytes, empty files and a dump only its owner may read. Each gives rows or an alert
// that names what the app opens, or what the file is when it is a known other thing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <sys/stat.h>

#include "../../LogBridge/JournalFiles.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "WindowTesting.hpp"

namespace window_linux_files_peer_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowLinuxFilesPeerTest : public ::testing::Test, protected WindowTesting::StandIns {
protected:
    void TearDown() override {
        for (auto& window : windows) window->windowClosed();
        AppTestSupport::runFor(30ms);
    }

    WindowModel& appeared() {
        windows.push_back(std::make_unique<WindowModel>(setup()));
        windows.back()->windowAppeared();
        return *windows.back();
    }

    /// A journal of five entries written by systemd-journal-remote at `folder`/system.journal.
    static void journalAt(const std::string& folder) {
        fs::create_directories(folder);
        std::string entries;
        for (int i = 0; i < 5; ++i)
            entries += JournalFiles::exportEntry(1766656800000000 + static_cast<uint64_t>(i),
                                                 {{"MESSAGE", "Started Daily apt upgrade " + std::to_string(i)},
                                                  {"PRIORITY", "6"},
                                                  {"SYSLOG_IDENTIFIER", "systemd"},
                                                  {"_PID", "1"}});
        JournalFiles::append(folder + "/system.journal", entries);
    }

    std::string write(const std::string& name, const std::string& contents, fs::perms mode = fs::perms(0644)) {
        const std::string path = dir.file(name);
        TestSupport::writeFile(path, contents);
        fs::permissions(path, mode);
        return path;
    }

    std::vector<std::unique_ptr<WindowModel>> windows;
};

TEST_F(WindowLinuxFilesPeerTest, EachFileGivesRowsOrSaysWhatTheAppOpens) {
    try {
        JournalFiles::journalRemote();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    TestSupport::TempDir tools;
    fs::create_symlink(TestSupport::binPath("lumivane-log"), tools.file("lumivane-log"));
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", tools.path());

    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    const std::string noise = TestSupport::readFile(TestSupport::fixturePath("logcat/random-bytes.logcat"));
    // A copy of /var/log/journal: one folder per machine, the journal files in it.
    journalAt(dir.file("journal/0123456789abcdef0123456789abcdef"));
    journalAt(dir.file("from the laptop"));
    fs::create_directories(dir.file("photos"));
    const std::string folderRefused = "Couldn't open the folder";
    const std::string fileRefused = "Couldn't open the file";
    const struct {
        std::string path;
        std::optional<int64_t> rows;  // none: an alert
        std::string title;
        std::string message;  // how the alert's text begins
    } cases[] = {
        {dir.file("journal"), 5, "", ""},
        {dir.file("journal/0123456789abcdef0123456789abcdef/"), 5, "", ""},
        {dir.file("from the laptop"), 5, "", ""},
        {write("dpkg.log", "2026-12-20 09:14:02 startup archives unpack\n"
                           "2026-12-20 09:14:03 install man-db:amd64 <none> 2.11.2-2\n"),
         std::nullopt, fileRefused, WindowTesting::refusedAs("dpkg.log.")},
        {write("journalctl.txt", "Dec 25 10:00:01 lumivane-box systemd[1]: Started Daily apt upgrade.\n"
                                 "Dec 25 10:00:02 lumivane-box kernel: usb 1-2: new high-speed USB device\n"),
         std::nullopt, fileRefused, "journalctl.txt is journal text as `journalctl` prints it"},
        {write("journalctl.log", "-- Boot 5d6c --\nDec 25 10:00:01 lumivane-box systemd[1]: Started.\n"), std::nullopt,
         fileRefused, "journalctl.log is journal text as `journalctl` prints it"},
        {write("random.bin", noise), std::nullopt, fileRefused, WindowTesting::refusedAs("random.bin.")},
        {write("random.logcat", noise), std::nullopt, fileRefused, "random.logcat is not a text log: its first "},
        {write("empty.log", ""), std::nullopt, fileRefused, WindowTesting::refusedAs("empty.log.")},
        {write("empty.logcat", ""), 0, "", ""},
        {write("mine.logcat", threadtime, fs::perms::owner_read | fs::perms::owner_write), 27, "", ""},
        {dir.file("photos"), std::nullopt, folderRefused,
         WindowTesting::refusedAs("the folder photos: it holds no .journal files.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WindowModel& window = appeared();
        window.openFile(c.path);
        if (!c.rows) {
            const auto alerts = window.sheets().alerts();
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].title.toStdString(), c.title);
            EXPECT_TRUE(alerts[0].message.toStdString().starts_with(c.message)) << alerts[0].message.toStdString();
            EXPECT_EQ(window.log().fileController(), nullptr);
            continue;
        }
        EXPECT_TRUE(window.sheets().alerts().empty());
        FileCaptureController* const file = window.log().fileController();
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(AppTestSupport::runUntil([&] { return file->isComplete(); }, 20s));
        EXPECT_EQ(file->error(), std::nullopt);
        EXPECT_TRUE(AppTestSupport::runUntil([&] { return window.log().store().rowCount() == *c.rows; }, 10s))
            << window.log().store().rowCount();
    }
}

}  // namespace

}  // namespace window_linux_files_peer_test
