// The settings, new-group and file history dialogs in the real window: the language switch,
// saving, creating a group, and transfer rows that follow a real peer's offer.
#include "dialogs_fixture.h"
#include "transfer_app_controller_test_access.h"

#include <QFile>

namespace tavvel {
namespace {

using test::ControllerUnderTest;
using test::makeDevice;
using test::waitUntil;

using DialogsWindowTest = test::DialogsWindowTest;

// Drives the dialogs as a user would: each test starts a controller, opens the window on it, then
// clicks and types by object name and reads back what the items show. Outcomes are also checked in
// the dashboard or controller behind the screen. Saving, creating a group and receiving a file end
// some time after the click, so they are awaited with waitUntil, and settle() lets the screen
// catch up before its texts are read. The last test runs a second controller as the sender, so
// that one transfer row passes through offer, approval and receipt.
TEST_F(DialogsWindowTest, LanguageSwitchesTheDialogAndTheScreenAtOnceAndCloseKeepsIt) {
    ControllerUnderTest &app = makeController();
    app.start();
    open(app, QSize(1180, 760));
    // Read before anything is typed, so the later comparisons use the stored name and not the
    // draft in the field.
    const QString name = app.controller->identity()->name;

    click("railSettingsButton");
    ASSERT_EQ(currentDialogName(), QStringLiteral("settingsDialog"));
    EXPECT_EQ(text("settingsProfileHeading"), QStringLiteral("Profile"));
    EXPECT_EQ(text("settingsNameField"), name);
    screenshot(QStringLiteral("settings-english"));

    // Leaves an unsaved draft in the field. Closing must drop it, and the second opening below
    // must show the stored name again.
    click("settingsNameField");
    type(QStringLiteral(" (unsaved)"));
    click("languageSegment_chinese");
    EXPECT_EQ(dashboard().language(), TransferLanguage::chinese);
    // The content and the screen behind it switch together; the title and buttons do not.
    EXPECT_EQ(text("settingsProfileHeading"), QStringLiteral("个人资料"));
    const QSet<QString> texts = visibleTexts();
    for (const char *chinese : {"显示名称", "头像", "语言", "远程房间服务", "设备", "手动连接", "软件设置"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(chinese))) << chinese;
    }
    for (const char *english : {"Settings", "Close", "Save"}) {
        EXPECT_TRUE(texts.contains(QString::fromLatin1(english))) << english;
    }
    // The loops above only prove that texts are present. This one proves that a label was
    // replaced, not left in English beside its translation.
    EXPECT_FALSE(texts.contains(QStringLiteral("Devices")));
    screenshot(QStringLiteral("settings-chinese"));

    click("settingsCloseButton");
    EXPECT_TRUE(currentDialogName().isEmpty());
    // The language took effect on the click and outlives the dialog, unlike the name, which needs
    // Save.
    EXPECT_EQ(dashboard().language(), TransferLanguage::chinese);
    EXPECT_EQ(app.controller->identity()->name, name);  // closing saves nothing

    // Opened again in Chinese: everything in Chinese, the name as saved.
    click("railSettingsButton");
    EXPECT_TRUE(visibleTexts().contains(QStringLiteral("软件设置")));
    EXPECT_EQ(text("settingsNameField"), name);
    // The switch is tried in the other direction too, from a dialog that was opened in Chinese.
    click("languageSegment_english");
    EXPECT_EQ(dashboard().language(), TransferLanguage::english);
}

TEST_F(DialogsWindowTest, SaveStoresNameAvatarAndRoomServerAndCloses) {
    ControllerUnderTest &app = makeController();
    app.start();
    open(app, QSize(1180, 760));

    click("railSettingsButton");
    click("settingsNameField");
    // The field opens holding the current name, so it is emptied first; otherwise the typed text
    // would be joined to the old name.
    selectAllAndDelete();
    type(QStringLiteral("Studio Mac"));
    click("avatarChip4");  // 🚀
    EXPECT_TRUE(item("avatarChip4")->property("selected").toBool());
    // Choosing one avatar must not leave another marked, so a second chip is checked as well.
    EXPECT_FALSE(item("avatarChip0")->property("selected").toBool());
    click("settingsRoomServerField");
    EXPECT_EQ(item("settingsRoomServerField")->property("placeholderText").toString(),
              QStringLiteral("https://rooms.example.com"));  // the hint shows once the field has focus
    type(QStringLiteral(" https://rooms.test "));
    screenshot(QStringLiteral("settings-filled"));
    click("settingsSaveButton");

    // The dialog closing by itself is the sign that the save is over, so the stored values are
    // read only after it.
    ASSERT_TRUE(waitUntil([&] { return currentDialogName().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(app.controller->identity()->name, QStringLiteral("Studio Mac"));
    EXPECT_EQ(app.controller->identity()->avatarEmoji, QStringLiteral("🚀"));
    EXPECT_EQ(app.controller->roomServerUrl(), QStringLiteral("https://rooms.test"));
    settle();
    EXPECT_EQ(text("localSummaryName"), QStringLiteral("Studio Mac"));
}

// The proposed name counts this device too: three remembered peers plus this one give "LAN group
// 4". All peers start ticked, and the test then unticks them to find the point where creating is
// no longer possible.
TEST_F(DialogsWindowTest, CreateGroupDialogProposesEveryDeviceAndOpensTheGroup) {
    ControllerUnderTest &app = makeController();
    app.start();
    open(app, QSize(1180, 760));
    for (const char *id : {"d1", "d2", "d3"}) {
        // The devices are placed straight into the controller, so no peers need to run. They
        // arrive after the window is open, hence the settle() before the dialog is opened.
        TransferAppControllerTestAccess::rememberDevice(
            *app.controller, makeDevice(QString::fromLatin1(id), QStringLiteral("Peer ") + QString::fromLatin1(id)));
    }
    settle();

    click("createGroupButton");
    ASSERT_EQ(currentDialogName(), QStringLiteral("createGroupDialog"));
    EXPECT_EQ(text("groupNameField"), QStringLiteral("LAN group 4"));
    for (const char *check : {"groupMemberCheck0", "groupMemberCheck1", "groupMemberCheck2"}) {
        ASSERT_NE(item(check), nullptr) << check;
        EXPECT_TRUE(item(check)->property("checked").toBool()) << check;
    }
    screenshot(QStringLiteral("create-group"));
    // A click anywhere on a row toggles its box. All three start ticked, so one click each leaves
    // no member and the create button must go dead.
    for (const char *row : {"groupMemberRow0", "groupMemberRow1", "groupMemberRow2"}) {
        click(row);
    }
    EXPECT_FALSE(item("groupMemberCheck1")->property("checked").toBool());
    EXPECT_FALSE(item("createGroupCreateButton")->isEnabled());
    // The box itself toggles as its row does, and a single member is enough to enable creation
    // again.
    click("groupMemberCheck1");
    EXPECT_TRUE(item("groupMemberCheck1")->property("checked").toBool());
    EXPECT_TRUE(item("createGroupCreateButton")->isEnabled());

    click("createGroupCreateButton");
    ASSERT_TRUE(waitUntil([&] { return currentDialogName().isEmpty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(dashboard().selectedGroup().has_value());
    EXPECT_EQ(dashboard().selectedGroup()->name, QStringLiteral("LAN group 4"));
    // The one ticked peer plus this device make two. The name still says 4, because it was
    // proposed when the dialog opened and does not follow the ticks.
    EXPECT_EQ(dashboard().selectedGroup()->memberCount(), 2);
    settle();
    EXPECT_EQ(text("conversationTitle"), QStringLiteral("LAN group 4"));
}

// Two running controllers take part, but only the receiver has a window. The transfer is followed
// from an empty list to a file that has been opened and then deleted.
TEST_F(DialogsWindowTest, FileHistoryFollowsARealOfferInChinese) {
    ControllerUnderTest &app = makeController();
    app.start();
    ControllerUnderTest &peer = makeController();
    peer.start();
    open(app, QSize(1180, 760), TransferLanguage::chinese);

    click("desktopFileHistoryButton");
    ASSERT_EQ(currentDialogName(), QStringLiteral("fileHistoryDialog"));
    EXPECT_EQ(text("fileHistoryTitle"), QStringLiteral("文件传输"));
    EXPECT_EQ(text("noFileTransfersText"), QStringLiteral("还没有文件传输"));
    EXPECT_FALSE(shown("fileHistoryBadge"));

    // The peer offers a file; the row and the badge behind the dialog appear.
    const QString file = peer.dataDir.write(QStringLiteral("outbox/report.pdf"), QByteArray(1536, 'r'));
    const RemoteDevice appDevice = app.asDevice();
    // The send is started but not awaited here: it needs the receiver's approval, which is clicked
    // further down, so waiting now would block the test. The task is kept and run to its end after
    // that click.
    QCoro::Task<void> sending = peer.controller->sendFile(appDevice, file);
    ASSERT_TRUE(waitUntil([&] { return dashboard().transferCount() == 1; }, std::chrono::seconds(20)));
    settle();
    EXPECT_FALSE(shown("noFileTransfersText"));
    EXPECT_EQ(text("fileHistoryBadgeText"), QStringLiteral("1"));
    EXPECT_EQ(text("transferFileName"), QStringLiteral("report.pdf"));
    const QString peerName = peer.controller->identity()->name;
    EXPECT_EQ(text("transferSubtitle"), QStringLiteral("来自 ") + peerName + QStringLiteral(" · Needs approval"));
    // The file holds 1536 bytes, and 1536 / 1024 = 1.5.
    EXPECT_EQ(text("transferSize"), QStringLiteral("1.5 KB"));
    EXPECT_TRUE(shown("transferAcceptButton"));
    EXPECT_TRUE(shown("transferRejectButton"));
    // Nothing has been received yet, so there is no file to open; the open button takes over from
    // accept and reject once the transfer completes.
    EXPECT_FALSE(shown("transferOpenButton"));
    screenshot(QStringLiteral("file-history-offer"));

    click("transferAcceptButton");
    test::runCoro(std::move(sending), std::chrono::seconds(30));
    // The sender being done does not prove that the receiver has recorded it, so the receiver's
    // own status is awaited separately. The list is checked for being empty before first() is
    // used.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto transfers = app.controller->transfers();
            return !transfers.isEmpty() && transfers.first().status == FileTransferStatus::completed;
        },
        std::chrono::seconds(20)));
    settle();
    EXPECT_EQ(text("transferSubtitle"), QStringLiteral("来自 ") + peerName + QStringLiteral(" · Completed"));
    EXPECT_FALSE(shown("transferAcceptButton"));
    EXPECT_TRUE(shown("transferOpenButton"));
    screenshot(QStringLiteral("file-history-completed"));

    // Dereferencing the optional path relies on the transfer being completed, as awaited above.
    // The path is kept because the file is deleted by it later.
    const QString received = *app.controller->transfers().first().localPath;
    click("transferFolderButton");
    // The launcher's list shows what was asked to open. The folder button must ask for the
    // directory that holds the file, not for the file.
    ASSERT_EQ(launcher->opened.size(), 1);
    EXPECT_EQ(launcher->opened.first(), QUrl::fromLocalFile(QFileInfo(received).absolutePath()));
    click("transferOpenButton");
    // The size is asserted after each click, so each click accounts for exactly one entry and the
    // at() calls below stay in range.
    ASSERT_EQ(launcher->opened.size(), 2);
    click("transferFileName");  // the underlined name opens the file too
    ASSERT_EQ(launcher->opened.size(), 3);
    EXPECT_EQ(launcher->opened.at(1), QUrl::fromLocalFile(received));
    EXPECT_EQ(launcher->opened.at(2), QUrl::fromLocalFile(received));

    // The file is gone: opening it says so instead of launching anything.
    ASSERT_TRUE(QFile::remove(received));
    for (const char *opener : {"transferFileName", "transferOpenButton"}) {
        click(opener);
        EXPECT_EQ(text("noticeText"), QStringLiteral("文件已不可用")) << opener;
        // The count stays at the three earlier launches, which shows that neither click reached
        // the launcher.
        EXPECT_EQ(launcher->opened.size(), 3) << opener;
    }

    click("fileHistoryCloseButton");
    EXPECT_TRUE(currentDialogName().isEmpty());
}

}  // namespace
}  // namespace tavvel
