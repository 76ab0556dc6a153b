#pragma once
// One chat message, received or sent by the local user.

#include "domain/date_time.h"
#include "domain/group_conversation.h"
#include "domain/json.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tavvel {

enum class MessageKind { text, link, image, audio, video, sticker };

// The wire name: "text", "link", "image", "audio", "video", "sticker".
QString toText(MessageKind kind);
// Unknown or empty names read as `text`.
MessageKind parseMessageKind(const QString &wireName);
inline MessageKind messageKindFromWire(const QString &wireName) { return parseMessageKind(wireName); }

struct IncomingMessage {
    QString id;          // 16 hex digits
    QString deviceId;    // sender; or recipient / group id for outbound messages
    QString deviceName;  // matching name
    MessageKind kind = MessageKind::text;
    QString content;  // text, link, sticker text or a local file path
    DateTime receivedAt;
    bool isOutbound = false;
    std::optional<QString> groupId;
    std::optional<QString> groupName;
    QList<GroupMember> groupMembers;
    QString imageNote;
    // It came over TLS from the key its sender claims. Not part of the stored form.
    bool verified = false;

    static QString newId();

    Json toJson() const;
    static IncomingMessage fromJson(const Json &json);  // throws FormatError
    IncomingMessage copyWith(QString newImageNote) const;

    bool operator==(const IncomingMessage &) const = default;
};

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::MessageKind)
Q_DECLARE_METATYPE(tavvel::IncomingMessage)
