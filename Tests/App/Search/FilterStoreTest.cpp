/*
 * Tests how FilterStore turns saved keys, search text, an app pick, a process scope and a source
 * descriptor into one query tree, and what it writes back to Settings. Settings and the app
 * catalog belong to the fixture and outlive each store, so a test can write keys, build a store
 * with make() and then read the same keys again. The pick policy decides whether a pick is looked
 * up in the catalog and saved. One test also passes bare field names through SearchBarModel and
 * the token classifier, to show that they agree with the store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "TestSupport/FakeAppCatalog.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBarModel.hpp"
#include "Search/SearchTokenKind.hpp"
#include "Support/Settings.hpp"
#include "store/QueryParser.hpp"

namespace filter_store_test {

namespace {

using ::testing::ElementsAre;

// Console sources keep the process in slot 0 and the subsystem in slot 1. Slots are numbered per
// source: the dlt case below finds its app column in slot 1.
const StoreColumn process = StoreColumn::slot(0);
const StoreColumn subsystem = StoreColumn::slot(1);

QueryNode field(StoreColumn column, FieldOp op, std::string value) {
    return QueryNode::field({column, op, Bind::text(std::move(value))});
}

// The catalog knows one app, com.example.Notes with the process notes; for another id the store
// finds no process name.
class FilterStoreTest : public ::testing::Test {
protected:
    FilterStoreTest() {
        catalog.add("com.example.Notes", {"/usr/share/applications/com.example.Notes.desktop", "notes", "Notes", {}});
    }
    FakeAppCatalog catalog;
    Settings settings{""};

    // Each call builds a new store on the fixture's settings, so what one store saves is what the
    // next one starts from.
    std::unique_ptr<FilterStore> make(bool local = true) {
        return std::make_unique<FilterStore>(settings, local ? FilterStore::PickPolicy::local(catalog)
                                                             : FilterStore::PickPolicy::remote());
    }
};

TEST_F(FilterStoreTest, StartsFromTheSavedKeys) {
    settings.setBool("lumivane.filter.matchCase", true);
    settings.setText("lumivane.filter.bundleId", "  com.example.Notes\n");
    // More than five stored entries are read as stored.
    settings.setList("lumivane.filter.recentlyWatched", {"a", "b", "c", "d", "e", "f"});
    auto store = make();
    EXPECT_TRUE(store->matchCase());
    // The stored id is trimmed before it is looked up, which is how it gets the process name
    // notes. An id of blanks alone counts as no filter.
    EXPECT_EQ(store->filter(), (BundleFilter{"com.example.Notes", "notes"}));
    EXPECT_EQ(store->recentlyWatched().size(), 6u);

    settings.setText("lumivane.filter.bundleId", " \t ");
    EXPECT_FALSE(make()->filter());
}

TEST_F(FilterStoreTest, QueryTreesFromTextScopesAndDescriptor) {
    const QueryNode parsedError = QueryParser::parse("level:error", SourceDescriptor::console(), false).root;
    // Without a process name an app is matched by subsystem: the id itself or anything below it.
    // The dot in the prefix keeps out ids that merely start alike, such as com.example.Goner.
    const QueryNode bySubsystem = QueryNode::or_({field(subsystem, FieldOp::equals, "com.example.Gone"),
                                                  field(subsystem, FieldOp::prefix, "com.example.Gone.")});
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> bundle;
        std::optional<std::string> scope;
        const SourceDescriptor* descriptor;
        std::optional<QueryNode> expected;
    };
    // Whole trees are compared, so nesting counts: app filter and process scope are joined first,
    // and that pair is then joined with the text. The cases without an app come first, because a
    // pick is saved in the shared settings and a later store would start with it.
    const Case cases[] = {
        {"nothing", "", std::nullopt, std::nullopt, &SourceDescriptor::console(), std::nullopt},
        {"blanks", "   ", std::nullopt, std::nullopt, &SourceDescriptor::console(), std::nullopt},
        {"text only", "level:error", std::nullopt, std::nullopt, &SourceDescriptor::console(), parsedError},
        {"installed app: all of its process", "", "com.example.Notes", std::nullopt, &SourceDescriptor::console(),
         field(process, FieldOp::equals, "notes")},
        {"app not installed", "", "com.example.Gone", std::nullopt, &SourceDescriptor::console(), bySubsystem},
        {"both scopes and text", "level:error", "com.example.Notes", "Demo", &SourceDescriptor::console(),
         QueryNode::and_(
             {QueryNode::and_({field(process, FieldOp::equals, "notes"), field(process, FieldOp::equals, "Demo")}),
              parsedError})},
        {"dlt ignores the app filter, scopes its app column", "", "com.example.Notes", "NAV", &SourceDescriptor::dlt(),
         field(StoreColumn::slot(1), FieldOp::equals, "NAV")},
        {"logcat ignores the app filter", "", "com.example.Notes", std::nullopt, &SourceDescriptor::logcat(),
         std::nullopt},
    };
    // An "own logs only" switch saved by an earlier build narrows nothing: a journal row has no
    // mark of what a process's libraries log for it.
    settings.setBool("lumivane.filter.ownLogsOnly", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = make();
        store->setDescriptor(*c.descriptor);
        store->setSearchText(c.text);
        if (c.bundle) store->selectBundleId(*c.bundle);
        store->setProcessScope(c.scope);
        const auto query = store->query();
        ASSERT_EQ(query.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(query->root, *c.expected);
        }
    }
}

// A field's name with nothing after its colon has one reading, whatever the field (a level or
// any other, of every source): the word as typed, searched as text like any word; drawn as a
// word, not a chip; and offered no values until one is typed. (A bare "level:" that found no
// rows and a "tag:" that found the rows saying "tag…" were this one reading, over rows of
// which none said "level".)
TEST_F(FilterStoreTest, ABareFieldNameIsTheWordAsTypedForEveryField) {
    auto store = make();
    // Offers a value for whatever is asked, so an empty suggestion list is the model's own choice
    // and not a lack of values.
    SearchBarModel::ValueProvider values = [](StoreColumn, const std::string&) {
        return std::vector<std::string>{"anything"};
    };
    for (const auto* descriptor :
         {&SourceDescriptor::console(), &SourceDescriptor::dlt(), &SourceDescriptor::logcat()}) {
        store->setDescriptor(*descriptor);
        SearchBarModel model(*descriptor);
        std::vector<std::string> names{"bundle"};
        for (const auto& field : descriptor->queryableFields()) names.push_back(field.name);
        for (const auto& name : names) {
            SCOPED_TRACE(descriptor->id + " " + name);
            const std::string bare = name + ":";
            store->setSearchText(bare);
            const auto query = store->query();
            ASSERT_TRUE(query.has_value());
            EXPECT_EQ(query->root, QueryNode::fullText({bare, FullTextMode::fts(), false}));
            EXPECT_EQ(classifySearchToken(bare, *descriptor).kind, SearchTokenKind::Kind::term);
            model.setEditing(bare);
            model.refreshSuggestions(values);
            EXPECT_TRUE(model.suggestions().empty());
        }
    }
}

TEST_F(FilterStoreTest, SelectingAnAppSavesItAndItsRecentPlace) {
    auto store = make();
    store->selectBundleId(" com.example.Notes\n");
    EXPECT_EQ(settings.text("lumivane.filter.bundleId", ""), "com.example.Notes");
    EXPECT_THAT(store->recentlyWatched(), ElementsAre("com.example.Notes"));
    EXPECT_THAT(settings.list("lumivane.filter.recentlyWatched"), ElementsAre("com.example.Notes"));

    // A blank pick clears the filter and removes its key, but the app keeps its place in the
    // recent list.
    store->selectBundleId("  ");
    EXPECT_FALSE(store->filter());
    EXPECT_FALSE(settings.contains("lumivane.filter.bundleId"));
    EXPECT_THAT(store->recentlyWatched(), ElementsAre("com.example.Notes"));

    // The key is changed without telling the store, and restoreBundleFilter reads it again. The
    // catalog has no such app, so there is no process name.
    settings.setText("lumivane.filter.bundleId", "com.example.Gone");
    store->restoreBundleFilter();
    EXPECT_EQ(store->filter(), (BundleFilter{"com.example.Gone", std::nullopt}));
}

TEST_F(FilterStoreTest, RecentListKeepsFiveNewestFirstWithoutDuplicates) {
    // The limit of five is applied when an app is recorded, not when the list is read. From seven
    // entries, n goes in front and a to d remain, so e, f and g drop out; recording c then only
    // moves it to the front.
    settings.setList("lumivane.filter.recentlyWatched", {"a", "b", "c", "d", "e", "f", "g"});
    auto store = make();
    store->recordRecentlyWatched("n");
    EXPECT_THAT(store->recentlyWatched(), ElementsAre("n", "a", "b", "c", "d"));
    store->recordRecentlyWatched("c");
    EXPECT_THAT(store->recentlyWatched(), ElementsAre("c", "n", "a", "b", "d"));
    EXPECT_THAT(settings.list("lumivane.filter.recentlyWatched"), ElementsAre("c", "n", "a", "b", "d"));
}

TEST_F(FilterStoreTest, RemotePolicyNeitherLooksUpNorSaves) {
    settings.setText("lumivane.filter.bundleId", "com.example.Saved");
    settings.setList("lumivane.filter.recentlyWatched", {"com.example.Saved"});
    auto store = make(false);
    store->selectBundleId(" com.example.Notes ");
    // Remote apps are not looked up on this computer: no process name, so it scopes by subsystem.
    EXPECT_EQ(store->filter(), (BundleFilter{"com.example.Notes", std::nullopt}));
    // The fake catalog notes the lookups; an empty record shows that neither building the store
    // nor the pick asked it.
    EXPECT_TRUE(catalog.asked().empty());
    EXPECT_EQ(settings.text("lumivane.filter.bundleId", ""), "com.example.Saved");
    EXPECT_THAT(settings.list("lumivane.filter.recentlyWatched"), ElementsAre("com.example.Saved"));

    store->clearBundleFilter();
    EXPECT_FALSE(store->filter());
    EXPECT_EQ(settings.text("lumivane.filter.bundleId", ""), "com.example.Saved");

    // Under the local policy the same call removes the saved key, even though the filter itself
    // was already cleared above.
    store->setPickPolicy(FilterStore::PickPolicy::local(catalog));
    store->clearBundleFilter();
    EXPECT_FALSE(settings.contains("lumivane.filter.bundleId"));
}

TEST_F(FilterStoreTest, ObserversHearOnlyRealChangesWhileSwitchesAlwaysWrite) {
    auto store = make();
    QSignalSpy matchCase(store.get(), &FilterStore::matchCaseChanged);
    QSignalSpy scope(store.get(), &FilterStore::processScopeChanged);
    QSignalSpy descriptor(store.get(), &FilterStore::descriptorChanged);
    // false is already the value here, so no signal is sent, but the key is written all the same.
    store->setMatchCase(false);
    EXPECT_EQ(matchCase.count(), 0);
    EXPECT_TRUE(settings.contains("lumivane.filter.matchCase"));
    store->setMatchCase(true);
    EXPECT_EQ(matchCase.count(), 1);

    // An empty scope is the same as none, so nothing changes; the second Demo below is silent
    // because it repeats the first.
    store->setProcessScope(std::string());
    EXPECT_FALSE(store->processScope());
    EXPECT_EQ(scope.count(), 0);
    store->setProcessScope("Demo");
    store->setProcessScope("Demo");
    EXPECT_EQ(scope.count(), 1);

    store->setDescriptor(SourceDescriptor::console());
    EXPECT_EQ(descriptor.count(), 0);
    store->setDescriptor(SourceDescriptor::dlt());
    EXPECT_EQ(descriptor.count(), 1);
}

}  // namespace

}  // namespace filter_store_test
