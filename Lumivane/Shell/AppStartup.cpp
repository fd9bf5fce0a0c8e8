/*
 * Runs a launch's one-time work in a fixed order: settle the temporary directory, clean up what
 * earlier launches left there, register the exit handler, then hand arguments and environment to
 * the services. The services are plain functions, so run() itself names none of the shared objects
 * that Services::standard binds. Outcome carries back the directory used and the children stopped.
 */
#include "Shell/AppStartup.hpp"

#include <algorithm>

#include <unistd.h>

#include <QCoreApplication>
#include <QProcessEnvironment>

#include "Platform/Directories.hpp"
#include "Instances/InstanceDirectory.hpp"
#include "Instances/InstanceLaunchOptions.hpp"
#include "Instances/InstanceOpening.hpp"
#include "LogView/LogStore.hpp"
#include "Sources/DeviceOpening.hpp"
#include "Sources/LegacyHelperRegistry.hpp"
#include "Platform/LogEcho.hpp"
#include "Platform/UniqueFd.hpp"
#include "diagnostics/AppLog.hpp"

namespace AppStartup {

Services Services::standard(Settings& settings) {
    Services services;
    services.stopChildrenAtExit = &CaptureChildren::stopAllAtExit;
    // Captures `settings` by reference, as captureDevice does below, so it must outlive the
    // Services and their copies.
    services.removeLegacyHelper = [&settings](const Environment& environment) {
        removeLegacyTunnelHelper(environment, settings);
    };
    services.runInstanceArguments = [] { InstanceDirectory::shared().runLaunchArguments(); };
    services.openInstance = [](const InstanceLaunchOptions& options) {
        InstanceOpening::shared().openFromLaunchOptions(options, InstanceDirectory::shared());
    };
    services.captureDevice = [&settings](const Arguments& arguments, const Environment& environment) {
        DeviceOpening::shared(settings).captureFromLaunchArguments(arguments, environment);
    };
    services.echoOutcomes = [](std::function<bool(const SystemLog::Entry&)> wanted) {
        // The filter is moved into the handler because it is called for log entries after this
        // function has returned. A failed write to standard error is ignored.
        LogEcho::set([wanted = std::move(wanted)](const SystemLog::Entry& entry) {
            if (wanted(entry)) (void)writeAll(STDERR_FILENO, "lumivane-app: " + entry.message + "\n");
        });
    };
    return services;
}

std::function<bool(const SystemLog::Entry&)> windowlessOutcomes(const Arguments& arguments) {
    const auto given = [&arguments](std::string_view flag) {
        // Whole arguments are compared, so "--connect-device" counts but "--connect-device=X" does
        // not.
        return std::ranges::find(arguments, flag) != arguments.end();
    };
    const bool instances = given("--list-instances") || given("--instance-stop") || given("--instance-quit");
    const bool device = given("--connect-device");
    // An empty function converts to false, which is how run() knows to leave the echo off.
    if (!instances && !device) return {};
    const std::string instanceCategory = AppLog::instance().category();
    const std::string deviceCategory = AppLog::device().category();
    // Captures by value, since the filter outlives this call and its locals. With only
    // "--connect-device" given, a "device: " line of the device category passes and an "instances:
    // " line is dropped.
    return [=](const SystemLog::Entry& entry) {
        if (entry.subsystem != AppLog::subsystem) return false;
        return (instances && entry.category == instanceCategory && entry.message.starts_with("instances: ")) ||
               (device && entry.category == deviceCategory && entry.message.starts_with("device: "));
    };
}

std::string childrenText(const std::vector<CaptureChildren::Child>& children) {
    std::string text;
    for (const auto& child : children) {
        if (!text.empty()) text += ", ";
        text += child.role + " pid " + std::to_string(child.pid);
    }
    return text;
}

Outcome run(const Arguments& arguments, const Environment& environment, const Services& services) {
    AppLog::lifecycle().info("Lumivane launching — pid=" + std::to_string(::getpid()));
    // Qt never merges top-level windows into tabs, so there is no tabbing to turn off.

    Outcome outcome;
    if (services.temporaryDirectory) {
        outcome.temporaryDirectory = *services.temporaryDirectory;
        // A given directory gets the closing slash it may lack: "/tmp/x" becomes "/tmp/x/".
        if (!outcome.temporaryDirectory->ends_with('/')) *outcome.temporaryDirectory += '/';
    } else if (auto temporary = Directories::privateTemporary()) {
        outcome.temporaryDirectory = std::move(*temporary);
    }
    // Each clean-up step swallows its own failures: a launch never stops for them.
    if (outcome.temporaryDirectory) {
        LogStore::sweepStaleSessions(*outcome.temporaryDirectory);
        // Is told the directory before sweepOrphans runs, because that call takes none.
        CaptureChildren::keepList(*outcome.temporaryDirectory);
        outcome.stopped = CaptureChildren::sweepOrphans();
        if (!outcome.stopped.empty())
            AppLog::lifecycle().info(
                "stopped " + std::to_string(outcome.stopped.size()) +
                " capture process(es) an earlier launch left running: " + childrenText(outcome.stopped));
    }
    // Stands outside the directory check and before the test-run return, so the handler is
    // registered in both cases.
    if (services.stopChildrenAtExit) services.stopChildrenAtExit();

    if (environment.contains(testRunVariable)) return outcome;
    // Set before the services below run, so that the outcomes they log can already be echoed.
    if (services.echoOutcomes)
        if (auto wanted = windowlessOutcomes(arguments)) services.echoOutcomes(std::move(wanted));
    if (services.removeLegacyHelper) services.removeLegacyHelper(environment);
    if (services.runInstanceArguments) services.runInstanceArguments();
    if (services.openInstance) services.openInstance(InstanceLaunchOptions(arguments, environment));
    if (services.captureDevice) services.captureDevice(arguments, environment);
    return outcome;
}

Arguments processArguments() {
    Arguments arguments;
    // Qt puts the program's path first, which is why LaunchArguments::read starts at index 1.
    for (const auto& argument : QCoreApplication::arguments()) arguments.push_back(argument.toStdString());
    return arguments;
}

Environment processEnvironment() {
    Environment environment;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const auto& name : system.keys()) environment[name.toStdString()] = system.value(name).toStdString();
    return environment;
}

}  // namespace AppStartup
