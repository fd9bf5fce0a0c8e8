#pragma once
// `lumivane relay ...` (and `lumivane-relay ...`): parses the relay's options, runs the
// server, and installs, removes and reports the relay's systemd user service. Its errors follow
// the tool's: one line behind "lumivane: " on standard error; every subcommand ends the process.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace RelayCommand {

inline constexpr std::string_view version = "1.2.0";
inline constexpr uint16_t defaultPort = 21570;
inline constexpr std::string_view unitName = "io.sarnwick.lumivane.relay.service";

/// What `serve --token` writes to standard error before it serves.
inline constexpr std::string_view tokenOnCommandLine =
    "--token puts the secret on the command line, where other users of this computer can read it (ps, /proc) until "
    "the relay has hidden it, and where your shell's history keeps it. Pass --token-file <path> instead: a file that "
    "only you can read (chmod 600).";

struct Options {
    uint16_t port = defaultPort;
    /// Never empty when present; absent means --no-auth.
    std::optional<std::string> token;
    bool operator==(const Options&) const = default;
};

/// Options the relay cannot run with; `text` is the usage message it fails with.
struct OptionError {
    enum class Kind {
        port,            ///< --port is not a port number
        token,           ///< --token is empty, or given together with --token-file
        tokenFile,       ///< the token file cannot be read, is not safe to trust or holds no token
        authentication,  ///< neither a token nor an explicit --no-auth
    };
    Kind kind;
    std::string text;
    bool operator==(const OptionError&) const = default;
};

/// Runs the subcommand named by the first argument; never returns.
[[noreturn]] void command(const std::vector<std::string>& arguments);

/// Port and token from the arguments, or why they cannot serve. The token comes from
/// "--token <secret>" or from the file "--token-file <path>" names.
std::expected<Options, OptionError> parseOptions(const std::vector<std::string>& arguments);

/// The token a token file holds (its text without the line break at its end). The file must
/// be a regular file of this user that group and others cannot read or write; an error of kind
/// `tokenFile` when it is not.
std::expected<std::string, OptionError> readTokenFile(const std::string& path);

/// The argument right after the first occurrence of `flag`, when there is one.
std::optional<std::string> value(std::string_view flag, const std::vector<std::string>& arguments);
bool hasFlag(std::string_view flag, const std::vector<std::string>& arguments);

/// What a usage error ends with: where the commands and options are listed.
inline constexpr std::string_view helpHint = "`lumivane relay` lists its commands.";

/// Writes "lumivane: ", the message and a line feed to standard error and exits with 1.
[[noreturn]] void fail(std::string_view message);

/// The usage text, without a final line feed.
const std::string& helpText();

/// Where install keeps the token: "Lumivane/relay.token" in the user's config folder.
std::string tokenFilePath();
/// The relay's unit file.
std::string unitPath();
/// The unit file's text for a relay of `executable` on `port`, reading its token from
/// `tokenFile` (none: --no-auth).
std::string unitText(const std::string& executable, uint16_t port, const std::optional<std::string>& tokenFile);

/// The outcome of install, uninstall and status: the status and the text for standard output
/// (or, for a failure, the message for standard error).
struct Outcome {
    int status = 0;
    std::string text;
};
Outcome install(const Options& options);
Outcome uninstall();
Outcome status();

}  // namespace RelayCommand
