#pragma once
// Reads the text that COVESA's `dlt-convert -a` prints for a `.dlt` file, and checks decoded
// rows against it: the reference our DLT decoder is held to.
#include <string>
#include <string_view>
#include <vector>

#include "rows/LogRow.hpp"

namespace TestSupport {

/// One message as `dlt-convert -a` prints it:
/// index date time timestamp counter ecu app context type subtype V|N arguments [payload]
struct DLTConvertLine {
    std::string date;    // 2026/12/16
    std::string time;    // 06:08:40.663336 (storage time)
    long long tmsp = 0;  // units of 0.1 ms
    int counter = 0;
    std::string ecu, app, context;  // 4 characters, '-' where the identifier has none
    std::string type;               // log, control, app_trace, nw_trace
    std::string subtype;            // fatal ... verbose for log; request/response for control
    bool verbose = false;
    std::string payload;  // between the brackets
};

std::vector<DLTConvertLine> parseDLTConvert(std::string_view text);

/// Expects one row per line, field by field (storage time in UTC; identifiers, counter, ECU
/// time, type and level; verbose payload text with control characters shown as spaces;
/// the service id of control messages).
void expectRowsMatchDLTConvert(const std::vector<LogRow>& rows, const std::vector<DLTConvertLine>& lines);

/// Runs `dlt-convert -a <file>` with TZ=UTC and returns what it printed.
std::string runDLTConvert(const std::string& file);

}  // namespace TestSupport
