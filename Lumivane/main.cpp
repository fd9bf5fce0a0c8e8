// The Lumivane desktop app.
#include <QApplication>
#include <QMainWindow>
#include <QProcessEnvironment>

#include "Instances/InstanceDirectory.hpp"
#include "Settings/AppearanceChoice.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Shell/AnalyticsClient.hpp"
#include "Shell/AppStartup.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/LumivaneApp.hpp"
#include "Shell/ProductStore.hpp"
#include "Shell/SetupHelp.hpp"
#include "Shell/WindowManager.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Clipboard.hpp"
#include "Support/FilePicker.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "Support/UrlOpener.hpp"
#include "Window/MainWindow.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumivane");
    AppStyle::apply(app);
    GuiActor::context();

    Settings& settings = Settings::shared();
    const auto arguments = AppStartup::processArguments();
    const auto environment = AppStartup::processEnvironment();
    AppStartup::run(arguments, environment, AppStartup::Services::standard(settings));

    ApplicationAppearance appearance(settings, DesktopColorScheme::system());
    LumivaneApp lumivane({
        .settings = settings,
        .bundle = BundleInfo::main(),
        .product = ProductStore::shared(),
        .analytics = AnalyticsClient::tallyhawk(),
        .appearance = appearance,
        .clipboard = Clipboard::system(),
        .opener = UrlOpener::system(),
        .makeUpdateBackend = {},
        .skipUpdateChecks = SoftwareUpdater::skipRequested(QApplication::arguments(),
                                                           QProcessEnvironment::systemEnvironment()),
    });
    lumivane.willFinishLaunching();

    // Every window's model gets the app's seams; its actions that open windows and the settings
    // window go through the window manager and the app, which outlive every window.
    WindowManager* manager = nullptr;
    const auto makeWindow = [&lumivane, &manager](std::optional<std::string> file) {
        WindowModel::Setup setup = WindowModel::Setup::standard();
        setup.openWindow = [&manager] {
            if (manager) manager->newWindow();
        };
        setup.openSettings = [&lumivane] { lumivane.settingsOpener().open(); };
        MainWindow::Services services{
            .clipboard = Clipboard::system(),
            .opener = UrlOpener::system(),
            .instances = InstanceListModel::Setup::standard(InstanceDirectory::shared(), {}),
            .toolPath = SetupHelp::toolPath(),
            .makerWebsite = QUrl(QString::fromStdString(BundleInfo::main().makerWebsite)),
        };
        return std::make_unique<MainWindow>(std::move(setup), std::move(file), std::move(services));
    };
    WindowManager windows([&makeWindow] { return makeWindow(std::nullopt); },
                          [&makeWindow](const std::string& path) { return makeWindow(path); }, FilePicker::system(),
                          {
                              .aboutTitle = lumivane.aboutTitle(),
                              .about = [&lumivane] { lumivane.showAbout(); },
                              .openSettings = [&lumivane] { lumivane.settingsOpener().open(); },
                              .updater = &lumivane.updater(),
                          });
    manager = &windows;
    windows.newWindow();
    return app.exec();
}
