#pragma once
// `lumivane status`: the Lumivane instances running on this computer, one line each, found in
// the runtime folder where they record themselves and through DNS-SD, and asked for their
// status; then the folder it looked in, whether avahi-daemon could be asked (and why not), and
// the login service's line, also when there is no key yet.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <asio.hpp>

#include "Platform/DnsSd.hpp"
#include "instance/DiscoveredInstance.hpp"
#include "instance/InstanceClient.hpp"
#include "instance/InstanceError.hpp"
#include "instance/InstanceStatus.hpp"

namespace StatusCommand {

/// The size part of a status line: "" for 0 or less, ", N KB" below 1,000,000 bytes (whole
/// thousands), else ", N.N MB".
std::string formatByteCount(int64_t bytes);

/// One instance's line: its status, or why it gave none.
std::string surveyLine(const std::string& name, const std::variant<InstanceStatus, InstanceError>& result);

/// How the search for instances went, for telling "none running" from "could not look".
struct SearchOutcome {
    /// The search gave at least one list.
    bool listed = false;
    /// avahi-daemon does not let this program search.
    bool refused = false;
    /// The search ended by itself before giving a list.
    bool failed = false;
    /// Why it failed, in Avahi's words when it gives them.
    std::string reason;
    bool operator==(const SearchOutcome&) const = default;
};

/// The search the survey runs: this computer's instances (the network too when asked), each
/// resolved to an address; `outcome` learns how the search went. Resolves on `executor`,
/// which must be the survey's own.
InstanceClient::Instances<DiscoveredInstance> search(std::shared_ptr<SearchOutcome> outcome,
                                                     asio::any_io_executor executor);

/// Why the instances DNS-SD finds cannot be looked up, when the outcome says so; none when they could.
std::optional<std::string> lookupProblem(const SearchOutcome& outcome);
/// The line that says whether avahi-daemon was asked: lookupProblem's, or that it runs.
std::string searchLine(const SearchOutcome& outcome);
/// The outcome a search would have, from why one cannot start (none: it can), for a status
/// that has nothing to search for.
SearchOutcome probeOutcome(const std::optional<DnsSd::Error>& problem);

/// The command: prints its lines and ends the process (0, or 1 through CommandLine::fail).
[[noreturn]] void main();

}  // namespace StatusCommand
