#pragma once
// The one-time work of a launch, before the first window: clean up after earlier launches (their
// session stores and the capture children their ledgers still list), keep this process's ledger,
// stop our children at exit, and hand the launch options to the parts that act on them (the old
// tunnel helper's removal, the instance directory, the instance opening, the device opening).
// It acts on no launch flag itself. A test run ("XCTestConfigurationFilePath" in the environment)
// still cleans up but hands nothing on.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SystemLog.hpp"
#include "capture/CaptureChildren.hpp"

class Settings;
struct InstanceLaunchOptions;

namespace AppStartup {

using Arguments = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

inline constexpr const char* testRunVariable = "XCTestConfigurationFilePath";

/// The parts the start-up hands on to; an empty one is skipped.
struct Services {
    /// Where session stores and ledgers live; none: the private temporary directory.
    std::optional<std::string> temporaryDirectory;
    /// Registers the exit handler that stops every recorded capture child.
    std::function<void()> stopChildrenAtExit;
    std::function<void(const Environment&)> removeLegacyHelper;
    std::function<void()> runInstanceArguments;
    std::function<void(const InstanceLaunchOptions&)> openInstance;
    std::function<void(const Arguments&, const Environment&)> captureDevice;
    /// Tells the log lines that `wanted` picks on standard error too, from now on.
    std::function<void(std::function<bool(const SystemLog::Entry&)> wanted)> echoOutcomes;

    /// The app's own: the shared instance directory and device opening, the system's registry.
    static Services standard(Settings& settings);
};

/// What a run did, for its callers and suites.
struct Outcome {
    /// The directory cleaned and used for the ledger; none when it could not be had.
    std::optional<std::string> temporaryDirectory;
    /// The children of earlier launches that were stopped, in ledger order.
    std::vector<CaptureChildren::Child> stopped;
};

/// `arguments` with the program's path first. Runs on the GUI thread; waits for no network and
/// no child (the parts it hands on to start their own tasks).
Outcome run(const Arguments& arguments, const Environment& environment, const Services& services);

/// The lines that tell what the flags acting without a window did: the instance directory's for
/// "--list-instances", "--instance-stop" and "--instance-quit", the device opening's for
/// "--connect-device". Empty without such a flag.
std::function<bool(const SystemLog::Entry&)> windowlessOutcomes(const Arguments& arguments);

/// "<role> pid <pid>" for each child, joined by ", ".
std::string childrenText(const std::vector<CaptureChildren::Child>& children);

/// This process's arguments (from Qt) and environment.
Arguments processArguments();
Environment processEnvironment();

}  // namespace AppStartup
