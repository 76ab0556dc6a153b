/*
 * Stores group chats with a snapshot of each member's address and key, and converts members to and
 * from RemoteDevice. GroupConversation's JSON methods call those of GroupMember for each entry, so
 * one unreadable member makes the whole group fail to load. Reading is lenient about descriptive
 * fields but strict about ids and group dates.
 */
#include "domain/group_conversation.h"

#include "domain/errors.h"
#include "domain/random_hex.h"

#include <limits>

namespace tavvel {

Json GroupMember::toJson() const {
    Json json = Json::object();
    json["id"] = jsonString(id);
    json["name"] = jsonString(name);
    json["platform"] = jsonString(platform);
    json["host"] = jsonString(host);
    json["port"] = port;
    json["publicKey"] = jsonString(publicKey);
    json["avatarEmoji"] = jsonString(avatarEmoji);
    return json;
}

GroupMember GroupMember::fromJson(const Json &json) {
    requireObject(json, "a group member");
    // Read as 64 bits and checked before narrowing, since 4294967376 would otherwise turn into
    // port 80. The check covers the range of int, not of valid ports: 70000 passes.
    const qint64 port = optionalInteger(json, "port").value_or(0);
    if (port < std::numeric_limits<int>::min() || port > std::numeric_limits<int>::max()) {
        throw FormatError(QStringLiteral("Group member port is out of range: %1").arg(port));
    }
    // Only the id is indispensable. An absent host becomes empty and an absent port 0, so a loaded
    // member may have no usable address.
    return GroupMember{
        .id = requiredString(json, "id"),
        .name = optionalString(json, "name").value_or(QStringLiteral("Unknown device")),
        .platform = optionalString(json, "platform").value_or(QStringLiteral("unknown")),
        .host = optionalString(json, "host").value_or(QString()),
        .port = int(port),
        .publicKey = optionalString(json, "publicKey").value_or(QString()),
        .avatarEmoji = optionalString(json, "avatarEmoji").value_or(kDefaultAvatarEmoji),
    };
}

GroupMember GroupMember::fromRemoteDevice(const RemoteDevice &device) {
    // The device's scheme, last-seen time and discovered flag have no place in a member and are
    // lost here.
    return GroupMember{
        .id = device.id,
        .name = device.name,
        .platform = device.platform,
        .host = device.host,
        .port = device.port,
        .publicKey = device.publicKey,
        .avatarEmoji = device.avatarEmoji,
    };
}

RemoteDevice GroupMember::toRemoteDevice() const {
    // Fields a member doesn't keep are filled in: lastSeenAt is the moment of conversion, not of
    // contact, and the scheme is http even if the member came from an https device.
    return RemoteDevice{
        .id = id,
        .name = name,
        .platform = platform,
        .host = host,
        .port = port,
        .publicKey = publicKey,
        .lastSeenAt = DateTime::now(),
        .avatarEmoji = avatarEmoji,
        .scheme = QStringLiteral("http"),
        .discovered = false,
    };
}

// Eight random bytes give 16 hex digits, so an id has 22 characters with its prefix.
QString GroupConversation::newId() { return QStringLiteral("group-") + randomHex(8); }

Json GroupConversation::toJson() const {
    Json memberArray = Json::array();
    for (const GroupMember &member : members) {
        memberArray.push_back(member.toJson());
    }
    Json json = Json::object();
    json["id"] = jsonString(id);
    json["name"] = jsonString(name);
    json["members"] = std::move(memberArray);
    json["createdAt"] = jsonString(createdAt.toText());
    json["updatedAt"] = jsonString(updatedAt.toText());
    return json;
}

GroupConversation GroupConversation::fromJson(const Json &json) {
    requireObject(json, "a group");
    GroupConversation group;
    group.id = requiredString(json, "id");
    group.name = optionalString(json, "name").value_or(QStringLiteral("Group"));
    // Without a members array the group loads empty. Order and duplicates are kept as stored.
    if (const Json *memberArray = optionalArray(json, "members")) {
        for (const Json &member : *memberArray) {
            group.members.append(GroupMember::fromJson(member));
        }
    }
    group.createdAt = DateTime::parse(requiredString(json, "createdAt"));
    group.updatedAt = DateTime::parse(requiredString(json, "updatedAt"));
    return group;
}

GroupConversation GroupConversation::copyWith(QList<GroupMember> newMembers, DateTime newUpdatedAt) const {
    GroupConversation copy = *this;
    // The list replaces the old one whole, so callers pass the members that stay as well as new
    // ones. The update time is the caller's too; the clock isn't read here.
    copy.members = std::move(newMembers);
    copy.updatedAt = newUpdatedAt;
    return copy;
}

}  // namespace tavvel
