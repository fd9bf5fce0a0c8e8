#pragma once
// Journal files written by the test itself (systemd-journal-remote turns journal export text
// into a journal file, no journald needed) and a small runner for lumivane-log.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Support/TestSupport.hpp"

extern char** environ;

namespace JournalFiles {

using Fields = std::vector<std::pair<std::string, std::string>>;

/// One entry at `realtimeMicros` with the given fields, in journal export format. Values that
/// are not plain printable text go in the export format's binary form.
inline std::string exportEntry(uint64_t realtimeMicros, const Fields& fields) {
    std::string out = "__REALTIME_TIMESTAMP=" + std::to_string(realtimeMicros) + "\n";
    out += "__MONOTONIC_TIMESTAMP=" + std::to_string(realtimeMicros % 1'000'000'000) + "\n";
    out += "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
    for (const auto& [name, value] : fields) {
        bool plain = true;
        for (unsigned char c : value) plain = plain && c >= 0x20 && c < 0x7f;
        if (plain) {
            out += name + "=" + value + "\n";
        } else {
            out += name + "\n";
            uint64_t size = value.size();
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
            out += value + "\n";
        }
    }
    return out + "\n";
}

inline std::string journalRemote() {
    for (const char* path : {"/lib/systemd/systemd-journal-remote", "/usr/lib/systemd/systemd-journal-remote"})
        if (::access(path, X_OK) == 0) return path;
    throw std::runtime_error("systemd-journal-remote is not installed (scripts/setup installs it)");
}

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

/// A started program with its standard output (and error) read through pipes.
class Child {
public:
    /// `environment` entries ("NAME=value") are added to this process's environment, replacing
    /// those of the same name.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
          const std::string& stdinFile = "/dev/null") {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, stdinFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> env;
        const auto named = [](const std::string& entry, const std::string& other) {
            return entry.substr(0, entry.find('=') + 1) == other.substr(0, other.find('=') + 1);
        };
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& extra : environment) replaced = replaced || named(entry, extra);
            if (!replaced) env.push_back(entry);
        }
        for (const auto& extra : environment) env.push_back(extra);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        closeOutput();
        if (err_ >= 0) ::close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// The next line of standard output (without its line feed), or none when nothing complete
    /// arrived within `limit` or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                closeOutput();
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    /// Closes our end of its standard output, as a reader that goes away does.
    void closeOutput() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    /// Waits for the end; its status (128 + signal for a signal), or none when it still runs
    /// after `limit`.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto raw = TestSupport::reapWithin(pid_, limit);
        if (!raw) return std::nullopt;
        pid_ = -1;
        return TestSupport::shellStatus(*raw);
    }

    /// Reads both outputs to their ends and waits for the exit.
    Result finish() {
        Result result;
        result.out = std::exchange(buffer_, {});
        drain(out_, result.out);
        drain(err_, result.err);
        result.status = wait();
        return result;
    }

private:
    static void drain(int& fd, std::string& into) {
        if (fd < 0) return;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            into.append(chunk, static_cast<size_t>(n));
        }
        ::close(fd);
        fd = -1;
    }
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string buffer_;
};

/// Runs a program to its end.
inline Result run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
    Child child(argv, environment);
    return child.finish();
}

/// Appends `exportText` (entries made by exportEntry) to the journal file `path` (created when
/// missing; the name must end in ".journal").
inline void append(const std::string& path, const std::string& exportText) {
    TestSupport::TempDir scratch;
    const std::string input = scratch.file("entries.export");
    TestSupport::writeFile(input, exportText);
    const Result r = Child({journalRemote(), "--output=" + path, "-"}, {}, input).finish();
    if (r.status != 0) throw std::runtime_error("systemd-journal-remote failed: " + r.err);
}

inline std::string journalctl() {
    for (const char* path : {"/usr/bin/journalctl", "/bin/journalctl"})
        if (::access(path, X_OK) == 0) return path;
    throw std::runtime_error("journalctl is not installed (scripts/setup installs systemd)");
}

/// The name journald gives a file it rotated: `prefix`@<sequence id>-<first seqnum>-<first
/// time>.journal, which journalctl's vacuum takes for an archived file.
inline std::string archivedName(uint64_t firstSeqnum, uint64_t firstMicros, const std::string& prefix = "system") {
    char name[128];
    std::snprintf(name, sizeof name, "%s@0123456789abcdef0123456789abcdef-%016llx-%016llx.journal", prefix.c_str(),
                  static_cast<unsigned long long>(firstSeqnum), static_cast<unsigned long long>(firstMicros));
    return name;
}

/// A journal as journald leaves it after rotating it: in `folder`, `files` files of `perFile`
/// entries each, one a microsecond from `t0` on ("entry <i> of file <n>", identifier "rotated"),
/// all but the last archived, the last the active system.journal. Their paths, oldest first.
inline std::vector<std::string> rotatedJournal(const std::string& folder, int files, int perFile, uint64_t t0);

/// What journald's vacuum does to the folder: the oldest archived files removed, their space
/// freed at once, until `keep` files are left (`journalctl --vacuum-files`).
inline void vacuum(const std::string& folder, int keep) {
    Child vacuuming({journalctl(), "--vacuum-files=" + std::to_string(keep), "-D", folder});
    const Result r = vacuuming.finish();
    if (r.status != 0) throw std::runtime_error("journalctl --vacuum-files failed: " + r.err);
}

inline std::vector<std::string> rotatedJournal(const std::string& folder, int files, int perFile, uint64_t t0) {
    std::vector<std::string> paths;
    for (int n = 0; n < files; ++n) {
        const uint64_t first = t0 + static_cast<uint64_t>(n) * static_cast<uint64_t>(perFile);
        paths.push_back(
            folder + "/" +
            (n + 1 < files ? archivedName(static_cast<uint64_t>(n * perFile + 1), first) : "system.journal"));
        std::string text;
        for (int i = 0; i < perFile; ++i)
            text += exportEntry(first + static_cast<uint64_t>(i),
                                {{"MESSAGE", "entry " + std::to_string(i) + " of file " + std::to_string(n)},
                                 {"PRIORITY", "6"},
                                 {"SYSLOG_IDENTIFIER", "rotated"},
                                 {"_PID", "4242"}});
        append(paths.back(), text);
    }
    return paths;
}

/// The built lumivane-log.
inline std::string logTool() { return TestSupport::binPath("lumivane-log"); }

}  // namespace JournalFiles
