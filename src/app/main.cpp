// The desktop app's entry point: resolve the data folder, hand over to the app already running
// on it if there is one, else make the stores and the controller, start it without waiting, and
// show the dashboard with its tray icon. With --screenshot it renders the window offscreen to a
// PNG file instead of showing it.

#include "app/desktop_shell.h"
#ifdef TAVVEL_HAVE_DBUS
#include "app/desktop_notifier.h"
#endif
#include "app/single_instance.h"
#include "app/tavvel_app.h"
#include "app/tray_icon.h"
#include "application/transfer_app_controller.h"
#include "application/transfer_app_setup.h"
#include "infrastructure/http/open_file_limit.h"
#include "infrastructure/storage/app_support_directory.h"
#include "infrastructure/storage/safe_file_writer.h"
#include "infrastructure/storage/storage_overrides.h"
#include "presentation/transfer_dashboard.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// How long a closing window waits for its last saves before the process ends regardless.
constexpr qint64 kFinalSavesLimitMs = 5000;
// How long a second start waits for the running app to take its files.
constexpr int kHandOverLimitMs = 10000;

bool hasArgument(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// On Linux and the BSDs a window needs X11 or Wayland; elsewhere the platform always has one.
bool hasDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

// What the desktop around the window adds; nothing of it for a screenshot.
struct Desktop {
    std::unique_ptr<tavvel::SingleInstance> instance;
    std::shared_ptr<tavvel::DesktopShell> shell;
    QStringList files;  // handed over on the command line
    bool hidden = false;
};

struct Running {
    std::unique_ptr<tavvel::TransferAppController> controller;
    std::unique_ptr<tavvel::TavvelApp> app;
    std::unique_ptr<tavvel::TrayIcon> tray;
#ifdef TAVVEL_HAVE_DBUS
    std::unique_ptr<tavvel::DesktopNotifier> notifier;
#endif
};

// The arguments that make a later start (at login) use this start's folders.
QStringList folderArguments(const tavvel::StorageOverrides &overrides) {
    QStringList arguments;
    if (!overrides.dataDir.isEmpty()) {
        arguments << QStringLiteral("--data-dir") << QDir(overrides.dataDir).absolutePath();
    }
    if (!overrides.receiveDir.isEmpty()) {
        arguments << QStringLiteral("--receive-dir") << QDir(overrides.receiveDir).absolutePath();
    }
    return arguments;
}

void joinDesktop(Running &running, Desktop &desktop) {
    using namespace tavvel;
    QQuickWindow *window = running.app->window();
    TransferDashboard *dashboard = &running.app->dashboard();
    DesktopShell *shell = desktop.shell.get();
    shell->watchWindow(window);
    if (shell->trayAvailable()) {
        running.tray = std::make_unique<TrayIcon>(*dashboard, *shell);
        if (desktop.hidden) {
            window->hide();
        }
    }
#ifdef TAVVEL_HAVE_DBUS
    DesktopNotifier::Options notifying;
    notifying.windowActive = [window] { return window->isVisible() && window->isActive(); };
    notifying.bringWindowForward = [shell] { shell->bringWindowForward(); };
    running.notifier = std::make_unique<DesktopNotifier>(*running.controller, *dashboard, *shell, notifying);
#endif
    QObject::connect(desktop.instance.get(), &SingleInstance::activationRequested, dashboard,
                     [shell, dashboard](const QStringList &files) {
                         shell->bringWindowForward();
                         dashboard->chooseRecipientFor(files);
                     });
    dashboard->chooseRecipientFor(desktop.files);
}

QCoro::Task<void> run(Running &running, Desktop &desktop, QString screenshotPath, std::optional<QSize> size,
                      tavvel::TransferAppController::Options controllerOptions) {
    using namespace tavvel;
    try {
        auto creating = createTransferAppController(std::move(controllerOptions));
        running.controller = co_await std::move(creating);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tavvel: %s\n", error.what());
        QCoreApplication::exit(1);
        co_return;
    }
    TavvelApp::Options options;
    options.softwareRendering = !screenshotPath.isEmpty();
    options.services.desktopSettings = desktop.shell;
    running.app = std::make_unique<TavvelApp>(*running.controller, options);
    running.controller->start();  // the window follows the startup through the status line
    if (!running.app->load()) {
        QCoreApplication::exit(1);
        co_return;
    }
    QQuickWindow *window = running.app->window();
    if (size) {
        window->resize(*size);
    }
    if (screenshotPath.isEmpty()) {
        joinDesktop(running, desktop);
        co_return;
    }
    // Show the state after startup, as a person would see it a moment after launch.
    QPointer<TransferAppController> controller(running.controller.get());
    for (int waited = 0; controller && controller->isStarting() && waited < 15000; waited += 100) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(400));
    const bool saved = running.app->saveScreenshot(screenshotPath);
    if (saved) {
        std::printf("Saved %s (%dx%d)\n", qPrintable(screenshotPath), window->width(), window->height());
    } else {
        std::fprintf(stderr, "tavvel: could not write the screenshot to %s\n", qPrintable(screenshotPath));
    }
    QCoreApplication::exit(saved ? 0 : 1);
}

}  // namespace

int main(int argc, char *argv[]) {
    // Each peer connection costs a descriptor; the usual soft limit would run out first.
    tavvel::raiseOpenFileLimit();
    const bool screenshot = hasArgument(argc, argv, "--screenshot");
    if (screenshot) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!hasDisplay()) {
        std::fprintf(stderr, "Tavvel needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                             "Run it in a desktop session, use `tavvel --screenshot FILE` to render the "
                             "window to an image, or start the headless peer with `tavvel-cli serve`.\n");
        return 1;
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavvel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVVEL_VERSION));
    // Names the installed desktop entry, so that Wayland shells show its name and icon for the window.
    QApplication::setDesktopFileName(QStringLiteral("org.tavvel.Tavvel"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tavvel: LAN chat and file transfer"));
    parser.addHelpOption();
    parser.addVersionOption();
    tavvel::addStorageOptions(parser);
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                              QStringLiteral("Render the window offscreen to <file> (PNG) and quit."),
                                              QStringLiteral("file"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Window size as <width>x<height>, e.g. 1180x760."),
                                        QStringLiteral("size"));
    const QCommandLineOption noDiscoveryOption(QStringLiteral("no-discovery"),
                                               QStringLiteral("Do not look for peers on the network."));
    const QCommandLineOption hiddenOption(tavvel::DesktopShell::hiddenStartOption(),
                                          QStringLiteral("Start in the tray without showing the window."));
    parser.addOption(screenshotOption);
    parser.addOption(sizeOption);
    parser.addOption(noDiscoveryOption);
    parser.addOption(hiddenOption);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files to send; Tavvel asks to whom."),
                                 QStringLiteral("[files...]"));
    parser.process(app);

    std::optional<QSize> size;
    if (parser.isSet(sizeOption)) {
        size = tavvel::parseWindowSize(parser.value(sizeOption));
        if (!size) {
            std::fprintf(stderr, "tavvel: --size takes <width>x<height>, for example 1180x760\n");
            return 2;
        }
    }
    const tavvel::StorageOverrides overrides = tavvel::storageOverridesFrom(parser);
    tavvel::applyStorageOverrides(overrides);

    Desktop desktop;
    if (!screenshot) {
        QString dataDirectory;
        try {
            dataDirectory = QCoro::waitFor(tavvel::resolveAppSupportDirectory());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "tavvel: %s\n", error.what());
            return 1;
        }
        desktop.files = tavvel::absoluteFileArguments(parser.positionalArguments(), QDir::currentPath());
        desktop.instance = tavvel::SingleInstance::claim(dataDirectory);
        if (!desktop.instance) {
            // Tavvel already runs on this folder: it comes forward and takes the files.
            QString error;
            if (tavvel::SingleInstance::handOver(dataDirectory, desktop.files, kHandOverLimitMs, &error)) {
                return 0;
            }
            std::fprintf(stderr, "tavvel: %s\n", qPrintable(error));
            return 1;
        }
        auto shellOptions = tavvel::DesktopShell::optionsFor(dataDirectory);
        shellOptions.executable = QCoreApplication::applicationFilePath();
        shellOptions.startArguments = folderArguments(overrides);
        shellOptions.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        desktop.shell = std::make_shared<tavvel::DesktopShell>(std::move(shellOptions));
        desktop.hidden = parser.isSet(hiddenOption);
    }

    Running running;
    tavvel::TransferAppController::Options controllerOptions;
    controllerOptions.discoveryEnabled = !parser.isSet(noDiscoveryOption);
    run(running, desktop, parser.value(screenshotOption), size, std::move(controllerOptions));
    const int code = app.exec();
#ifdef TAVVEL_HAVE_DBUS
    running.notifier.reset();
#endif
    running.tray.reset();
    running.app.reset();
    running.controller.reset();
    // Saves still waiting take the final state: let them reach the disk before the process ends.
    tavvel::SafeFileWriter::stopResting();
    QElapsedTimer waited;
    waited.start();
    while (!tavvel::SafeFileWriter::allIdle() && waited.elapsed() < kFinalSavesLimitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return code;
}
