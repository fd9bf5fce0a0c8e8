// The Lumivane desktop app: `lumivane-app [OPTION…] [FILE…]`.
#include <cstdio>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QProcessEnvironment>

#include "Instances/InstanceDirectory.hpp"
#include "Platform/ExitSignals.hpp"
#include "Settings/AppearanceChoice.hpp"
#include "Settings/DesktopColorScheme.hpp"
#include "Settings/SettingsWindow.hpp"
#include "Shell/AnalyticsClient.hpp"
#include "Shell/AppStartup.hpp"
#include "Shell/BundleInfo.hpp"
#include "Shell/LaunchArguments.hpp"
#include "Shell/LumivaneApp.hpp"
#include "Shell/ProductStore.hpp"
#include "Shell/WindowManager.hpp"
#include "Support/AppIcon.hpp"
#include "Support/AppStyle.hpp"
#include "Support/ButtonKeys.hpp"
#include "Support/Clipboard.hpp"
#include "Support/FilePicker.hpp"
#include "Support/GuiActor.hpp"
#include "Support/Settings.hpp"
#include "Support/SetupHelp.hpp"
#include "Support/UrlOpener.hpp"
#include "Window/MainWindow.hpp"

namespace {

QtMessageHandler qtHandler = nullptr;
/// The first word of Qt's platform layer while the application starts ("could not connect to
/// display :1"), said in the one line that follows its failure.
std::string platformWord;

/// Qt's messages while QApplication starts: a platform that cannot start is fatal to Qt (an
/// abort after a screenful); here it is one line and status 1. The platform layer's own
/// warnings go into that line.
void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const std::string line = "lumivane-app: cannot open a window: no display Qt can use" +
                                 (platformWord.empty() ? std::string() : " (" + platformWord + ")") +
                                 ". Start it in a desktop session, or under Xvfb.\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(1);
    }
    if (context.category && std::string_view(context.category).starts_with("qt.qpa")) {
        // The first says the cause; those after it, that the platform could not start.
        if (platformWord.empty()) platformWord = message.split('\n').front().toStdString();
        return;
    }
    if (qtHandler) qtHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // The help and the version need no display: answered before Qt looks for one.
    {
        std::vector<std::string> given(argv, argv + argc);
        const auto reading = LaunchArguments::read(given);
        if (reading.request != LaunchArguments::Reading::Request::open) {
            const std::string text = reading.request == LaunchArguments::Reading::Request::help
                                         ? LaunchArguments::helpText(BundleInfo::main())
                                         : LaunchArguments::versionText(BundleInfo::main());
            std::fwrite(text.data(), 1, text.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (const auto why = LaunchArguments::missingDisplayText(given, AppStartup::processEnvironment())) {
            std::fputs(why->c_str(), stderr);
            return 1;
        }
    }

    qtHandler = qInstallMessageHandler(startupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    // Qt has taken its own options out of the arguments: what is left that looks like an option
    // is none of ours, and is said before any window opens.
    if (const auto unknown = LaunchArguments::read(AppStartup::processArguments()).unknown) {
        const std::string text = LaunchArguments::unknownOptionText(*unknown);
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    QApplication::setApplicationName("Lumivane");
    // Links the windows to the desktop entry of the same name (its icon, its launcher item).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(AppIcon::appId));
    QApplication::setWindowIcon(AppIcon::icon());
    AppStyle::apply(app);
    ButtonKeys::install(app);
    GuiActor::context();
    // Logging out, a session manager's SIGTERM, Ctrl+C and a closed terminal end the app as Quit
    // does: its windows close, stopping their captures and deleting their session stores, and
    // the event loop ends. Installed from a thread of its own, which alone blocks the signals
    // then: the GUI thread, and the programs it starts (a browser, an editor), keep them, and
    // the handler only writes to a pipe.
    std::thread([] {
        ExitSignals::install([](int) {
            QMetaObject::invokeMethod(
                qApp, [] { WindowManager::quitApplication(); }, Qt::QueuedConnection);
        });
    }).join();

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
        WindowParts setup = WindowParts::standard();
        setup.openWindow = [&manager] {
            if (manager) manager->newWindow();
        };
        setup.openFileWindows = [&manager](const std::vector<std::string>& paths, QWidget* asking) {
            if (manager) manager->openFiles(paths, asking);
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
    WindowManager windows(
        [&makeWindow] { return makeWindow(std::nullopt); },
        [&makeWindow](const std::string& path) { return MainWindow::withFileOpened(makeWindow(path)); },
        FilePicker::system(),
        {
            .aboutTitle = lumivane.aboutTitle(),
            .about = [&lumivane] { lumivane.showAbout(); },
            .openSettings = [&lumivane] { lumivane.settingsOpener().open(); },
            .updater = &lumivane.updater(),
            .find =
                [](QMainWindow& window) {
                    if (auto* main = qobject_cast<MainWindow*>(&window)) main->focusSearchField();
                },
            .quit = &WindowManager::quitApplication,
        });
    manager = &windows;
    // The files given open as the file manager opens them, each in a window of the file group;
    // without any, the home screen. Qt has taken its own options out of the arguments by now.
    windows.openAtLaunch(LaunchArguments::read(arguments).files);
    return app.exec();
}
