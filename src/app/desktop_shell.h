#pragma once
// What makes the app part of the desktop around it: the close-to-tray and start-at-login
// settings, and the window's close button following the first of them.

#include "presentation/platform_services.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QWindow;

namespace tavvel {

class DesktopShell : public QObject, public DesktopSettings {
    Q_OBJECT

public:
    struct Options {
        // The settings file (beside the peer's stores) and the login entry of the XDG autostart folder.
        QString preferencesFile;
        QString autostartFile;
        // What the login entry starts: the executable and the arguments that name this peer's folders.
        QString executable;
        QStringList startArguments;
        bool trayAvailable = false;
    };

    explicit DesktopShell(Options options, QObject *parent = nullptr);

    // The places for a peer whose stores are in `dataDirectory`.
    static Options optionsFor(const QString &dataDirectory);
    // The option that starts the app without showing its window (the login entry passes it).
    static QString hiddenStartOption() { return QStringLiteral("hidden"); }

    bool trayAvailable() const override { return m_options.trayAvailable; }
    bool closeToTray() const override;
    bool setCloseToTray(bool enabled) override;
    bool startAtLogin() const override;
    bool setStartAtLogin(bool enabled) override;
    bool notificationsEnabled() const override { return m_notifications.value_or(true); }
    bool setNotificationsEnabled(bool enabled) override;

    // The text of the login entry that starts this peer.
    QString autostartEntry() const;

    // From now on the close button of `window` hides it while the peer stays in the tray.
    void watchWindow(QWindow *window);
    // Shows the window, restored and in front.
    void bringWindowForward();
    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void settingsChanged();

private:
    Options m_options;
    // Saves the two choices kept in the settings file; false when it could not be written.
    bool _savePreferences(std::optional<bool> closeToTray, std::optional<bool> notifications);

    std::optional<bool> m_closeToTray;  // as saved; nothing while the user never chose
    std::optional<bool> m_notifications;
    QPointer<QWindow> m_window;
};

// A word of a desktop entry's Exec line, quoted where the entry format asks for it.
QString desktopEntryExecArgument(const QString &argument);

}  // namespace tavvel
