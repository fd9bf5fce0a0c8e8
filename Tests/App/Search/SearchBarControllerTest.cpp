/*
 * Drives SearchBarController with typed text, key commands, chip edits and focus changes, and
 * checks three outcomes: the state of SearchBarModel, the filters in FilterStore and the calls of
 * the apply callback. Typed text goes into the model, which keeps committed tokens apart from the
 * one being edited, and both together become the store's search text. The callback gets true to
 * apply at once and false to apply later. Two tables run their cases on one shared set of objects,
 * so they reset it before each case.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TestSupport/FakeAppCatalog.hpp"
#include "Search/FilterStore.hpp"
#include "Search/SearchBarController.hpp"
#include "Support/Settings.hpp"

namespace search_bar_controller_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Range = SearchBarController::TextRange;

// The members are public because the lambdas in the tables reach them through a
// SearchBarControllerTest reference. bar is declared after the model, filters and values it is
// built from, so it is also destroyed before them.
class SearchBarControllerTest : public ::testing::Test {
public:
    FakeAppCatalog catalog;
    Settings settings{""};
    FilterStore filters{settings, FilterStore::PickPolicy::local(catalog)};
    SearchBarModel model;
    std::vector<bool> applies;
    SearchBarModel::ValueProvider values = [](StoreColumn, const std::string& prefix) {
        std::vector<std::string> out;
        for (std::string v : {"Demo", "kernel", "com.example.Demo"})
            if (v.starts_with(prefix)) out.push_back(v);
        return out;
    };
    SearchBarController bar{model, filters, values, [this](bool now) { applies.push_back(now); }};

    // Sends each longer prefix as an edit of its own, as keystrokes would: level:error makes
    // eleven edits. It cuts by bytes, so use it with ASCII text.
    void type(const std::string& text) {
        for (size_t i = 1; i <= text.size(); ++i) bar.textEdited(text.substr(0, i));
    }
};

TEST_F(SearchBarControllerTest, ValueRangeCountsUtf16) {
    // A range is the start and length of what follows the first colon: level:error has its value
    // at 6, five long, and a:b:c splits at the first colon only, giving 2 and 3. Text without a
    // colon is all value.
    EXPECT_EQ(SearchBarController::valueRange("level:error"), (Range{6, 5}));
    EXPECT_EQ(SearchBarController::valueRange("plain"), (Range{0, 5}));
    EXPECT_EQ(SearchBarController::valueRange("a:b:c"), (Range{2, 3}));
    // "é" is one unit, the emoji two.
    EXPECT_EQ(SearchBarController::valueRange("é😀:x"), (Range{4, 1}));
    EXPECT_EQ(SearchBarController::valueRange("key:"), (Range{4, 0}));
}

TEST_F(SearchBarControllerTest, TypingAppliesLaterASpaceOutsideQuotesSubmitsAtOnce) {
    bar.focusChanged(true);
    type("level:error");
    EXPECT_THAT(applies, ElementsAre(false, false, false, false, false, false, false, false, false, false, false));
    EXPECT_EQ(filters.searchText(), "level:error");
    applies.clear();
    bar.textEdited("level:error ");
    EXPECT_THAT(applies, ElementsAre(true));
    EXPECT_THAT(model.committed(), ElementsAre("level:error"));
    EXPECT_EQ(model.editing(), "");

    applies.clear();
    // The open quote makes both spaces part of the token, so nothing is committed. The search text
    // still follows the typing, with the committed tokens first and the unfinished one after them.
    type("\"a b ");
    EXPECT_THAT(model.committed(), ElementsAre("level:error"));
    EXPECT_EQ(filters.searchText(), "level:error \"a b ");
    EXPECT_TRUE(std::ranges::all_of(applies, [](bool now) { return !now; }));
}

TEST_F(SearchBarControllerTest, HandleCommandEffectsAndAnswers) {
    struct Case {
        const char* name;
        std::function<void(SearchBarControllerTest&)> setUp;
        ChipKeyCommand command;
        // False tells the caller that the key was not used, so it can have its usual effect, such
        // as backtab moving the focus.
        bool handled;
        std::function<void(SearchBarControllerTest&)> check;
    };
    auto focusedWith = [](const std::string& text) {
        return [text](SearchBarControllerTest& t) {
            t.bar.focusChanged(true);
            t.type(text);
            t.applies.clear();
        };
    };
    // Typing p lists two fields with the first one selected, so down moves to index 1 and up
    // reaches the same index by wrapping round.
    const Case cases[] = {
        {"up with the list shown", focusedWith("p"), ChipKeyCommand::up, true,
         [](auto& t) { EXPECT_EQ(t.model.selected(), 1); }},
        {"up without focus", [](auto& t) { t.type("p"); }, ChipKeyCommand::up, false, [](auto&) {}},
        {"down wraps", focusedWith("p"), ChipKeyCommand::down, true, [](auto& t) { EXPECT_EQ(t.model.selected(), 1); }},
        {"down with no list", focusedWith(""), ChipKeyCommand::down, false, [](auto&) {}},
        {"enter picks the selected field", focusedWith("p"), ChipKeyCommand::enter, true,
         [](auto& t) {
             // A picked field name still needs its value, so the caret is put behind the 8
             // characters of process: and the apply is the delayed kind.
             EXPECT_EQ(t.model.editing(), "process:");
             EXPECT_EQ(t.bar.selectionRequest(), (Range{8, 0}));
             EXPECT_TRUE(t.bar.focusRequested());
             EXPECT_THAT(t.applies, ElementsAre(false));
         }},
        {"enter with no match submits", focusedWith("zz"), ChipKeyCommand::enter, true,
         [](auto& t) {
             EXPECT_THAT(t.model.committed(), ElementsAre("zz"));
             EXPECT_THAT(t.applies, ElementsAre(true));
         }},
        {"enter on bundle sets the app filter", focusedWith("BUNDLE:com.example.Demo"), ChipKeyCommand::escape, true,
         [](auto& t) {
             // The command of this case is escape, which closes the value list first; enter then
             // submits the typed text instead of picking an entry. The field name is matched
             // without regard to case, and the app goes to the filter, not into a token.
             EXPECT_TRUE(t.bar.handleCommand(ChipKeyCommand::enter));
             EXPECT_EQ(t.filters.filter()->bundleId, "com.example.Demo");
             EXPECT_EQ(t.settings.text("lumivane.filter.bundleId", ""), "com.example.Demo");
             EXPECT_THAT(t.model.committed(), IsEmpty());
             EXPECT_EQ(t.model.editing(), "");
         }},
        {"enter on an empty bundle commits a token", focusedWith("bundle:"), ChipKeyCommand::enter, true,
         [](auto& t) {
             // With no value there is no app to set, so the text is kept as an ordinary token.
             EXPECT_THAT(t.model.committed(), ElementsAre("bundle:"));
             EXPECT_FALSE(t.filters.filter());
         }},
        {"escape hides suggestions first", focusedWith("p"), ChipKeyCommand::escape, true,
         [](auto& t) {
             EXPECT_THAT(t.model.suggestions(), IsEmpty());
             EXPECT_EQ(t.model.editing(), "p");
             EXPECT_THAT(t.applies, IsEmpty());
             // then enter commits the word
             t.bar.handleCommand(ChipKeyCommand::enter);
             EXPECT_THAT(t.model.committed(), ElementsAre("p"));
         }},
        {"escape ends a re-edit and applies",
         [](auto& t) {
             t.model.setCommitted({"a", "b"});
             t.bar.editChip(0);
             t.applies.clear();
         },
         ChipKeyCommand::escape, true,
         [](auto& t) {
             EXPECT_EQ(t.model.editingIndex(), std::nullopt);
             EXPECT_THAT(t.model.committed(), ElementsAre("a", "b"));
             EXPECT_THAT(t.applies, ElementsAre(true));
         }},
        {"escape with nothing to do", focusedWith(""), ChipKeyCommand::escape, false, [](auto&) {}},
        {"tab picks the first when none selected",
         [](auto& t) {
             t.bar.focusChanged(true);
             t.type("p");
             t.model.setSelected(std::nullopt);
         },
         ChipKeyCommand::tab, true, [](auto& t) { EXPECT_EQ(t.model.editing(), "process:"); }},
        {"tab with no list", focusedWith("zz"), ChipKeyCommand::tab, false, [](auto&) {}},
        {"backtab is left to focus chaining", focusedWith("p"), ChipKeyCommand::backTab, false, [](auto&) {}},
        {"backspace removes the last chip",
         [](auto& t) {
             t.model.setCommitted({"a", "b"});
             t.filters.selectBundleId("com.example.Demo");
         },
         ChipKeyCommand::backspaceWhenEmpty, true,
         [](auto& t) {
             // Chips go before the app filter: one press removes b and leaves both a and the
             // filter.
             EXPECT_THAT(t.model.committed(), ElementsAre("a"));
             EXPECT_TRUE(t.filters.filter());
             EXPECT_THAT(t.applies, ElementsAre(true));
         }},
        {"backspace with no chips clears the app filter and its key",
         [](auto& t) { t.filters.selectBundleId("com.example.Demo"); }, ChipKeyCommand::backspaceWhenEmpty, true,
         [](auto& t) {
             EXPECT_FALSE(t.filters.filter());
             // The saved key must go too, or the filter would return in the next store built on
             // these settings.
             EXPECT_FALSE(t.settings.contains("lumivane.filter.bundleId"));
             EXPECT_THAT(t.applies, ElementsAre(true));
         }},
        {"backspace while re-editing an emptied chip clears the app filter only",
         [](auto& t) {
             t.model.setCommitted({"a"});
             t.filters.selectBundleId("com.example.Demo");
             t.bar.editChip(0);
             t.bar.textEdited("");
         },
         ChipKeyCommand::backspaceWhenEmpty, true,
         [](auto& t) {
             // The emptied chip is still being edited, so its committed token a is kept and the
             // press goes to the app filter.
             EXPECT_THAT(t.model.committed(), ElementsAre("a"));
             EXPECT_FALSE(t.filters.filter());
         }},
        {"backspace with nothing", [](auto&) {}, ChipKeyCommand::backspaceWhenEmpty, false, [](auto&) {}},
        {"ctrl space lists every field", [](auto&) {}, ChipKeyCommand::showAllFields, true,
         [](auto& t) {
             EXPECT_EQ(t.model.suggestions().size(), 8u);
             EXPECT_EQ(t.model.selected(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchBarControllerTest& t = *this;
        // The cases share one controller, so chips, app filter, focus and pending requests are put
        // back first; otherwise a request left by one case could satisfy the check of another.
        t.model.clear();
        t.filters.clearBundleFilter();
        t.bar.focusChanged(false);
        t.bar.setFocusRequested(false);
        t.bar.setSelectionRequest(std::nullopt);
        c.setUp(t);
        t.applies.clear();
        EXPECT_EQ(t.bar.handleCommand(c.command), c.handled);
        c.check(t);
    }
}

TEST_F(SearchBarControllerTest, ApplyTableForEveryAction) {
    struct Case {
        const char* name;
        std::function<void(SearchBarControllerTest&)> act;
        // An empty list means no apply at all. The text "untouched" is set before each case, so
        // finding it afterwards means that the action did not write the search text.
        std::vector<bool> applies;
        const char* searchText;
    };
    // A picked app goes into the app filter, so the search text is just the loaded token. A picked
    // value is added to the text as process:Demo and applies at once, while a picked field name
    // waits for its value.
    const Case cases[] = {
        {"plain typing", [](auto& t) { t.bar.textEdited("x"); }, {false}, "level:error x"},
        {"editing a chip", [](auto& t) { t.bar.editChip(0); }, {false}, "level:error"},
        {"removing a chip", [](auto& t) { t.bar.removeChip(0); }, {true}, ""},
        {"clear button", [](auto& t) { t.bar.clearAll(); }, {true}, ""},
        {"removing the app filter chip", [](auto& t) { t.bar.clearAppFilter(); }, {true}, "level:error"},
        {"picking a value",
         [](auto& t) { t.bar.pick(Suggestion::fieldValue("process", "cpu", "Demo")); },
         {true},
         "level:error process:Demo"},
        {"picking a field name",
         [](auto& t) { t.bar.pick(Suggestion::fieldName("pid", "number")); },
         {false},
         "level:error pid:"},
        {"picking an app",
         [](auto& t) { t.bar.pick(Suggestion::fieldValue("bundle", "shippingbox", "x.y")); },
         {true},
         "level:error"},
        {"match case", [](auto& t) { t.filters.setMatchCase(true); }, {true}, "untouched"},
        {"match case unchanged", [](auto& t) { t.filters.setMatchCase(false); }, {}, "untouched"},
        {"losing focus while re-editing",
         [](auto& t) {
             t.bar.focusChanged(true);
             t.bar.editChip(0);
             t.bar.textEdited("level:fatal");
             t.applies.clear();
             // Losing focus commits the re-edit, so level:fatal replaces the old token and is
             // applied at once. The next case shows that without a re-edit nothing happens.
             t.bar.focusChanged(false);
         },
         {true},
         "level:fatal"},
        {"losing focus while typing", [](auto& t) { t.bar.focusChanged(false); }, {}, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.load("level:error", true);
        // After the case that turned match case on, this reset causes an apply of its own, which
        // is why applies is cleared only at the end of the setup.
        filters.setMatchCase(false);
        filters.selectBundleId("com.example.Demo");
        filters.setSearchText("untouched");
        bar.focusChanged(false);
        applies.clear();
        c.act(*this);
        EXPECT_EQ(applies, c.applies);
        EXPECT_EQ(filters.searchText(), c.searchText);
    }
}

TEST_F(SearchBarControllerTest, EditingAChipSelectsItsValueAndShowsNoSuggestions) {
    model.load("process:kernel", true);
    bar.focusChanged(true);
    bar.editChip(0);
    EXPECT_EQ(model.editing(), "process:kernel");
    // The name and its colon take 8 units, so the value kernel starts at 8 and is 6 long; typing
    // then replaces the value and keeps the field name.
    EXPECT_EQ(bar.selectionRequest(), (Range{8, 6}));
    EXPECT_TRUE(bar.focusRequested());
    EXPECT_THAT(model.suggestions(), IsEmpty());
    // Opening the chip holds back the suggestions for one change only, and that one is already
    // used up here.
    EXPECT_FALSE(bar.suppressSuggestionsOnce());
    // The next typed change suggests again.
    bar.textEdited("process:k");
    EXPECT_THAT(model.suggestions(), ElementsAre(Suggestion::fieldValue("process", "cpu", "kernel")));
}

TEST_F(SearchBarControllerTest, PlaceholderClearButtonAndAppChip) {
    EXPECT_EQ(bar.placeholder(), "Search — type text, or process: subsystem: level: …");
    EXPECT_FALSE(bar.clearShown());
    bar.textEdited("x");
    EXPECT_TRUE(bar.clearShown());
    EXPECT_EQ(bar.placeholder(), "Search — type text, or process: subsystem: level: …");
    model.clear();
    filters.selectBundleId("com.example.Demo");
    EXPECT_TRUE(bar.appFilterChipShown());
    EXPECT_EQ(bar.placeholder(), SearchBarController::filterPlaceholder);
    // Another kind of source hides the chip, not the filter.
    filters.setDescriptor(SourceDescriptor::dlt());
    EXPECT_FALSE(bar.appFilterChipShown());
    // The clear button still counts the hidden filter, and backspace below can remove it although
    // its chip is not shown.
    EXPECT_TRUE(bar.clearShown());
    EXPECT_EQ(bar.placeholder(), SearchBarController::filterPlaceholder);
    EXPECT_TRUE(bar.handleCommand(ChipKeyCommand::backspaceWhenEmpty));
    EXPECT_FALSE(filters.filter());
}

// The empty field suggests the fields of the window's own source, each one its query knows.
TEST_F(SearchBarControllerTest, TheEmptyPlaceholderNamesTheSourcesOwnFields) {
    const std::pair<const SourceDescriptor*, std::string> cases[] = {
        {&SourceDescriptor::console(), "Search — type text, or process: subsystem: level: …"},
        {&SourceDescriptor::dlt(), "Search — type text, or app: context: level: …"},
        {&SourceDescriptor::logcat(), "Search — type text, or tag: pid: level: …"},
    };
    for (const auto& [descriptor, expected] : cases) {
        filters.setDescriptor(*descriptor);
        EXPECT_EQ(bar.placeholder(), expected) << descriptor->id;
        const std::string named = expected.substr(std::string("Search — type text, or ").size());
        // Walks the names in the expected text: process ends at 7, and adding 2 skips the colon
        // and the space, so subsystem starts at 9. The final … has no colon after it and ends the
        // loop.
        for (size_t at = 0, colon; (colon = named.find(':', at)) != std::string::npos; at = colon + 2) {
            const std::string field = named.substr(at, colon - at);
            ASSERT_NE(descriptor->field(field), nullptr) << descriptor->id << " " << field;
            EXPECT_TRUE(descriptor->field(field)->queryable) << descriptor->id << " " << field;
        }
    }
}

TEST_F(SearchBarControllerTest, RemoteWindowPicksNeitherResolveHereNorSave) {
    // Written after the store was built, so it does not become the filter; it is there to show
    // that the remote pick and the backspace leave the saved key alone.
    settings.setText("lumivane.filter.bundleId", "com.example.Mine");
    filters.setPickPolicy(FilterStore::PickPolicy::remote());
    bar.textEdited("bundle:com.example.Theirs");
    bar.submit();
    EXPECT_EQ(filters.filter(), (BundleFilter{"com.example.Theirs", std::nullopt}));
    bar.handleCommand(ChipKeyCommand::backspaceWhenEmpty);
    EXPECT_FALSE(filters.filter());
    EXPECT_EQ(settings.text("lumivane.filter.bundleId", ""), "com.example.Mine");
    EXPECT_THAT(filters.recentlyWatched(), IsEmpty());
    EXPECT_TRUE(catalog.asked().empty());
}

TEST_F(SearchBarControllerTest, WindowDeactivationEmptiesTheSuggestions) {
    bar.focusChanged(true);
    type("p");
    // Asserted first, because an empty list afterwards proves nothing unless one was shown before.
    ASSERT_TRUE(bar.listShown());
    bar.windowDeactivated();
    EXPECT_THAT(model.suggestions(), IsEmpty());
    EXPECT_EQ(model.selected(), std::nullopt);
}

}  // namespace

}  // namespace search_bar_controller_test
