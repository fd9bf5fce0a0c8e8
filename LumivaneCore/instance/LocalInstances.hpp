#pragma once
// This user's instances on this computer, found without DNS-SD: every serving process keeps one
// entry in a private runtime folder ("lumivane/instances" in the user's runtime folder, see
// Directories::runtime, else "instances" in the private temporary folder; each 0700 and checked
// to be the user's, so nobody else can put a link on the way), names its loopback port there
// while it listens and removes the entry when it ends. An entry is named by its pid and a random
// tag ("<pid>-<tag>.instance"), since processes in other PID namespaces that share the folder
// have the same pids, and its process holds the entry's lock (flock) from before the entry has
// its name until the process ends. A process killed before it could remove its entry leaves it
// behind: whoever lists the folder sweeps the entries whose lock nobody holds (an entry named by
// the pid alone, from tools before the tags, once its pid no longer holds the process that wrote
// it). A file that is no entry (a link, a FIFO, a huge file, text that does not parse) is
// skipped, and swept once it has been there a few seconds (of the pid alone: also once no
// process holds its pid): entries are renamed into place whole. Servers and containers often run
// no avahi-daemon, and the status survey and the app's directory must still see the instances of
// this computer.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DnsSd.hpp"
#include "Platform/FileError.hpp"
#include "instance/DiscoveredInstance.hpp"
#include "instance/InstanceBrowser.hpp"

namespace LocalInstances {

/// One running instance as its entry records it.
struct Entry {
    std::string name;
    uint16_t port = 0;
    /// As its own PID namespace numbers it.
    int32_t pid = 0;
    /// The process's start time (ProcessInfo::startTime): for an entry of the pid alone, a pid
    /// reused later is not this one.
    uint64_t started = 0;
    /// Its network namespace ("net:[4026531840]"): its loopback port is reachable only from there.
    std::string network;
    /// The store file it serves from; empty when the entry names none.
    std::string store;
    bool operator==(const Entry&) const = default;
};

/// The folder of the entries, made (0700) when missing, ending in "/"; why when it cannot be had.
std::expected<std::string, FileError> directory();

/// Records this process's instance `name`, listening on `port` of the loopback addresses and
/// serving from the store file `store` (none when empty), replacing the earlier record of this
/// process; the record stays locked until remove() or the end of the process. Fails when the folder cannot be had, the
/// entry cannot be written or this process's start time cannot be read.
std::expected<void, FileError> add(const std::string& name, uint16_t port, const std::string& store = {});
/// Why this process's last add() failed (for serve to say so); none after one that succeeded,
/// and before any.
std::optional<FileError> addFailure();
/// Removes this process's record, if it made one. Any thread; also on the way out of the process.
void remove();

/// The entries of processes that still run in this process's network namespace, sorted by name;
/// the entries of processes that are gone, and files that are no entry, are swept on the way (see
/// above); one bad file hides no other. Empty when the folder cannot be had. Never blocks on a file.
std::vector<Entry> list();
/// Sweeps the folder as list() does, without listing: the entries of processes that are gone,
/// and files that are no entry. Before an entry of a process known gone goes, `dead` is given it
/// (to remove what it names, once that is free too); an entry of the pid alone whose pid another
/// process holds now goes without. Empty when the folder cannot be had. Never blocks on a file.
void sweep(const std::function<void(const Entry&)>& dead = {});
/// The same as found instances, each at 127.0.0.1 and its port.
std::vector<DiscoveredInstance> instances();
/// `local` joined with `found` by name (the local record wins: it is a direct address), sorted.
std::vector<DiscoveredInstance> joined(std::vector<DiscoveredInstance> local,
                                       const std::vector<DiscoveredInstance>& found);

/// The search of the status survey and the app's directory: this computer's recorded instances
/// joined with what DNS-SD finds (`network`: other computers too). When the DNS-SD search ends
/// by itself (no avahi-daemon, a daemon that went), the last report is `unavailable` with the
/// recorded instances and Avahi's reason, and the stream ends. A refusal passes as it comes.
InstanceBrowser::Search search(bool network, DnsSd& dnsSd = DnsSd::system());

/// Avahi's own words on why a search cannot start now ("Avahi error -26: Daemon not running").
std::string searchProblem(DnsSd& dnsSd = DnsSd::system());
/// The plain words for a window on Avahi's `problem`, without a full stop: not installed
/// (`installed` false: no avahi-daemon program), not running, denied, or Avahi's own text for
/// anything else; never its number. None: the daemon ended a search that had started.
std::string searchProblemWords(const std::optional<DnsSd::Error>& problem, bool installed);
/// Why a search cannot start now, as Avahi says it; none when one can (avahi-daemon runs and
/// lets this program search).
std::optional<DnsSd::Error> searchStartProblem(DnsSd& dnsSd = DnsSd::system());

}  // namespace LocalInstances
