/*
 * Pins down two functions with tables of cases: classifySearchToken, which sorts one search token
 * into chip, term, operator or parenthesis for a given SourceDescriptor, and chipKeyCommand, which
 * turns a key press into a command or into nothing. A row carries both the input and the expected
 * answer, and one loop per test runs the rows under a trace that names the failing one. The two
 * tests share no state, so rows can be added or reordered freely.
 */
#include <gtest/gtest.h>

#include "Search/ChipKeyCommand.hpp"
#include "Search/SearchTokenKind.hpp"
#include "rows/SourceDescriptor.hpp"

namespace search_token_kind_test {

namespace {

using Kind = SearchTokenKind::Kind;

TEST(SearchTokenKindTest, ClassifiesAgainstTheDescriptor) {
    struct Case {
        const char* token;
        const SourceDescriptor* descriptor;
        Kind kind;
        // Field and value are expected to be empty for every kind but chip.
        const char* field;
        const char* value;
    };
    // A colon makes a chip only when the descriptor has the field and a value follows: "ecu:ABC"
    // is a term for console() but a chip for dlt(), and "level:" stays a term. The split is at the
    // first colon, so "process:a:b" gives "process" and "a:b". "Level" comes back as "level",
    // whereas a ctx. path keeps the case it was typed in.
    const Case cases[] = {
        {"level:error", &SourceDescriptor::console(), Kind::chip, "level", "error"},
        {"Level:error", &SourceDescriptor::console(), Kind::chip, "level", "error"},
        {"ctx.user:42", &SourceDescriptor::console(), Kind::chip, "ctx.user", "42"},
        {"CTX.User:42", &SourceDescriptor::console(), Kind::chip, "CTX.User", "42"},
        {"bundle:com.example", &SourceDescriptor::console(), Kind::chip, "bundle", "com.example"},
        {"process:a:b", &SourceDescriptor::console(), Kind::chip, "process", "a:b"},
        {"level:", &SourceDescriptor::console(), Kind::term, "", ""},
        {"ctx.:x", &SourceDescriptor::console(), Kind::term, "", ""},
        {"foo:bar", &SourceDescriptor::console(), Kind::term, "", ""},
        {"error", &SourceDescriptor::console(), Kind::term, "", ""},
        {"and", &SourceDescriptor::console(), Kind::term, "", ""},
        {"AND", &SourceDescriptor::console(), Kind::boolOperator, "", ""},
        {"NOT", &SourceDescriptor::console(), Kind::boolOperator, "", ""},
        {"(", &SourceDescriptor::console(), Kind::paren, "", ""},
        {")", &SourceDescriptor::console(), Kind::paren, "", ""},
        {"ecu:ABC", &SourceDescriptor::console(), Kind::term, "", ""},
        {"ecu:ABC", &SourceDescriptor::dlt(), Kind::chip, "ecu", "ABC"},
        {"tag:ActivityManager", &SourceDescriptor::logcat(), Kind::chip, "tag", "ActivityManager"},
        {"tag:", &SourceDescriptor::logcat(), Kind::term, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const auto kind = classifySearchToken(c.token, *c.descriptor);
        EXPECT_EQ(kind.kind, c.kind);
        // The token must come back exactly as typed even where the field changes case: for
        // "Level:error" it keeps the capital while field is "level".
        EXPECT_EQ(kind.token, c.token);
        EXPECT_EQ(kind.field, c.field);
        EXPECT_EQ(kind.value, c.value);
    }
}

TEST(SearchTokenKindTest, KeysTheFieldHandsToTheBar) {
    using C = ChipKeyCommand;
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool textEmpty;
        bool editing;
        // nullopt means that no command results from the key.
        std::optional<C> expected;
    };
    // Modifiers decide as much as the key does. Keypad Enter carries KeypadModifier and Backtab
    // carries ShiftModifier, so demanding no modifiers at all would lose both, while Shift added
    // to Ctrl+Space or Ctrl+A must cancel the command.
    const Case cases[] = {
        {"up", Qt::Key_Up, Qt::NoModifier, false, true, C::up},
        {"down", Qt::Key_Down, Qt::NoModifier, false, true, C::down},
        {"shift up selects text", Qt::Key_Up, Qt::ShiftModifier, false, true, std::nullopt},
        {"return", Qt::Key_Return, Qt::NoModifier, false, true, C::enter},
        {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, false, true, C::enter},
        {"escape", Qt::Key_Escape, Qt::NoModifier, false, true, C::escape},
        {"tab", Qt::Key_Tab, Qt::NoModifier, false, true, C::tab},
        {"backtab", Qt::Key_Backtab, Qt::ShiftModifier, false, true, C::backTab},
        {"backspace with text deletes", Qt::Key_Backspace, Qt::NoModifier, false, true, std::nullopt},
        {"backspace when empty", Qt::Key_Backspace, Qt::NoModifier, true, true, C::backspaceWhenEmpty},
        {"ctrl space while editing", Qt::Key_Space, Qt::ControlModifier, false, true, C::showAllFields},
        {"ctrl space not editing", Qt::Key_Space, Qt::ControlModifier, false, false, std::nullopt},
        {"ctrl shift space", Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier, false, true, std::nullopt},
        {"space", Qt::Key_Space, Qt::NoModifier, false, true, std::nullopt},
        {"letter", Qt::Key_A, Qt::NoModifier, false, true, std::nullopt},
        {"ctrl a", Qt::Key_A, Qt::ControlModifier, false, true, C::selectAll},
        {"ctrl a in an empty field", Qt::Key_A, Qt::ControlModifier, true, true, C::selectAll},
        {"ctrl shift a", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chipKeyCommand(c.key, c.modifiers, c.textEmpty, c.editing), c.expected);
    }
}

}  // namespace

}  // namespace search_token_kind_test
