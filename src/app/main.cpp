// The desktop app's entry point: resolve the data folder, make the stores and the controller,
// start it without waiting, and show the dashboard. With --screenshot it renders the window
// offscreen to a PNG file instead of showing it.

#include "app/tavvel_app.h"
#include "application/transfer_app_controller.h"
#include "application/transfer_app_setup.h"
#include "infrastructure/http/open_file_limit.h"
#include "infrastructure/storage/safe_file_writer.h"
#include "infrastructure/storage/storage_overrides.h"

#include <QCommandLineParser>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// How long a closing window waits for its last saves before the process ends regardless.
constexpr qint64 kFinalSavesLimitMs = 5000;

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

struct Running {
    std::unique_ptr<tavvel::TransferAppController> controller;
    std::unique_ptr<tavvel::TavvelApp> app;
};

QCoro::Task<void> run(Running &running, QString screenshotPath, std::optional<QSize> size,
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

    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavvel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVVEL_VERSION));
    // Names the installed desktop entry, so that Wayland shells show its name and icon for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tavvel.Tavvel"));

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
    parser.addOption(screenshotOption);
    parser.addOption(sizeOption);
    parser.addOption(noDiscoveryOption);
    parser.process(app);

    std::optional<QSize> size;
    if (parser.isSet(sizeOption)) {
        size = tavvel::parseWindowSize(parser.value(sizeOption));
        if (!size) {
            std::fprintf(stderr, "tavvel: --size takes <width>x<height>, for example 1180x760\n");
            return 2;
        }
    }
    tavvel::applyStorageOverrides(tavvel::storageOverridesFrom(parser));

    Running running;
    tavvel::TransferAppController::Options controllerOptions;
    controllerOptions.discoveryEnabled = !parser.isSet(noDiscoveryOption);
    run(running, parser.value(screenshotOption), size, std::move(controllerOptions));
    const int code = app.exec();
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
