/*
 * Keeps what the settings, new-group and share-files dialogs show and carries out their main
 * action. Each dialog copies its starting values when it is built, and edits stay in it until its
 * coroutine hands them to the controller or the dashboard. A dialog can be closed and destroyed
 * while such a coroutine is suspended, so locals are prepared before each wait and the dialog is
 * touched afterwards only if a QPointer still finds it. Closing takes two steps: requestClose()
 * asks through a signal, and dispose() ends the dialog.
 */
#include "presentation/dashboard_dialogs.h"

#include "application/transfer_app_controller.h"
#include "domain/errors.h"
#include "presentation/transfer_dashboard.h"
#include "presentation/ui_log.h"

#include <QFileInfo>
#include <QUrl>

namespace tavvel {

// --- Any dialog ------------------------------------------------------------------------

DashboardDialogState::DashboardDialogState(TransferDashboard &dashboard, QObject *parent)
    : QObject(parent),
      m_dashboard(&dashboard),
      m_strings(dashboard.strings()) {}

// The flag is cleared first because deleteLater() destroys the object only when the event loop
// gets to it; a coroutine resuming in between sees a closed dialog and asks for nothing more.
void DashboardDialogState::dispose() {
    m_open = false;
    deleteLater();
}

// Only asks and leaves m_open as it is, so the signal can be sent again until dispose() is called.
void DashboardDialogState::requestClose() {
    if (m_open) {
        Q_EMIT closeRequested();
    }
}

// --- Settings --------------------------------------------------------------------------

SettingsDialogState::SettingsDialogState(TransferDashboard &dashboard, QObject *parent)
    : DashboardDialogState(dashboard, parent) {
    const TransferAppController &controller = dashboard.controller();
    // There may be no identity yet; the dialog then starts with an empty name and the default
    // avatar.
    const auto identity = controller.identity();
    m_name = identity ? identity->name : QString();
    m_avatarEmoji = identity ? identity->avatarEmoji : kDefaultAvatarEmoji;
    m_roomServerUrl = controller.roomServerUrl().trimmed();
}

QStringList SettingsDialogState::avatarChoices() {
    return {QStringLiteral("👤"), QStringLiteral("😀"), QStringLiteral("😎"), QStringLiteral("🤝"),
            QStringLiteral("🚀"), QStringLiteral("💻"), QStringLiteral("🌟"), QStringLiteral("🍀")};
}

void SettingsDialogState::setName(const QString &name) {
    // Signals only real changes, so a text field that writes back the value it was just given does
    // not start a loop.
    if (name != m_name) {
        m_name = name;
        Q_EMIT changed();
    }
}

void SettingsDialogState::setRoomServerUrl(const QString &url) {
    if (url != m_roomServerUrl) {
        m_roomServerUrl = url;
        Q_EMIT changed();
    }
}

// Takes any text; it is not checked against avatarChoices().
void SettingsDialogState::chooseAvatar(const QString &emoji) {
    if (emoji != m_avatarEmoji) {
        m_avatarEmoji = emoji;
        Q_EMIT changed();
    }
}

QCoro::Task<void> SettingsDialogState::_save() {
    if (!m_dashboard) {
        co_return;
    }
    QPointer<SettingsDialogState> self(this);
    TransferAppController *controller = &m_dashboard->controller();
    // Copied before the first wait, so both updates use the values as they were when saving began,
    // even if the user types on or the dialog goes away.
    const QString avatar = m_avatarEmoji;
    const QString name = m_name;
    const QString roomServerUrl = m_roomServerUrl;
    try {
        // One after the other: if the profile update throws, the server URL is not attempted, and
        // if the second throws, the first is not undone.
        co_await controller->updateProfile(avatar, name);
        co_await controller->updateRoomServerUrl(roomServerUrl);
    } catch (const std::exception &error) {
        // The dialog stays open with what the user typed; nothing else is said.
        qCWarning(lcUi) << "The settings could not be saved:" << error.what();
        co_return;
    }
    // The dialog may have been destroyed during either wait.
    if (self) {
        self->requestClose();
    }
}

// --- New group -------------------------------------------------------------------------

CreateGroupDialogState::CreateGroupDialogState(TransferDashboard &dashboard, QList<RemoteDevice> devices,
                                               QObject *parent)
    : DashboardDialogState(dashboard, parent),
      m_devices(std::move(devices)),
      m_name(m_strings.defaultGroupName(int(m_devices.size()) + 1)) {
    // Every offered device starts out selected. The default name is built from the device count
    // plus one, so three devices give 4; it reads m_devices, not the moved-from parameter, so
    // m_devices must be declared before m_name.
    for (const RemoteDevice &device : m_devices) {
        m_selectedIds.append(device.id);
    }
}

QVariantList CreateGroupDialogState::deviceValues() const {
    QVariantList values;
    for (const RemoteDevice &device : m_devices) {
        // Plain maps, since QML can read their entries by name; host and port are joined as
        // "host:port".
        values.append(QVariantMap{{QStringLiteral("id"), device.id},
                                  {QStringLiteral("name"), device.name},
                                  {QStringLiteral("endpoint"), device.host + u':' + QString::number(device.port)},
                                  {QStringLiteral("avatarEmoji"), device.avatarEmoji},
                                  {QStringLiteral("platformIcon"), TransferDashboard::_platformIcon(device.platform)}});
    }
    return values;
}

void CreateGroupDialogState::setName(const QString &name) {
    if (name != m_name) {
        m_name = name;
        Q_EMIT changed();
    }
}

void CreateGroupDialogState::toggle(const QString &deviceId) {
    if (m_selectedIds.contains(deviceId)) {
        // Deselecting and selecting again moves an id to the end, which has no effect on the group
        // because _create() goes by the order of m_devices.
        m_selectedIds.removeAll(deviceId);
    } else {
        m_selectedIds.append(deviceId);
    }
    Q_EMIT changed();
}

QCoro::Task<void> CreateGroupDialogState::_create() {
    if (!m_dashboard || !canCreate()) {
        co_return;
    }
    QList<RemoteDevice> members;
    for (const RemoteDevice &device : m_devices) {  // in the offered order
        if (m_selectedIds.contains(device.id)) {
            members.append(device);
        }
    }
    QPointer<CreateGroupDialogState> self(this);
    TransferAppController *controller = &m_dashboard->controller();
    const QString name = m_name;
    // The outcome is carried out of the try block in locals, so that success and failure both pass
    // the check on self before any member is used.
    std::optional<GroupConversation> group;
    QString failure;
    try {
        group = co_await controller->createGroup(members, name);
    } catch (const std::exception &error) {
        failure = tavvel::errorText(error);
    }
    if (!self) {
        co_return;
    }
    // The dialog stays open with the error text and the user's choices, so another attempt is
    // possible.
    if (!group) {
        m_errorText = failure;
        Q_EMIT changed();
        co_return;
    }
    // When the dialog was closed during the wait, the group exists all the same, but the view does
    // not jump to it.
    if (m_dashboard && m_open) {
        m_dashboard->_openCreatedGroup(*group);
        requestClose();
    }
}

// --- Files handed over -----------------------------------------------------------------

ShareFilesDialogState::ShareFilesDialogState(TransferDashboard &dashboard, QStringList files, QObject *parent)
    : DashboardDialogState(dashboard, parent),
      m_files(std::move(files)) {}

QString ShareFilesDialogState::fileNames() const {
    QStringList names;
    for (const QString &file : m_files) {
        // Shows file names without their folders: "/a/x.txt" and "/b/y.txt" read "x.txt, y.txt".
        names.append(QFileInfo(file).fileName());
    }
    return names.join(QStringLiteral(", "));
}

// The ids are taken by value because a coroutine outlives the call, and references could dangle
// once it is suspended. A group id takes precedence over a device id.
QCoro::Task<void> ShareFilesDialogState::_sendTo(QString deviceId, QString groupId) {
    if (!m_dashboard || !m_open) {
        co_return;
    }
    // A local copy, since the member goes away with the dialog while the sending still runs.
    QPointer<TransferDashboard> dashboard = m_dashboard;
    if (!groupId.isEmpty()) {
        dashboard->selectGroup(groupId);
    } else {
        dashboard->selectDevice(deviceId);
    }
    // Built before the close request, after which m_files may no longer be there.
    QList<QUrl> items;
    for (const QString &file : std::as_const(m_files)) {
        items.append(QUrl::fromLocalFile(file));
    }
    // Closes before the sending rather than after it, so the user is not held up by a long
    // transfer. From here on only locals are used, because the request may end this dialog.
    requestClose();
    // The conversation shows the sending and its outcome, as for a drop.
    QCoro::Task<void> sending = dashboard->_sendDroppedFiles(std::move(items));
    co_await std::move(sending);
}

}  // namespace tavvel
