// The settings and new-group dialogs' state over real controllers: what they start with, the
// order and failures of saving, and a created group becoming the open conversation.
#include "presentation/transfer_dashboard.h"

#include "dashboard_test_support.h"
#include "transfer_app_controller_test_access.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::ControllerUnderTest;
using test::kCallLimit;
using test::makeDevice;
using test::RecordingClipboard;
using test::runCoro;
using test::SignalRecorder;

// Fixture that builds a controller, puts a dashboard over it and opens the two dialogs through the
// dashboard's signals. A test edits the dialog state it is handed, runs the save or create
// coroutine to its end, and then compares the controller, the dashboard and the dialog.
class SettingsDialogsTest : public ::testing::Test {
protected:
    // A controller, started or not, with the dashboard over it.
    ControllerUnderTest &makeApp(bool started, TransferLanguage language = TransferLanguage::english) {
        // Meant to be called once in a test: the assignment destroys an earlier controller while
        // an earlier dashboard would still refer to it.
        controllerUnderTest = std::make_unique<ControllerUnderTest>();
        if (started) {
            controllerUnderTest->start();
        }
        makeDashboard(*controllerUnderTest, language);
        return *controllerUnderTest;
    }
    void makeDashboard(ControllerUnderTest &app, TransferLanguage language = TransferLanguage::english) {
        dashboard = std::make_unique<TransferDashboard>(
            *app.controller,
            PlatformServices{std::make_shared<RecordingClipboard>(), std::make_shared<test::RecordingLauncher>()},
            language);
    }
    // The dashboard holds a reference to the controller, so it is dropped first.
    void TearDown() override { dashboard.reset(); }

    // Opens the settings dialog and hands back the state the dashboard made for it.
    SettingsDialogState *openSettings() {
        // The recorder is connected before the call, because the signal is emitted while the
        // dialog is being shown.
        SignalRecorder opened(dashboard.get(), &TransferDashboard::settingsDialogRequested);
        dashboard->showSettingsDialog();
        EXPECT_EQ(opened.count(), 1);
        // The state travels as the signal's first argument. Any count other than one gives null,
        // so callers assert on the result before using it.
        return opened.count() == 1 ? opened.takeFirst().first().value<SettingsDialogState *>() : nullptr;
    }
    // Unlike `openSettings`, this does not expect a signal: null is a proper answer when there is
    // no device to offer.
    CreateGroupDialogState *openCreateGroup() {
        SignalRecorder opened(dashboard.get(), &TransferDashboard::createGroupDialogRequested);
        dashboard->showCreateGroupDialog();
        return opened.count() == 1 ? opened.takeFirst().first().value<CreateGroupDialogState *>() : nullptr;
    }

    std::unique_ptr<ControllerUnderTest> controllerUnderTest;  // outlives the dashboard
    std::unique_ptr<TransferDashboard> dashboard;
};

TEST_F(SettingsDialogsTest, SettingsStartFromTheProfileAndSaveProfileThenRoomServer) {
    ControllerUnderTest &app = makeApp(true);
    // A server address is set beforehand, so that the save has an old value to replace and the
    // order of its two steps can be seen.
    runCoro(app.controller->updateRoomServerUrl(QStringLiteral("https://rooms.test:8443")), kCallLimit);
    // A copy, because saving replaces the identity it is later compared with.
    const DeviceIdentity before = *app.controller->identity();

    SettingsDialogState *dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->name(), before.name);
    EXPECT_EQ(dialog->avatarEmoji(), before.avatarEmoji);
    EXPECT_EQ(dialog->roomServerUrl(), QStringLiteral("https://rooms.test:8443"));
    EXPECT_EQ(SettingsDialogState::avatarChoices(), (QStringList{"👤", "😀", "😎", "🤝", "🚀", "💻", "🌟", "🍀"}));
    SignalRecorder closing(dialog, &DashboardDialogState::closeRequested);

    // Each notification shows how far the save has got: the profile must come first.
    QList<QPair<QString, QString>> seen;
    const auto listener = app.controller->addListener([&] {
        seen.append({app.controller->identity()->name, app.controller->roomServerUrl()});
    });
    // The spaces around the name and the address show that both are trimmed on saving.
    dialog->setName(QStringLiteral("  Studio Mac  "));
    dialog->chooseAvatar(QStringLiteral("🚀"));
    dialog->setRoomServerUrl(QStringLiteral("  http://127.0.0.1:9000  "));
    EXPECT_EQ(app.controller->identity()->name, before.name);  // nothing changes before Save
    runCoro(dialog->_save(), kCallLimit);
    // The listener captures the local `seen` by reference, so it must not outlive this test body.
    app.controller->removeListener(listener);

    EXPECT_EQ(app.controller->identity()->name, QStringLiteral("Studio Mac"));
    EXPECT_EQ(app.controller->identity()->avatarEmoji, QStringLiteral("🚀"));
    EXPECT_EQ(app.controller->identity()->id, before.id);
    EXPECT_EQ(app.controller->roomServerUrl(), QStringLiteral("http://127.0.0.1:9000"));
    // One notification for each step. In the first the name is new while the address is still the
    // old one; in the second both are new.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(0), qMakePair(QStringLiteral("Studio Mac"), QStringLiteral("https://rooms.test:8443")));
    EXPECT_EQ(seen.at(1), qMakePair(QStringLiteral("Studio Mac"), QStringLiteral("http://127.0.0.1:9000")));
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(dashboard->displayName(), QStringLiteral("Studio Mac"));

    // An empty name keeps the old one; an empty room server address clears the setting.
    dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    dialog->setName(QStringLiteral("   "));
    dialog->setRoomServerUrl(QString());
    runCoro(dialog->_save(), kCallLimit);
    EXPECT_EQ(app.controller->identity()->name, QStringLiteral("Studio Mac"));
    // The reopened dialog started from the saved profile, so an avatar nobody touched is saved
    // unchanged.
    EXPECT_EQ(app.controller->identity()->avatarEmoji, QStringLiteral("🚀"));
    // Clearing the address is seen through its effect: without a room server no remote room can be
    // created.
    EXPECT_FALSE(app.controller->canCreateRemoteRoom());
}

TEST_F(SettingsDialogsTest, AFailedSaveKeepsTheDialogOpenAndSkipsTheRoomServer) {
    ControllerUnderTest &app = makeApp(false);  // not started: there is no identity yet
    SettingsDialogState *dialog = openSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->name().isEmpty());
    EXPECT_EQ(dialog->avatarEmoji(), QStringLiteral("👤"));
    EXPECT_TRUE(dialog->roomServerUrl().isEmpty());
    SignalRecorder closing(dialog, &DashboardDialogState::closeRequested);
    SignalRecorder notices(dashboard.get(), &TransferDashboard::noticeRequested);

    dialog->setName(QStringLiteral("Early"));
    // The address is a usable one, so only the failed profile step can explain why it is not
    // stored.
    dialog->setRoomServerUrl(QStringLiteral("https://rooms.test"));
    runCoro(dialog->_save(), kCallLimit);

    EXPECT_EQ(closing.count(), 0);
    EXPECT_EQ(notices.count(), 0);
    EXPECT_TRUE(app.controller->roomServerUrl().isEmpty());
    // The failed save has not reached the disk either.
    EXPECT_FALSE(QFile::exists(app.dataDir.filePath(QStringLiteral("settings.json"))));
    EXPECT_EQ(dialog->name(), QStringLiteral("Early"));  // what was typed stays
}

TEST_F(SettingsDialogsTest, ACreatedGroupBecomesTheOpenConversation) {
    ControllerUnderTest &app = makeApp(true);
    for (const char *id : {"d1", "d2", "d3"}) {
        TransferAppControllerTestAccess::rememberDevice(
            *app.controller, makeDevice(QString::fromLatin1(id), QStringLiteral("Peer ") + QString::fromLatin1(id)));
    }
    // A selected device and another tab are set up first, so that creating the group has something
    // to change: the device is dropped and the tab goes back to 0.
    dashboard->selectDevice(QStringLiteral("d2"));
    dashboard->setMobileTab(1);

    CreateGroupDialogState *dialog = openCreateGroup();
    ASSERT_NE(dialog, nullptr);
    QStringList offered;
    for (const RemoteDevice &device : dialog->offeredDevices()) {
        offered.append(device.id);
    }
    // Only the number of offered devices is fixed here. Their order is taken as it comes and
    // becomes the yardstick for the members below.
    EXPECT_EQ(offered.size(), 3);
    // The suggested number is the count of offered devices plus one: three devices give 4.
    EXPECT_EQ(dialog->name(), QStringLiteral("LAN group 4"));
    EXPECT_EQ(dialog->selectedIds(), offered);
    EXPECT_TRUE(dialog->canCreate());
    // Every device starts out ticked, so one toggle each leaves none, and a group without a chosen
    // peer cannot be created.
    for (const QString &id : offered) {
        dialog->toggle(id);
    }
    EXPECT_FALSE(dialog->canCreate());
    // Ticked in reverse order; the members follow the offered order all the same.
    dialog->toggle(offered.at(2));
    dialog->toggle(offered.at(0));
    dialog->setName(QStringLiteral("  Release crew "));
    SignalRecorder closing(dialog, &DashboardDialogState::closeRequested);
    runCoro(dialog->_create(), kCallLimit);

    ASSERT_EQ(closing.count(), 1);
    EXPECT_TRUE(dialog->errorText().isEmpty());
    ASSERT_TRUE(dashboard->selectedGroup().has_value());
    const GroupConversation group = *dashboard->selectedGroup();
    EXPECT_EQ(group.name, QStringLiteral("Release crew"));
    // The two ticked devices plus the local one, which is put first without being offered.
    ASSERT_EQ(group.memberCount(), 3);
    EXPECT_EQ(group.members.at(0).id, app.controller->identity()->id);
    EXPECT_EQ(group.members.at(1).id, offered.at(0));
    EXPECT_EQ(group.members.at(2).id, offered.at(2));
    EXPECT_FALSE(dashboard->selectedDevice().has_value());
    EXPECT_EQ(dashboard->mobileTab(), 0);
    EXPECT_EQ(app.controller->groups().first().id, group.id);
}

TEST_F(SettingsDialogsTest, AFailedGroupShowsItsErrorAndChangesNothing) {
    // Not started: there is no address to make the local member from.
    ControllerUnderTest &app = makeApp(false, TransferLanguage::chinese);
    EXPECT_EQ(openCreateGroup(), nullptr);  // nobody to offer yet
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("d1"), QStringLiteral("One")));
    // Moved off tab 0, so that an unwanted jump to the conversation would show.
    dashboard->setMobileTab(2);

    CreateGroupDialogState *dialog = openCreateGroup();
    ASSERT_NE(dialog, nullptr);
    // One offered device, so the suggested number is 2.
    EXPECT_EQ(dialog->name(), QStringLiteral("局域网群聊 2"));
    SignalRecorder closing(dialog, &DashboardDialogState::closeRequested);
    runCoro(dialog->_create(), kCallLimit);

    // The controller's error is shown as it is, in English even though the dashboard is in
    // Chinese.
    EXPECT_EQ(dialog->errorText(), QStringLiteral("Bad state: Local identity is not ready yet."));
    EXPECT_EQ(closing.count(), 0);
    EXPECT_EQ(dialog->name(), QStringLiteral("局域网群聊 2"));
    // The ticks and the name survive the failure, so the user can try again without entering them
    // anew.
    EXPECT_EQ(dialog->selectedIds(), QStringList{QStringLiteral("d1")});
    EXPECT_FALSE(dashboard->hasConversation());
    EXPECT_EQ(dashboard->mobileTab(), 2);
    EXPECT_TRUE(app.controller->groups().isEmpty());
}

}  // namespace
}  // namespace tavvel
