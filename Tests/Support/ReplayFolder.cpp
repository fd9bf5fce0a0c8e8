/*
 * Gives a suite one folder through which it talks to the fake tools: answers are written into it
 * before the code under test runs, and the recorded calls are read back from it afterwards.
 */
#include "Support/ReplayFolder.hpp"

#include <filesystem>
#include <fstream>

namespace TestSupport {

void ReplayFolderTest::SetUpTestSuite() {
    fake = new TempDir;
    fakeDir_ = new ScopedEnv("LUMIVANE_FAKE_DIR", fake->path());
}

void ReplayFolderTest::TearDownTestSuite() {
    // The variable is restored first, so it never names a folder already removed.
    delete fakeDir_;
    fakeDir_ = nullptr;
    delete fake;
    fake = nullptr;
}

void ReplayFolderTest::clearFake(const std::string& keep) {
    for (const auto& entry : std::filesystem::directory_iterator(fake->path()))
        if (keep.empty() || entry.path().filename() != keep) std::filesystem::remove(entry.path());
}

void ReplayFolderTest::answer(const Files& files, const std::string& tool) {
    for (const auto& [name, text] : files) writeFile(fake->file(tool.empty() ? name : tool + "." + name), text);
}

std::vector<ReplayFolderTest::Call> ReplayFolderTest::calls(const std::string& tool) {
    // One list is always open: "----" ends a call and opens the next, and the open one left over
    // is dropped. A missing file therefore gives no calls.
    std::vector<Call> out(1);
    std::ifstream file(fake->file(tool + ".calls"));
    for (std::string line; std::getline(file, line);) {
        if (line == "----") out.emplace_back();
        else out.back().push_back(line);
    }
    out.pop_back();
    return out;
}

}  // namespace TestSupport
