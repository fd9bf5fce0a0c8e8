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

inline InstanceListModel::Setup listSetup(InstanceDirectory& directory, InstanceListModel::OnOpen onOpen = {}) {
    InstanceListModel::Setup setup;
    setup.directory = &directory;
    setup.onOpen = std::move(onOpen);
    setup.home = "/home/me";
    setup.now = [] { return 1'800'000'000.0; };
    setup.installerUrl = "https://lumivane.example/install.sh";
    return setup;
}

}  // namespace ListTesting
