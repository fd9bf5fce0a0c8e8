#pragma once
// What the instances list's suites share: a list setup over a directory of the faked seams, and
// small helpers.
#include <string>

#include "DirectoryTesting.hpp"
#include "Instances/InstanceListModel.hpp"

namespace ListTesting {

inline InstanceOrigin addressOrigin(const std::string& host, uint16_t port) {
    return InstanceOrigin::address({host, port});
}

inline InstanceLaunchOptions searchOff() {
    InstanceLaunchOptions options;
    options.search = false;
    return options;
}

/// Runs an awaitable on the GUI thread to its end.
template <class T>
T await(asio::awaitable<T> work) {
    std::optional<T> result;
    asio::co_spawn(GuiActor::executor(), std::move(work), [&](std::exception_ptr, T value) { result = std::move(value); });
    DirectoryTesting::settle([&] { return result.has_value(); });
    return std::move(*result);
}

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
