/*
 * Translates the controller's records into what QML delegates read: role names, and one value per
 * row and role. Row changes are handled by the shared base in the header; the code here only
 * computes values when a view asks for them. Device and group rows also mix in state kept beside
 * the records, such as the selection and the badges, looked up by id at read time. A change to
 * that state therefore has to be announced with dataChanged, since the records themselves stay
 * equal.
 */
#include "presentation/record_list_models.h"

#include <algorithm>

namespace tavvel {

QString deviceListPlatformIcon(const QString &platform) {
    const QString name = platform.toLower();
    if (name == u"android")
        return QStringLiteral("android");
    if (name == u"ios")
        return QStringLiteral("phone_iphone");
    if (name == u"macos")
        return QStringLiteral("laptop_mac");
    if (name == u"windows")
        return QStringLiteral("desktop_windows");
    if (name == u"linux")
        return QStringLiteral("computer");
    if (name == u"web")
        return QStringLiteral("language");
    // Reached for an empty platform as well as for a name not listed above.
    return QStringLiteral("devices_other");
}

QString deviceSecurity(const DeviceKeyState &state) {
    // The order of the checks is the priority: a changed key hides the other states, even on a
    // device that is encrypted and verified. Verified without encrypted falls through to "plain".
    if (state.keyChanged)
        return QStringLiteral("keyChanged");
    if (state.encrypted && state.verified)
        return QStringLiteral("verified");
    if (state.encrypted)
        return QStringLiteral("encrypted");
    return QStringLiteral("plain");
}

QList<RemoteDevice> deviceListOrder(QList<RemoteDevice> devices) {
    std::sort(devices.begin(), devices.end(), [](const RemoteDevice &a, const RemoteDevice &b) {
        const int byName = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        // The id breaks ties, as std::sort does not keep equal elements in order. "Anna" and
        // "anna" compare equal by name, so without it the two rows could trade places between
        // rebuilds.
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return devices;
}

// Delegates bind to these strings, so renaming one breaks the QML that uses it, and a new role
// needs an entry here as well as a case in valueOf.
QHash<int, QByteArray> DeviceListModel::roleNames() const {
    return {{DeviceIdRole, "deviceId"},
            {NameRole, "name"},
            {PlatformRole, "platform"},
            {PlatformIconRole, "platformIcon"},
            {HostRole, "host"},
            {PortRole, "port"},
            {EndpointRole, "endpoint"},
            {AvatarEmojiRole, "avatarEmoji"},
            {SelectedRole, "selected"},
            {SecurityRole, "security"},
            {TrustedRole, "trusted"},
            {UnreadCountRole, "unreadCount"},
            {PendingDecisionRole, "pendingDecision"}};
}

void DeviceListModel::setKeyStates(QHash<QString, DeviceKeyState> states) {
    // After the swap the model already holds the new states, so a view that reads during
    // dataChanged gets them, while `states` holds the old ones for comparison.
    std::swap(m_keyStates, states);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QString &id = m_items.at(i).id;
        // A device missing from a map compares as a default state, so gaining or losing an entry
        // equal to the default reports nothing.
        if (states.value(id) != m_keyStates.value(id)) {
            // Only these two roles are derived from the key state; a further role that reads it
            // must be added to this list, or its views go stale.
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {SecurityRole, TrustedRole});
        }
    }
}

QVariant DeviceListModel::valueOf(const RemoteDevice &device, int role) const {
    switch (role) {
    case DeviceIdRole: return device.id;
    case NameRole: return device.name;
    case PlatformRole: return device.platform;
    case PlatformIconRole: return deviceListPlatformIcon(device.platform);
    case HostRole: return device.host;
    case PortRole: return device.port;
    // Host "nas" with port 8080 reads "nas:8080".
    case EndpointRole: return device.host + u':' + QString::number(device.port);
    case AvatarEmojiRole: return device.avatarEmoji;
    // An empty selected id means no selection, so it must not match a row whose own id is empty.
    case SelectedRole: return !m_selectedId.isEmpty() && device.id == m_selectedId;
    case SecurityRole: return deviceSecurity(m_keyStates.value(device.id));
    case TrustedRole: return m_keyStates.value(device.id).trusted;
    // An id without an entry yields 0, so the badge map need not list quiet conversations.
    case UnreadCountRole: return m_badges.unread.value(device.id);
    case PendingDecisionRole: return m_badges.pending.contains(device.id);
    default: return {};
    }
}

QHash<int, QByteArray> GroupListModel::roleNames() const {
    return {{GroupIdRole, "groupId"},         {NameRole, "name"},
            {MemberCountRole, "memberCount"}, {SelectedRole, "selected"},
            {UnreadCountRole, "unreadCount"}, {PendingDecisionRole, "pendingDecision"}};
}

QVariant GroupListModel::valueOf(const GroupConversation &group, int role) const {
    switch (role) {
    case GroupIdRole: return group.id;
    case NameRole: return group.name;
    case MemberCountRole: return group.memberCount();
    case SelectedRole: return !m_selectedId.isEmpty() && group.id == m_selectedId;
    case UnreadCountRole: return m_badges.unread.value(group.id);
    // The badges share one shape for devices and groups; here they are looked up by group id.
    case PendingDecisionRole: return m_badges.pending.contains(group.id);
    default: return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const {
    return {{MessageIdRole, "messageId"},   {DeviceIdRole, "deviceId"},
            {DeviceNameRole, "deviceName"}, {KindRole, "kind"},
            {ContentRole, "content"},       {ReceivedAtRole, "receivedAt"},
            {IsOutboundRole, "isOutbound"}, {GroupIdRole, "groupId"},
            {GroupNameRole, "groupName"},   {ImageNoteRole, "imageNote"}};
}

QVariant MessageListModel::valueOf(const IncomingMessage &message, int role) const {
    switch (role) {
    case MessageIdRole: return message.id;
    case DeviceIdRole: return message.deviceId;
    case DeviceNameRole: return message.deviceName;
    case KindRole: return toText(message.kind);
    case ContentRole: return message.content;
    case ReceivedAtRole: return message.receivedAt.toQDateTime();
    case IsOutboundRole: return message.isOutbound;
    // A message outside a group gives an empty string rather than an undefined value, so delegates
    // can always treat the role as text.
    case GroupIdRole: return message.groupId.value_or(QString());
    case GroupNameRole: return message.groupName.value_or(QString());
    case ImageNoteRole: return message.imageNote;
    default: return {};
    }
}

QHash<int, QByteArray> TransferListModel::roleNames() const {
    return {{TransferIdRole, "transferId"},
            {DirectionRole, "direction"},
            {DeviceIdRole, "deviceId"},
            {DeviceNameRole, "deviceName"},
            {FileNameRole, "fileName"},
            {TotalBytesRole, "totalBytes"},
            {TransferredBytesRole, "transferredBytes"},
            {StatusRole, "status"},
            {ProgressRole, "progress"},
            {CreatedAtRole, "createdAt"},
            {LocalPathRole, "localPath"},
            {ErrorMessageRole, "errorMessage"},
            {GroupIdRole, "groupId"},
            {GroupNameRole, "groupName"}};
}

QVariant TransferListModel::valueOf(const FileTransferTask &task, int role) const {
    switch (role) {
    case TransferIdRole: return task.id;
    case DirectionRole: return toText(task.direction);
    case DeviceIdRole: return task.deviceId;
    case DeviceNameRole: return task.deviceName;
    case FileNameRole: return task.fileName;
    case TotalBytesRole: return task.totalBytes;
    case TransferredBytesRole: return task.transferredBytes;
    case StatusRole: return toText(task.status);
    // Computed from the task on every read and not stored. A changed task reports dataChanged
    // without a role list, which makes views read this again too.
    case ProgressRole: return task.progress().value_or(-1.0);
    case CreatedAtRole: return task.createdAt.toQDateTime();
    case LocalPathRole: return task.localPath.value_or(QString());
    case ErrorMessageRole: return task.errorMessage.value_or(QString());
    case GroupIdRole: return task.groupId.value_or(QString());
    case GroupNameRole: return task.groupName.value_or(QString());
    default: return {};
    }
}

}  // namespace tavvel
