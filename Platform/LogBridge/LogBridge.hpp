#pragma once
// The body of lumivane-log: runs one parsed command, writing records to `output` and one-line
// complaints ("lumivane-log: <sentence>") to `errors`.
#include <string>
#include <vector>

#include "LogBridge/LogBridgeCommand.hpp"

namespace LogBridge {

/// Exit statuses: 0 done (or the reader of `output` went away), 1 the journal could not be read
/// or written out, 64 a usage error.
constexpr int exitJournalError = 1;
constexpr int exitUsage = 64;

/// Runs `command`. `stream` returns only when the output's reader has gone or the journal fails.
int run(const LogBridgeCommand& command, int output, int errors);

/// Parses the arguments after the program name and runs them; what main() does.
int main(const std::vector<std::string>& arguments, int output, int errors);

}  // namespace LogBridge
