/*
 * Checks the value records for devices, groups, messages and transfers, and the channels that
 * publish them. Most tests build a record, write it as JSON and read it back, or damage one key of
 * a valid object and expect a FormatError. Together they fix which keys may be absent, which
 * unknown values fall back to a default and which stop the read. Records that stamp the current
 * time are made while a fixed clock is in place. The last test sends records through queued
 * signals and compares what arrives.
 */
#include "domain/clock.h"
#include "domain/device_identity.h"
#include "domain/errors.h"
#include "domain/event_channels.h"
#include "domain/file_transfer_task.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/remote_device.h"
#include "json_keys.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

namespace tavvel {
namespace {

using test::keysOf;

// The fraction .123456 needs all six digits, so a round trip that kept only milliseconds would
// fail the comparison. The second time falls on a whole second and covers a fraction of zero.
const DateTime kCreated = DateTime::fromMicrosecondsSinceEpoch(1709618828123456LL);
const DateTime kUpdated = DateTime::fromMicrosecondsSinceEpoch(1709618900000000LL);

Json parsed(const char *text) { return Json::parse(text); }

// Fixes the clock for records that stamp the current time.
class FixedClock {
public:
    // The time is captured by value, because the installed function is called after this
    // constructor has returned.
    explicit FixedClock(DateTime at) {
        setClockForTesting([at] { return at; });
    }
    // The fixed time is tied to the scope of the object, so it must be a named variable. A
    // temporary would be destroyed at the end of its own statement, before a record could be
    // stamped.
    ~FixedClock() { setClockForTesting({}); }
};

// Only the id, host and port vary, and the name is built from the id. Tests can therefore write
// the expected member again with the same call instead of listing seven fields.
GroupMember member(const char *id, const char *host, int port) {
    return GroupMember{.id = QString::fromLatin1(id),
                       .name = QStringLiteral("Name ") + QString::fromLatin1(id),
                       .platform = QStringLiteral("linux"),
                       .host = QString::fromLatin1(host),
                       .port = port,
                       .publicKey = QStringLiteral("ab"),
                       .avatarEmoji = QStringLiteral("🐱")};
}

// ---- DeviceIdentity and RemoteDevice ----

TEST(DeviceIdentityTest, CreateMakesRandomHexIdAndKeyAndThePlatformName) {
    // The clock has to be fixed before create() runs, or createdAt below would hold the real time.
    const FixedClock clock(kCreated);
    const DeviceIdentity first = DeviceIdentity::create();
    const DeviceIdentity second = DeviceIdentity::create();
    // The id is 32 lower-case hexadecimal digits, which is 16 bytes, and the key is 64 digits,
    // which is 32 bytes. Capitals would fail the pattern.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(first.id).hasMatch())
        << first.id.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(first.publicKey).hasMatch());
    // Two identities made at the same fixed time must still differ, so neither the id nor the key
    // may be derived from the clock alone.
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.publicKey, second.publicKey);
    EXPECT_EQ(first.createdAt, kCreated);
    EXPECT_EQ(first.avatarEmoji, QStringLiteral("👤"));
#if defined(Q_OS_LINUX)
    // The platform text and the start of the default name depend on the system the test is built
    // for. On a system other than these two, neither is checked.
    EXPECT_EQ(first.platform, QStringLiteral("linux"));
    EXPECT_TRUE(first.name.startsWith(QStringLiteral("Linux "))) << first.name.toStdString();
#elif defined(Q_OS_MACOS)
    EXPECT_EQ(first.platform, QStringLiteral("macos"));
    EXPECT_TRUE(first.name.startsWith(QStringLiteral("Mac ")));
#endif
}

TEST(DeviceIdentityTest, JsonRoundTripKeepsOrderAndMicroseconds) {
    // The fields are filled by position, so this list follows their declared order. The quotation
    // marks in the name make the writer escape them and the reader undo it.
    const DeviceIdentity identity{QStringLiteral("00112233445566778899aabbccddeeff"),
                                  QStringLiteral("Mac \"office\""),
                                  QStringLiteral("macos"),
                                  QString(64, QLatin1Char('a')),
                                  kCreated,
                                  QStringLiteral("🦊")};
    const Json json = identity.toJson();
    // The order of the keys is part of the check, not just their presence.
    EXPECT_EQ(keysOf(json),
              (std::vector<std::string>{"id", "name", "platform", "publicKey", "createdAt", "avatarEmoji"}));
    EXPECT_EQ(DeviceIdentity::fromJson(json), identity);
    // The string form is indented by two spaces and keeps the id first, unlike the compact text
    // that dump() gives by default.
    const QString text = deviceIdentityToJsonString(identity);
    EXPECT_TRUE(text.startsWith(QStringLiteral("{\n  \"id\": \"00112233445566778899aabbccddeeff\",\n  \"name\"")))
        << text.toStdString();
    EXPECT_EQ(deviceIdentityFromJsonString(text), identity);
}

TEST(DeviceIdentityTest, ReadingAppliesDefaultsAndRejectsMissingOrWrongValues) {
    const auto read = [](const char *text) { return DeviceIdentity::fromJson(parsed(text)); };
    // The avatar is the one key of an identity with a default here: leaving it out and writing
    // null both give the standard figure.
    EXPECT_EQ(read(R"({"id":"a","name":"n","platform":"p","publicKey":"k","createdAt":"2024-01-02T03:04:05.000"})")
                  .avatarEmoji,
              QStringLiteral("👤"));
    EXPECT_EQ(
        read(
            R"({"id":"a","name":"n","platform":"p","publicKey":"k","createdAt":"2024-01-02T03:04:05.000","avatarEmoji":null})")
            .avatarEmoji,
        QStringLiteral("👤"));
    // A default does not excuse a wrong type: the avatar may be null but not 5. The other entries
    // drop a required key, give a date that cannot be read, put a number or null where text is
    // needed, or use an array as the whole record.
    const char *bad[] = {
        R"({"id":"a","name":"n","platform":"p","createdAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"a","name":"n","platform":"p","publicKey":"k"})",
        R"({"id":"a","name":"n","platform":"p","publicKey":"k","createdAt":"soon"})",
        R"({"id":1,"name":"n","platform":"p","publicKey":"k","createdAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"a","name":null,"platform":"p","publicKey":"k","createdAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"a","name":"n","platform":"p","publicKey":"k","createdAt":"2024-01-02T03:04:05.000","avatarEmoji":5})",
        R"(["id"])",
    };
    for (const char *text : bad) {
        EXPECT_THROW(read(text), FormatError) << text;
    }
    // Starting from text adds a second way to fail. Broken JSON and valid JSON that is not an
    // object must both arrive as FormatError, so a caller has one exception type to catch.
    for (const char *text : {"[1,2]", "not json", "{\"id\":", "\"text\""}) {
        EXPECT_THROW(deviceIdentityFromJsonString(QString::fromLatin1(text)), FormatError) << text;
    }
}

TEST(DeviceIdentityTest, CopyWithChangesOnlyNameAndAvatar) {
    const DeviceIdentity identity{
        QStringLiteral("id"), QStringLiteral("old"), QStringLiteral("macos"), QStringLiteral("key"), kCreated,
        QStringLiteral("👤")};
    // The arguments are the name and then the avatar. The id, key and creation time stay, so the
    // copy is still the same device.
    const DeviceIdentity copy = identity.copyWith(QStringLiteral("new"), QStringLiteral("🐼"));
    EXPECT_EQ(copy, (DeviceIdentity{identity.id, QStringLiteral("new"), identity.platform, identity.publicKey,
                                    identity.createdAt, QStringLiteral("🐼")}));
}

TEST(RemoteDeviceTest, UriUsesSchemeHostPortAndPath) {
    struct Case {
        QString scheme, host;
        int port;
        QString path, expected;
    } cases[] = {
        {"http", "192.168.1.8", 45123, "/identity", "http://192.168.1.8:45123/identity"},
        {"https", "peer.local", 443, "/message", "https://peer.local:443/message"},
        {"http", "::1", 8080, "/transfer/upload/abc", "http://[::1]:8080/transfer/upload/abc"},
    };
    for (const auto &c : cases) {
        // Fields left out of the designated initialiser keep their defaults; the address is made
        // from the scheme, host and port alone.
        const RemoteDevice device{.id = "d", .host = c.host, .port = c.port, .scheme = c.scheme};
        const QUrl url = device.uri(c.path);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), c.expected);
        EXPECT_EQ(url.path(), c.path);
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.port(), c.port);
    }
}

// ---- Groups ----

TEST(GroupTest, JsonRoundTripKeepsMembersInOrder) {
    // Member b comes before a, so a reader or writer that sorted the members would fail. The
    // second member has no host and port 0, which must survive the round trip as well.
    const GroupConversation group{
        "group-0011223344556677", "Team", {member("b", "10.0.0.2", 2), member("a", "", 0)}, kCreated, kUpdated};
    const Json json = group.toJson();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "name", "members", "createdAt", "updatedAt"}));
    EXPECT_EQ(keysOf(json["members"][0]),
              (std::vector<std::string>{"id", "name", "platform", "host", "port", "publicKey", "avatarEmoji"}));
    // The port has to be a JSON integer, since the reader refuses both "80" and 1.5 further down.
    EXPECT_TRUE(json["members"][0]["port"].is_number_integer());
    EXPECT_EQ(GroupConversation::fromJson(json), group);
    EXPECT_EQ(GroupConversation::fromJson(json).memberCount(), 2);
}

TEST(GroupTest, ReadingAppliesDefaults) {
    // Without a name the group is called "Group", and without a member list it is empty. The id
    // and both times have no default.
    const GroupConversation group = GroupConversation::fromJson(
        parsed(R"({"id":"g","createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})"));
    EXPECT_EQ(group.name, QStringLiteral("Group"));
    EXPECT_EQ(group.memberCount(), 0);

    // A member needs nothing but an id. The name is null here and the other keys are absent, and
    // both cases end in the defaults.
    const GroupMember bare = GroupMember::fromJson(parsed(R"({"id":"m","name":null})"));
    EXPECT_EQ(bare, (GroupMember{"m", "Unknown device", "unknown", "", 0, "", "👤"}));
    // A member without an address cannot be reached, and a host alone is not enough: "h" with port
    // 0 fails while "h" with port 1 passes.
    EXPECT_FALSE(bare.isReachable());
    EXPECT_TRUE(member("x", "h", 1).isReachable());
    EXPECT_FALSE(member("x", "h", 0).isReachable());
}

TEST(GroupTest, WrongTypesFailTheWholeRead) {
    // One bad member rejects the whole group instead of being skipped, so a group is not loaded
    // with people silently missing. An object in place of the member list is an error too,
    // although an absent list is not.
    const char *bad[] = {
        R"({"id":"g","members":[{"id":"m","port":"80"}],"createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"g","members":["m"],"createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"g","members":{},"createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"g","members":[{"name":"no id"}],"createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"g","name":7,"createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"g","createdAt":"2024-01-02T03:04:05.000"})",
        R"({"name":"g","createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})",
        R"({"id":"g","members":[{"id":"m","port":1.5}],"createdAt":"2024-01-02T03:04:05.000","updatedAt":"2024-01-02T03:04:05.000"})",
    };
    for (const char *text : bad) {
        EXPECT_THROW(GroupConversation::fromJson(parsed(text)), FormatError) << text;
    }
}

TEST(GroupTest, CopyWithAndMemberDeviceConversion) {
    const GroupConversation group{"group-1", "Team", {member("a", "h", 1)}, kCreated, kCreated};
    // The new member list replaces the old one rather than being added to it, which is why member
    // a is given again. The update time is passed in by the caller, so no fixed clock is needed
    // for this step.
    const GroupConversation copy = group.copyWith({member("a", "h", 1), member("b", "h", 2)}, kUpdated);
    EXPECT_EQ(copy.id, group.id);
    EXPECT_EQ(copy.name, group.name);
    EXPECT_EQ(copy.createdAt, kCreated);
    EXPECT_EQ(copy.updatedAt, kUpdated);
    EXPECT_EQ(copy.memberCount(), 2);

    // The conversion stamps lastSeenAt with the current time, so the clock must be fixed first. A
    // member carries no scheme either, and the device gets "http".
    const FixedClock clock(kUpdated);
    const RemoteDevice device = member("b", "10.0.0.9", 4000).toRemoteDevice();
    EXPECT_EQ(device, (RemoteDevice{"b", "Name b", "linux", "10.0.0.9", 4000, "ab", kUpdated, "🐱", "http", false}));
    // Going back drops the scheme and the last-seen time, which a member has no fields for, so the
    // original member comes out again.
    EXPECT_EQ(GroupMember::fromRemoteDevice(device), member("b", "10.0.0.9", 4000));
}

// ---- Messages ----

TEST(IncomingMessageTest, JsonWithoutGroupWritesNullsAndEmptyMembersAndReadsBack) {
    // The group fields and the note are left out, so the check below shows how unset values are
    // written.
    const IncomingMessage message{.id = "0011223344556677",
                                  .deviceId = "dev",
                                  .deviceName = "Peer",
                                  .kind = MessageKind::link,
                                  .content = "https://example.org",
                                  .receivedAt = kCreated,
                                  .isOutbound = true};
    const Json json = message.toJson();
    // The exact text is compared, which fixes the key order and the compact layout at once. A
    // message outside a group still writes all its keys: null for the group id and name, an empty
    // list for the members and an empty string for the note.
    EXPECT_EQ(
        QString::fromStdString(json.dump()),
        QStringLiteral(R"({"id":"0011223344556677","deviceId":"dev","deviceName":"Peer","kind":"link",)"
                       R"("content":"https://example.org","receivedAt":")") +
            kCreated.toText() +
            QStringLiteral(R"(","isOutbound":true,"groupId":null,"groupName":null,"groupMembers":[],"imageNote":""})"));
    EXPECT_EQ(IncomingMessage::fromJson(json), message);

    // The same message with the optional fields filled covers the other branch, including a nested
    // member without a host and a note with a character outside ASCII.
    IncomingMessage grouped = message;
    grouped.groupId = QStringLiteral("group-1");
    grouped.groupName = QStringLiteral("Team");
    grouped.groupMembers = {member("a", "h", 1), member("b", "", 0)};
    grouped.imageNote = QStringLiteral("note ✓");
    EXPECT_EQ(IncomingMessage::fromJson(grouped.toJson()), grouped);
}

TEST(IncomingMessageTest, KindsReadByWireNameAndUnknownOnesAreText) {
    // The first field holds JSON source, so the inner quotation marks belong to the value. The
    // text null is a JSON null, whereas nullptr leaves the key out.
    struct Case {
        const char *kindJson;
        MessageKind expected;
    } cases[] = {
        {R"("text")", MessageKind::text},   {R"("link")", MessageKind::link},   {R"("image")", MessageKind::image},
        {R"("audio")", MessageKind::audio}, {R"("video")", MessageKind::video}, {R"("sticker")", MessageKind::sticker},
        {R"("Image")", MessageKind::text},  {R"("file")", MessageKind::text},   {"null", MessageKind::text},
        {nullptr, MessageKind::text},
    };
    for (const auto &c : cases) {
        Json json = parsed(
            R"({"id":"i","deviceId":"d","deviceName":"n","content":"c","receivedAt":"2024-01-02T03:04:05.000"})");
        if (c.kindJson) {
            json["kind"] = Json::parse(c.kindJson);
        }
        const IncomingMessage message = IncomingMessage::fromJson(json);
        // The match is exact: "Image" with a capital and the unknown "file" both become text. A
        // message of a kind this program does not know can still be read and shown.
        EXPECT_EQ(message.kind, c.expected) << (c.kindJson ? c.kindJson : "absent");
        EXPECT_FALSE(message.isOutbound);
        EXPECT_EQ(message.imageNote, QString());
        EXPECT_TRUE(message.groupMembers.isEmpty());
        // Each kind must come back from its own written name, or a stored message would change its
        // kind when loaded.
        EXPECT_EQ(parseMessageKind(toText(c.expected)), c.expected);
    }
}

TEST(IncomingMessageTest, MissingOrWronglyTypedKeysFail) {
    // This object holds just the required keys. That it reads without error is checked after the
    // loop, so a failure inside the loop can be put down to the one key that was changed.
    const Json valid =
        parsed(R"({"id":"i","deviceId":"d","deviceName":"n","content":"c","receivedAt":"2024-01-02T03:04:05.000"})");
    struct Case {
        const char *key;
        const char *value;  // nullptr removes the key
    } cases[] = {
        {"id", nullptr},         {"deviceId", nullptr}, {"deviceName", nullptr},  {"content", nullptr},
        {"receivedAt", nullptr}, {"content", "null"},   {"receivedAt", R"("x")"}, {"isOutbound", R"("true")"},
        {"kind", "1"},           {"groupId", "[]"},     {"groupName", "false"},   {"groupMembers", "{}"},
        {"groupMembers", "[1]"}, {"imageNote", "{}"},   {"deviceName", "2"},
    };
    // A kind of 1 fails although an unknown kind in text form is accepted: the fallback covers
    // unknown names, not wrong types. In the same way the group keys may be absent, but not hold a
    // list or a boolean.
    for (const auto &c : cases) {
        Json json = valid;
        if (c.value) {
            json[c.key] = Json::parse(c.value);
        } else {
            json.erase(c.key);
        }
        EXPECT_THROW(IncomingMessage::fromJson(json), FormatError) << c.key << "=" << (c.value ? c.value : "absent");
    }
    EXPECT_NO_THROW(IncomingMessage::fromJson(valid));
}

TEST(IncomingMessageTest, CopyWithReplacesOnlyTheNote) {
    const IncomingMessage message{.id = "i",
                                  .deviceId = "d",
                                  .deviceName = "n",
                                  .kind = MessageKind::image,
                                  .content = "/p.png",
                                  .receivedAt = kCreated,
                                  .imageNote = "old"};
    // The expected value is a copy with one field changed, so comparing whole records also shows
    // that no other field moved.
    IncomingMessage expected = message;
    expected.imageNote = QStringLiteral("new");
    EXPECT_EQ(message.copyWith(QStringLiteral("new")), expected);
}

// ---- Transfers ----

FileTransferTask sampleTask() {
    // A size of 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a narrower
    // integer anywhere on the way would fail the round trip.
    return FileTransferTask{.id = "00112233445566778899aabb",
                            .direction = FileTransferDirection::receive,
                            .deviceId = "dev",
                            .deviceName = "Peer",
                            .fileName = "report.pdf",
                            .totalBytes = 5000000000LL,
                            .transferredBytes = 1024,
                            .status = FileTransferStatus::transferring,
                            .createdAt = kCreated,
                            .localPath = "/tmp/report.pdf",
                            .errorMessage = std::nullopt,
                            .groupId = "group-1",
                            .groupName = "Team"};
}

TEST(FileTransferTaskTest, JsonRoundTripInKeyOrder) {
    const FileTransferTask task = sampleTask();
    const Json json = task.toJson();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"id", "direction", "deviceId", "deviceName", "fileName",
                                                      "totalBytes", "transferredBytes", "status", "createdAt",
                                                      "localPath", "errorMessage", "groupId", "groupName"}));
    // An unset error is written as null and its key stays in the object.
    EXPECT_TRUE(json["errorMessage"].is_null());
    EXPECT_EQ(json["totalBytes"], 5000000000LL);
    EXPECT_EQ(FileTransferTask::fromJson(json), task);
}

TEST(FileTransferTaskTest, DirectionAndStatusReadByWireName) {
    // Names must match exactly, and each side has its own fallback. "RECEIVE", "upload" and the
    // empty string read as send; "paused" and "Failed" read as waitingForReceiver. The valid name
    // beside each of them shows that the two keys are judged separately.
    struct Case {
        const char *direction, *status;
        FileTransferDirection expectedDirection;
        FileTransferStatus expectedStatus;
    } cases[] = {
        {"receive", "awaitingDecision", FileTransferDirection::receive, FileTransferStatus::awaitingDecision},
        {"send", "transferring", FileTransferDirection::send, FileTransferStatus::transferring},
        {"RECEIVE", "completed", FileTransferDirection::send, FileTransferStatus::completed},
        {"upload", "rejected", FileTransferDirection::send, FileTransferStatus::rejected},
        {"", "failed", FileTransferDirection::send, FileTransferStatus::failed},
        {"send", "waitingForReceiver", FileTransferDirection::send, FileTransferStatus::waitingForReceiver},
        {"send", "paused", FileTransferDirection::send, FileTransferStatus::waitingForReceiver},
        {"send", "Failed", FileTransferDirection::send, FileTransferStatus::waitingForReceiver},
    };
    for (const auto &c : cases) {
        // A fresh object for each case keeps the values of one case out of the next.
        Json json = sampleTask().toJson();
        json["direction"] = c.direction;
        json["status"] = c.status;
        const FileTransferTask task = FileTransferTask::fromJson(json);
        EXPECT_EQ(task.direction, c.expectedDirection) << c.direction;
        EXPECT_EQ(task.status, c.expectedStatus) << c.status;
        // This goes through the expected value, not the input, because an unknown name cannot be
        // written back.
        EXPECT_EQ(parseFileTransferStatus(toText(c.expectedStatus)), c.expectedStatus);
        EXPECT_EQ(parseFileTransferDirection(toText(c.expectedDirection)), c.expectedDirection);
    }
}

TEST(FileTransferTaskTest, MissingOrWronglyTypedKeysFail) {
    // The value is JSON source, and nullptr removes the key. Byte counts must be whole numbers
    // that fit qint64: 10.5, true and 18446744073709551615, which is above 9223372036854775807,
    // are refused. A status of null fails although an unknown status name would fall back, and a
    // date with month 13 is an error, not a roll-over into the next year.
    struct Case {
        const char *key;
        const char *value;
    } cases[] = {
        {"id", nullptr},
        {"direction", nullptr},
        {"fileName", nullptr},
        {"status", nullptr},
        {"createdAt", nullptr},
        {"totalBytes", nullptr},
        {"transferredBytes", nullptr},
        {"totalBytes", R"("10")"},
        {"totalBytes", "10.5"},
        {"transferredBytes", "true"},
        {"totalBytes", "18446744073709551615"},
        {"direction", "1"},
        {"status", "null"},
        {"localPath", "1"},
        {"errorMessage", "{}"},
        {"groupId", "[]"},
        {"groupName", "false"},
        {"createdAt", R"("2024-13-02T00:00:00.000")"},
    };
    for (const auto &c : cases) {
        Json json = sampleTask().toJson();
        if (c.value) {
            json[c.key] = Json::parse(c.value);
        } else {
            json.erase(c.key);
        }
        EXPECT_THROW(FileTransferTask::fromJson(json), FormatError) << c.key << "=" << (c.value ? c.value : "absent");
    }
}

TEST(FileTransferTaskTest, ProgressIsLimitedAndAbsentWithoutSize) {
    // Without a positive total there is no fraction to show, so 0 and -5 give no value instead of
    // a division. Otherwise the result is held between 0 and 1: 12 of 10 gives 1.0, and -3 of 10
    // gives 0.0.
    struct Case {
        qint64 total, transferred;
        std::optional<double> expected;
    } cases[] = {
        {0, 0, std::nullopt}, {-5, 3, std::nullopt}, {10, 12, 1.0}, {10, 5, 0.5}, {4, 0, 0.0}, {10, -3, 0.0},
    };
    for (const auto &c : cases) {
        FileTransferTask task = sampleTask();
        task.totalBytes = c.total;
        task.transferredBytes = c.transferred;
        EXPECT_EQ(task.progress(), c.expected) << c.total << "/" << c.transferred;
    }
}

TEST(FileTransferTaskTest, CopyWithCarriesOverWhatIsNotGiven) {
    FileTransferTask failedBefore = sampleTask();
    failedBefore.errorMessage = QStringLiteral("old error");

    // Only the status is named, so the earlier error text stays. A change of status does not clear
    // it by itself.
    const FileTransferTask failed = failedBefore.copyWith({.status = FileTransferStatus::failed});
    EXPECT_EQ(failed.status, FileTransferStatus::failed);
    EXPECT_EQ(failed.errorMessage, QStringLiteral("old error"));
    EXPECT_EQ(failed.transferredBytes, failedBefore.transferredBytes);

    // An absent error message means "keep the old one", so removing it needs a flag of its own.
    // The flag wins even when a new message is given with it.
    const FileTransferTask cleared =
        failedBefore.copyWith({.errorMessage = QStringLiteral("new error"), .clearError = true});
    EXPECT_EQ(cleared.errorMessage, std::nullopt);

    const FileTransferTask progressed = failedBefore.copyWith(
        {.transferredBytes = 99, .localPath = QStringLiteral("/x"), .errorMessage = QStringLiteral("e")});
    FileTransferTask expected = failedBefore;
    expected.transferredBytes = 99;
    expected.localPath = QStringLiteral("/x");
    expected.errorMessage = QStringLiteral("e");
    EXPECT_EQ(progressed, expected);

    // Three states end a transfer and three can still change; all six are listed so that each has
    // a checked answer.
    EXPECT_TRUE(isFinal(FileTransferStatus::completed));
    EXPECT_TRUE(isFinal(FileTransferStatus::rejected));
    EXPECT_TRUE(isFinal(FileTransferStatus::failed));
    EXPECT_FALSE(isFinal(FileTransferStatus::transferring));
    EXPECT_FALSE(isFinal(FileTransferStatus::awaitingDecision));
    EXPECT_FALSE(isFinal(FileTransferStatus::waitingForReceiver));
}

// ---- Event channels ----

TEST(EventChannelsTest, PublishReachesQueuedSubscribers) {
    // The channels, the receiver and the three result variables live in this scope, because the
    // slots capture the variables by reference and run after publish() has returned.
    IncomingMessageChannel messages;
    FileTransferTaskChannel transfers;
    RemoteDeviceChannel devices;
    QObject receiver;
    IncomingMessage gotMessage;
    FileTransferTask gotTask;
    RemoteDevice gotDevice;
    // Queued connections copy the values through the meta-type system.
    QObject::connect(
        &messages, &IncomingMessageChannel::published, &receiver, [&](const IncomingMessage &m) { gotMessage = m; },
        Qt::QueuedConnection);
    QObject::connect(
        &transfers, &FileTransferTaskChannel::published, &receiver, [&](const FileTransferTask &t) { gotTask = t; },
        Qt::QueuedConnection);
    QObject::connect(
        &devices, &RemoteDeviceChannel::published, &receiver, [&](const RemoteDevice &d) { gotDevice = d; },
        Qt::QueuedConnection);
    const IncomingMessage message{.id = "m", .content = "hi", .receivedAt = kCreated};
    const RemoteDevice device{.id = "d", .host = "h", .port = 1, .lastSeenAt = kCreated};
    messages.publish(message);
    transfers.publish(sampleTask());
    devices.publish(device);
    // A queued slot does not run inside publish() but when the receiver's events are handled.
    // Without this call the three variables would still hold their default values.
    QCoreApplication::processEvents();
    EXPECT_EQ(gotMessage, message);
    EXPECT_EQ(gotTask, sampleTask());
    EXPECT_EQ(gotDevice, device);
}

}  // namespace
}  // namespace tavvel
