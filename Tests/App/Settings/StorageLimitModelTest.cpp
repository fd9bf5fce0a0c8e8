/*
 * Tests the model behind the storage limit picker and the measuring of log stores that feeds it. A
 * choice is selected first and reaches the settings through apply, either at once or, when the
 * largest store exceeds the new limit, only after confirm. The store size comes from a function
 * handed to the model, so most tests return a fixed number; the last one measures real files in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include "LogView/LogStore.hpp"
#include "Settings/StorageLimitModel.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"

namespace storage_limit_model_test {

namespace {

TEST(StorageLimitModelTest, NineChoicesWithTenGigabytesAtFirst) {
    std::vector<std::string> labels;
    for (const auto& choice : StorageLimitModel::choices()) labels.push_back(choice.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"100 MB", "500 MB", "1 GB", "2 GB", "5 GB", "10 GB", "20 GB", "50 GB",
                                                "No limit"}));
    // 0 stands for no limit, so it must not be compared as the smallest size.
    EXPECT_EQ(StorageLimitModel::choices().back().gigabytes, 0);
    Settings settings("");
    StorageLimitModel model(settings, [] { return int64_t{0}; });
    EXPECT_EQ(model.selectedGB(), 10);
    EXPECT_EQ(model.selectedIndex(), 5);
    // The choice equals the limit in force, so there is nothing to apply.
    EXPECT_FALSE(model.applyEnabled());
}

TEST(StorageLimitModelTest, AsksFirstOnlyWhenAStoreIsLargerThanTheNewLimit) {
    struct Case {
        double choice;
        int64_t largest;
        bool asks;
    };
    const Case cases[] = {
        {0, int64_t{900'000'000'000}, false},  // no limit: always at once
        {1, 0, false},                         // no store
        {1, 1'000'000'000, false},             // exactly the limit
        {1, 1'000'000'001, true},              // one byte more
        {0.1, 300'000'000, true},
        {0.5, 300'000'000, false},
        {50, 60'000'000'000, true},  // raising the limit asks too while a store is larger
    };
    for (const auto& c : cases) {
        Settings settings("");
        // 20 is none of the choices in the table, so each selection is a change and enables Apply.
        settings.setReal(StorageLimitModel::key, 20);
        StorageLimitModel model(settings, [&] { return c.largest; });
        model.select(c.choice);
        EXPECT_TRUE(model.applyEnabled());
        model.apply();
        EXPECT_EQ(model.confirmShrink(), c.asks) << c.choice << " GB with " << c.largest;
        // While the question is open, the old 20 stays stored.
        EXPECT_EQ(settings.real(StorageLimitModel::key, -1), c.asks ? 20 : c.choice) << c.choice;
        if (!c.asks) {
            EXPECT_FALSE(model.applyEnabled());
        }
    }
}

TEST(StorageLimitModelTest, ConfirmStoresCancelKeepsAndShowingStartsAtTheStoredLimit) {
    Settings settings("");
    StorageLimitModel model(settings, [] { return int64_t{300'000'000}; });
    model.select(0.1);
    model.apply();
    ASSERT_TRUE(model.confirmShrink());
    // The message gives the limit as the picker has it, 0.1 and not 100 MB.
    EXPECT_EQ(model.confirmationMessage(),
              "Lowering the limit to 0.1 GB means any live capture larger than that immediately deletes its oldest "
              "entries to fit. This can't be undone.");
    model.cancel();
    EXPECT_FALSE(model.confirmShrink());
    EXPECT_FALSE(settings.contains(StorageLimitModel::key));
    EXPECT_EQ(model.selectedGB(), 0.1) << "the picker keeps the choice";
    EXPECT_TRUE(model.applyEnabled());
    // Showing the view drops the unsaved 0.1 and returns to the limit in force, which is 10 with
    // nothing stored.
    model.shown();
    EXPECT_EQ(model.selectedGB(), 10);

    model.select(0.1);
    model.apply();
    model.confirm();
    EXPECT_FALSE(model.confirmShrink());
    EXPECT_EQ(settings.real(StorageLimitModel::key, -1), 0.1);

    // The message follows the selection even when no question is open, and whole numbers have no
    // decimals.
    model.select(2);
    EXPECT_NE(model.confirmationMessage().find("to 2 GB means"), std::string::npos);
    model.select(0.5);
    EXPECT_NE(model.confirmationMessage().find("to 0.5 GB means"), std::string::npos);
}

TEST(StorageLimitModelTest, AValueOfNoChoiceStaysStored) {
    Settings settings("");
    settings.setReal(StorageLimitModel::key, 3.5);
    StorageLimitModel model(settings, [] { return int64_t{0}; });
    // 3.5 matches no choice, so the index is -1, and building the model must not replace the
    // stored value.
    EXPECT_EQ(model.selectedIndex(), -1);
    EXPECT_FALSE(model.applyEnabled());
    EXPECT_EQ(settings.real(StorageLimitModel::key, 0), 3.5);
}

TEST(StorageLimitModelTest, CountsOnlyThisProcessesStoresInTheFolder) {
    TestSupport::TempDir dir;
    // Another running copy's store (pid 1 is always alive) and one of ours.
    TestSupport::writeFile(dir.file("lumivane-session-1-00000000-0000-0000-0000-000000000000.sqlite"),
                           std::string(5000, 'x'));
    const std::string ours = LogStore::sessionPath(dir.path());
    TestSupport::writeFile(ours, std::string(1000, 'x'));
    // The other process's file has 5000 bytes, yet the answer is 1000, so ownership is decided
    // before size.
    EXPECT_EQ(LogStore::largestSessionSize(dir.path()), 1000);
    Settings settings("");
    StorageLimitModel model(settings, [&] { return LogStore::largestSessionSize(dir.path()); });
    model.select(0.1);
    model.apply();
    EXPECT_FALSE(model.confirmShrink());
}

}  // namespace

}  // namespace storage_limit_model_test
