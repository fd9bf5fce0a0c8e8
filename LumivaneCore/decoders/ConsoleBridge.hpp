#pragma once
// Console rows built from an event's parts, laid out exactly as the console decoders lay out
// theirs: s0 process, s1 subsystem, s2 category, s3 file, s4 function, s5 kind, s6 process id,
// s7 line (the last two as decimal text).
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

/// "subsystem.category — process[pid]"; the location and its dash only when there is one, without a
/// part that is the process's own name.
std::string originLabel(const LogRow& row);

}  // namespace ConsoleBridge
