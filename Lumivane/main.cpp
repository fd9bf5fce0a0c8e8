// The Lumivane desktop app.
#include <QApplication>
#include <QMainWindow>
#include <QProcessEnvironment>

#include "Settings/AppearanceChoice.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Shell/AnalyticsClient.hpp"
#include "Shell/AppStartup.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/LogWindowHarness.hpp"
#include "Shell/LumivaneApp.hpp"
#include "Shell/ProductStore.hpp"
#include "Shell/WindowManager.hpp"
#include "Support/AppStyle.hpp"
#include "Support/Clipboard.hpp"
#include "Support/FilePicker.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "Support/UrlOpener.hpp"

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

    // --demo <rows/s>: the window's store is fed generated rows, as a live capture would feed it.
    int demoRate = 0;
    const QStringList flags = QApplication::arguments();
    if (const auto at = flags.indexOf("--demo"); at >= 0 && at + 1 < flags.size()) demoRate = flags[at + 1].toInt();

    // The main group's window shows the log window's pieces until the window model takes its place;
    // there is no file group yet, so no Open… either.
    WindowManager windows(
        [demoRate] {
            auto window = std::make_unique<QMainWindow>();
            window->setCentralWidget(new LogWindowHarness(SourceDescriptor::console(), demoRate));
            return window;
        },
        {}, FilePicker::system(),
        {
            .aboutTitle = lumivane.aboutTitle(),
            .about = [&lumivane] { lumivane.showAbout(); },
            .openSettings = [&lumivane] { lumivane.settingsOpener().open(); },
            .updater = &lumivane.updater(),
        });
    windows.newWindow();
    return app.exec();
}
