#pragma once
// What the settings and new-group dialogs hold while one is open, and what their buttons do.
// The dashboard makes one of these per opening and hands it to QML, which draws the dialog
// from it and disposes of it when the dialog has closed.

#include "domain/group_conversation.h"
#include "domain/remote_device.h"
#include "presentation/transfer_strings.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavvel {

class TransferDashboard;

// One opening of a dialog: closing it ends whatever it would still do to the screen.
class DashboardDialogState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // The texts of the language the dialog was opened in (its title and buttons keep them).
    Q_PROPERTY(tavvel::TransferStrings strings READ strings CONSTANT)

public:
    DashboardDialogState(TransferDashboard &dashboard, QObject *parent = nullptr);

    TransferStrings strings() const { return m_strings; }
    bool isOpen() const { return m_open; }

public Q_SLOTS:
    // The dialog has closed, in whatever way; the state goes away soon after.
    void dispose();

Q_SIGNALS:
    // The state asks its dialog to close (after a successful save or create).
    void closeRequested();

protected:
    void requestClose();

    QPointer<TransferDashboard> m_dashboard;
    TransferStrings m_strings;
    bool m_open = true;
};

// Name, avatar and room server to save; the language changes on the dashboard at once.
// The base is named with its namespace: only then do Qt 6.4's QML type files record it, and
// QML tooling sees the members both dialogs inherit (strings, closeRequested).
class SettingsDialogState : public tavvel::DashboardDialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString roomServerUrl READ roomServerUrl WRITE setRoomServerUrl NOTIFY changed)
    Q_PROPERTY(QString avatarEmoji READ avatarEmoji WRITE chooseAvatar NOTIFY changed)
    Q_PROPERTY(QStringList avatarChoices READ avatarChoices CONSTANT)

public:
    explicit SettingsDialogState(TransferDashboard &dashboard, QObject *parent = nullptr);

    static QStringList avatarChoices();

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString roomServerUrl() const { return m_roomServerUrl; }
    void setRoomServerUrl(const QString &url);
    QString avatarEmoji() const { return m_avatarEmoji; }
    void chooseAvatar(const QString &emoji);

    // The profile first, then the room server; the dialog closes once both are saved and
    // stays open when either fails.
    QCoro::Task<void> _save();

public Q_SLOTS:
    void save() { _save(); }

Q_SIGNALS:
    void changed();

private:
    QString m_name;
    QString m_roomServerUrl;
    QString m_avatarEmoji;
};

// The devices offered when the dialog opened, which of them to add, and the group's name.
class CreateGroupDialogState : public tavvel::DashboardDialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // One map per offered device: id, name, endpoint, avatarEmoji, platformIcon.
    Q_PROPERTY(QVariantList devices READ deviceValues CONSTANT)
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    CreateGroupDialogState(TransferDashboard &dashboard, QList<RemoteDevice> devices, QObject *parent = nullptr);

    const QList<RemoteDevice> &offeredDevices() const { return m_devices; }
    QVariantList deviceValues() const;
    QString name() const { return m_name; }
    void setName(const QString &name);
    QStringList selectedIds() const { return m_selectedIds; }
    bool canCreate() const { return !m_selectedIds.isEmpty(); }
    QString errorText() const { return m_errorText; }

    // Creates the group from the ticked devices; on success it becomes the open conversation
    // and the dialog closes, on failure the dialog shows the error and stays open.
    QCoro::Task<void> _create();

public Q_SLOTS:
    void toggle(const QString &deviceId);
    void create() { _create(); }

Q_SIGNALS:
    void changed();

private:
    QList<RemoteDevice> m_devices;
    QString m_name;
    QStringList m_selectedIds;
    QString m_errorText;
};

// Files handed to the app from outside (the file manager's "Open with", a second start) and whom
// to send them to: a device or group from the dashboard's lists, which stay live while it is open.
class ShareFilesDialogState : public tavvel::DashboardDialogState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dashboard")
    Q_PROPERTY(QStringList files READ files CONSTANT)
    Q_PROPERTY(QString fileNames READ fileNames CONSTANT)  // the names alone, comma-separated
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    ShareFilesDialogState(TransferDashboard &dashboard, QStringList files, QObject *parent = nullptr);

    QStringList files() const { return m_files; }
    QString fileNames() const;
    QString title() const { return m_strings.sendFilesTo(int(m_files.size())); }

    // Opens the conversation and sends the files there, as a drop on it would.
    QCoro::Task<void> _sendTo(QString deviceId, QString groupId);

public Q_SLOTS:
    void sendToDevice(const QString &deviceId) { _sendTo(deviceId, QString()); }
    void sendToGroup(const QString &groupId) { _sendTo(QString(), groupId); }

private:
    QStringList m_files;
};

}  // namespace tavvel
