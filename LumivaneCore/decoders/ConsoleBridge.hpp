#pragma once
// Console rows built from an event's parts, laid out exactly as the console decoders lay out
// theirs: s0 process, s1 subsystem, s2 category, s3 file, s4 function, s5 kind, s6 process id,
// s7 line (the last two as decimal text); and the same fields read back by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rows/LogRow.hpp"

namespace ConsoleBridge {

/// The values of a console row's kind column s5.
namespace Kind {
inline constexpr std::string_view log = "Log";
/// Marks an app start: the console descriptor's hero value.
inline constexpr std::string_view appStarted = "AppStarted";
}  // namespace Kind

/// Where each field of a console row lives: the one layout that the builders below, the tail's
/// placement and `RowFields` share. The console descriptor names the same columns for the
/// fields it shows; the kind and the line live where no descriptor field looks.
namespace Column {
using Member = std::optional<std::string> LogRow::*;
inline constexpr Member process = &LogRow::s0;
inline constexpr Member subsystem = &LogRow::s1;
inline constexpr Member category = &LogRow::s2;
inline constexpr Member file = &LogRow::s3;
inline constexpr Member function = &LogRow::s4;
inline constexpr Member kind = &LogRow::s5;
inline constexpr Member pid = &LogRow::s6;   // decimal text
inline constexpr Member line = &LogRow::s7;  // decimal text
}  // namespace Column

/// A row from an event whose message may carry a LumivaneKit tail: the tail is cut off and
/// placed like the decoders place it.
LogRow logRow(double timestamp, LumivaneLogLevel level, std::optional<std::string> subsystem,
              std::optional<std::string> category, std::optional<std::string> process, std::optional<int64_t> pid,
              std::string message);

/// Every column given as it is: no tail splitting, the kind text unchanged.
struct Fields {
    std::optional<RowContext> context = {};
    std::optional<std::string> process = {}, subsystem = {}, category = {}, file = {}, function = {};
    std::optional<int64_t> line = {};
    std::optional<std::string> kind = {};
    std::optional<int64_t> pid = {};
};
LogRow logRow(double timestamp, LumivaneLogLevel level, std::string message, Fields fields);

/// A console row's fields by name, as they are stored: the inverse of the builders. A view that
/// copies nothing; the row must outlive it.
class RowFields {
public:
    explicit RowFields(const LogRow& row) : row_(&row) {}

    const std::optional<std::string>& process() const { return row_->*Column::process; }
    const std::optional<std::string>& subsystem() const { return row_->*Column::subsystem; }
    const std::optional<std::string>& category() const { return row_->*Column::category; }
    const std::optional<std::string>& file() const { return row_->*Column::file; }
    const std::optional<std::string>& function() const { return row_->*Column::function; }
    const std::optional<std::string>& kind() const { return row_->*Column::kind; }
    /// The process id's text as stored, which may be any text.
    const std::optional<std::string>& pid() const { return row_->*Column::pid; }
    /// The line's text as stored, which may be any text.
    const std::optional<std::string>& lineText() const { return row_->*Column::line; }

    /// The line as a whole number: an optional sign and digits within 64 bits (0 included); no
    /// value for anything else.
    std::optional<int64_t> line() const;
    /// The row marks an app start.
    bool isAppStart() const { return kind() && *kind() == Kind::appStarted; }

private:
    const LogRow* row_;
};

/// "subsystem.category — process[pid]"; the location and its dash only when there is one, without a
/// part that is the process's own name.
std::string originLabel(const LogRow& row);

}  // namespace ConsoleBridge
