#pragma once
// The texts of copied rows: NDJSON, plain text and CSV. Console rows are written from their
// InspectorContent with the console names. Rows of other sources name their JSON members and
// CSV columns after their own descriptor's slot fields (logcat "tag", "pid", "tid"), since the
// console names would call a logcat pid a "subsystem" and drop its tid.
#include <span>
#include <string>

#include "rows/LogRow.hpp"
#include "rows/SourceDescriptor.hpp"

enum class CopyFormat { ndjson, plainText, csv };

namespace RowCopy {

/// The rows, in the order given, as one text without a final line feed; empty for no rows.
std::string text(std::span<const LogRow> rows, CopyFormat format, const SourceDescriptor& descriptor);

/// One row's JSON object as text (indented: the inspector's "Copy as JSON"; else one NDJSON
/// line); "{}" should writing fail.
std::string rowJSON(const LogRow& row, const SourceDescriptor& descriptor, bool indented);

/// One CSV field: quoted (inner quotes doubled) when it holds a comma, quote, CR or LF.
std::string csvField(std::string_view field);

}  // namespace RowCopy
