/*
 * Manages the user's systemd units in two ways: by changing files and links under directory(), and
 * by running systemctl as a child process with a time limit. The file functions do not tell the
 * manager about their changes; daemonReload() is a separate call. commandLine() and commandWords()
 * are a pair, one escaping a command for a unit file and the other undoing it, so a change to the
 * escapes in one needs the same change in the other.
 */
#include "Platform/UserUnits.hpp"

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/AtomicFile.hpp"
#include "Platform/Directories.hpp"
#include "Platform/ExternalTools.hpp"
#include "Platform/IntegerText.hpp"
#include "Platform/Process.hpp"
#include "Platform/Text.hpp"
#include "Platform/UniqueFd.hpp"

namespace UserUnits {
namespace {

// systemctl answers at once or not at all; a manager that hangs must not hang us for good.
constexpr auto systemctlPatience = std::chrono::seconds(30);

// Makes the missing parents from the top down, then the folder itself: "/a/b" makes "/a" first.
// The search starts at index 1 to pass over the root's slash. A name that already exists counts as
// made, so repeated calls succeed and existing folders keep their mode.
std::expected<void, FileError> makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(FileError::system("create the folder", parent, errno));
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return std::unexpected(FileError::system("create the folder", path, errno));
    return {};
}

// The status stays -1 for a run without a normal exit: no pipe, a failed launch or an end by
// signal. In the first two cases the output holds the reason.
struct Run {
    int status = -1;
    std::string output;
};

// Runs one command to its end and collects what it wrote, if asked to. keepErrors matters only
// together with keepOutput, since both streams share the one pipe. Each path that launches a child
// also waits for it before returning.
Run runSystemctl(const std::vector<std::string>& arguments, bool keepOutput, bool keepErrors = false) {
    auto pipe = keepOutput ? UniqueFd::pipe() : std::nullopt;
    if (keepOutput && !pipe) return {-1, "cannot make a pipe: " + std::string(std::strerror(errno))};
    auto process = Process::make();
    process->setExecutable(ExternalTools::resolve("/usr/bin/systemctl"));
    std::vector<std::string> all{"--user"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    process->setArguments(std::move(all));
    process->setStandardInput(Stdio::nullDevice());
    UniqueFd errors;
    // A duplicate of the write end lets both streams feed one pipe, which keeps their words in the
    // order written. It has to be made before the write end is moved away below. If duplicating
    // fails, `errors` stays empty and standard error goes to the null device.
    if (pipe && keepErrors) errors = UniqueFd(::fcntl(pipe->writeEnd.get(), F_DUPFD_CLOEXEC, 0));
    process->setStandardError(errors ? Stdio::descriptor(std::move(errors)) : Stdio::nullDevice());
    process->setStandardOutput(pipe ? Stdio::descriptor(std::move(pipe->writeEnd)) : Stdio::nullDevice());
    if (auto launched = process->launch(); !launched) return {-1, launched.error().text};
    Run run;
    const auto deadline = std::chrono::steady_clock::now() + systemctlPatience;
    if (pipe) {
        // Reading comes before waiting, because a child that fills the pipe would block until
        // someone drains it. Killing it at the deadline closes its end, so the read can finish.
        run.output = readToEnd(pipe->readEnd.get(), deadline, [&] { process->signal(SIGKILL); });
    } else {
        // Without a pipe no end of file marks the child's end, so its state is polled every 5 ms.
        while (process->isRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The loop also ends when the time is up; without this signal waitUntilExit() would then
        // wait on a hung child.
        process->signal(SIGKILL);
    }
    process->waitUntilExit();
    if (process->terminationReason() == Process::TerminationReason::exit) run.status = process->terminationStatus();
    return run;
}

}  // namespace

std::string directory() { return Directories::configHome() + "/systemd/user"; }

std::string unitPath(std::string_view unit) { return directory() + "/" + std::string(unit); }

std::string wantsLink(std::string_view unit, std::string_view target) {
    return directory() + "/" + std::string(target) + ".wants/" + std::string(unit);
}

std::expected<void, FileError> write(std::string_view unit, std::string_view contents) {
    if (auto made = makeFolders(directory()); !made) return made;
    return AtomicFile::write(unitPath(unit), contents, 0600);
}

bool remove(std::string_view unit) { return ::unlink(unitPath(unit).c_str()) == 0; }

bool exists(std::string_view unit) {
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // is gone.
    return ::lstat(unitPath(unit).c_str(), &st) == 0;
}

std::expected<void, FileError> enable(std::string_view unit, std::string_view target) {
    const std::string link = wantsLink(unit, target);
    // Cutting at the last slash gives the ".wants" folder. Making it also makes the unit folder
    // above it, so enable() does not depend on an earlier write().
    if (auto made = makeFolders(link.substr(0, link.rfind('/'))); !made) return made;
    // Replace whatever an earlier install left there.
    ::unlink(link.c_str());
    if (::symlink(unitPath(unit).c_str(), link.c_str()) != 0)
        return std::unexpected(FileError::system("create the link", link, errno));
    return {};
}

void disable(std::string_view unit, std::string_view target) { ::unlink(wantsLink(unit, target).c_str()); }

int systemctl(const std::vector<std::string>& arguments) { return runSystemctl(arguments, false).status; }

Outcome systemctlWithOutput(const std::vector<std::string>& arguments) {
    Run run = runSystemctl(arguments, true, true);
    return {run.status, Text::repairUtf8(run.output)};
}

// Walks the output line by line, passing over empty ones. For "\nFailed\n" the first line ends
// where it starts, so the search moves to index 1 and returns "Failed".
std::string Outcome::reason() const {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) return output.substr(start, end - start);
        start = end + 1;
    }
    return "systemctl ended with " + std::to_string(status);
}

int daemonReload() { return systemctl({"daemon-reload"}); }
int restart(std::string_view unit) { return systemctl({"restart", std::string(unit)}); }
int stop(std::string_view unit) { return systemctl({"stop", std::string(unit)}); }

// Standard error is left out of the output here, so only property lines are parsed. They are
// matched by name, not by position, and a missing or unreadable MainPID gives 0.
std::optional<State> show(std::string_view unit) {
    const Run run = runSystemctl({"show", "-p", "ActiveState,MainPID", std::string(unit)}, true);
    if (run.status != 0) return std::nullopt;
    State state;
    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        if (end == std::string::npos) end = run.output.size();
        const std::string_view line = Text::trimAsciiWhitespace(
            std::string_view(run.output).substr(start, end - start));
        start = end + 1;
        if (line.starts_with("ActiveState=")) state.activeState = std::string(line.substr(12));
        if (line.starts_with("MainPID=")) state.mainPid = IntegerText::parse<pid_t>(line.substr(8)).value_or(0);
    }
    return state;
}

namespace {

// systemd refuses to run a program whose own path holds a quote, a backslash or a control
// character, however it is escaped; such a program is run through the shell, which receives
// the path as an ordinary argument.
const std::vector<std::string> shellPrefix{"/bin/sh", "-c", "exec \"$0\" \"$@\""};

bool systemdRunsPathAsIs(const std::string& path) {
    for (const char c : path) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < ' ' || byte == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    }
    return true;
}

}  // namespace

// Quotes each argument, even an empty one, so that blanks never split it. For {"/opt/a'b", "$x"}
// the shell prefix comes first and the line ends in "/opt/a'b" "$$x". The path is then the fourth
// word, no longer the program, so a "$" in it is doubled like in other arguments.
std::string commandLine(const std::vector<std::string>& given) {
    std::vector<std::string> arguments;
    if (!given.empty() && !systemdRunsPathAsIs(given.front())) arguments = shellPrefix;
    arguments.insert(arguments.end(), given.begin(), given.end());
    std::string line;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (index > 0) line += ' ';
        line += '"';
        for (const char c : argument) {
            switch (c) {
            case '\\': line += "\\\\"; break;
            case '"': line += "\\\""; break;
            case '%': line += "%%"; break;
            // Variables are expanded in the arguments only, not in the program's path.
            case '$': line += index == 0 ? "$" : "$$"; break;
            case '\n': line += "\\n"; break;
            case '\t': line += "\\t"; break;
            default: line += c;
            }
        }
        line += '"';
    }
    return line;
}

// Reads one word per pass, and gives an empty list for a blank line. Escapes are undone in bare
// words as well as in quoted ones, and an unknown one rejects the whole line rather than passing
// through.
std::optional<std::vector<std::string>> commandWords(std::string_view line) {
    std::vector<std::string> words;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at == line.size()) break;
        const bool quoted = line[at] == '"';
        if (quoted) ++at;
        // The first word is the program, where commandLine() leaves "$" single; in later words a
        // lone "$" is refused.
        const bool program = words.empty();
        std::string word;
        // A bare word needs no closing mark, so only a quoted one can fail the check after the
        // loop.
        bool closed = !quoted;
        while (at < line.size()) {
            const char c = line[at++];
            if (quoted && c == '"') {
                closed = true;
                break;
            }
            // The blank is already consumed here; a double quote inside a bare word is kept as an
            // ordinary character.
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                if (at == line.size()) return std::nullopt;
                switch (line[at++]) {
                case '\\': word += '\\'; break;
                case '"': word += '"'; break;
                case 'n': word += '\n'; break;
                case 't': word += '\t'; break;
                default: return std::nullopt;
                }
            } else if (c == '%') {
                if (at == line.size() || line[at] != '%') return std::nullopt;
                ++at;
                word += '%';
            } else if (c == '$' && !program) {
                if (at == line.size() || line[at] != '$') return std::nullopt;
                ++at;
                word += '$';
            } else {
                word += c;
            }
        }
        if (!closed) return std::nullopt;
        // A closing quote must end the word.
        if (quoted && at < line.size() && line[at] != ' ' && line[at] != '\t') return std::nullopt;
        words.push_back(std::move(word));
    }
    // The size must exceed the prefix: std::equal would otherwise read past the end of a short
    // list, and a prefix with no program after it is kept as it stands.
    if (words.size() > shellPrefix.size() && std::equal(shellPrefix.begin(), shellPrefix.end(), words.begin()))
        words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(shellPrefix.size()));
    return words;
}

// Matches from the start of a line and takes no notice of sections, so a "key =" with a blank
// before the sign is not found. The value comes back as written, with its escapes still in place.
std::optional<std::string> setting(std::string_view unit, std::string_view key) {
    std::ifstream file(unitPath(unit));
    if (!file) return std::nullopt;
    const std::string prefix = std::string(key) + "=";
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    return std::nullopt;
}

}  // namespace UserUnits
