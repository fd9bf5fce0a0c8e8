#pragma once
// The launch flags that drive the instance directory without a person at the window: list
// details, keep the search off, add addresses for this run, stop or quit the instances at
// addresses, open one in a window and pause that window on a schedule. A flag's value is the
// next argument; the arguments are read as overlapping pairs, so every argument is both the
// value of the one before and the flag of the pair it opens.
#include <map>
#include <string>
#include <vector>

#include "Instances/InstanceAddress.hpp"

struct InstanceLaunchOptions {
    /// Longest pause "--instance-pause" takes, in seconds (about 31 years): now plus the pause
    /// must fit the clock's nanosecond count, and a wait that long is forever in practice.
    static constexpr double longestPause = 1e9;

    /// Every address of "--instance-address", "--instance-stop", "--instance-quit" and
    /// "--instance-open", once each, in the order first seen.
    std::vector<InstanceAddress> addresses;
    /// In flag order, repeats kept.
    std::vector<InstanceAddress> stop;
    std::vector<InstanceAddress> quit;
    std::vector<InstanceAddress> open;
    /// Empty, or exactly two finite numbers of seconds from 0 to `longestPause`.
    std::vector<double> pause;
    /// "--instance-search off" turns the search off.
    bool search = true;
    /// "--list-instances": the directory's log lines carry an instance's details.
    bool listsDetails = false;
    /// False in a test run (XCTestConfigurationFilePath set): no flag acts.
    bool enabled = true;

    bool operator==(const InstanceLaunchOptions&) const = default;

    InstanceLaunchOptions() = default;
    /// `arguments` with the program's path first; never fails: what does not parse is skipped.
    InstanceLaunchOptions(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment);

    /// This process's arguments (from Qt) and environment.
    static InstanceLaunchOptions fromProcess();
};
