#pragma once
// What the instances list's suites share: a list setup over a directory of the faked seams, and
// small helpers.
#include <string>

#include "DirectoryTesting.hpp"
#include "Instances/InstanceListModel.hpp"

namespace ListTesting {

using DirectoryTesting::addressOrigin;
using DirectoryTesting::await;
using DirectoryTesting::searchOff;

/// Where the lists' tool is installed: the commands to copy name `lumivane` in this folder.
inline const std::string toolPath = "/opt/lumivane/bin/lumivane-mcp";

inline InstanceListModel::Setup listSetup(InstanceDirectory& directory, InstanceListModel::OnOpen onOpen = {}) {
    InstanceListModel::Setup setup;
    setup.directory = &directory;
    setup.onOpen = std::move(onOpen);
    setup.home = "/home/me";
    setup.now = [] { return 1'800'000'000.0; };
    setup.installerUrl = "https://lumivane.example/install.sh";
    setup.toolPath = toolPath;
    return setup;
}

}  // namespace ListTesting
