/*
 * Supplies the services that reach the desktop through Qt and assembles the PlatformServices
 * bundle. One path builds a bundle of system services, the other completes a partly filled one, so
 * a caller can replace a single service and keep the rest.
 */
#include "presentation/platform_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace tavvel {
namespace {

class SystemClipboard final : public Clipboard {
public:
    QString text() const override { return QGuiApplication::clipboard()->text(); }
    void setText(const QString &text) override { QGuiApplication::clipboard()->setText(text); }
};

class SystemLauncher final : public Launcher {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

}  // namespace

PlatformServices PlatformServices::system() {
    // These values follow the declaration order of the fields in PlatformServices, so the two must
    // change together. The closing nullptr leaves desktopSettings empty.
    return {std::make_shared<SystemClipboard>(),
            std::make_shared<SystemLauncher>(),
            systemFileChooser(),
            systemImagePicker(),
            systemAudioRecorder(),
            systemScreenCapturer(),
            systemImageAnnotator(),
            nullptr};
}

PlatformServices PlatformServices::withSystemDefaults() const {
    PlatformServices services = *this;
    // The factory runs only for an empty slot, so a service that is already set keeps its object
    // and no system one is built beside it.
    const auto fill = [](auto &service, auto make) {
        if (!service) {
            service = make();
        }
    };
    fill(services.clipboard, [] { return std::make_shared<SystemClipboard>(); });
    fill(services.launcher, [] { return std::make_shared<SystemLauncher>(); });
    fill(services.fileChooser, systemFileChooser);
    fill(services.imagePicker, systemImagePicker);
    fill(services.recorder, systemAudioRecorder);
    fill(services.screenCapturer, systemScreenCapturer);
    fill(services.imageAnnotator, systemImageAnnotator);
    return services;
}

}  // namespace tavvel
