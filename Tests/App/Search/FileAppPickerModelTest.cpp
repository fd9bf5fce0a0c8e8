// ctest-labels: threaded
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport/AppTestSupport.hpp"
#include "LogView/LogStore.hpp"
#include "Search/FileAppPickerModel.hpp"
#include "Search/FilterStore.hpp"
#include "Support/AppCatalog.hpp"
#include "Support/Settings.hpp"
#include "Support/TestSupport.hpp"
#include "store/EventStore.hpp"

namespace file_app_picker_model_test {

namespace {

using namespace std::chrono_literals;

/// A window's log store of the given kind and its filter store; rows go straight into the file.
class FileAppPickerModelTest : public ::testing::Test {
protected:
    // Has to run before anything else in a test, since store and model are null until then. The
    // same descriptor goes to the store and the filters, so both agree on which column holds the
    // app.
    void open(const SourceDescriptor& descriptor) {
        store = std::make_unique<LogStore>(dir.file("s.sqlite"), 1h, descriptor);
        filters.setDescriptor(descriptor);
        model = std::make_unique<FileAppPickerModel>(*store, filters);
        model->setOnApply([this] { ++applies; });
    }
    /// `count` rows whose app column holds `app` (none: the column is left empty).
    void add(const std::optional<std::string>& app, int count) {
        // The slot is looked up in the descriptor, so the helper works for every source kind.
        const int slot = store->descriptor().appColumn().index;
        std::vector<LogRow> rows(static_cast<size_t>(count));
        for (auto& row : rows) {
            row.timestamp = 1'700'000'000;
            row.message = "m";
            row.slot(slot) = app;
        }
        // A failed assertion returns from this helper only; the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE(store->db().writer().insert(rows));
    }
    std::vector<std::string> names(const std::vector<FileApp>& apps) {
        std::vector<std::string> out;
        for (const auto& app : apps) out.push_back(app.name);
        return out;
    }

    // Members are destroyed in reverse order: the model goes before the store and filters it was
    // built on, and the directory with the database file goes last. Keep this order when adding
    // members.
    TestSupport::TempDir dir;
    Settings settings{""};
    FilterStore filters{settings, FilterStore::PickPolicy::local(AppCatalog::empty())};
    std::unique_ptr<LogStore> store;
    std::unique_ptr<FileAppPickerModel> model;
    int applies = 0;
};

TEST_F(FileAppPickerModelTest, ListsTheTwelveMostFrequentAppsTiesByValue) {
    open(SourceDescriptor::console());
    // 20 apps; pairs share a count, written in descending name order so that order of insertion
    // cannot pass for order of value.
    for (int i = 19; i >= 0; --i) {
        // The padding zero makes text order equal number order, so "app09" sorts before "app10".
        const std::string name = "app" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        // Integer division gives each pair one count: 0 and 1 get 100, 10 and 11 get 100 - 5 * 5 =
        // 75. The twelfth entry is therefore app11 with 75.
        add(name, 100 - i / 2 * 5);
    }
    // Rows with no app or an empty one outnumber all the others, so they would lead the list if
    // they were counted.
    add(std::nullopt, 500);
    add("", 400);
    QSignalSpy changed(model.get(), &FileAppPickerModel::appsChanged);
    // load has its result ready on return, so the list can be read at once; the tests that open
    // the picker wait for the loaded signal instead.
    model->load();
    ASSERT_EQ(model->apps().size(), 12U);
    EXPECT_EQ(model->apps().front(), (FileApp{"app00", 100}));
    EXPECT_EQ(model->apps()[1], (FileApp{"app01", 100}));
    EXPECT_EQ(model->apps()[11], (FileApp{"app11", 75}));
    EXPECT_EQ(changed.count(), 1);
    model->load();
    EXPECT_EQ(changed.count(), 1) << "the same list again tells nobody";
}

TEST_F(FileAppPickerModelTest, TheFilterTextIsTrimmedOfBlanksAndIgnoresCase) {
    open(SourceDescriptor::console());
    add("kernel", 3);
    add("launchd", 2);
    add("Kernelmanagerd", 1);
    model->load();
    // Trimmed to "KERN", the text matches two names, which stay in order of their counts, 3 before
    // 1. A text of blanks only, as below, filters nothing.
    model->setQuery("  KERN\t");
    EXPECT_EQ(names(model->visibleApps()), (std::vector<std::string>{"kernel", "Kernelmanagerd"}));
    model->setQuery(" \t ");
    EXPECT_EQ(model->visibleApps().size(), 3U);
    model->setQuery("nothing");
    EXPECT_TRUE(model->visibleApps().empty());
}

TEST_F(FileAppPickerModelTest, CountText) {
    // Thousands are cut off, not rounded: 1999 / 1000 is 1, so "1k". There is no larger unit,
    // hence "1000k" for a million.
    const std::vector<std::pair<int64_t, std::string>> cases = {{0, "0"},     {999, "999"},   {1000, "1k"},
                                                                {1999, "1k"}, {12500, "12k"}, {1'000'000, "1000k"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(FileAppPickerModel::countText(count), text) << count;
}

TEST_F(FileAppPickerModelTest, APickSetsTheScopeEmptiesTheTextAppliesAndCloses) {
    open(SourceDescriptor::console());
    add("kernel", 1);
    model->setPresented(true);
    model->setQuery("ker");
    // The pick does not wait for the list that opening the picker has started to read.
    model->pick("kernel");
    EXPECT_EQ(filters.processScope(), "kernel");
    EXPECT_EQ(model->query(), "");
    EXPECT_EQ(applies, 1);
    EXPECT_FALSE(model->presented());
    ASSERT_TRUE(filters.query()) << "the scope reaches the window's query";

    model->setPresented(true);
    model->setQuery("x");
    // Picking no app removes the scope, and it empties the text, applies and closes just as
    // picking a name does.
    model->pick(std::nullopt);
    EXPECT_EQ(filters.processScope(), std::nullopt);
    EXPECT_EQ(model->query(), "");
    EXPECT_EQ(applies, 2);
    EXPECT_FALSE(model->presented());
}

TEST_F(FileAppPickerModelTest, EachOpeningReloadsAndKeepsTheText) {
    open(SourceDescriptor::console());
    add("kernel", 1);
    QSignalSpy loaded(model.get(), &FileAppPickerModel::loaded);
    model->setPresented(true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return loaded.count() == 1; }));
    EXPECT_EQ(names(model->apps()), std::vector<std::string>{"kernel"});
    model->setQuery("k");
    model->setPresented(false);
    // Added while the picker is closed, so only a fresh read on the next opening can show it. With
    // 5 rows against 1 it also moves to the front. Closing alone keeps the text, unlike a pick.
    add("launchd", 5);
    model->setPresented(true);
    ASSERT_TRUE(AppTestSupport::runUntil([&] { return loaded.count() == 2; }));
    EXPECT_EQ(names(model->apps()), (std::vector<std::string>{"launchd", "kernel"}));
    EXPECT_EQ(model->query(), "k");
}

TEST_F(FileAppPickerModelTest, OnlyTheLatestLoadIsKept) {
    open(SourceDescriptor::console());
    add("kernel", 1);
    QSignalSpy loaded(model.get(), &FileAppPickerModel::loaded);
    // Starts a read in the background that load then overtakes. The 300 ms below give the older
    // read time to finish; its result must neither replace the list nor emit loaded. load itself
    // does not emit that signal, so the count stays 0.
    model->reload();
    add("launchd", 5);
    model->load();
    EXPECT_EQ(names(model->apps()), (std::vector<std::string>{"launchd", "kernel"}));
    AppTestSupport::runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(loaded.count(), 0) << "the earlier background read is dropped";
    EXPECT_EQ(names(model->apps()), (std::vector<std::string>{"launchd", "kernel"}));
}

TEST_F(FileAppPickerModelTest, ValuesComeFromTheDescriptorsAppColumn) {
    for (const SourceDescriptor* descriptor :
         {&SourceDescriptor::logcat(), &SourceDescriptor::dlt(), &SourceDescriptor::console()}) {
        SCOPED_TRACE(descriptor->id);
        // The model goes before its store, and the store before its file, so the database is no
        // longer open when it is removed. In the first round both pointers are null and the file
        // does not exist yet, which reset and remove accept.
        model.reset();
        store.reset();
        std::filesystem::remove(dir.file("s.sqlite"));
        open(*descriptor);
        add("ours", 2);
        // The same value in another slot does not count.
        const int other = (descriptor->appColumn().index + 1) % 8;
        // The app column of this row stays empty and only the neighbouring slot is filled; the
        // modulo wraps slot 7 round to 0. A query on the wrong column would list "elsewhere".
        LogRow row;
        row.message = "m";
        row.slot(other) = "elsewhere";
        ASSERT_TRUE(store->db().writer().insert(std::vector<LogRow>{row}));
        model->load();
        EXPECT_EQ(model->apps(), (std::vector<FileApp>{{"ours", 2}}));
    }
}

}  // namespace

}  // namespace file_app_picker_model_test
