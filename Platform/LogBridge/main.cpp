// lumivane-log: speaks the command line and JSON lines of the unified `log` tool and reads the
// systemd journal; see LogBridgeCommand.hpp for the forms and JournalRecord.hpp for the records.
#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

#include "LogBridge/LogBridge.hpp"
#include "LogBridge/LogBridgeCommand.hpp"
#include "Platform/UniqueFd.hpp"

int main(int argc, char** argv) {
    // A reader that goes away ends the program through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const auto answer = LogBridgeCommand::answer(arguments)) {
        const std::string text = *answer == LogBridgeCommand::Answer::help ? LogBridgeCommand::helpText()
                                                                           : "lumivane-log " LUMIVANE_VERSION "\n";
        return writeAll(STDOUT_FILENO, text) ? 0 : LogBridge::exitJournalError;
    }
    return LogBridge::main(arguments, STDOUT_FILENO, STDERR_FILENO);
}
