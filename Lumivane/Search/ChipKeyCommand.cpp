/*
 * Maps a key press and the field's state to a command for the search bar, or to none so that the
 * key stays with the field. Apart from Backtab, each command demands an exact set of modifiers:
 * Shift+Up, for one, gives none.
 */
#include "Search/ChipKeyCommand.hpp"

std::optional<ChipKeyCommand> chipKeyCommand(int key, Qt::KeyboardModifiers modifiers, bool textEmpty, bool editing) {
    // The keypad flag says where a key sits, not which modifier is held.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    const bool plain = held == Qt::NoModifier;
    switch (key) {
    case Qt::Key_Up: return plain ? std::optional(ChipKeyCommand::up) : std::nullopt;
    case Qt::Key_Down: return plain ? std::optional(ChipKeyCommand::down) : std::nullopt;
    case Qt::Key_Return:
    // Shift+Enter gives the same command as Enter, so the receiver cannot tell them apart by it.
    case Qt::Key_Enter: return plain || held == Qt::ShiftModifier ? std::optional(ChipKeyCommand::enter) : std::nullopt;
    case Qt::Key_Escape: return plain ? std::optional(ChipKeyCommand::escape) : std::nullopt;
    case Qt::Key_Tab: return plain ? std::optional(ChipKeyCommand::tab) : std::nullopt;
    // Shift+Tab arrives as Backtab, with Shift still held.
    case Qt::Key_Backtab: return std::optional(ChipKeyCommand::backTab);
    case Qt::Key_Backspace:
        // With text present the key must stay with the field, which deletes a character.
        return plain && textEmpty ? std::optional(ChipKeyCommand::backspaceWhenEmpty) : std::nullopt;
    case Qt::Key_Space:
        return held == Qt::ControlModifier && editing ? std::optional(ChipKeyCommand::showAllFields) : std::nullopt;
    case Qt::Key_A: return held == Qt::ControlModifier ? std::optional(ChipKeyCommand::selectAll) : std::nullopt;
    default: return std::nullopt;
    }
}
