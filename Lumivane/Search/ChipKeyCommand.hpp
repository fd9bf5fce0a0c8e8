#pragma once
// The keys the search bar's text field hands to the bar instead of editing its text.
#include <optional>

#include <Qt>

enum class ChipKeyCommand { up, down, enter, escape, tab, backTab, backspaceWhenEmpty, showAllFields, selectAll };

/// The command of a key press in the field, or none for a key the field handles itself.
/// Backspace is a command only in an empty field; Ctrl+Space only while the field is edited.
/// Ctrl+A is the whole query's, chips and all, not only the field's text.
std::optional<ChipKeyCommand> chipKeyCommand(int key, Qt::KeyboardModifiers modifiers, bool textEmpty, bool editing);
