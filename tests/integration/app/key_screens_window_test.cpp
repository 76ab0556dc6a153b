// The real window, offscreen, over controllers that prove their keys to each other on loopback
// and one peer without keys: the locks of the list and the header, the device details with the
// safety number and the trust switches, the changed-key banner, the device menu and the
// setting that refuses plain peers. Set TAVVEL_SCREENSHOT_DIR to keep a picture of each state.
#include "../application/controller_peer.h"
#include "app_window_test_support.h"
#include "dashboard_test_support.h"
#include "domain/key_fingerprint.h"
#include "transfer_app_controller_test_access.h"

#include <QQuickItem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::announced;
using test::AppWindowTest;
using test::ControllerPeer;
using test::findTopmostItem;
using test::kOtherKey;
using test::kThirdKey;
using test::plainPeer;
using test::runCoro;
using test::settleWindow;

// Drives the whole app window against three running controllers: `a` owns the window, `b` is a
// peer with keys and `plain` one without. SetUp leaves both peers listed on `a`, a test opens the
// window, then clicks items by name and compares what is drawn with what `a` keeps in
// deviceKeyState. Lookups see just the topmost visible match, so the scene has to be settled
// before it is read; click() and changeKeyOfB() do that themselves. Key state lives in the
// controller and outlasts a window, so a test that opens several windows has to put it back
// between them.
class KeyScreensWindowTest : public AppWindowTest {
protected:
    // Profiles are set before deviceFor, so the records taken for `a` can already carry the new
    // names and emoji. The controllers have to run before any of this.
    void SetUp() override {
        a.start();
        b.start();
        plain.start();
        runCoro(b->updateProfile(QStringLiteral("🚀"), QStringLiteral("Studio")));
        runCoro(plain->updateProfile(QStringLiteral("🌟"), QStringLiteral("Old laptop")));
        bOnA = b.deviceFor(a);
        plainOnA = plain.deviceFor(a);
        // A real exchange with `b` before a window opens. The tests then expect `b` to be shown as
        // verified without a further step, while `plain` stays unencrypted.
        runCoro(a->sendMessage(QStringLiteral("hi"), bOnA));
    }

    // The width picks the layout the tests expect: 1180 gives the desktop screen, 400 the phone
    // screen with its `mobile...` items.
    void open(int width, TransferLanguage language = TransferLanguage::english) {
        openWindow(*a, {std::make_shared<test::RecordingClipboard>(), std::make_shared<test::RecordingLauncher>()},
                   QSize(width, 760), language);
    }
    void settle() const { settleWindow(window(), 1, true); }

    // The visible item with that name a person sees first (an open popup before the screen);
    // a missing one fails the test and yields a stand-in.
    QQuickItem *item(const QString &name) const {
        if (QQuickItem *found = findTopmostItem(window(), name)) {
            return found;
        }
        // A non-fatal failure, so the test runs on. Callers use the result without a null check,
        // which is why an item has to come back even now; its unknown properties read as an empty
        // string or false.
        ADD_FAILURE() << "no visible item named " << name.toStdString();
        static QQuickItem *standIn = new QQuickItem;  // lives to the end of the run
        return standIn;
    }
    // Unlike item(), a missing name is no failure here, so this is the one to use for checking
    // that something is absent.
    bool shown(const QString &name) const { return findTopmostItem(window(), name) != nullptr; }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    // Each security item has its own child called securityGlyph, so the search starts inside the
    // named item and not at the window. A missing glyph gives an empty string, which fails the
    // caller's comparison.
    QString glyphOf(const QString &securityItem) const {
        QQuickItem *glyph = test::findItem(item(securityItem), QStringLiteral("securityGlyph"));
        return glyph ? glyph->property("glyph").toString() : QString();
    }
    void click(const QString &name) const {
        test::clickItem(window(), item(name));
        settle();
    }
    // Without a path from screenshotPath nothing is saved and nothing is checked.
    void screenshot(const QString &name) const {
        if (const auto path = test::screenshotPath(name)) {
            EXPECT_TRUE(tavvel->saveScreenshot(*path));
        }
    }
    // Hands `a` a record with the id of `b` but another key, as if `b` had announced itself anew;
    // the same id with a different key is what counts as a change. `b` itself keeps its real key.
    // A second change in one test needs a key that has not been used yet.
    void changeKeyOfB(const QString &key = kOtherKey) {
        TransferAppControllerTestAccess::rememberDevice(*a, announced(bOnA, key));
        settle();
    }

    ControllerPeer a;
    ControllerPeer b;
    ControllerPeer plain{plainPeer};
    // Copies taken in SetUp, which do not follow later changes in `a`. They supply the ids that
    // end the tile names, and bOnA is also the base for the record with a changed key.
    RemoteDevice bOnA;
    RemoteDevice plainOnA;
};

// One long walk in which the steps build on each other: the plain peer, then `b` verified, marked,
// trusted, set to auto-accept, untrusted, changed, blocked, changed again and accepted. Moving a
// step changes what the later ones start from.
TEST_F(KeyScreensWindowTest, DesktopShowsLocksDetailsAndTheChangedKey) {
    open(1180);
    const QString bTile = QStringLiteral("deviceTileSecurity_") + bOnA.id;
    const QString plainTile = QStringLiteral("deviceTileSecurity_") + plainOnA.id;
    EXPECT_EQ(glyphOf(bTile), QStringLiteral("lock"));
    EXPECT_EQ(glyphOf(plainTile), QStringLiteral("lock_open"));
    EXPECT_THAT(item(plainTile)->property("hint").toString().toStdString(),
                ::testing::StartsWith("Not encrypted: this device does not use encryption; anyone on the network"));

    click(QStringLiteral("deviceTile_") + plainOnA.id);
    EXPECT_EQ(item(QStringLiteral("conversationSecurityButton"))->property("iconName"), QStringLiteral("lock_open"));
    EXPECT_EQ(text(QStringLiteral("conversationSecurityLabel")), QStringLiteral("Not encrypted"));
    screenshot(QStringLiteral("keys-desktop-plain"));
    click(QStringLiteral("conversationSecurityButton"));
    // Asserted first, so that the absent safety section below means a section left out and not a
    // dialog that never opened.
    ASSERT_TRUE(shown(QStringLiteral("detailsTheirKey")));
    EXPECT_FALSE(shown(QStringLiteral("detailsSafetySection")));
    EXPECT_THAT(text(QStringLiteral("detailsSecurityHint")).toStdString(), ::testing::StartsWith("Not encrypted"));
    screenshot(QStringLiteral("keys-desktop-plain-details"));
    // The dialog has to go before the next tile is clicked, since item() prefers an open popup to
    // the screen behind it.
    click(QStringLiteral("deviceDetailsCloseButton"));

    click(QStringLiteral("deviceTile_") + bOnA.id);
    EXPECT_EQ(item(QStringLiteral("conversationSecurityButton"))->property("iconName"), QStringLiteral("lock"));
    EXPECT_EQ(text(QStringLiteral("conversationSecurityLabel")), QStringLiteral("Encrypted and verified"));
    screenshot(QStringLiteral("keys-desktop-verified"));

    // The details: both keys, and the number the other screen shows.
    click(QStringLiteral("conversationSecurityButton"));
    ASSERT_TRUE(shown(QStringLiteral("detailsTheirKey")));
    // The expected fingerprint comes from the identity `b` holds itself, not from the record on
    // `a`, so the two sides are really compared.
    EXPECT_EQ(text(QStringLiteral("detailsTheirKey")), keyFingerprint(b->identity()->publicKey));
    EXPECT_EQ(text(QStringLiteral("detailsYourKey")), a->keyFingerprint());
    // Read from `b` about `a`: both devices have to arrive at the same number, or people could not
    // compare their screens.
    EXPECT_EQ(text(QStringLiteral("detailsSafetyNumber")), b->deviceKeyState(a->identity()->id).safetyNumber());
    EXPECT_FALSE(shown(QStringLiteral("autoAcceptSwitch")));  // only for a trusted device
    EXPECT_FALSE(shown(QStringLiteral("verifiedByYou")));
    screenshot(QStringLiteral("keys-desktop-details"));

    // The button gives way to the label once the flag is set, so exactly one of the two is on show
    // before and after.
    click(QStringLiteral("markVerifiedButton"));
    EXPECT_TRUE(a->deviceKeyState(bOnA.id).verifiedByUser);
    EXPECT_TRUE(shown(QStringLiteral("verifiedByYou")));
    EXPECT_FALSE(shown(QStringLiteral("markVerifiedButton")));
    // Trust has to come before auto-accept: that switch was absent above and appears once the
    // device is trusted.
    click(QStringLiteral("trustedSwitch"));
    EXPECT_TRUE(a->deviceKeyState(bOnA.id).trusted);
    EXPECT_TRUE(item(QStringLiteral("trustedSwitch"))->property("checked").toBool());
    ASSERT_TRUE(shown(QStringLiteral("autoAcceptSwitch")));
    EXPECT_TRUE(item(QStringLiteral("autoAcceptSwitch"))->isEnabled());
    click(QStringLiteral("autoAcceptSwitch"));
    EXPECT_TRUE(a->deviceKeyState(bOnA.id).autoAcceptOffers);
    screenshot(QStringLiteral("keys-desktop-details-trusted"));
    click(QStringLiteral("deviceDetailsCloseButton"));
    EXPECT_FALSE(shown(QStringLiteral("detailsTheirKey")));

    // The device's menu untrusts it.
    click(QStringLiteral("deviceMenuButton"));
    // The label follows the trust set in the dialog above. One entry serves both directions, so
    // its text tells what the click will do.
    EXPECT_EQ(text(QStringLiteral("trustMenuItem")), QStringLiteral("Untrust"));
    click(QStringLiteral("trustMenuItem"));
    EXPECT_FALSE(a->deviceKeyState(bOnA.id).trusted);

    // Another key: the warning in the list and over the conversation, and nothing to send.
    changeKeyOfB();
    EXPECT_EQ(glyphOf(bTile), QStringLiteral("warning"));
    // Every tile can hold an item of this name, so it is looked up inside the tile of `b`. Unlike
    // item(), findItem can return null, hence the assertion before use.
    QQuickItem *bEndpoint =
        test::findItem(item(QStringLiteral("deviceTile_") + bOnA.id), QStringLiteral("deviceTileEndpoint"));
    ASSERT_NE(bEndpoint, nullptr);
    EXPECT_EQ(bEndpoint->property("text").toString(), QStringLiteral("Key changed"));
    ASSERT_TRUE(shown(QStringLiteral("keyChangedBanner")));
    EXPECT_THAT(text(QStringLiteral("keyChangedNewKey")).toStdString(),
                ::testing::HasSubstr(keyFingerprint(kOtherKey).toStdString()));
    EXPECT_EQ(item(QStringLiteral("conversationSecurityButton"))->property("iconName"), QStringLiteral("warning"));
    EXPECT_TRUE(shown(QStringLiteral("composerBlockedReason")));
    EXPECT_FALSE(item(QStringLiteral("composerField"))->isEnabled());
    screenshot(QStringLiteral("keys-desktop-key-changed"));

    // Blocking refuses the new key and ends the changed state: the banner goes, the composer works
    // again and the tile is back to the plain lock it had before the change.
    click(QStringLiteral("blockNewKeyButton"));
    EXPECT_FALSE(a->deviceKeyState(bOnA.id).keyChanged);
    EXPECT_FALSE(shown(QStringLiteral("keyChangedBanner")));
    EXPECT_FALSE(shown(QStringLiteral("composerBlockedReason")));
    EXPECT_TRUE(item(QStringLiteral("composerField"))->isEnabled());
    EXPECT_EQ(glyphOf(bTile), QStringLiteral("lock"));

    // kOtherKey has just been refused, so a key not seen before raises the banner again.
    changeKeyOfB(kThirdKey);
    ASSERT_TRUE(shown(QStringLiteral("keyChangedBanner")));
    click(QStringLiteral("acceptNewKeyButton"));
    // Accepting replaces the stored key, so the fingerprint is now that of kThirdKey.
    EXPECT_EQ(a->deviceKeyState(bOnA.id).fingerprint(), keyFingerprint(kThirdKey));
    EXPECT_FALSE(shown(QStringLiteral("keyChangedBanner")));
}

TEST_F(KeyScreensWindowTest, PhoneMenuTrustsAndTheSettingRefusesPlainPeers) {
    open(400);
    click(QStringLiteral("deviceTile_") + bOnA.id);
    EXPECT_EQ(item(QStringLiteral("mobileChatSecurity"))->property("security"), QStringLiteral("verified"));
    click(QStringLiteral("moreActionsButton"));
    EXPECT_TRUE(shown(QStringLiteral("deviceDetailsMenuItem")));
    EXPECT_FALSE(shown(QStringLiteral("deleteGroupMenuItem")));
    EXPECT_EQ(text(QStringLiteral("trustMenuItem")), QStringLiteral("Trust"));
    screenshot(QStringLiteral("keys-phone-menu"));
    click(QStringLiteral("trustMenuItem"));
    EXPECT_TRUE(a->deviceKeyState(bOnA.id).trusted);
    // Opened a second time to read the label after the change: "Trust" before the click, "Untrust"
    // after it.
    click(QStringLiteral("moreActionsButton"));
    EXPECT_EQ(text(QStringLiteral("trustMenuItem")), QStringLiteral("Untrust"));
    click(QStringLiteral("deviceDetailsMenuItem"));
    ASSERT_TRUE(shown(QStringLiteral("detailsTheirKey")));
    EXPECT_TRUE(shown(QStringLiteral("autoAcceptSwitch")));
    screenshot(QStringLiteral("keys-phone-details"));
    click(QStringLiteral("deviceDetailsCloseButton"));

    changeKeyOfB();
    EXPECT_TRUE(shown(QStringLiteral("mobileKeyChangedBanner")));
    EXPECT_EQ(text(QStringLiteral("mobileChatSubtitle")), QStringLiteral("Key changed"));
    EXPECT_TRUE(shown(QStringLiteral("composerBlockedReason")));
    screenshot(QStringLiteral("keys-phone-key-changed"));

    dashboard().showSettingsDialog();
    settle();
    EXPECT_FALSE(item(QStringLiteral("encryptedOnlySwitch"))->property("checked").toBool());
    EXPECT_EQ(text(QStringLiteral("settingsOwnFingerprint")), a->keyFingerprint());
    // The click has to reach both places: the controller's setting and the switch that displays
    // it.
    click(QStringLiteral("encryptedOnlySwitch"));
    EXPECT_TRUE(a->encryptedOnly());
    EXPECT_TRUE(item(QStringLiteral("encryptedOnlySwitch"))->property("checked").toBool());
    screenshot(QStringLiteral("keys-phone-settings"));
}

TEST_F(KeyScreensWindowTest, ChineseShowsTheKeyScreensInChinese) {
    // Both widths share one set of controllers, so whatever the first pass leaves in `a` is where
    // the second one starts.
    for (int width : {1180, 400}) {
        SCOPED_TRACE(width);
        open(width, TransferLanguage::chinese);
        click(QStringLiteral("deviceTile_") + plainOnA.id);
        if (width > 800) {
            EXPECT_EQ(text(QStringLiteral("conversationSecurityLabel")), QStringLiteral("未加密"));
        }
        screenshot(QStringLiteral("keys-chinese-plain-%1").arg(width));
        // On the phone layout the open conversation takes the place of the list, so the way to the
        // next tile leads back through it.
        if (width < 800) {
            click(QStringLiteral("backButton"));
        }
        click(QStringLiteral("deviceTile_") + bOnA.id);
        // The first pass (1180) ends by blocking kOtherKey, so the second (400) needs kThirdKey to
        // show a change.
        changeKeyOfB(width > 800 ? kOtherKey : kThirdKey);
        EXPECT_EQ(text(QStringLiteral("keyChangedTitle")), QStringLiteral("密钥已变更"));
        EXPECT_EQ(text(QStringLiteral("acceptNewKeyButton")), QStringLiteral("接受新密钥"));
        EXPECT_EQ(text(QStringLiteral("composerBlockedReasonText")),
                  QStringLiteral("已暂停发送：此设备的密钥已变更，请先接受或拦截新密钥。"));
        screenshot(QStringLiteral("keys-chinese-key-changed-%1").arg(width));
        dashboard().showDeviceDetails();
        settle();
        EXPECT_EQ(text(QStringLiteral("dialogTitle")), QStringLiteral("设备详情"));
        screenshot(QStringLiteral("keys-chinese-details-%1").arg(width));
        // Ends the changed state, so the next pass opens on a device whose key is not in question.
        a->blockNewKey(bOnA.id);
        // The window goes before the next one opens; the controllers stay.
        tavvel.reset();
    }
}

}  // namespace
}  // namespace tavvel
