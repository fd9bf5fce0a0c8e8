// ctest-labels: threaded
// The window's sources on their own, told to hooks that record what they hear: DLT connections
// to socket pairs (their readers run threads) and a scripted attached instance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Instances/AttachedInstance.hpp"
#include "LogView/LogStore.hpp"
#include "Sources/DLTConnectionSource.hpp"
#include "TestSupport/AppTestSupport.hpp"
#include "Window/WindowSourceSet.hpp"
#include "WindowTesting.hpp"

namespace window_source_set_test {

using AppTestSupport::runUntil;
using Slot = WindowSourceSet::Slot;
using Told = std::vector<std::string>;

std::string slotName(Slot slot) {
    switch (slot) {
    case Slot::live: return "live";
    case Slot::dlt: return "dlt";
    case Slot::android: return "android";
    case Slot::remote: return "remote";
    case Slot::file: return "file";
    case Slot::attached: return "attached";
    }
    return "?";
}

class WindowSourceSetTest : public ::testing::Test, protected WindowTesting::StandIns {
protected:
    WindowSourceSet::Hooks hooks() {
        return {
            .changed = [this](Slot slot) { told.push_back(slotName(slot)); },
            .capturingMayChange = [this] { told.push_back("capturing"); },
            .liveEnded = [this] { told.push_back("live ended"); },
            .attachedStoreChanged = [this] { told.push_back("attached store"); },
        };
    }
    /// A DLT connection writing into a store of its own (its reader writes only into a store
    /// that exists).
    std::shared_ptr<DLTConnectionSource> dlt(const std::string& host) {
        stores.push_back(setup().makeStore(SourceDescriptor::dlt()));
        return setup().makeDLT(host, 3490, stores.back()->path());
    }
    /// Starts `source` and waits until it runs.
    static ::testing::AssertionResult run(DLTConnectionSource& source) {
        source.start();
        if (runUntil([&] { return source.isRunning(); })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "status " << static_cast<int>(source.status().kind) << " " << source.status().text;
    }

    std::vector<std::shared_ptr<LogStore>> stores;
    Told told;
};

TEST_F(WindowSourceSetTest, TheHooksHearOnlyTheSourcesTheSetHolds) {
    WindowSourceSet set(hooks());
    const auto first = dlt("first");
    const auto second = dlt("second");
    set.setDLT(first);
    EXPECT_EQ(told, (Told{"dlt", "capturing"}));
    ASSERT_TRUE(run(*first));
    EXPECT_EQ(told, (Told{"dlt", "capturing", "capturing"}));
    EXPECT_TRUE(set.isCapturing());

    told.clear();
    set.setDLT(second);
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(told, (Told{"dlt", "capturing"}));
    set.setDLT(second);
    EXPECT_EQ(told, (Told{"dlt", "capturing"}));

    // The source it let go of runs again, elsewhere: nothing of the window's changes.
    told.clear();
    ASSERT_TRUE(run(*first));
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(set.isCapturing());
    ASSERT_TRUE(run(*second));
    EXPECT_EQ(told, (Told{"capturing"}));
    EXPECT_TRUE(set.isCapturing());

    // Released: stopped while still the set's, then let go of.
    told.clear();
    set.releaseConnections();
    EXPECT_EQ(set.dlt(), nullptr);
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(told, (Told{"capturing", "dlt", "capturing"}));
    first->stop();
}

TEST_F(WindowSourceSetTest, ASetThatIsGoneHearsNothingOfTheSourcesItHeld) {
    const auto source = dlt("kept");
    auto set = std::make_unique<WindowSourceSet>(hooks());
    set->setDLT(source);
    set.reset();
    told.clear();
    ASSERT_TRUE(run(*source));
    source->stop();
    EXPECT_TRUE(told.empty());
}

TEST_F(WindowSourceSetTest, AnAttachedInstanceTellsItsStoreAndItsParkingWhileItIsAttached) {
    WindowSourceSet set(hooks());
    const auto instance = makeInstance(attachment());
    set.setAttached(instance);
    EXPECT_EQ(told, (Told{"attached", "capturing"}));

    told.clear();
    Q_EMIT instance->storeChanged();
    Q_EMIT instance->parkedChanged();
    EXPECT_EQ(told, (Told{"attached store", "capturing"}));

    set.setAttached(nullptr);
    told.clear();
    Q_EMIT instance->storeChanged();
    Q_EMIT instance->parkedChanged();
    EXPECT_TRUE(told.empty());
}

}  // namespace window_source_set_test
