#pragma once
// For benchmarks of the app's windows: a main window made as the app makes it, with the
// system's clipboard, opener and instances, on its home screen.
#include <memory>
#include <optional>
#include <utility>

#include "Instances/InstanceDirectory.hpp"
#include "Support/Clipboard.hpp"
#include "Support/SetupHelp.hpp"
#include "Support/UrlOpener.hpp"
#include "Window/MainWindow.hpp"

namespace BenchSupport {

inline std::unique_ptr<MainWindow> appMainWindow(WindowParts parts = WindowParts::standard()) {
    return std::make_unique<MainWindow>(
        std::move(parts), std::nullopt,
        MainWindow::Services{
            .clipboard = Clipboard::system(),
            .opener = UrlOpener::system(),
            .instances = InstanceListModel::Setup::standard(InstanceDirectory::shared(), {}),
            .toolPath = SetupHelp::toolPath(),
            .makerWebsite = {},
        });
}

}  // namespace BenchSupport
