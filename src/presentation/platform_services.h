#pragma once
// The platform services the dashboard uses, each behind a small interface so that tests can
// put their own in place.

#include "presentation/sending_services.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace tavvel {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString &text) = 0;
};

// Opens web links, files and folders with the platform's default handler.
class Launcher {
public:
    virtual ~Launcher() = default;
    // False when no handler took the URL.
    virtual bool open(const QUrl &url) = 0;
};

// The desktop's own settings, kept beside the window rather than in the peer's stores: whether
// closing the window leaves the peer running in the tray, and whether Tavvel starts at login.
class DesktopSettings {
public:
    virtual ~DesktopSettings() = default;
    // Whether the desktop shows tray icons; without one, closing the window always quits.
    virtual bool trayAvailable() const = 0;
    virtual bool closeToTray() const = 0;
    // False when the choice could not be saved (it then stays as it was).
    virtual bool setCloseToTray(bool enabled) = 0;
    virtual bool startAtLogin() const = 0;
    virtual bool setStartAtLogin(bool enabled) = 0;
    // Desktop notifications of messages and offers while the window is not active.
    virtual bool notificationsEnabled() const = 0;
    virtual bool setNotificationsEnabled(bool enabled) = 0;
};

struct PlatformServices {
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Launcher> launcher;
    // What the sending actions use (sending_services.h); left empty, the system's are used.
    std::shared_ptr<FileChooser> fileChooser;
    std::shared_ptr<ImagePicker> imagePicker;
    std::shared_ptr<AudioRecorder> recorder;
    std::shared_ptr<ScreenCapturer> screenCapturer;
    std::shared_ptr<ImageAnnotator> imageAnnotator;
    // Only the desktop app has these; the settings screen leaves them out when empty.
    std::shared_ptr<DesktopSettings> desktopSettings;

    // The system clipboard and QDesktopServices, and the system's sending services.
    static PlatformServices system();
    // These services with every empty one replaced by the system's.
    PlatformServices withSystemDefaults() const;
};

}  // namespace tavvel
