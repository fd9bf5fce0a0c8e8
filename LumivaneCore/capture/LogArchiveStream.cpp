#include "capture/LogArchiveStream.hpp"

#include <csignal>

#include <fmt/format.h>

#include "diagnostics/AppLog.hpp"
#include "Platform/ExternalTools.hpp"

std::optional<LogArchiveStream> openLogArchive(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        AppLog::lifecycle().error("log show failed to start: the archive path holds a NUL character");
        return std::nullopt;
    }
    auto output = UniqueFd::pipe();
    if (!output) {
        AppLog::lifecycle().error("log show failed to start: no pipe for its output");
        return std::nullopt;
    }
    auto child = Process::make();
    child->setExecutable(ExternalTools::logTool());
    child->setArguments({"show", "--style", "ndjson", "--info", "--debug", "--archive", path});
    // Not inherited: the tool's own standard input carries its MCP requests.
    child->setStandardInput(Stdio::nullDevice());
    child->setStandardOutput(Stdio::descriptor(std::move(output->writeEnd)));
    child->setStandardError(Stdio::nullDevice());
    if (auto launched = child->launch(); !launched) {
        AppLog::lifecycle().error(fmt::format("log show failed to start: {}", launched.error().text));
        return std::nullopt;  // the read end closes with `output`
    }
    AppLog::lifecycle().info(fmt::format("LogArchiveTransport opened {}", path));
    return LogArchiveStream{std::move(output->readEnd), std::move(child)};
}

std::optional<std::string> archiveToolFailure(Process& process, bool stoppedByUs, double seconds) {
    if (!process.waitUntilExit(seconds)) return std::nullopt;
    const int status = process.terminationStatus();
    if (process.terminationReason() == Process::TerminationReason::exit)
        return status == 0 ? std::nullopt : std::optional<std::string>("exit status " + std::to_string(status));
    if (status == SIGTERM && stoppedByUs) return std::nullopt;
    return "signal " + std::to_string(status);
}
