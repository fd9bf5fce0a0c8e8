#pragma once
// Finding instances: a DNS-SD browse for `_lumivane._tcp` in "local." that reports the current
// list of instances each time it changes, and the resolution of a found service to an address.
//
// How the search maps onto Avahi:
// - Avahi has no "more coming" flag. The first list goes out when Avahi says it has sent all
//   it knows for now (AVAHI_BROWSER_ALL_FOR_NOW) or 0.3 s after the start, whichever comes
//   first; later replies that arrive together give one list (the first marks the list dirty
//   and posts one report behind them).
// - A sighting is an (interface, protocol) pair: a service seen over IPv4 and IPv6 on one
//   interface stays listed until both are gone.
// - Avahi has no local-only browse. A search of this machine only (`network` false) browses
//   every interface and keeps the services Avahi flags as published here
//   (AVAHI_LOOKUP_RESULT_LOCAL). A service whose every sighting has that flag gets the
//   loopback endpoint in both searches, and resolves to 127.0.0.1 with its port: a listener
//   that serves only this machine accepts only loopback. (Not ::1: Avahi answers in whichever
//   family comes first, which says nothing about the listener, and every loopback has
//   127.0.0.1.)
// - Avahi refusing this program (AVAHI_ERR_ACCESS_DENIED, AVAHI_ERR_NOT_PERMITTED) yields
//   `notPermitted` and the stream stays open. No daemon, a lost daemon and every other error
//   end the stream after a log line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio.hpp>

#include "Platform/AsyncStream.hpp"
#include "Platform/DnsSd.hpp"
#include "instance/DiscoveredInstance.hpp"
#include "instance/InstanceEndpoint.hpp"
#include "instance/InstanceSearchUpdate.hpp"

namespace InstanceBrowser {

using Search = AsyncStream<InstanceSearchUpdate>;
using Instances = AsyncStream<std::vector<DiscoveredInstance>>;

/// Starts a browse at once: of the local network too when `network`, else of this machine
/// only. Each call browses independently, on a strand of its own. The browse stops when the
/// consumer stops (cancelled or the stream dropped); the stream ends by itself only after a
/// failure other than a refusal.
Search search(bool network, DnsSd& dnsSd = DnsSd::system());

/// The lists of a `search` (each sorted by name), for a consumer that wants the current state:
/// a list not taken yet is replaced by a newer one. A refusal yields nothing; the stream ends
/// when the search does, and the search stops when the consumer does.
Instances instances(bool network, DnsSd& dnsSd = DnsSd::system());

/// The host and port to connect to. An address endpoint comes back unchanged. A service is
/// resolved by Avahi on the interface it was seen on (any interface when none is known):
/// the loopback endpoint gives 127.0.0.1 and the service's port, a link-local IPv6
/// address keeps its scope. Throws InstanceError: `unreachable("the service did not resolve
/// to an address")` without an address, `timeout` when no answer comes within `timeout`,
/// `unreachable` with Avahi's error otherwise.
asio::awaitable<InstanceEndpoint::Address> resolveAddress(InstanceEndpoint endpoint,
                                                          std::chrono::steady_clock::duration timeout,
                                                          DnsSd& dnsSd = DnsSd::system());

/// The loopback interface's index ("lo"); nothing when this machine has none.
std::optional<uint32_t> loopbackInterface();

}  // namespace InstanceBrowser
