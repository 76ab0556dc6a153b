// The connection dialogs in the real window: the QR code that a phone would scan (read back
// with zbarimg), the copy button, the fixed English texts, the manual connection dialog, and
// every button that opens a dialog.
#include "dialogs_fixture.h"
#include "loopback_socket.h"
#include "transfer_app_controller_test_access.h"

#include <QProcess>
#include <QStandardPaths>

namespace tavvel {
namespace {

using test::ControllerUnderTest;
using test::waitUntil;

// The text of the one QR code in a picture, as a scanner reads it.
QString scanQrCode(const QImage &image, const test::TempDir &dir) {
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    EXPECT_TRUE(image.save(path, "PNG"));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    EXPECT_TRUE(zbar.waitForFinished(30000));
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

class ConnectionDialogsWindowTest : public test::DialogsWindowTest,
                                    public ::testing::WithParamInterface<TransferLanguage> {};

TEST_P(ConnectionDialogsWindowTest, QrDialogShowsTheLocalCodeAndCopiesTheAddress) {
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    }
    ControllerUnderTest &app = makeController();
    app.start();
    open(app, QSize(1180, 760), GetParam());
    const QString endpoint = *app.controller->localEndpoint();

    click("railShowQrButton");
    ASSERT_EQ(currentDialogName(), QStringLiteral("connectionQrDialog"));
    screenshot(QStringLiteral("qr-dialog-") + transferLanguageName(GetParam()));
    // The same fixed texts in every language.
    const QSet<QString> texts = visibleTexts();
    for (const char *fixed : {"Connection QR", "Copy address", "Close"}) {
        EXPECT_TRUE(texts.contains(QString::fromLatin1(fixed))) << fixed;
    }
    EXPECT_EQ(text("qrEndpoint"), endpoint);
    ASSERT_NE(item("qrBox"), nullptr);
    EXPECT_EQ(item("qrBox")->width(), 420);  // 760 - 96 is above the limit

    test::TempDir dir;
    EXPECT_EQ(scanQrCode(grab(item("qrCode")), dir), *app.controller->localConnectionPayload());

    click("qrCopyButton");
    EXPECT_EQ(clipboard->contents, endpoint);
    EXPECT_EQ(text("noticeText"), dashboard().strings().addressCopied());
    EXPECT_EQ(currentDialogName(), QStringLiteral("connectionQrDialog"));  // copying keeps it open

    click("qrCloseButton");
    EXPECT_TRUE(currentDialogName().isEmpty());
    EXPECT_FALSE(shown("qrCode"));
}

INSTANTIATE_TEST_SUITE_P(Languages, ConnectionDialogsWindowTest,
                         ::testing::Values(TransferLanguage::english, TransferLanguage::chinese),
                         [](const auto &info) { return transferLanguageName(info.param).toStdString(); });

using DialogsWindowTest = test::DialogsWindowTest;

TEST_F(DialogsWindowTest, QrBoxFollowsThePhoneScreen) {
    ControllerUnderTest &app = makeController();
    app.start();
    open(app, QSize(390, 844));
    click("localSummaryQrButton");
    ASSERT_EQ(currentDialogName(), QStringLiteral("connectionQrDialog"));
    ASSERT_NE(item("qrBox"), nullptr);
    EXPECT_EQ(item("qrBox")->width(), 390 - 96);
    EXPECT_EQ(item("qrBox")->height(), 390 - 96);
    screenshot(QStringLiteral("qr-dialog-phone"));
}

TEST_F(DialogsWindowTest, ManualConnectionDialogPastesConnectsAndStaysOpen) {
    ControllerUnderTest &app = makeController();
    app.start();
    ControllerUnderTest &peer = makeController();
    peer.start();
    open(app, QSize(1180, 760));

    click("railManualConnectionButton");
    ASSERT_EQ(currentDialogName(), QStringLiteral("manualConnectionDialog"));
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("Manual connection")));

    // Something that is no address: the error shows under the panel and the text stays.
    click("manualEndpointField");
    type(QStringLiteral("hello"));
    EXPECT_EQ(dashboard().manualEndpointText(), QStringLiteral("hello"));
    click("manualConnectButton");
    ASSERT_TRUE(waitUntil([&] { return !dashboard().connecting(); }, std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(text("manualConnectError"), QStringLiteral("Use IP:port, a Tavvel connection code, or a room code."));
    EXPECT_EQ(text("manualEndpointField"), QStringLiteral("hello"));
    screenshot(QStringLiteral("manual-connection-error"));

    // Paste trims and leaves the cursor at the end; the error goes.
    const QString address = *peer.controller->localEndpoint();
    clipboard->contents = QStringLiteral("\t ") + address + QStringLiteral("  \n");
    click("manualPasteButton");
    EXPECT_EQ(text("manualEndpointField"), address);
    EXPECT_EQ(item("manualEndpointField")->property("cursorPosition").toInt(), address.size());
    EXPECT_FALSE(shown("manualConnectError"));

    click("manualConnectButton");
    ASSERT_TRUE(waitUntil([&] { return dashboard().hasConversation() && !dashboard().connecting(); },
                          std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(currentDialogName(), QStringLiteral("manualConnectionDialog"));
    EXPECT_TRUE(text("manualEndpointField").isEmpty());
    EXPECT_EQ(text("conversationTitle"), peer.controller->identity()->name);  // behind the dialog
    screenshot(QStringLiteral("manual-connection-connected"));

    // The field lives in the dashboard: it survives closing and opening the dialog.
    click("manualEndpointField");
    type(QStringLiteral("10.0.0.9:1"));
    closeCurrentDialog();
    EXPECT_TRUE(currentDialogName().isEmpty());
    click("railManualConnectionButton");
    EXPECT_EQ(text("manualEndpointField"), QStringLiteral("10.0.0.9:1"));
    click("manualClearButton");
    EXPECT_TRUE(text("manualEndpointField").isEmpty());
}

TEST_F(DialogsWindowTest, EveryButtonOpensItsDialog) {
    ControllerUnderTest &app = makeController();
    app.start();
    open(app, QSize(1180, 760));
    // The group and device cases need the device, heard again just before.
    const auto heardAgain = [&app](TransferDashboard &) { hearStudio(app); };
    const struct {
        int width;
        std::function<void(TransferDashboard &)> before;
        const char *button;
        const char *dialog;
    } cases[] = {
        {1180, {}, "railManualConnectionButton", "manualConnectionDialog"},
        {1180, {}, "railShowQrButton", "connectionQrDialog"},
        {1180, {}, "railSettingsButton", "settingsDialog"},
        {1180, heardAgain, "createGroupButton", "createGroupDialog"},
        {1180, {}, "desktopFileHistoryButton", "fileHistoryDialog"},
        {400, {}, "mobileSettingsButton", "settingsDialog"},
        {400, {}, "localSummaryQrButton", "connectionQrDialog"},
        {400, {}, "deviceListQrButton", "connectionQrDialog"},
        {400, heardAgain, "createGroupButton", "createGroupDialog"},
        {400, [](TransferDashboard &d) { d.setMobileTab(2); }, "meSettingsRow", "settingsDialog"},
        {400, [&](TransferDashboard &) { openStudio(app); }, "mobileFileHistoryButton", "fileHistoryDialog"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        dashboard().leaveConversation();
        dashboard().setMobileTab(0);
        window()->resize(c.width, 760);
        if (c.before) {
            c.before(dashboard());
        }
        settle();
        click(c.button);
        EXPECT_EQ(currentDialogName(), QString::fromLatin1(c.dialog));
        closeCurrentDialog();
        EXPECT_TRUE(currentDialogName().isEmpty());
    }
}

// An address that takes the connection and never says a word, in the desktop dialog and on the
// phone card: the attempt ends with its own text when the time limit passes, and Cancel ends it
// at once, back to idle without an error.
TEST_F(DialogsWindowTest, AManualConnectionThatGetsNoAnswerEndsOnTimeOrOnCancel) {
    test::BoundLoopbackSocket silent = test::bindLoopbackSocket();
    ASSERT_GE(silent.fd, 0);
    ASSERT_EQ(::listen(silent.fd, 8), 0);  // the kernel accepts; nobody ever reads or answers
    const QString address = QStringLiteral("127.0.0.1:%1").arg(silent.port);
    const struct {
        QSize size;
        TransferLanguage language;
        const char *panel;
    } cases[] = {{QSize(1280, 800), TransferLanguage::english, "dialogManualConnectionPanel"},
                 {QSize(400, 800), TransferLanguage::chinese, "mobileManualConnectionPanel"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.panel);
        ControllerUnderTest &app = makeController();
        app.start();
        open(app, c.size, c.language);
        const TransferStrings strings(c.language);
        if (c.size.width() >= 820) {
            click("railManualConnectionButton");
        } else {  // the card is at the end of the phone's home screen
            QQuickItem *home = item("mobileTabContent");
            ASSERT_NE(home, nullptr);
            home->setProperty("contentY", std::max(0.0, home->property("contentHeight").toReal() - home->height()));
            settle();
        }
        ASSERT_TRUE(shown(c.panel));
        dashboard().setManualEndpointText(address);

        // Long enough that only Cancel can end it.
        dashboard()._setManualConnectLimit(std::chrono::hours(1));
        click("manualConnectButton");
        ASSERT_TRUE(dashboard().connecting());
        EXPECT_EQ(text("manualConnectButtonText"), strings.connecting());
        EXPECT_FALSE(item("manualConnectButton")->isEnabled());
        screenshot(QStringLiteral("manual-connection-connecting-%1").arg(c.size.width()));
        click("manualCancelButton");
        EXPECT_FALSE(dashboard().connecting());
        EXPECT_FALSE(shown("manualConnectError"));
        EXPECT_FALSE(shown("manualCancelButton"));
        EXPECT_TRUE(item("manualConnectButton")->isEnabled());
        EXPECT_EQ(text("manualConnectButtonText"), strings.connect());
        EXPECT_EQ(dashboard().manualEndpointText(), address);  // kept for another try
        EXPECT_FALSE(dashboard().hasConversation());

        // Shortened so the test need not wait out the real limit.
        dashboard()._setManualConnectLimit(std::chrono::milliseconds(300));
        test::clickItem(window(), item("manualConnectButton"));
        ASSERT_TRUE(dashboard().connecting());
        ASSERT_TRUE(waitUntil([&] { return !dashboard().connecting(); }, std::chrono::seconds(20)));
        settle();
        EXPECT_EQ(text("manualConnectError"), strings.manualConnectTimedOut());
        EXPECT_EQ(text("manualConnectButtonText"), strings.connect());
        EXPECT_FALSE(shown("manualCancelButton"));
        EXPECT_FALSE(dashboard().hasConversation());
        screenshot(QStringLiteral("manual-connection-timed-out-%1").arg(c.size.width()));
        tavvel.reset();
    }
    ::close(silent.fd);
}

}  // namespace
}  // namespace tavvel
