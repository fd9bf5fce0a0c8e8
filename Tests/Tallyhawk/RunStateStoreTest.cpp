/*
 * Exercises the store that keeps critical events in a file until they are removed. The tests
 * record events, read them back through the store or straight from the file, and remove them by
 * id. Several tests write the file by hand, to pin down what counts as readable and which calls
 * leave the disk untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Tallyhawk/RunStateStore.hpp"
#include "Support/TestSupport.hpp"

namespace run_state_store_test {

namespace {

using TestSupport::TempDir;

class RunStateStoreTest : public ::testing::Test {
protected:
    // Declared before the store, whose initializer takes its path.
    TempDir tmp;
    RunStateStore store{tmp.path()};
    bool fileExists() const { return std::filesystem::exists(store.filePath()); }
};

TEST_F(RunStateStoreTest, RecordingWritesTheMarkedEventAndRemovingLeavesNoFile) {
    const auto before = Signal::timestampNow();
    // The returned event must equal the one read back from disk, so the id and timestamp are fixed
    // at recording time.
    auto event = store.recordCritical("error", std::string("Settings"), Metadata{{"error_name", "disk"}});
    EXPECT_EQ(event.type, "error");
    EXPECT_EQ(event.screenName, "Settings");
    EXPECT_EQ(event.metadata, (Metadata{{"error_name", "disk"}, {"tallyhawk_recovered", "true"}}));
    EXPECT_EQ(event.id.size(), 36u);
    EXPECT_GE(event.timestamp, before);
    EXPECT_EQ(store.loadPendingEvents(), std::vector<RunStateStore::PendingEvent>{event});

    // camelCase members, as the file has always had them.
    auto json = Json::parse(TestSupport::readFile(store.filePath()));
    ASSERT_TRUE(json);
    EXPECT_EQ(json->at(0).at("screenName"), "Settings");

    // Removing the last event deletes the file instead of leaving an empty array behind.
    store.removeEvents({event.id});
    EXPECT_FALSE(fileExists());
    EXPECT_TRUE(store.loadPendingEvents().empty());
}

TEST_F(RunStateStoreTest, TheMarkIsSetWithoutMetadataAndReplacesTheCallersOwn) {
    auto bare = store.recordCritical("critical", std::nullopt, std::nullopt);
    EXPECT_EQ(bare.metadata, (Metadata{{"tallyhawk_recovered", "true"}}));
    EXPECT_FALSE(bare.screenName);
    auto own = store.recordCritical("critical", std::nullopt, Metadata{{"tallyhawk_recovered", "no"}});
    EXPECT_EQ(own.metadata, (Metadata{{"tallyhawk_recovered", "true"}}));
}

TEST_F(RunStateStoreTest, TheFiftyFirstEventPushesOutTheOldest) {
    std::vector<std::string> ids;
    // Records e0 to e50. With room for 50, e0 is dropped and e1 becomes the front.
    for (int i = 0; i < 51; ++i)
        ids.push_back(store.recordCritical("e" + std::to_string(i), std::nullopt, std::nullopt).id);
    auto events = store.loadPendingEvents();
    ASSERT_EQ(events.size(), 50u);
    EXPECT_EQ(events.front().type, "e1");
    EXPECT_EQ(events.back().id, ids.back());
}

TEST_F(RunStateStoreTest, RemovalRewritesWhatItDoesNotNameAndAnEmptyListTouchesNothing) {
    auto kept = store.recordCritical("kept", std::nullopt, std::nullopt);
    // An id that matches nothing must not cost the stored event.
    store.removeEvents({"not-there"});
    EXPECT_EQ(store.loadPendingEvents(), std::vector<RunStateStore::PendingEvent>{kept});

    TestSupport::writeFile(store.filePath(), "garbage");
    // An empty list has to return before the file is read. Otherwise the garbage would count as no
    // events and the file would be deleted, as the next test shows for a list with an id in it.
    store.removeEvents({});
    EXPECT_EQ(TestSupport::readFile(store.filePath()), "garbage");
}

TEST_F(RunStateStoreTest, AnUnreadableFileCountsAsEmpty) {
    // Three ways to be unreadable: not JSON, an entry without a timestamp, and an object where an
    // array belongs.
    for (const std::string& content :
         {std::string("garbage"), std::string("[{\"id\":\"a\",\"type\":\"t\"}]"), std::string("{\"id\":\"a\"}")}) {
        SCOPED_TRACE(content);
        TestSupport::writeFile(store.filePath(), content);
        EXPECT_TRUE(store.loadPendingEvents().empty());
        EXPECT_EQ(TestSupport::readFile(store.filePath()), content);  // reading leaves it alone
        auto event = store.recordCritical("new", std::nullopt, std::nullopt);
        EXPECT_EQ(store.loadPendingEvents(), std::vector<RunStateStore::PendingEvent>{event});
        // Recording has just replaced the bad content with a valid file, so it is put back before
        // removal is tried on it.
        TestSupport::writeFile(store.filePath(), content);
        store.removeEvents({"x"});
        EXPECT_FALSE(fileExists());
    }
}

TEST_F(RunStateStoreTest, OptionalMembersMayBeNullWhenRead) {
    TestSupport::writeFile(
        store.filePath(),
        R"([{"id":"a","type":"t","timestamp":"2025-01-01T00:00:00Z","screenName":null,"metadata":null}])");
    auto events = store.loadPendingEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (RunStateStore::PendingEvent{"a", "t", "2025-01-01T00:00:00Z", std::nullopt, std::nullopt}));
}

}  // namespace

}  // namespace run_state_store_test
