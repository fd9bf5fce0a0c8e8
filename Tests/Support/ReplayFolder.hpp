#pragma once
// Suites over the replaying fake (Tests/Fakes/replay, linked as go-ios, xcrun or xcode-select):
// the folder it records calls in and answers from ($LUMIVANE_FAKE_DIR) stays the same the whole
// suite long, since go-ios' environment is taken once per process; each test empties it.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Support/TestSupport.hpp"

namespace TestSupport {

class ReplayFolderTest : public ::testing::Test {
public:
    using Call = std::vector<std::string>;
    /// File names in the folder ("go-ios.list.out") and their contents.
    using Files = std::vector<std::pair<std::string, std::string>>;

    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    /// Removes every file but `keep`: the fakes have answered nothing yet.
    static void clearFake(const std::string& keep = {});
    /// Writes the answers, each name preceded by `tool` and a dot when a tool is named.
    static void answer(const Files& files, const std::string& tool = {});
    /// The calls of `tool` so far, each as its argument list.
    static std::vector<Call> calls(const std::string& tool = "go-ios");

    static inline TempDir* fake = nullptr;

private:
    static inline ScopedEnv* fakeDir_ = nullptr;
};

}  // namespace TestSupport
