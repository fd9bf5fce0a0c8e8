#pragma once
// The relay's side of a self-update: a client with the token offers a newer program (version,
// size, SHA-256), sends its bytes, and the relay checks them in memory (hash, signature),
// stages them in a private folder beside its executable, makes sure the staged program
// reports the offered version, replaces its executable and restarts in place (same process,
// same arguments, the port it is bound to). The previous program stays as a hard link in the
// staging folder until the new image removes it at start; a failed exec puts it back.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "relay/RelayServer.hpp"

namespace RelayUpdate {

inline constexpr int64_t sizeLimit = 64 * 1024 * 1024;

using Triple = std::tuple<uint64_t, uint64_t, uint64_t>;

/// Runs an update connection; returns only after a refusal (the socket then closed).
void receiveUpdate(UniqueFd fd, const RelayServer::Handshake& handshake, bool hasToken,
                   const std::string& currentVersion, uint16_t boundPort,
                   const std::vector<std::string>& launchArguments);

/// Major, minor and patch of a version text: pieces between dots (empty ones dropped), a
/// missing or non-decimal piece counts 0, pieces after the third are ignored.
Triple versionTriple(std::string_view version);

/// The restart's arguments after the program path: "relay", the launch arguments without
/// every "--version-override" and "--port" with the value after each, then "--port" and
/// `boundPort`.
std::vector<std::string> restartArguments(const std::vector<std::string>& launchArguments, uint16_t boundPort);

/// The staging folders that an earlier image of this process left beside the executable
/// ("." + executable name + ".update-" + pid + "-*"), removed with what they hold.
void removeLeftovers();

}  // namespace RelayUpdate
