// ctest-labels: peers
// lumivane-log against a real journald, one of the suite's own (Fixtures/journald): the journal
// is rotated and vacuumed by journald and journalctl while the bridge reads it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "JournalFiles.hpp"
#include "Platform/JournalLoss.hpp"
#include "Support/TestSupport.hpp"

namespace log_bridge_peer_test {

using namespace std::chrono_literals;

namespace {

constexpr const char* unshare = "/usr/bin/unshare";
constexpr const char* journald = "/lib/systemd/systemd-journald";

/// Why a journald of the suite's own cannot run here; none when it can.
std::optional<std::string> noPrivateJournald() {
    if (::geteuid() != 0) return "a private journald needs root (mount and pid namespaces)";
    for (const char* program : {unshare, journald, "/usr/bin/systemd-cat"})
        if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
    if (JournalFiles::run({unshare, "--mount", "--pid", "--fork", "true"}).status != 0)
        return "no mount and pid namespaces can be made here";
    return std::nullopt;
}

std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.insert(line);
    return lines;
}

}  // namespace

// Held by the pipe it writes into (the suite stops reading after 1,000 records), the bridge is
// partway through the first of the journal's two files when journalctl vacuums the journal to
// one file, after journald rotated it as it grew, or after `journalctl --rotate` too: what the
// vacuum took is said, with the files' names, and the read ends with part of the journal (the
// first without a word from sd-journal, the second on a freed file). Read alone, the same journal
// gives every entry and no word.
TEST(LogBridgePeerTest, AJournalVacuumedByJournalctlWhileItIsReadSaysWhichFilesWent) {
    if (const auto why = noPrivateJournald()) GTEST_SKIP() << *why;
    constexpr int entries = 60'000;
    for (const char* change : {"", "vacuum", "rotate-vacuum"}) {
        SCOPED_TRACE(*change ? change : "read alone");
        TestSupport::TempDir scratch;
        std::vector<std::string> argv = {unshare,        "--mount",
                                         "--pid",        "--fork",
                                         "--kill-child", "--mount-proc",
                                         "/bin/sh",      TestSupport::fixturePath("journald/private-journald.sh"),
                                         scratch.path(), std::to_string(entries),
                                         "32M",          JournalFiles::logTool()};
        if (*change) argv.push_back(change);
        JournalFiles::Child run(argv);
        size_t read = 0;
        // journald stores the entries before the bridge starts.
        if (run.readLine(120s)) ++read;
        while (read < 1000 && run.readLine(10s)) ++read;
        ASSERT_EQ(read, 1000u) << run.finish().err;
        if (*change) {
            TestSupport::writeFile(scratch.file("go"), "");
            ASSERT_TRUE(TestSupport::eventually([&] { return std::filesystem::exists(scratch.file("done")); }, 60))
                << "the journal was not vacuumed";
        }
        const auto rest = run.finish();
        const size_t records = read + static_cast<size_t>(std::count(rest.out.begin(), rest.out.end(), '\n'));
        const auto before = linesOf(TestSupport::readFile(scratch.file("files-before")));
        ASSERT_EQ(before.size(), 2u) << "journald did not rotate the journal into two files as it grew";
        if (!*change) {
            EXPECT_EQ(rest.status, 0) << rest.err;
            EXPECT_EQ(rest.err, "");
            EXPECT_GE(records, static_cast<size_t>(entries));
            continue;
        }
        // The journal's folder, as journald named it in the namespace.
        const auto folders = linesOf(TestSupport::readFile(scratch.file("folder")));
        ASSERT_EQ(folders.size(), 1u);
        // The last thing said names what went: the file journald had archived, and with a rotation
        // the one it was writing too (the one it began on rotating is no file of this read).
        std::vector<std::string> went;
        for (const auto& file : before)
            if (file != "system.journal" || std::string(change) == "rotate-vacuum")
                went.push_back(*folders.begin() + "/" + file);
        std::sort(went.begin(), went.end());
        EXPECT_TRUE(rest.err.ends_with("lumivane-log: " + JournalLoss::sentence(went) + "\n")) << rest.err;
        EXPECT_LT(records, static_cast<size_t>(entries));
        EXPECT_TRUE(rest.status == 0 || rest.status == 1) << rest.status;
        EXPECT_EQ(linesOf(TestSupport::readFile(scratch.file("files-after"))), std::set<std::string>{"system.journal"});
    }
}

}  // namespace log_bridge_peer_test
