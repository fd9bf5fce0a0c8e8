/*
 * Asks the system's log tool how many messages it dropped for one log stream process. report()
 * pauses, then runs the blocking query() off the coroutine; query() starts the tool with a filter
 * for that process id and gives its output to parse(). A failure on the way gives an empty result,
 * the same as finding no message.
 */
#include "capture/StreamDrops.hpp"

#include <chrono>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "Platform/IntegerText.hpp"
#include "diagnostics/AppLog.hpp"
#include "Platform/ExternalTools.hpp"
#include "Platform/MainActor.hpp"
#include "Platform/Process.hpp"
#include "Platform/Sleep.hpp"
#include "Platform/Text.hpp"

namespace StreamDrops {
namespace {

using namespace std::chrono_literals;

std::optional<int64_t> wholeNumber(std::string_view text) {
    return IntegerText::parse<int64_t>(text, {IntegerText::Signs::plusOrMinus});
}

}  // namespace

// Searches the raw text without decoding its JSON. The marker runs on past the pid, so 81 does not
// match a message about 812. From "Dropped 40 of 900 messages" the pieces are "40", "of" and
// "900". Only the first marker is tried: if its counts do not parse, the result is none.
std::optional<Report> parse(std::string_view output, int32_t pid) {
    const std::string marker = "Stream client PID: " + std::to_string(pid) + " - Dropped ";
    const auto at = output.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = output.substr(at + marker.size());
    std::vector<std::string_view> pieces;
    while (pieces.size() < 3) {
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        if (rest.empty()) break;
        const auto space = rest.find(' ');
        pieces.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    if (pieces.size() < 3 || pieces[1] != "of") return std::nullopt;
    const auto dropped = wholeNumber(pieces[0]);
    const auto of = wholeNumber(pieces[2]);
    if (!dropped || !of) return std::nullopt;
    return Report{*dropped, *of};
}

std::optional<Report> query(int32_t pid, double ended, double limit) {
    // Whole seconds, as the tool is given "@" and an integer: an end at 1000.9 gives a start of
    // 995.
    const auto start = static_cast<int64_t>(std::trunc(ended)) - 5;
    // Has to match the marker in parse(), or messages found here would not be recognised there.
    const std::string predicate = "process == \"diagnosticd\" AND eventMessage BEGINSWITH \"Stream client PID: " +
                                  std::to_string(pid) + " - Dropped \"";
    auto pipe = UniqueFd::pipe();
    if (!pipe) return std::nullopt;
    auto tool = Process::make();
    tool->setExecutable(ExternalTools::logTool());
    tool->setArguments({"show", "--start", "@" + std::to_string(start), "--style", "ndjson", "--predicate", predicate});
    // The write end is moved out, because one left open here would keep the read end from reaching
    // end of file.
    tool->setStandardOutput(Stdio::descriptor(std::move(pipe->writeEnd)));
    tool->setStandardError(Stdio::nullDevice());
    tool->setStandardInput(Stdio::nullDevice());
    if (!tool->launch()) return std::nullopt;
    // A log tool that does not finish in time is stopped with whatever it started (a helper
    // that ignores SIGTERM included); what it wrote until then counts.
    const std::string output = Text::repairUtf8(tool->readOutput(pipe->readEnd.get(), limit));
    const auto found = parse(output, pid);
    if (found)
        AppLog::lifecycle().error(
            fmt::format("capture: the system dropped {} of {} messages for log stream pid {}, which could not keep up",
                        found->dropped, found->of, pid));
    return found;
}

asio::awaitable<std::optional<Report>> report(int32_t pid, double ended, double pause, double limit) {
    Sleep::NoThrowOnCancel span;
    co_await span.begin();
    // A negative pause counts as 0.
    co_await Sleep::pause(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(pause, 0.0))));
    auto work = [pid, ended, limit] { return query(pid, ended, limit); };
    auto found = co_await UtilityPool::offload(std::move(work));
    co_await span.end();
    co_return found;
}

}  // namespace StreamDrops
