// ctest-labels: threaded peers
// What a window makes of the files a Linux user has at hand: a journal folder as it sits on disk
// (not named .logarchive) or a journal file alone, read by the built log tool; a folder that only
// holds a journal folder; journals this user may not read, cut short or damaged; the plain logs of
// other programs, journalctl text and JSON, JSON of other programs named as an export, random
// bytes, empty files and a dump only its owner may read. Each gives the rows the file holds, or an
// alert or a status that says why not (what the app opens, or what the file is when it is a known
// other thing), never a "Loaded" over rows that hold nothing of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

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

    /// A journal of five entries written by systemd-journal-remote at `folder`/`name` (mode
    /// 0640, as journald leaves its files); its path.
    static std::string journalAt(const std::string& folder, const std::string& name = "system.journal") {
        fs::create_directories(folder);
        std::string entries;
        for (int i = 0; i < 5; ++i)
            entries += JournalFiles::exportEntry(1766656800000000 + static_cast<uint64_t>(i),
                                                 {{"MESSAGE", "Started Daily apt upgrade " + std::to_string(i)},
                                                  {"PRIORITY", "6"},
                                                  {"SYSLOG_IDENTIFIER", "systemd"},
                                                  {"_PID", "1"}});
        JournalFiles::append(folder + "/" + name, entries);
        fs::permissions(folder + "/" + name, fs::perms(0640));
        return folder + "/" + name;
    }

    /// The first 3000 bytes of the journal file at `from` written to `to`: its header promises more.
    static void truncatedCopy(const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(to).parent_path());
        TestSupport::writeFile(to, TestSupport::readFile(from).substr(0, 3000));
    }

    std::string write(const std::string& name, const std::string& contents, fs::perms mode = fs::perms(0644)) {
        const std::string path = dir.file(name);
        TestSupport::writeFile(path, contents);
        fs::permissions(path, mode);
        return path;
    }

    std::vector<std::unique_ptr<WindowModel>> windows;
};

/// Who opens a case's file: this test's user, or, for what is closed to others, nobody. Tests run
/// as root, who reads everything; as another user the closed parts are closed to it too.
enum class Opener {
    us,
    /// The log tool the app starts runs as nobody (its own user, no groups, through setpriv).
    toolAsNobody,
    /// What the GUI thread looks at on disk it looks at as nobody: the file-system user and group
    /// of that thread alone, so root's power to read everything goes with them. Only for a file
    /// refused before anything starts: a thread started meanwhile would keep them.
    lookAsNobody,
};

class AsNobody {
public:
    AsNobody(Opener opener, const std::string& tools) : opener_(opener) {
        if (::geteuid() != 0) return;
        if (opener_ == Opener::toolAsNobody) {
            const std::string bridge = tools + "/lumivane-log";
            TestSupport::writeFile(bridge, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=65534 --regid=65534 "
                                           "--clear-groups " +
                                               TestSupport::binPath("lumivane-log") + " \"$@\"\n");
            fs::permissions(bridge, fs::perms(0755));
            overrides_.emplace("LUMIVANE_TOOL_OVERRIDES", tools);
        } else if (opener_ == Opener::lookAsNobody) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
    }
    ~AsNobody() {
        if (::geteuid() != 0 || opener_ != Opener::lookAsNobody) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    Opener opener_;
    std::optional<TestSupport::ScopedEnv> overrides_;
};

TEST_F(WindowLinuxFilesPeerTest, EachFileGivesRowsOrSaysWhatTheAppOpens) {
    try {
        JournalFiles::journalRemote();
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    TestSupport::TempDir tools, nobodysTools;
    fs::create_symlink(TestSupport::binPath("lumivane-log"), tools.file("lumivane-log"));
    TestSupport::ScopedEnv overrides("LUMIVANE_TOOL_OVERRIDES", tools.path());
    // Nobody may go through the test's folders to what they hold.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(nobodysTools.path(), fs::perms(0755));

    const std::string threadtime = TestSupport::readFile(TestSupport::fixturePath("logcat/threadtime.logcat"));
    const std::string noise = TestSupport::readFile(TestSupport::fixturePath("logcat/random-bytes.logcat"));
    const std::string machine = "0123456789abcdef0123456789abcdef";
    // A copy of /var/log/journal: one folder per machine, the journal files in it.
    const std::string journalFile = journalAt(dir.file("journal/" + machine));
    journalAt(dir.file("from the laptop"));
    // ~/Downloads with a journal folder in it, beside a dump: journalctl -D finds no journal there.
    journalAt(dir.file("Downloads/server-journal"));
    write("Downloads/phone.logcat", threadtime);
    // Files of root's, 0640, in folders anyone may enter: a user outside their group may not read them.
    const std::string vljFile = journalAt(dir.file("vlj/" + machine));
    fs::permissions(dir.file("vlj"), fs::perms(0755));
    fs::permissions(dir.file("vlj/" + machine), fs::perms(0755));
    if (::geteuid() != 0) fs::permissions(vljFile, fs::perms::none);
    // A folder only its owner may look into.
    journalAt(dir.file("locked"));
    fs::permissions(dir.file("locked"), ::geteuid() == 0 ? fs::perms(0700) : fs::perms::none);
    truncatedCopy(journalFile, dir.file("cut/system.journal"));
    journalAt(dir.file("partly cut"));
    truncatedCopy(journalFile, dir.file("partly cut/system@0001-0002.journal~"));
    const std::string bare = journalAt(dir.file("bare"));
    // journald's name for a file it did not close cleanly.
    const std::string renamed = dir.file("bare/system@00061f-0a.journal~");
    fs::rename(journalAt(dir.file("bare"), "renamed.journal"), renamed);
    fs::create_directories(dir.file("photos"));
    const std::string folderRefused = "Couldn't open the folder";
    const std::string fileRefused = "Couldn't open the file";
    const std::string cutFile = dir.file("cut/system.journal");
    const std::string partlyCut = dir.file("partly cut/system@0001-0002.journal~");
    const struct {
        std::string path;
        std::optional<int64_t> rows;  // none: an alert
        std::string title;
        std::string message;  // how the alert's text, or the import's error, begins; "": no error
        Opener opener = Opener::us;
    } cases[] = {
        {dir.file("journal"), 5, "", ""},
        {dir.file("journal/" + machine + "/"), 5, "", ""},
        {dir.file("from the laptop"), 5, "", ""},
        {bare, 5, "", ""},
        {renamed, 5, "", ""},
        {dir.file("Downloads"), std::nullopt, folderRefused,
         WindowTesting::refusedAs("the folder Downloads: it holds no .journal files.")},
        {dir.file("vlj"), 0, "",
         "Couldn't read vlj. Permission denied reading the journal (" + vljFile +
             "); add this user to the systemd-journal group, or run as a user who may read it.",
         Opener::toolAsNobody},
        {dir.file("locked"), std::nullopt, folderRefused,
         "Lumivane may not look into the folder locked (Permission denied), so it can't tell whether the folder "
         "holds a journal.",
         Opener::lookAsNobody},
        {dir.file("cut"), 0, "",
         "Couldn't read cut. The journal cannot be read: " + cutFile + " is truncated; `journalctl --file " + cutFile +
             " --verify` tells what is wrong."},
        {cutFile, 0, "",
         "Couldn't read system.journal. Cannot read the journal file " + cutFile +
             ": it is truncated; `journalctl --file " + cutFile + " --verify` tells what is wrong."},
        {dir.file("partly cut"), 5, "",
         "Only part of partly cut is shown. The journal file " + partlyCut +
             " is truncated, so its entries are left out; `journalctl --file " + partlyCut +
             " --verify` tells what is wrong."},
        {write("dpkg.log", "2026-12-20 09:14:02 startup archives unpack\n"
                           "2026-12-20 09:14:03 install man-db:amd64 <none> 2.11.2-2\n"),
         std::nullopt, fileRefused, WindowTesting::refusedAs("dpkg.log.")},
        {write("journalctl.txt", "Dec 25 10:00:01 lumivane-box systemd[1]: Started Daily apt upgrade.\n"
                                 "Dec 25 10:00:02 lumivane-box kernel: usb 1-2: new high-speed USB device\n"),
         std::nullopt, fileRefused, "journalctl.txt is journal text as `journalctl` prints it"},
        {write("journalctl.log", "-- Boot 5d6c --\nDec 25 10:00:01 lumivane-box systemd[1]: Started.\n"), std::nullopt,
         fileRefused, "journalctl.log is journal text as `journalctl` prints it"},
        // JSON lines named as an export of this app whose records are none.
        {write("journal.json", TestSupport::readFile(TestSupport::fixturePath("other-formats/journal.json"))),
         std::nullopt, fileRefused, "journal.json is journal JSON, as `journalctl -o json` writes it"},
        {write("package.json", "{\n  \"name\": \"demo\",\n  \"version\": \"1.0.0\"\n}\n"), std::nullopt, fileRefused,
         "package.json is JSON, but no export of this app"},
        {write("random.bin", noise), std::nullopt, fileRefused, WindowTesting::refusedAs("random.bin.")},
        {write("random.logcat", noise), std::nullopt, fileRefused, "random.logcat is not a text log: its first "},
        {write("empty.log", ""), std::nullopt, fileRefused, WindowTesting::refusedAs("empty.log.")},
        // No row is never "Loaded".
        {write("empty.logcat", ""), 0, "", "No row was read from empty.logcat: it holds nothing."},
        {write("mine.logcat", threadtime, fs::perms::owner_read | fs::perms::owner_write), 27, "", ""},
        {dir.file("photos"), std::nullopt, folderRefused,
         WindowTesting::refusedAs("the folder photos: it holds no .journal files.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        WindowModel& window = appeared();
        {
            const AsNobody opening(c.opener, nobodysTools.path());
            window.openFile(c.path);
        }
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
        // The status bar says "Loaded" only without an error.
        if (c.message.empty()) EXPECT_EQ(file->error(), std::nullopt);
        else EXPECT_EQ(file->error(), c.message);
        EXPECT_TRUE(AppTestSupport::runUntil([&] { return window.log().store().rowCount() == *c.rows; }, 10s))
            << window.log().store().rowCount();
    }
    fs::permissions(dir.file("locked"), fs::perms(0755));
}

}  // namespace

}  // namespace window_linux_files_peer_test
