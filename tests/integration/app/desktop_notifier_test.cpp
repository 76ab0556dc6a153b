// Desktop notifications on a private session bus with a recording notification service: what a
// real peer's messages and offers show while the window is inactive, and what clicking does.
#include "app/desktop_notifier.h"
#include "app/desktop_shell.h"
#include "dialogs_fixture.h"
#include "private_session_bus.h"
#include "temp_dirs.h"
#include "transfer_app_controller_test_access.h"

#include <chrono>

namespace tavvel {
namespace {

using namespace std::chrono_literals;
using test::ControllerUnderTest;
using test::FakeNotificationService;
using test::TempDir;
using test::waitUntil;

// Runs two controllers: `app`, whose window is open and whose notifications are tested, and
// `peer`, which sends to it. Tests publish the fake service first and then call startNotifier(),
// so the notifier finds a service when it is created.
class DesktopNotifierTest : public test::DialogsWindowTest {
protected:
    void SetUp() override {
        DesktopShell::Options options;
        // Both files live in the temporary directory, which keeps the tests away from the desktop
        // settings and autostart entry of the user running them.
        options.preferencesFile = settingsDir.filePath(QStringLiteral("desktop.json"));
        options.autostartFile = settingsDir.filePath(QStringLiteral("autostart/org.tavvel.Tavvel.desktop"));
        shell = std::make_shared<DesktopShell>(options);
        app.start();
        peer.start();
        // The app knows the peer before the window opens, so the tests need no discovery step.
        TransferAppControllerTestAccess::rememberDevice(*app.controller, peer.asDevice());
        openWindow(*app.controller, {clipboard, launcher}, QSize(1280, 800));
    }
    void TearDown() override {
        // The notifier was handed the base fixture's controller and dashboard by reference, so it
        // goes before the base class tears down.
        notifier.reset();
        DialogsWindowTest::TearDown();
    }

    void startNotifier() {
        DesktopNotifier::Options options;
        options.bus = bus.connect(QStringLiteral("app"));
        // The flag is read each time the notifier asks, so a test can switch it at any moment.
        // Both callbacks capture the fixture, which must therefore outlive the notifier.
        options.windowActive = [this] { return windowActive; };
        options.bringWindowForward = [this] { ++broughtForward; };
        notifier = std::make_unique<DesktopNotifier>(*app.controller, dashboard(), *shell, options);
    }

    // The peer says `text`; true once the app has it.
    bool peerSays(const QString &text) {
        test::runCoro(peer.controller->sendMessage(text, app.asDevice()), 20s);
        return waitUntil(
            [&] {
                const auto messages = app.controller->messages();
                return !messages.isEmpty() && messages.first().content == text;
            },
            10s);
    }

    TempDir settingsDir;
    std::shared_ptr<DesktopShell> shell;
    ControllerUnderTest &app = makeController();
    ControllerUnderTest &peer = makeController();
    test::PrivateSessionBus bus;
    FakeNotificationService service;
    std::unique_ptr<DesktopNotifier> notifier;
    bool windowActive = false;
    int broughtForward = 0;
};

TEST_F(DesktopNotifierTest, MessagesAndOffersShowWhileTheWindowIsInactiveAndClicksAct) {
    ASSERT_TRUE(service.publishOn(bus.connect(QStringLiteral("service"))));
    startNotifier();
    const QString peerName = peer.controller->identity()->name;

    windowActive = true;
    // peerSays() returns only after the app has the message, so it arrives while the window still
    // counts as active. Flipping the flag sooner would blur which message was held back.
    ASSERT_TRUE(peerSays(QStringLiteral("seen already")));
    windowActive = false;
    ASSERT_TRUE(peerSays(QStringLiteral("hello there")));
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 1; }, 10s));
    EXPECT_EQ(service.shown.at(0).summary, peerName);
    EXPECT_EQ(service.shown.at(0).body, QStringLiteral("hello there"))
        << "the active window's message is not announced";
    // Actions are a flat list of key and label pairs; "default" is the key for clicking the
    // notification itself.
    EXPECT_EQ(service.shown.at(0).actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open Tavvel")}));

    // Clicking opens the conversation.
    EXPECT_FALSE(dashboard().selectedDevice().has_value());
    // Emitting the service's signal plays the part of the user's click. It travels over the bus,
    // so the effect is polled for and not checked at once.
    Q_EMIT service.ActionInvoked(service.shown.at(0).id, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return dashboard().selectedDevice().has_value(); }, 10s));
    EXPECT_EQ(dashboard().selectedDevice()->id, peer.controller->identity()->id);
    EXPECT_EQ(broughtForward, 1);

    // An offer asks for the decision, which the notification's Accept makes.
    const QString file = peer.dataDir.write(QStringLiteral("outbox/report.pdf"), QByteArray(2048, 'r'));
    // The task is kept and not waited for here: sending cannot finish until the offer is answered,
    // so waiting now would only run into the timeout.
    QCoro::Task<void> sending = peer.controller->sendFile(app.asDevice(), file);
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 2; }, 20s));
    const FakeNotificationService::Shown offer = service.shown.at(1);
    EXPECT_EQ(offer.summary, peerName);
    EXPECT_EQ(offer.body, QStringLiteral("Wants to send you report.pdf"));
    EXPECT_EQ(offer.actions,
              (QStringList{QStringLiteral("default"), QStringLiteral("Open Tavvel"), QStringLiteral("accept"),
                           QStringLiteral("Accept"), QStringLiteral("reject"), QStringLiteral("Reject")}));
    Q_EMIT service.ActionInvoked(offer.id, QStringLiteral("accept"));
    test::runCoro(std::move(sending), 30s);
    // The sender being done does not mean the receiver has already marked the transfer as
    // completed, hence the separate wait.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto transfers = app.controller->transfers();
            return !transfers.isEmpty() && transfers.first().status == FileTransferStatus::completed;
        },
        20s));

    // An offer decided in the window takes its notification away.
    QCoro::Task<void> second = peer.controller->sendFile(app.asDevice(), file);
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 3; }, 20s));
    QString offerId;
    // The completed first transfer is still in the list, so the open offer is found by its status
    // and not by its position.
    for (const FileTransferTask &task : app.controller->transfers()) {
        if (task.status == FileTransferStatus::awaitingDecision) {
            offerId = task.id;
        }
    }
    ASSERT_FALSE(offerId.isEmpty());
    dashboard().rejectTransfer(offerId);
    ASSERT_TRUE(waitUntil([&] { return service.closed.contains(service.shown.at(2).id); }, 10s));
    // Runs the sending to its end for up to 30 seconds. Either outcome is accepted, since this
    // part is about the notification on the receiving side.
    try {
        test::runCoro(std::move(second), 30s);
    } catch (const std::exception &) {
        // the sender learns of the rejection
    }

    // Turned off in the settings, nothing more is shown.
    ASSERT_TRUE(shell->setNotificationsEnabled(false));
    ASSERT_TRUE(peerSays(QStringLiteral("quiet please")));
    // Lets pending events run before checking that nothing came; an immediate check could pass
    // before a late notification had a chance to appear. The count stays at three: one message and
    // two offers.
    test::settleWindow(window(), 5);
    EXPECT_EQ(service.shown.size(), 3);
}

// A proven sender's folder is announced once, saying that the answer covers the folder; its
// Accept lets every file in without another notification.
TEST_F(DesktopNotifierTest, AFolderIsAnnouncedOnceAndItsAcceptLetsEveryFileIn) {
    ASSERT_TRUE(service.publishOn(bus.connect(QStringLiteral("service"))));
    startNotifier();
    // A copy, so the changed scheme applies to this sending only.
    RemoteDevice target = app.asDevice();
    target.scheme = QStringLiteral("https");  // reached with its key pinned: its offers are proven
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << peer.dataDir.write(QStringLiteral("Photos/p%1.txt").arg(i), QByteArray(64, 'p'));
    }
    QCoro::Task<void> sending =
        test::sendAsFolder(peer.controller.get(), target, files, QStringLiteral("Photos"), QStringLiteral("batch-1"));
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 1; }, 20s));
    // The text names the first file, p0.txt, although the answer applies to p0.txt, p1.txt and
    // p2.txt.
    EXPECT_EQ(service.shown.at(0).body,
              QStringLiteral("Wants to send you p0.txt\nPart of the folder “Photos”: your answer covers all of its "
                             "files."));
    Q_EMIT service.ActionInvoked(service.shown.at(0).id, QStringLiteral("accept"));
    test::runCoro(std::move(sending), 30s);
    const QList<FileTransferTask> received = app.controller->transfers();
    // One accept must have completed all three files, none left waiting for a decision.
    ASSERT_EQ(received.size(), 3);
    for (const FileTransferTask &task : received) {
        EXPECT_EQ(task.status, FileTransferStatus::completed);
    }
    test::settleWindow(window(), 5);
    EXPECT_EQ(service.shown.size(), 1);
}

TEST_F(DesktopNotifierTest, TheHistoryLoadedAtStartIsNotAnnounced) {
    ASSERT_TRUE(service.publishOn(bus.connect(QStringLiteral("service"))));
    IncomingMessage old;
    old.id = QStringLiteral("00000000000000aa");
    old.deviceId = QStringLiteral("d9");
    old.deviceName = QStringLiteral("Old friend");
    old.content = QStringLiteral("from last week");
    // Seven days back, 604800 seconds before now.
    old.receivedAt = DateTime::now().addSeconds(-7 * 24 * 3600);
    test::History history;
    history.messages = {old};
    ControllerUnderTest restarted(history);
    DesktopNotifier::Options options;
    options.bus = bus.connect(QStringLiteral("restarted"));
    options.windowActive = [] { return false; };
    // The notifier is created before start(), so it is already watching when the stored message
    // loads. The window counts as inactive, which rules that out as the reason for the silence.
    DesktopNotifier watching(*restarted.controller, dashboard(), *shell, options);
    restarted.start();
    // Without a loaded message the empty result below would prove nothing.
    ASSERT_FALSE(restarted.controller->messages().isEmpty());
    test::settleWindow(window(), 5);
    EXPECT_TRUE(service.shown.isEmpty());
}

TEST_F(DesktopNotifierTest, WithoutActionsOrWithoutAServiceTheAppGoesOn) {
    // Set before publishing, so the notifier never sees the service offering actions.
    service.capabilities = {QStringLiteral("body")};
    ASSERT_TRUE(service.publishOn(bus.connect(QStringLiteral("service"))));
    startNotifier();
    const QString file = peer.dataDir.write(QStringLiteral("outbox/a.bin"), QByteArray(100, 'a'));
    QCoro::Task<void> sending = peer.controller->sendFile(app.asDevice(), file);
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 1; }, 20s));
    // Two entries instead of the six an offer otherwise has: the accept and reject pairs are left
    // out, while the default pair stays.
    EXPECT_EQ(service.shown.at(0).actions, (QStringList{QStringLiteral("default"), QStringLiteral("Open Tavvel")}))
        << "no buttons the service cannot show";
    // With no Accept button, the decision is made in the window, and the sending can then finish.
    dashboard().acceptTransfer(app.controller->transfers().first().id);
    test::runCoro(std::move(sending), 30s);

    // The service goes away: messages still arrive, nothing breaks.
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    ASSERT_TRUE(peerSays(QStringLiteral("anyone there?")));
    test::settleWindow(window(), 5);
    // The count of one is the earlier offer; peerSays() above has shown that the message itself
    // still arrived.
    EXPECT_EQ(service.shown.size(), 1);
}

}  // namespace
}  // namespace tavvel
