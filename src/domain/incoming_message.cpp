/*
 * Turns chat messages into JSON records and back. Writing fills an ordered object key by key;
 * reading goes through the strict readers of the JSON helpers, so a missing or mistyped field ends
 * the read with an exception and no half-filled message gets out. Both directions take the names
 * of message kinds from one shared table.
 */
#include "domain/incoming_message.h"

#include "domain/random_hex.h"

#include <array>
#include <utility>

namespace tavvel {

namespace {
// A new kind needs a row here and a larger array size. Without its row it would be written as
// "text" and its own name would read back as `text`.
constexpr std::array<std::pair<MessageKind, const char *>, 6> kKindNames{{
    {MessageKind::text, "text"},
    {MessageKind::link, "link"},
    {MessageKind::image, "image"},
    {MessageKind::audio, "audio"},
    {MessageKind::video, "video"},
    {MessageKind::sticker, "sticker"},
}};
}  // namespace

QString toText(MessageKind kind) {
    for (const auto &[value, name] : kKindNames) {
        if (value == kind) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("text");
}

MessageKind parseMessageKind(const QString &wireName) {
    for (const auto &[value, name] : kKindNames) {
        if (wireName == QLatin1String(name)) {
            return value;
        }
    }
    return MessageKind::text;
}

// 8 random bytes, two digits each, give the 16 hex digits of an id.
QString IncomingMessage::newId() { return randomHex(8); }

Json IncomingMessage::toJson() const {
    Json memberArray = Json::array();
    for (const GroupMember &member : groupMembers) {
        memberArray.push_back(member.toJson());
    }
    Json json = Json::object();
    json["id"] = jsonString(id);
    json["deviceId"] = jsonString(deviceId);
    json["deviceName"] = jsonString(deviceName);
    json["kind"] = jsonString(toText(kind));
    json["content"] = jsonString(content);
    json["receivedAt"] = jsonString(receivedAt.toText());
    json["isOutbound"] = isOutbound;
    // An absent group is written as null, which optionalString reads back as absent, so the
    // difference between no group and an empty name survives a round trip.
    json["groupId"] = jsonStringOrNull(groupId);
    json["groupName"] = jsonStringOrNull(groupName);
    json["groupMembers"] = std::move(memberArray);
    json["imageNote"] = jsonString(imageNote);
    return json;
}

IncomingMessage IncomingMessage::fromJson(const Json &json) {
    requireObject(json, "a message");
    IncomingMessage message;
    message.id = requiredString(json, "id");
    message.deviceId = requiredString(json, "deviceId");
    message.deviceName = requiredString(json, "deviceName");
    // A missing or null kind ends up as `text`, like an unknown name, but a kind that is not a
    // string still throws.
    message.kind = parseMessageKind(optionalString(json, "kind").value_or(QString()));
    message.content = requiredString(json, "content");
    message.receivedAt = DateTime::parse(requiredString(json, "receivedAt"));
    message.isOutbound = optionalBool(json, "isOutbound").value_or(false);
    message.groupId = optionalString(json, "groupId");
    message.groupName = optionalString(json, "groupName");
    // Missing or null leaves the list empty. One malformed member makes the whole message fail.
    if (const Json *memberArray = optionalArray(json, "groupMembers")) {
        for (const Json &member : *memberArray) {
            message.groupMembers.append(GroupMember::fromJson(member));
        }
    }
    message.imageNote = optionalString(json, "imageNote").value_or(QString());
    return message;
}

IncomingMessage IncomingMessage::copyWith(QString newImageNote) const {
    IncomingMessage copy = *this;
    copy.imageNote = std::move(newImageNote);
    return copy;
}

}  // namespace tavvel
