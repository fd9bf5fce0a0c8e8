#pragma once
// The text of a DLT message's payload: the arguments of a verbose payload decoded by their type
// info (as dlt-convert prints them; one that the message's end cuts short said to be cut), a
// non-verbose payload's identifier and size, and raw bytes as hex.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace DLTPayload {

/// At most 64 bytes as lower-case hex pairs joined by spaces, then " …" when there were more.
std::string hexText(std::string_view bytes);

/// The text of a verbose payload: its arguments' texts joined by single spaces. `count` 0
/// means as many arguments as the payload holds.
std::string verboseArguments(std::string_view payload, unsigned count, bool bigEndian);

/// Whether a verbose payload's arguments fill it exactly, as a writer lays them out: each
/// decodes, as many as announced (`count` 0: any number), and no byte is left over.
bool argumentsFill(std::string_view payload, unsigned count, bool bigEndian);

/// The text of one verbose argument whose type info is `typeInfo` and whose bytes start at
/// `bytes`; `used` is set to the bytes it took, a variable info's name and unit included
/// (they are not in the text). None when the type is not supported or the argument runs
/// past the end of `bytes`.
std::optional<std::string> argumentText(uint32_t typeInfo, std::string_view bytes, bool bigEndian, size_t& used);

/// The text of an argument of a supported type that the end of `bytes` (the message's) cuts
/// short: "[uint64 cut short: 4 of 8 bytes: 01 02 03 04]", its type, the bytes of the part that
/// is cut (its value, or its length, name or unit) there of those it needs, and what of its value
/// is there. None when the argument is whole or its type is not supported.
std::optional<std::string> cutArgumentText(uint32_t typeInfo, std::string_view bytes, bool bigEndian);

/// The text of a payload without the verbose bit: its message identifier and size.
std::string nonVerboseText(std::string_view payload, bool bigEndian);

}  // namespace DLTPayload
