// The dashboard over controllers that prove their keys to each other on loopback: how each
// peer's protection is shown in the list and the open conversation, a changed key holding the
// conversation until the user decides, the trust decisions, and the texts of key failures.
#include "../application/controller_peer.h"
#include "dashboard_test_support.h"
#include "domain/key_fingerprint.h"
#include "presentation/transfer_dashboard.h"
#include "transfer_app_controller_test_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::announced;
using test::ControllerPeer;
using test::kOtherKey;
using test::kThirdKey;
using test::plainPeer;
using test::runCoro;
using test::SignalRecorder;
using test::waitUntil;

// The dashboard is built over `a`, which plays this device. `b` is a peer with a key, and `plain`
// is one without encryption. `bOnA` and `plainOnA` are the records whose ids the tests use to find
// those peers in the dashboard.
class DashboardKeys : public ::testing::Test {
protected:
    void SetUp() override {
        a.start();
        b.start();
        plain.start();
        bOnA = b.deviceFor(a);
        plainOnA = plain.deviceFor(a);
        // Contact with `b` is made before the dashboard exists, so its row reads "verified" from
        // the first check on. Nothing is sent to `plain`.
        runCoro(a->sendMessage(QStringLiteral("hi"), bOnA));
        dashboard =
            std::make_unique<TransferDashboard>(*a, PlatformServices{std::make_shared<test::RecordingClipboard>(),
                                                                     std::make_shared<test::RecordingLauncher>()});
    }
    // The dashboard works on `a` by reference and must be gone before the controllers are.
    void TearDown() override { dashboard.reset(); }

    // The value of `role` in the device list's row of `id`; invalid without such a row.
    QVariant rowValue(const QString &id, int role) const {
        const DeviceListModel *model = dashboard->devices();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            if (model->data(index, DeviceListModel::DeviceIdRole).toString() == id) {
                return model->data(index, role);
            }
        }
        return {};
    }
    QString security(const QString &id) const { return rowValue(id, DeviceListModel::SecurityRole).toString(); }
    // With no device open the value is invalid and this is an empty map, in which toBool() reads
    // false for every name.
    QVariantMap keys() const { return dashboard->selectedDeviceKeysValue().toMap(); }

    ControllerPeer a;
    ControllerPeer b;
    ControllerPeer plain{plainPeer};
    RemoteDevice bOnA;
    RemoteDevice plainOnA;
    std::unique_ptr<TransferDashboard> dashboard;
};

// Goes from no selection to the peer with a key and then to the plain one, fetching the map again
// after each step because keys() returns a copy of the state at that moment.
TEST_F(DashboardKeys, ListAndConversationShowHowEachPeerIsProtected) {
    EXPECT_EQ(security(bOnA.id), QStringLiteral("verified"));
    EXPECT_EQ(security(plainOnA.id), QStringLiteral("plain"));
    // The list shows protection for every device, but the detailed key state exists only for an
    // open conversation.
    EXPECT_FALSE(dashboard->selectedDeviceKeysValue().isValid());  // nothing open
    EXPECT_EQ(dashboard->ownFingerprint(), keyFingerprint(a->identity()->publicKey));

    dashboard->selectDevice(bOnA.id);
    QVariantMap state = keys();
    EXPECT_EQ(state.value(QStringLiteral("security")), QStringLiteral("verified"));
    EXPECT_EQ(state.value(QStringLiteral("securityLabel")), QStringLiteral("Encrypted and verified"));
    EXPECT_EQ(state.value(QStringLiteral("fingerprint")), keyFingerprint(b->identity()->publicKey));
    // The number the other screen shows for this device.
    const QString theirs = b->deviceKeyState(a->identity()->id).safetyNumber();
    // Without this check, two empty numbers would count as equal on the next line.
    EXPECT_FALSE(theirs.isEmpty());
    EXPECT_EQ(state.value(QStringLiteral("safetyNumber")), theirs);
    EXPECT_TRUE(state.value(QStringLiteral("canMarkVerified")).toBool());
    EXPECT_TRUE(dashboard->sendBlockedReason().isEmpty());

    dashboard->selectDevice(plainOnA.id);
    state = keys();
    EXPECT_EQ(state.value(QStringLiteral("security")), QStringLiteral("plain"));
    // Only the beginning of the hint is fixed here; the rest of the sentence may change without
    // breaking the test.
    EXPECT_THAT(state.value(QStringLiteral("securityHint")).toString().toStdString(),
                ::testing::StartsWith("Not encrypted: this device does not use encryption"));
    EXPECT_FALSE(state.value(QStringLiteral("canAutoAccept")).toBool());
    // Its key was never bound to a connection: there is nothing for people to compare.
    EXPECT_FALSE(state.value(QStringLiteral("showSafetyNumber")).toBool());
    EXPECT_FALSE(state.value(QStringLiteral("canMarkVerified")).toBool());

    // The conversation stays open: the label has to follow the language without the device being
    // selected again.
    dashboard->setLanguage(TransferLanguage::chinese);
    EXPECT_EQ(keys().value(QStringLiteral("securityLabel")), QStringLiteral("未加密"));
}

// Blocking comes first because it keeps the old key, so the second round starts from the same
// "verified" state. Accepting replaces the key, and a round after it would start from "encrypted"
// with another fingerprint.
TEST_F(DashboardKeys, AChangedKeyHoldsTheConversationUntilTheUserDecides) {
    const struct {
        const char *decision;
        QString newKey;  // a blocked key is ignored from then on, so each case brings its own
        // A pointer to the dashboard's method lets both decisions run through the same checks.
        void (TransferDashboard::*decide)(const QString &);
        const char *securityAfter;
        QString fingerprintAfter;
    } cases[] = {
        {"block", kOtherKey, &TransferDashboard::blockNewKey, "verified", keyFingerprint(bOnA.publicKey)},
        // The new key is the device's key from now on; it has not proven it yet.
        {"accept", kThirdKey, &TransferDashboard::acceptNewKey, "encrypted", keyFingerprint(kThirdKey)},
    };
    dashboard->selectDevice(bOnA.id);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.decision);
        SignalRecorder keysChanged(dashboard.get(), &TransferDashboard::keysChanged);
        // Puts a record of the same device with another key straight into the controller. The list
        // takes this up later, through the event loop, which is why the next line waits instead of
        // checking at once.
        TransferAppControllerTestAccess::rememberDevice(*a, announced(bOnA, c.newKey));
        ASSERT_TRUE(waitUntil([&] { return security(bOnA.id) == QLatin1String("keyChanged"); }));
        EXPECT_GE(keysChanged.count(), 1);
        QVariantMap state = keys();
        EXPECT_TRUE(state.value(QStringLiteral("keyChanged")).toBool());
        EXPECT_EQ(state.value(QStringLiteral("pendingFingerprint")), keyFingerprint(c.newKey));
        // While a new key is pending, the user cannot confirm a key: the decision about the new
        // one comes first.
        EXPECT_FALSE(state.value(QStringLiteral("canMarkVerified")).toBool());
        EXPECT_EQ(
            dashboard->sendBlockedReason(),
            QStringLiteral("Sending is paused: this device's key changed. Accept the new key or block it first."));

        (dashboard.get()->*c.decide)(bOnA.id);
        state = keys();  // at once, not after the next redraw
        EXPECT_FALSE(state.value(QStringLiteral("keyChanged")).toBool());
        // After "block" this is "verified" with the old fingerprint, after "accept" it is
        // "encrypted" with the new one. Either way the pause on sending ends.
        EXPECT_EQ(state.value(QStringLiteral("security")), QString::fromLatin1(c.securityAfter));
        EXPECT_EQ(state.value(QStringLiteral("fingerprint")), c.fingerprintAfter);
        EXPECT_EQ(security(bOnA.id), QString::fromLatin1(c.securityAfter));
        EXPECT_TRUE(dashboard->sendBlockedReason().isEmpty());
    }
}

// The steps build on each other: trust makes automatic acceptance available, and withdrawing trust
// takes it away again. Each result is read right after the call, with no waiting.
TEST_F(DashboardKeys, TrustAndVerificationDecisionsShowAtOnce) {
    dashboard->selectDevice(bOnA.id);
    EXPECT_TRUE(keys().value(QStringLiteral("canTrust")).toBool());
    // The key is already verified here, so this shows that a proven key alone does not permit
    // automatic acceptance.
    EXPECT_FALSE(keys().value(QStringLiteral("canAutoAccept")).toBool());

    dashboard->setDeviceTrusted(bOnA.id, true);
    // Both sides are checked: the controller must hold the decision, and the open conversation and
    // the list row must show it.
    EXPECT_TRUE(a->deviceKeyState(bOnA.id).trusted);
    EXPECT_TRUE(keys().value(QStringLiteral("trusted")).toBool());
    EXPECT_TRUE(keys().value(QStringLiteral("canAutoAccept")).toBool());
    EXPECT_TRUE(rowValue(bOnA.id, DeviceListModel::TrustedRole).toBool());

    dashboard->setAutoAcceptOffers(bOnA.id, true);
    EXPECT_TRUE(a->deviceKeyState(bOnA.id).autoAcceptOffers);
    EXPECT_TRUE(keys().value(QStringLiteral("autoAcceptOffers")).toBool());

    dashboard->markKeyVerified(bOnA.id);
    EXPECT_TRUE(keys().value(QStringLiteral("verifiedByUser")).toBool());
    // Marking is offered only while it has not been done, so the action disappears after its first
    // use.
    EXPECT_FALSE(keys().value(QStringLiteral("canMarkVerified")).toBool());

    dashboard->setDeviceTrusted(bOnA.id, false);
    EXPECT_FALSE(keys().value(QStringLiteral("trusted")).toBool());
    EXPECT_FALSE(keys().value(QStringLiteral("canAutoAccept")).toBool());
    EXPECT_FALSE(rowValue(bOnA.id, DeviceListModel::TrustedRole).toBool());

    // Created only now, so that the signals of the earlier decisions do not disturb the count of
    // exactly one.
    SignalRecorder keysChanged(dashboard.get(), &TransferDashboard::keysChanged);
    dashboard->setEncryptedOnly(true);
    EXPECT_TRUE(a->encryptedOnly());
    EXPECT_TRUE(dashboard->encryptedOnly());
    EXPECT_EQ(keysChanged.count(), 1);
}

// First checks the mapping from reason to text with errors built by hand, then lets one of the
// reasons arise from an actual connection attempt.
TEST_F(DashboardKeys, KeyFailuresHaveTheirOwnTextsInBothLanguages) {
    using Reason = PeerSecurityError::Reason;
    const struct {
        Reason reason;
        const char *english;
        const char *chinese;
    } cases[] = {
        {Reason::differentKey,
         "That device presented a different key than the one it is known by. Someone may be pretending to be it.",
         "该设备出示的密钥与已知的不同，可能有人在冒充它。"},
        {Reason::notEncrypted,
         "That device did not answer over an encrypted connection, although it proved its key before.",
         "该设备没有通过加密连接应答，尽管它此前证实过自己的密钥。"},
        {Reason::unusableKey, "The key that device is known by is not valid, so the connection could not be checked.",
         "该设备的已知密钥无效，无法校验连接。"},
        {Reason::plainRefused,
         "That device does not use encryption, and this device refuses unencrypted peers (see Settings).",
         "该设备不使用加密，而本机设置为拒绝未加密的设备（见软件设置）。"},
    };
    for (const auto &c : cases) {
        // The message is the same for all four reasons and appears in none of the expected texts:
        // the reason alone selects what the user reads.
        const PeerSecurityError error(c.reason, QStringLiteral("The peer failed the key check."));
        dashboard->setLanguage(TransferLanguage::english);
        EXPECT_EQ(dashboard->_manualConnectErrorText(error), QString::fromUtf8(c.english));
        dashboard->setLanguage(TransferLanguage::chinese);
        EXPECT_EQ(dashboard->_manualConnectErrorText(error), QString::fromUtf8(c.chinese));
    }
    // Any other failure to reach a device still reads as before.
    dashboard->setLanguage(TransferLanguage::english);
    // An error without a key reason falls back to the unreachable text. The language was set back
    // to English first, because a default TransferStrings is compared here.
    EXPECT_EQ(dashboard->_manualConnectErrorText(SocketError(QStringLiteral("refused"))),
              TransferStrings().endpointUnreachable());

    // A real refusal: plain peers are refused, and the user types the plain peer's address.
    dashboard->setEncryptedOnly(true);
    dashboard->setManualEndpointText(plain->localEndpointText());
    runCoro(dashboard->_connectManually());
    // Index 3 is the plainRefused row, so the order of the table matters here.
    EXPECT_EQ(dashboard->manualConnectError(), QString::fromUtf8(cases[3].english));
}

}  // namespace
}  // namespace tavvel
