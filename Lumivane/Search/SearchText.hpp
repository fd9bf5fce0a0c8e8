#pragma once
// Small text helpers of the search bar, Unicode-aware (the bar's texts are UTF-8).
#include <string>
#include <string_view>

namespace SearchText {

/// Lower case by Unicode rules.
std::string lower(std::string_view text);
/// Starts with `prefix`, compared as stored.
bool startsWith(std::string_view text, std::string_view prefix);
/// Any Unicode white space, line breaks included.
bool hasWhitespace(std::string_view text);
/// Without spaces of any width and tabs at either end; line breaks stay.
std::string trimHorizontal(std::string_view text);
/// Length in UTF-16 code units, as the text field counts.
int utf16Length(std::string_view text);

}  // namespace SearchText
