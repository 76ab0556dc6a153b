/*
 * Keeps the desktop choices and acts on them. Close-to-tray and notifications are read from a JSON
 * file at construction, and a change reaches the members only after the file was written. Start at
 * login has no member: the autostart file itself is the state, compared with the text
 * autostartEntry would write now. The watched window's close event passes through eventFilter,
 * which hides the window instead when closeToTray() allows it, and bringWindowForward undoes that.
 */
#include "app/desktop_shell.h"

#include "domain/json.h"
#include "infrastructure/storage/json_file.h"
#include "infrastructure/storage/safe_file_writer.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QWindow>

namespace tavvel {

namespace {

// These names are stored in the user's file; renaming one would make a saved choice fall back to
// its default.
const char *const kCloseToTrayKey = "closeToTray";
const char *const kNotificationsKey = "notifications";

// A desktop entry's string value: backslashes, and the line breaks a value cannot hold, escaped.
QString desktopEntryValue(const QString &text) {
    // Built in a single pass, so the backslashes added here are not escaped again.
    QString value;
    for (const QChar c : text) {
        if (c == u'\\') {
            value += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            value += QStringLiteral("\\n");
        } else if (c == u'\t') {
            value += QStringLiteral("\\t");
        } else if (c == u'\r') {
            value += QStringLiteral("\\r");
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

// Makes one word of an Exec line: `/opt/my app/100%` becomes `"/opt/my app/100%%"`, quoted for the
// space and with the percent sign doubled. This is the inner of two layers; desktopEntryValue
// escapes the finished line once more, so one backslash in an argument ends up as four in the
// file.
QString desktopEntryExecArgument(const QString &argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString word;
    // An empty argument needs its quotes, or it would vanish from the command line.
    bool quote = argument.isEmpty();
    for (const QChar c : argument) {
        if (reserved.contains(c)) {
            quote = true;
        }
        // All four are in `reserved` as well, so a word with an added backslash is also quoted,
        // where such escapes are valid.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            word += u'\\';
        }
        // A field code starts with "%": a literal one is doubled.
        word += c == u'%' ? QStringLiteral("%%") : QString(c);
    }
    return quote ? u'"' + word + u'"' : word;
}

DesktopShell::DesktopShell(Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)) {
    try {
        // With no file both members stay unset, which is kept apart from a stored false.
        if (const auto bytes = readFileIfPresent(m_options.preferencesFile)) {
            const Json preferences = parseJsonObject(*bytes);
            m_closeToTray = optionalBool(preferences, kCloseToTrayKey);
            m_notifications = optionalBool(preferences, kNotificationsKey);
        }
    } catch (const std::exception &) {
        // An unreadable settings file leaves the defaults; the next choice replaces it.
    }
}

// Fills in the two paths only; the executable, its start arguments and whether there is a tray are
// left to the caller.
DesktopShell::Options DesktopShell::optionsFor(const QString &dataDirectory) {
    Options options;
    options.preferencesFile = QDir(dataDirectory).filePath(QStringLiteral("desktop.json"));
    options.autostartFile = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                            QStringLiteral("/autostart/org.tavvel.Tavvel.desktop");
    return options;
}

// Without a tray the answer is false whatever was stored, since a hidden window would have no icon
// to bring it back. With one, closing to the tray is the default until the user chooses.
bool DesktopShell::closeToTray() const { return m_options.trayAvailable && m_closeToTray.value_or(true); }

// The file is rewritten whole, so the other choice is passed along as it stands, unset included.
bool DesktopShell::setCloseToTray(bool enabled) { return _savePreferences(enabled, m_notifications); }

bool DesktopShell::setNotificationsEnabled(bool enabled) { return _savePreferences(m_closeToTray, enabled); }

bool DesktopShell::_savePreferences(std::optional<bool> closeToTray, std::optional<bool> notifications) {
    Json preferences = Json::object();
    // A choice never made is left out of the file, so it goes on following the default.
    if (closeToTray) {
        preferences[kCloseToTrayKey] = *closeToTray;
    }
    if (notifications) {
        preferences[kNotificationsKey] = *notifications;
    }
    try {
        SafeFileWriter::replaceFile(m_options.preferencesFile, toIndentedJson(preferences));
    } catch (const std::exception &) {
        return false;
    }
    // Set only once the write has succeeded: after a failure the members keep the old choices and
    // no signal is sent. The signal comes last so that listeners read the new values.
    m_closeToTray = closeToTray;
    m_notifications = notifications;
    Q_EMIT settingsChanged();
    return true;
}

QString DesktopShell::autostartEntry() const {
    QStringList exec{desktopEntryExecArgument(m_options.executable),
                     desktopEntryExecArgument(QStringLiteral("--") + hiddenStartOption())};
    for (const QString &argument : m_options.startArguments) {
        exec.append(desktopEntryExecArgument(argument));
    }
    // One arg() call fills the single placeholder, and percent signs inside the inserted command
    // are not taken as placeholders.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tavvel\n"
                          "Name[zh_CN]=Tavvel 传输\n"
                          "Comment=Keeps Tavvel running in the tray after login\n"
                          "Comment[zh_CN]=登录后在托盘中运行 Tavvel\n"
                          "Icon=org.tavvel.Tavvel\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(desktopEntryValue(exec.join(u' ')));
}

// The whole text has to match. A missing file, one edited by hand, or one written for another
// executable path or other arguments counts as off, and enabling again replaces it.
bool DesktopShell::startAtLogin() const {
    QFile file(m_options.autostartFile);
    return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == autostartEntry();
}

// Disabling succeeds when there is no file to remove. On success the signal is sent even if
// nothing changed on disk.
bool DesktopShell::setStartAtLogin(bool enabled) {
    if (enabled) {
        try {
            SafeFileWriter::replaceFile(m_options.autostartFile, autostartEntry().toUtf8());
        } catch (const std::exception &) {
            return false;
        }
    } else if (QFile::exists(m_options.autostartFile) && !QFile::remove(m_options.autostartFile)) {
        return false;
    }
    Q_EMIT settingsChanged();
    return true;
}

// One window is watched at a time: the filter leaves the old one before the new one gets it, and
// null just stops watching.
void DesktopShell::watchWindow(QWindow *window) {
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    m_window = window;
    if (window) {
        window->installEventFilter(this);
    }
}

void DesktopShell::bringWindowForward() {
    if (!m_window) {
        return;
    }
    // Clears only the minimized bit, so a window that was maximized before comes back maximized.
    m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

bool DesktopShell::eventFilter(QObject *watched, QEvent *event) {
    // The setting is read at each close, so a change applies to the next one. Ignoring the event
    // refuses the close, and returning true keeps it from reaching the window's own handler.
    if (watched == m_window && event->type() == QEvent::Close && closeToTray()) {
        // The peer keeps receiving; the tray brings the window back.
        event->ignore();
        m_window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavvel
