/*
 * Drives a SearchBarModel with no widget around it. The model holds a list of committed tokens,
 * the text being edited and, during a re-edit, the index of the token which that text replaces;
 * queryText() joins the three into one string. The tests set the editing text and then commit it,
 * cancel it, or ask for suggestions through a provider they pass in, which is FakeValues in place
 * of a store. They call refreshSuggestions() after setEditing() and before reading the list. A
 * recurring check is that the query text splits back into the same tokens.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Search/SearchBarModel.hpp"

namespace search_bar_model_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// A provider over a fixed list that records what it was asked.
struct FakeValues {
    // Two values share "com." and part only at the last component, so "com" finds both in this
    // order and "com.example.c" finds just the second.
    std::vector<std::string> values{"com.example.Demo", "com.example.cloudd", "other"};
    // One entry per provider call, in call order; an unchanged size shows that the store was not
    // asked.
    std::vector<std::pair<StoreColumn, std::string>> asked;

    // The lambda keeps `this`, so the FakeValues must stay in place and outlive the provider. The
    // column is recorded but does not affect the result: the same values come back for any column,
    // matched by a case-sensitive prefix.
    SearchBarModel::ValueProvider provider() {
        return [this](StoreColumn column, const std::string& prefix) {
            asked.emplace_back(column, prefix);
            std::vector<std::string> out;
            for (const auto& v : values)
                if (v.starts_with(prefix)) out.push_back(v);
            return out;
        };
    }
};

// Ids read "f:<field>" for a field name and "v:<field>:<value>" for a value, so comparing them
// checks kind, content and order at once.
std::vector<std::string> ids(const std::vector<Suggestion>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id());
    return out;
}

/// A descriptor whose fields have no subsystem, for the bundle field's edge.
SourceDescriptor withoutSubsystem() {
    // A copy, so the shared DLT descriptor keeps its own id.
    SourceDescriptor d = SourceDescriptor::dlt();
    d.id = "plain";
    return d;
}

TEST(SearchBarModelTest, SuggestionsFromTheEditingText) {
    struct Case {
        const char* editing;
        const SourceDescriptor* descriptor;
        std::vector<std::string> expected;
    };
    // The table stores the address of this descriptor, so it has to live as long as the loop
    // below.
    static const SourceDescriptor plain = withoutSubsystem();
    // Without a colon the text is a prefix of field names, in either case: "LEV" finds level.
    // After a colon it is a prefix of that field's values, and "level:" with nothing after it
    // offers none yet. For "Bundle:com" on `plain` the fake would return two values for any
    // column, so the empty result is the model's doing. Unknown fields such as foo offer nothing.
    const Case cases[] = {
        {"", &SourceDescriptor::console(), {}},
        {"p", &SourceDescriptor::console(), {"f:process", "f:pid"}},
        {"LEV", &SourceDescriptor::console(), {"f:level"}},
        {"b", &SourceDescriptor::console(), {"f:bundle"}},
        {"b", &plain, {"f:bundle"}},
        {"level:", &SourceDescriptor::console(), {}},
        {"level:e", &SourceDescriptor::console(), {"v:level:error"}},
        {"level:W", &SourceDescriptor::console(), {"v:level:warning"}},
        {"level:fault", &SourceDescriptor::console(), {}},
        {"bundle:com", &SourceDescriptor::console(), {"v:bundle:com.example.Demo", "v:bundle:com.example.cloudd"}},
        {"Bundle:com", &plain, {}},
        {"subsystem:com.example.c", &SourceDescriptor::console(), {"v:subsystem:com.example.cloudd"}},
        {"ctx.key:v", &SourceDescriptor::console(), {}},
        {"foo:bar", &SourceDescriptor::console(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editing);
        FakeValues values;
        SearchBarModel model(*c.descriptor);
        model.setEditing(c.editing);
        model.refreshSuggestions(values.provider());
        EXPECT_EQ(ids(model.suggestions()), c.expected);
        // A filled list starts with its first entry selected; an empty one has no selection, not
        // index 0.
        EXPECT_EQ(model.selected(), c.expected.empty() ? std::nullopt : std::optional<int>(0));
    }
}

TEST(SearchBarModelTest, BundleValuesComeFromTheSubsystemColumnAndLevelsNeverAskTheStore) {
    FakeValues values;
    SearchBarModel model;
    model.setEditing("bundle:com");
    model.refreshSuggestions(values.provider());
    // An assertion that stops the test, because the next lines index the first call.
    ASSERT_EQ(values.asked.size(), 1u);
    // The bundle field is looked up in slot 1, and the provider gets just the part after the
    // colon, "com" and not "bundle:com".
    EXPECT_EQ(values.asked[0].first, StoreColumn::slot(1));
    EXPECT_EQ(values.asked[0].second, "com");
    EXPECT_EQ(model.suggestions()[0], Suggestion::fieldValue("bundle", "shippingbox", "com.example.Demo"));
    model.setEditing("level:e");
    model.refreshSuggestions(values.provider());
    // Still the one call from the bundle lookup: level values are matched without the provider.
    EXPECT_EQ(values.asked.size(), 1u);
}

TEST(SearchBarModelTest, CommitTurnsTextIntoTokensAndQueryTextWritesThemBack) {
    struct Case {
        const char* editing;
        std::vector<std::string> tokens;
        const char* query;
    };
    // Quotes group text but are not part of the token: process:"Sample App" becomes process:Sample
    // App. On the way back a token is quoted as a whole when a space, a line break or a
    // parenthesis in it would split it. Unquoted parentheses are tokens of their own, so "(y)"
    // comes back as "( y )".
    const Case cases[] = {
        {"a b", {"a", "b"}, "a b"},
        {"\"a b\"", {"a b"}, "\"a b\""},
        {"\"AND\"", {"AND"}, "AND"},
        {"x OR (y)", {"x", "OR", "(", "y", ")"}, "x OR ( y )"},
        // Bare, a)b would search a, ")" and b: it stays quoted so it reads back as one word.
        {"\"a)b\"", {"a)b"}, "\"a)b\""},
        {"\"a(b\"", {"a(b"}, "\"a(b\""},
        {"process:\"Sample App\"", {"process:Sample App"}, "\"process:Sample App\""},
        {"   ", {}, ""},
        {"\"line\nbreak\"", {"line\nbreak"}, "\"line\nbreak\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editing);
        SearchBarModel model;
        model.setEditing(c.editing);
        model.commitEditing();
        EXPECT_EQ(model.committed(), c.tokens);
        EXPECT_EQ(model.queryText(), c.query);
        // Reading the query text back gives the same tokens.
        EXPECT_EQ(SearchBarModel::tokens(model.queryText()), c.tokens);
        // The field is emptied even when it held nothing but spaces and no token came of it.
        EXPECT_EQ(model.editing(), "");
    }
}

TEST(SearchBarModelTest, QueryTextWithTheEditingTextInPlaceOrLast) {
    SearchBarModel model;
    // The tokens are given already split, so the space in the second one belongs to it and must be
    // quoted in the query.
    model.setCommitted({"level:error", "process:Sample App", "OR", "(", "x", ")"});
    model.setEditing("foo");
    EXPECT_EQ(model.queryText(), "level:error \"process:Sample App\" OR ( x ) foo");
    // Blank text adds nothing, not even the joining space.
    model.setEditing(" \t ");
    EXPECT_EQ(model.queryText(), "level:error \"process:Sample App\" OR ( x )");

    model.beginEditing(1);
    // The re-edit starts from the quoted form; committed unchanged, it gives the same single
    // token.
    EXPECT_EQ(model.editing(), "\"process:Sample App\"");
    model.setEditing("process:Other ");
    // The edited text goes in as typed: its own trailing space and the joining space make the two
    // before OR.
    EXPECT_EQ(model.queryText(), "level:error process:Other  OR ( x )");
    // The emptied token leaves the query text while the re-edit is still open.
    model.setEditing("");
    EXPECT_EQ(model.queryText(), "level:error OR ( x )");
}

TEST(SearchBarModelTest, ReEditingReplacesRemovesAndKeepsItsToken) {
    SearchBarModel model;
    model.setCommitted({"a", "b", "c"});
    model.beginEditing(1);
    // Three tokens take the place of "b" at index 1, so "c" moves from index 2 to 4.
    model.setEditing("x OR y");
    model.commitEditing();
    EXPECT_THAT(model.committed(), ElementsAre("a", "x", "OR", "y", "c"));
    EXPECT_EQ(model.editingIndex(), std::nullopt);

    model.beginEditing(0);
    // Committing an empty re-edit removes the token instead of leaving an empty one.
    model.setEditing("");
    model.commitEditing();
    EXPECT_THAT(model.committed(), ElementsAre("x", "OR", "y", "c"));

    model.beginEditing(7);  // outside: nothing
    EXPECT_EQ(model.editingIndex(), std::nullopt);

    // Removing a token before the re-edited one keeps the index on the same token.
    model.beginEditing(3);
    model.removeToken(0);
    EXPECT_EQ(model.editingIndex(), 2);
    EXPECT_EQ(model.committed()[2], "c");
    // The token at index 2 is now the re-edited one, and removing it ends the re-edit.
    model.removeToken(2);
    EXPECT_EQ(model.editingIndex(), std::nullopt);
    EXPECT_THAT(model.committed(), ElementsAre("OR", "y"));

    // A value accepted during a re-edit goes to the end; the re-edit stays, empty.
    model.beginEditing(1);
    FakeValues values;
    // True, because a field with its value is a finished token; a bare field name returns false.
    EXPECT_TRUE(model.accept(Suggestion::fieldValue("level", "i", "error"), values.provider()));
    EXPECT_THAT(model.committed(), ElementsAre("OR", "y", "level:error"));
    EXPECT_EQ(model.editingIndex(), 1);
    // "y" is missing here since its re-edit holds empty text, though it is still committed.
    EXPECT_EQ(model.queryText(), "OR level:error");
    // Cancelling drops the edited text, and "y" shows again because the committed list was not
    // changed.
    model.cancelEditing();
    EXPECT_EQ(model.queryText(), "OR y level:error");
}

TEST(SearchBarModelTest, AcceptingAFieldNameTypesItWithAColon) {
    FakeValues values;
    SearchBarModel model;
    model.setEditing("p");
    // A field name just starts a token: the "p" is replaced by "process:" and the list closes
    // until a value is begun.
    EXPECT_FALSE(model.accept(Suggestion::fieldName("process", "cpu"), values.provider()));
    EXPECT_EQ(model.editing(), "process:");
    EXPECT_THAT(model.suggestions(), IsEmpty());
    EXPECT_EQ(model.selected(), std::nullopt);
}

TEST(SearchBarModelTest, RemoveLastTokenOnlyFromAnEmptyNewToken) {
    SearchBarModel model;
    EXPECT_FALSE(model.removeLastToken());
    model.setCommitted({"a", "b"});
    // A single space counts as text, so the token before it stays.
    model.setEditing(" ");
    EXPECT_FALSE(model.removeLastToken());
    model.setEditing("");
    EXPECT_TRUE(model.removeLastToken());
    EXPECT_THAT(model.committed(), ElementsAre("a"));
    model.beginEditing(0);
    // Here the empty text belongs to the re-edit of "a", not to a new token, so nothing is
    // removed.
    model.setEditing("");
    EXPECT_FALSE(model.removeLastToken());
}

// For Ctrl+A: the whole query becomes the field's text, written so that it reads back as the
// same tokens; a token being re-edited is taken at its place with its edited text.
TEST(SearchBarModelTest, TheWholeQueryTakenIntoTheFieldIsTheSameQuery) {
    struct Case {
        const char* name;
        std::vector<std::string> committed;
        std::optional<int> editingIndex;
        std::string editing;
        std::string field;
    };
    const Case cases[] = {
        {"chips, words and the typed rest",
         {"level:error", "process:Sample App", "OR", "(", "x", ")"},
         std::nullopt,
         "foo",
         "level:error \"process:Sample App\" OR ( x ) foo"},
        {"a chip being re-edited", {"a", "pid:7", "b"}, 1, "pid:8", "a pid:8 b"},
        {"nothing typed", {"a)b", "NOT", "c"}, std::nullopt, "", "\"a)b\" NOT c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchBarModel model;
        model.setCommitted(c.committed);
        model.setEditingIndex(c.editingIndex);
        model.setEditing(c.editing);
        // Taken first, to show that moving the tokens into the field leaves the query text as it
        // was.
        const std::string before = model.queryText();
        EXPECT_TRUE(model.takeQueryIntoField());
        EXPECT_THAT(model.committed(), IsEmpty());
        EXPECT_EQ(model.editingIndex(), std::nullopt);
        EXPECT_EQ(model.editing(), c.field);
        EXPECT_EQ(model.queryText(), before);
        model.commitEditing();
        // The expected tokens: the edited text replaces the one at its index, as pid:8 replaces
        // pid:7, or is added at the end when it was newly typed. This works because the editing
        // texts in the table are single tokens without quotes.
        std::vector<std::string> kept = c.committed;
        if (c.editingIndex) kept[static_cast<size_t>(*c.editingIndex)] = c.editing;
        if (!c.editingIndex && !c.editing.empty()) kept.push_back(c.editing);
        EXPECT_EQ(model.committed(), kept) << "committed again, the same tokens";
    }
    SearchBarModel typedOnly;
    typedOnly.setEditing("a b");
    EXPECT_FALSE(typedOnly.takeQueryIntoField()) << "the field's text is all of it already";
    EXPECT_EQ(typedOnly.editing(), "a b");
}

TEST(SearchBarModelTest, LoadReplacesOrAddsOnlyNewTokens) {
    SearchBarModel model;
    model.setCommitted({"pid:7"});
    // Loading drops what was being typed, even when it adds to the tokens.
    model.setEditing("typed");
    model.load("level:error pid:7", false);
    EXPECT_THAT(model.committed(), ElementsAre("pid:7", "level:error"));
    EXPECT_EQ(model.editing(), "");
    // Repeats are dropped within the loaded text too, operators included: the second OR and the
    // second "a" are skipped.
    model.load("a OR b OR a", false);
    EXPECT_THAT(model.committed(), ElementsAre("pid:7", "level:error", "a", "OR", "b"));
    model.load("process:\"Sample App\"", true);
    EXPECT_THAT(model.committed(), ElementsAre("process:Sample App"));
}

TEST(SearchBarModelTest, SelectionWrapsBothWays) {
    SearchBarModel model;
    // With an empty list there is nothing to select, and the step is ignored.
    model.moveSelection(1);
    EXPECT_EQ(model.selected(), std::nullopt);
    model.setSuggestions(model.fieldChoices());
    const int last = static_cast<int>(model.suggestions().size()) - 1;
    model.moveSelection(-1);
    EXPECT_EQ(model.selected(), last);
    model.moveSelection(1);
    EXPECT_EQ(model.selected(), 0);
    model.moveSelection(-1);
    EXPECT_EQ(model.selected(), last);
    // From no selection, a step forward starts at the first entry.
    model.setSelected(std::nullopt);
    model.moveSelection(1);
    EXPECT_EQ(model.selected(), 0);
}

TEST(SearchBarModelTest, ShowAllFieldsListsEveryChoiceAndBundleLast) {
    SearchBarModel model;
    model.showAllFields();
    // ElementsAre checks the order as well; the list needs neither typed text nor a provider.
    EXPECT_THAT(ids(model.suggestions()), ElementsAre("f:process", "f:subsystem", "f:category", "f:file", "f:function",
                                                      "f:pid", "f:level", "f:bundle"));
    EXPECT_EQ(model.selected(), 0);
}

TEST(SearchBarModelTest, ObserversHearOnlyRealChanges) {
    SearchBarModel model;
    // The spies count from here on, so they are created before the first change.
    QSignalSpy committed(&model, &SearchBarModel::committedChanged);
    QSignalSpy editing(&model, &SearchBarModel::editingChanged);
    // Clearing a model that is already empty emits neither signal.
    model.clear();
    EXPECT_EQ(committed.count(), 0);
    EXPECT_EQ(editing.count(), 0);
    model.setEditing("a");
    model.setEditing("a");
    EXPECT_EQ(editing.count(), 1);
    model.commitEditing();
    EXPECT_EQ(committed.count(), 1);
}

}  // namespace

}  // namespace search_bar_model_test
