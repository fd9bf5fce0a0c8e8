#pragma once
// Shared by the Android suites: the fake adb server, and Debian's real one for the peers suites
// (Tests/Support/ADBServers.hpp).
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ADBServers.hpp"
#include "PeerProcess.hpp"
#include "TestSupport.hpp"

namespace AndroidTesting {

namespace Wire = TestSupport::Wire;

using TestSupport::AfterStream;
using TestSupport::FakeADBServer;
using TestSupport::Gate;
using TestSupport::RealADBServer;

}  // namespace AndroidTesting
