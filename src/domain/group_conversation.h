#pragma once
// Groups exist only on their members; the whole member list travels with every group message.

#include "domain/date_time.h"
#include "domain/json.h"
#include "domain/remote_device.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace tavvel {

struct GroupMember {
    QString id;
    QString name = QStringLiteral("Unknown device");
    QString platform = QStringLiteral("unknown");
    QString host;  // empty when the source gave none
    int port = 0;  // 0 when the source gave none
    QString publicKey;
    QString avatarEmoji = kDefaultAvatarEmoji;

    bool isReachable() const { return !host.isEmpty() && port > 0; }

    Json toJson() const;
    static GroupMember fromJson(const Json &json);  // throws FormatError
    // The member stored for a known device.
    static GroupMember fromRemoteDevice(const RemoteDevice &device);
    // A device for this member, seen now, over http.
    RemoteDevice toRemoteDevice() const;

    bool operator==(const GroupMember &) const = default;
};

struct GroupConversation {
    QString id;  // "group-" + 16 hex digits
    QString name = QStringLiteral("Group");
    QList<GroupMember> members;  // creator first, then in the order added
    DateTime createdAt;
    DateTime updatedAt;

    static QString newId();
    int memberCount() const { return int(members.size()); }

    Json toJson() const;
    static GroupConversation fromJson(const Json &json);  // throws FormatError
    GroupConversation copyWith(QList<GroupMember> newMembers, DateTime newUpdatedAt) const;

    bool operator==(const GroupConversation &) const = default;
};

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::GroupMember)
Q_DECLARE_METATYPE(tavvel::GroupConversation)
