// Controllers that prove their keys to each other over TLS: trust on first use, a changed key
// held back until the user decides, no way back to plain for a device that proved its key, and
// peers without keys still served and shown as such.

#include "canned_http_server.h"
#include "controller_peer.h"
#include "domain/key_fingerprint.h"
#include "transfer_app_controller_test_access.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

QString writeFile(const TempDir &dir, const QString &name, const QByteArray &bytes) {
    dir.write(name, bytes);
    return dir.filePath(name);
}

std::optional<FileTransferTask> transferNamed(const TransferAppController &controller, const QString &name) {
    for (const FileTransferTask &task : controller.transfers()) {
        if (task.fileName == name) {
            return task;
        }
    }
    return std::nullopt;
}

class ControllerKeys : public ::testing::Test {
protected:
    void SetUp() override {
        a.start();
        b.start();
        bOnA = b.deviceFor(a);
    }

    QString aId() const { return a->identity()->id; }

    ControllerPeer a;
    ControllerPeer b;
    RemoteDevice bOnA;
};

TEST_F(ControllerKeys, TwoPeersProveTheirKeysToEachOtherOverTls) {
    EXPECT_TRUE(bOnA.encrypted());
    EXPECT_TRUE(bOnA.verified);
    EXPECT_EQ(bOnA.publicKey, b->identity()->publicKey);

    runCoro(a->sendMessage(QStringLiteral("hello"), bOnA));
    ASSERT_EQ(b->messages().size(), 1);
    EXPECT_TRUE(b->messages().first().verified);
    const DeviceKeyState aOnB = b->deviceKeyState(aId());
    EXPECT_TRUE(aOnB.encrypted);
    EXPECT_TRUE(aOnB.verified);
    EXPECT_FALSE(aOnB.keyChanged);
    EXPECT_EQ(aOnB.fingerprint(), keyFingerprint(a->identity()->publicKey));
    EXPECT_EQ(aOnB.fingerprint(), a->keyFingerprint());

    // The safety number is the same on both screens.
    const DeviceKeyState bState = a->deviceKeyState(bOnA.id);
    EXPECT_TRUE(bState.verified);
    EXPECT_FALSE(bState.safetyNumber().isEmpty());
    EXPECT_EQ(bState.safetyNumber(), aOnB.safetyNumber());

    const QString image = writeFile(a.data, QStringLiteral("photo.jpg"), QByteArray(200000, 'p'));
    runCoro(a->sendImage(bOnA, image, QString()), 20s);
    const auto sent = transferNamed(*a, QStringLiteral("photo.jpg"));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->status, FileTransferStatus::completed);
    EXPECT_TRUE(sent->verified);
    ASSERT_TRUE(waitUntil([&] {
        const auto received = transferNamed(*b, QStringLiteral("photo.jpg"));
        return received && received->status == FileTransferStatus::completed;
    }));
    EXPECT_TRUE(transferNamed(*b, QStringLiteral("photo.jpg"))->verified);

    // What was learned is kept: after a restart the pins still hold.
    b.restart();
    b.start();
    EXPECT_TRUE(b->deviceKeyState(aId()).verified);
}

TEST_F(ControllerKeys, AChangedKeyIsNotUsedUntilTheUserDecides) {
    TransferAppControllerTestAccess::rememberDevice(*a, announced(bOnA, kOtherKey));
    DeviceKeyState state = a->deviceKeyState(bOnA.id);
    EXPECT_TRUE(state.keyChanged);
    EXPECT_EQ(state.fingerprint(), keyFingerprint(bOnA.publicKey));
    EXPECT_EQ(state.pendingFingerprint(), keyFingerprint(kOtherKey));
    // Shown as it was known, but not sent to.
    EXPECT_EQ(deviceById(*a, bOnA.id)->publicKey, bOnA.publicKey);
    EXPECT_THAT(errorTextOf(a->sendMessage(QStringLiteral("x"), bOnA)).toStdString(), ::testing::HasSubstr("changed"));
    EXPECT_TRUE(b->messages().isEmpty());

    // Blocked: that key is ignored from now on, and the device is used with its own key again.
    EXPECT_TRUE(a->blockNewKey(bOnA.id));
    TransferAppControllerTestAccess::rememberDevice(*a, announced(bOnA, kOtherKey));
    EXPECT_FALSE(a->deviceKeyState(bOnA.id).keyChanged);
    EXPECT_EQ(errorTextOf(a->sendMessage(QStringLiteral("still you"), bOnA)), QString());
    EXPECT_EQ(b->messages().size(), 1);

    // Accepted: the new key is the device's key, and the device at the old place cannot prove it.
    TransferAppControllerTestAccess::rememberDevice(*a, announced(bOnA, kThirdKey));
    EXPECT_TRUE(a->acceptNewKey(bOnA.id));
    state = a->deviceKeyState(bOnA.id);
    EXPECT_FALSE(state.keyChanged);
    EXPECT_EQ(state.fingerprint(), keyFingerprint(kThirdKey));
    EXPECT_FALSE(state.verified);
    EXPECT_EQ(deviceById(*a, bOnA.id)->publicKey, kThirdKey);
    EXPECT_THAT(errorTextOf(a->sendMessage(QStringLiteral("y"), *deviceById(*a, bOnA.id))).toStdString(),
                ::testing::HasSubstr("presented a different key"));
    EXPECT_EQ(b->messages().size(), 1);
}

// A group send does not stop at a member whose key changed: that member is asked for the key it
// is known by, so only the holder of that key gets the file (here the real device still holds it).
TEST_F(ControllerKeys, AGroupSendReachesAMemberWhoseKeyChangedOnlyThroughTheKnownKey) {
    runCoro(a->sendMessage(QStringLiteral("proven"), bOnA));
    const GroupConversation group = runCoro(a->createGroup({bOnA}, QStringLiteral("Team")));
    TransferAppControllerTestAccess::rememberDevice(*a, announced(bOnA, kOtherKey));
    ASSERT_TRUE(a->deviceKeyState(bOnA.id).keyChanged);
    const QString image = writeFile(a.data, QStringLiteral("team.jpg"), QByteArray(1000, 't'));
    EXPECT_EQ(errorTextOf(a->sendGroupImage(image, group, QString())), QString());
    EXPECT_TRUE(waitUntil([&] {
        const auto received = transferNamed(*b, QStringLiteral("team.jpg"));
        return received && received->status == FileTransferStatus::completed && received->verified;
    }));
}

TEST_F(ControllerKeys, AProvenPeerIsNeverReachedInPlainAgain) {
    runCoro(a->sendMessage(QStringLiteral("proven"), bOnA));
    // A plain server where the device is said to be now, and a report that it speaks plain.
    CannedHttpServer plain;
    RemoteDevice downgraded = bOnA;
    downgraded.scheme = QStringLiteral("http");
    downgraded.port = plain.port();
    downgraded.verified = false;
    EXPECT_THAT(errorTextOf(a->sendMessage(QStringLiteral("secret"), downgraded)).toStdString(),
                ::testing::HasSubstr("did not answer over an encrypted connection"));
    EXPECT_TRUE(plain.requests.isEmpty());
}

TEST_F(ControllerKeys, AnAnnouncedAddressOfAProvenPeerIsTakenOnlyOnceItProvesItsKeyThere) {
    runCoro(a->sendMessage(QStringLiteral("proven"), bOnA));
    CannedHttpServer impostor;
    RemoteDevice moved = announced(bOnA, bOnA.publicKey);
    moved.scheme = QStringLiteral("http");
    moved.port = impostor.port();
    TransferAppControllerTestAccess::rememberDevice(*a, moved);
    EXPECT_EQ(deviceById(*a, bOnA.id)->port, bOnA.port);
    // The impostor is asked to prove the key over TLS, which it cannot.
    ASSERT_TRUE(waitUntil([&] { return impostor.tlsHandshakesStarted() > 0 || !impostor.connectionStarts.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(impostor.requests.isEmpty());
    const auto afterImpostor = deviceById(*a, bOnA.id);
    EXPECT_EQ(afterImpostor->port, bOnA.port);
    EXPECT_TRUE(afterImpostor->encrypted());
    runCoro(a->sendMessage(QStringLiteral("to the real one"), *afterImpostor));
    EXPECT_EQ(b->messages().size(), 2);

    // The device itself at another address of its host proves its key there, and is moved.
    RemoteDevice reallyMoved = announced(bOnA, bOnA.publicKey);
    reallyMoved.host = QStringLiteral("127.0.0.2");
    TransferAppControllerTestAccess::rememberDevice(*a, reallyMoved);
    EXPECT_TRUE(waitUntil([&] { return deviceById(*a, bOnA.id)->host == QLatin1String("127.0.0.2"); }));
}

TEST_F(ControllerKeys, OffersFromTrustedDevicesAreAcceptedUnaskedAndOthersWait) {
    runCoro(a->sendMessage(QStringLiteral("hi"), bOnA));
    const QString first = writeFile(a.data, QStringLiteral("report.pdf"), QByteArray(5000, 'r'));
    auto waiting = a->sendFile(bOnA, first);
    ASSERT_TRUE(waitUntil([&] { return transferNamed(*b, QStringLiteral("report.pdf")).has_value(); }));
    const QString waitingId = transferNamed(*b, QStringLiteral("report.pdf"))->id;
    EXPECT_TRUE(b->awaitsDecision(waitingId));
    b->rejectTransfer(waitingId);
    EXPECT_TRUE(errorTextOf(std::move(waiting)).isEmpty());

    EXPECT_FALSE(b->setAutoAcceptOffers(aId(), true));  // only for a trusted device
    EXPECT_TRUE(b->setDeviceTrusted(aId(), true));
    EXPECT_TRUE(b->setAutoAcceptOffers(aId(), true));
    EXPECT_TRUE(b->deviceKeyState(aId()).trusted);
    const QString second = writeFile(a.data, QStringLiteral("notes.txt"), QByteArray(5000, 'n'));
    runCoro(a->sendFile(bOnA, second), 20s);
    EXPECT_EQ(transferNamed(*a, QStringLiteral("notes.txt"))->status, FileTransferStatus::completed);
}

TEST_F(ControllerKeys, OnlyMembersChangeAGroupAndAProvenMemberKeepsItsOwnAddress) {
    runCoro(a->sendMessage(QStringLiteral("hi"), bOnA));  // b now holds a's key as proven
    const GroupConversation group = runCoro(a->createGroup({bOnA}, QStringLiteral("Team")));
    runCoro(a->sendGroupMessage(QStringLiteral("welcome"), group));
    ASSERT_EQ(b->groups().size(), 1);
    const GroupConversation before = b->groups().first();

    IncomingMessage forged;
    forged.id = IncomingMessage::newId();
    forged.deviceId = QStringLiteral("outsider");
    forged.deviceName = QStringLiteral("Outsider");
    forged.content = QStringLiteral("renamed");
    forged.receivedAt = DateTime::now();
    forged.groupId = group.id;
    forged.groupName = QStringLiteral("Owned");
    GroupMember outsider;
    outsider.id = forged.deviceId;
    outsider.name = forged.deviceName;
    outsider.host = QStringLiteral("127.0.0.9");
    outsider.port = 9;
    forged.groupMembers = before.members;
    forged.groupMembers.append(outsider);
    TransferAppControllerTestAccess::rememberMessage(*b, forged);
    EXPECT_EQ(b->groups().first().name, QStringLiteral("Team"));
    EXPECT_EQ(b->groups().first().members, before.members);
    EXPECT_FALSE(b->messages().first().groupId.has_value());

    // A member speaks for itself: another member's message cannot move a's entry.
    IncomingMessage fromMember = forged;
    fromMember.id = IncomingMessage::newId();
    fromMember.deviceId = b->identity()->id;
    fromMember.deviceName = b->identity()->name;
    fromMember.groupName = QStringLiteral("Team");
    fromMember.groupMembers = before.members;
    for (GroupMember &member : fromMember.groupMembers) {
        if (member.id == aId()) {
            member.port = 9;
        }
    }
    TransferAppControllerTestAccess::rememberMessage(*b, fromMember);
    const GroupConversation after = b->groups().first();
    for (const GroupMember &member : after.members) {
        if (member.id == aId()) {
            EXPECT_EQ(member.port, *a->localPort());
        }
    }
}

TEST(ControllerPlainPeers, APeerWithoutKeysStillTalksAndIsShownWithoutProof) {
    ControllerPeer keyed;
    ControllerPeer plain(plainPeer);
    keyed.start();
    plain.start();
    const RemoteDevice keyedOnPlain = keyed.deviceFor(plain);
    EXPECT_FALSE(keyedOnPlain.encrypted());
    runCoro(plain->sendMessage(QStringLiteral("no keys here"), keyedOnPlain));
    ASSERT_EQ(keyed->messages().size(), 1);
    EXPECT_FALSE(keyed->messages().first().verified);
    const QString plainId = plain->identity()->id;
    const DeviceKeyState state = keyed->deviceKeyState(plainId);
    EXPECT_FALSE(state.encrypted);
    EXPECT_FALSE(state.verified);
    const auto plainOnKeyed = deviceById(*keyed, plainId);
    ASSERT_TRUE(plainOnKeyed.has_value());
    runCoro(keyed->sendMessage(QStringLiteral("and back"), *plainOnKeyed));
    EXPECT_EQ(plain->messages().size(), 2);
}

TEST(ControllerPlainPeers, EncryptedOnlyRefusesPlainPeersBothWaysAndIsKept) {
    ControllerPeer keyed;
    ControllerPeer plain(plainPeer);
    keyed.start();
    plain.start();
    keyed->setEncryptedOnly(true);
    EXPECT_TRUE(keyed->encryptedOnly());
    const RemoteDevice keyedOnPlain = keyed.deviceFor(plain);  // who it is stays public
    EXPECT_THAT(errorTextOf(plain->sendMessage(QStringLiteral("plain"), keyedOnPlain)).toStdString(),
                ::testing::HasSubstr("accepts encrypted connections only"));
    EXPECT_TRUE(keyed->messages().isEmpty());
    EXPECT_THAT(errorTextOf(keyed->connectManually(plain->localEndpointText())).toStdString(),
                ::testing::HasSubstr("does not use encryption"));
    keyed.restart();
    keyed.start();
    EXPECT_TRUE(keyed->encryptedOnly());
}

}  // namespace
}  // namespace tavvel::test
