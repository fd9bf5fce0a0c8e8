/*
 * Runs the log tool on a saved journal with its output on a pipe, and later tells how that child
 * ended. openLogArchive hands back the read end, the child and its error output together. Once the
 * reader has met end of file, archiveToolFailure waits for the exit and archiveToolSaid takes the
 * cause from the error output, each for a bounded time.
 */
#include "capture/LogArchiveStream.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "Platform/ExternalTools.hpp"
#include "Platform/Paths.hpp"

std::expected<LogArchiveStream, LogArchiveError> openLogArchive(const std::string& path) {
    const auto failed = [](std::string why) {
        AppLog::lifecycle().error("the journal bridge could not show a saved journal: " + why);
        return std::unexpected(LogArchiveError{std::move(why)});
    };
    if (path.find('\0') != std::string::npos) return failed("the path holds a NUL character");
    auto output = UniqueFd::pipe();
    if (!output) return failed(std::string("no pipe for the journal bridge's output: ") + std::strerror(errno));
    const std::string tool = ExternalTools::logTool();
    auto child = Process::make();
    child->setExecutable(tool);
    child->setArguments({"show", "--style", "ndjson", "--info", "--debug", "--archive", path});
    // Not inherited: the tool's own standard input carries its MCP requests.
    child->setStandardInput(Stdio::nullDevice());
    // Moved, not shared: a write end left open in this process would keep the reader from reaching
    // end of file.
    child->setStandardOutput(Stdio::descriptor(std::move(output->writeEnd)));
    auto errors = ErrorTail::make();
    child->setStandardError(errors->pipe());
    // The read end closes with `output`.
    if (auto launched = child->launch(); !launched)
        return failed(ExternalTools::logToolFailure(tool, launched.error()));
    AppLog::lifecycle().info(fmt::format("LogArchiveTransport opened {}", path));
    return LogArchiveStream{std::move(output->readEnd), std::move(child), std::move(errors)};
}

std::optional<std::string> archiveToolFailure(Process& process, bool stoppedByUs, double seconds) {
    if (!process.waitUntilExit(seconds)) return std::nullopt;
    // An exit code or a signal number, depending on the reason below: 1 becomes "exit status 1", 9
    // becomes "signal 9".
    const int status = process.terminationStatus();
    if (process.terminationReason() == Process::TerminationReason::exit)
        return status == 0 ? std::nullopt : std::optional<std::string>("exit status " + std::to_string(status));
    // A SIGTERM that was not our stop is still reported, and so is another signal during our stop.
    if (status == SIGTERM && stoppedByUs) return std::nullopt;
    return "signal " + std::to_string(status);
}

std::optional<std::string> archiveToolSaid(const Process& process, const ErrorTail& errors) {
    using namespace std::chrono_literals;
    errors.waitForEndNow(500ms);
    return errors.statedCause(Paths::baseName(process.executable()));
}
