// The real window, offscreen: which layout shows at which width, what the shared views show
// for the controller's state, taps on rows and buttons, and the language switch. Set
// TAVVEL_SCREENSHOT_DIR to keep a picture of each state.
#include "app_window_test_support.h"
#include "dashboard_test_support.h"
#include "transfer_app_controller_test_access.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QQuickItem>
#include <QSet>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::AppWindowTest;
using test::clickItem;
using test::ControllerUnderTest;
using test::findItem;
using test::History;
using test::makeDevice;
using test::makeGroup;
using test::makeMember;
using test::makeMessage;
using test::makeTransfer;
using test::runCoro;
using test::settleWindow;
using test::waitUntil;

// Reads every text from the strings object by reflection, so a text added later is covered without
// touching the tests. propertyOffset() skips properties inherited from a base class, and a set
// folds equal texts, so two properties that both read "Send" would count once.
QSet<QString> allTexts(TransferLanguage language) {
    QSet<QString> texts;
    const TransferStrings strings(language);
    const QMetaObject &meta = TransferStrings::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        // Only plain strings are collected; a property of another type would turn into text no
        // label shows, or into an empty string.
        if (meta.property(i).metaType() == QMetaType::fromType<QString>()) {
            texts.insert(meta.property(i).readOnGadget(&strings).toString());
        }
    }
    return texts;
}

// One group of two members, two direct messages from d1 and one transfer with d1. The history does
// not make d1 a known device, so a test that needs its row calls rememberDevice as well. The group
// has no transfer of its own, which the file badge check relies on.
History richHistory() {
    History history;
    history.groups.append(makeGroup(QStringLiteral("group-0000000000000001"), QStringLiteral("Design team"),
                                    {makeMember(QStringLiteral("d1"), QStringLiteral("Studio")),
                                     makeMember(QStringLiteral("d2"), QStringLiteral("Pixel"))}));
    history.messages.append(
        makeMessage(QStringLiteral("m2"), QStringLiteral("d1"), std::nullopt, QStringLiteral("The build is green")));
    history.messages.append(
        makeMessage(QStringLiteral("m1"), QStringLiteral("d1"), std::nullopt, QStringLiteral("Morning!")));
    history.transfers.append(makeTransfer(QStringLiteral("t1"), QStringLiteral("d1")));
    return history;
}

// Every check goes through a visible item's name, so these helpers keep lookup and settling in one
// place. Checks of absence use shown(), since item() reports a failure for a name that does not
// exist.
class DashboardWindowTest : public AppWindowTest {
protected:
    // The height is always 760, so the width alone picks the layout. The recording clipboard and
    // launcher are passed in place of the real ones.
    void open(ControllerUnderTest &app, int width, TransferLanguage language = TransferLanguage::english) {
        openWindow(*app.controller,
                   {std::make_shared<test::RecordingClipboard>(), std::make_shared<test::RecordingLauncher>()},
                   QSize(width, 760), language);
    }

    void settle() const { settleWindow(window()); }

    // The first visible item with that name, or any item when none is visible; a missing
    // item fails the test and yields a stand-in, so the test goes on without crashing.
    QQuickItem *item(const char *name) const {
        // The visible match has to come first because a hidden layout can hold an item of the same
        // name. The second pass lets tests read hidden items too, so a correct text alone does not
        // prove that the item is on screen.
        const QString objectName = QString::fromLatin1(name);
        QQuickItem *found = findItem(window()->contentItem(), objectName, true);
        if (!found) {
            found = findItem(window()->contentItem(), objectName, false);
        }
        if (!found) {
            ADD_FAILURE() << "no item named " << name;
            // Made once, at the first miss, and shared by later ones. Reading "text" from it gives
            // an empty string, so the checks that follow fail in the ordinary way.
            static QQuickItem *standIn = new QQuickItem;  // lives to the end of the run
            return standIn;
        }
        return found;
    }
    // A missing item is a plain false here, with no failure recorded, which is what EXPECT_FALSE
    // needs.
    bool shown(const char *name) const { return findItem(window()->contentItem(), QString::fromLatin1(name)); }
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    QColor color(const char *name) const { return item(name)->property("color").value<QColor>(); }

    // Settles after the click so that the next check sees the bindings and layout that the click
    // changed.
    void click(QQuickItem *target) const {
        clickItem(window(), target);
        settle();
    }
    QSet<QString> visibleTexts() const { return test::visibleTexts(window()); }
};

// One window is resized through all the widths, not opened anew for each, so the switch itself is
// tested and not just the first layout.
TEST_F(DashboardWindowTest, LayoutFollowsTheWidthAt820) {
    ControllerUnderTest app;
    app.start();
    open(app, 1180);
    const struct {
        int width;
        // 820 is the narrowest desktop width and 819 the widest phone width. From the second case
        // on, each step crosses that limit, in alternating directions.
        bool desktop;
    } cases[] = {{820, true}, {819, false}, {1180, true}, {390, false}, {1400, true}};
    for (const auto &c : cases) {
        window()->resize(c.width, 760);
        settle();
        EXPECT_EQ(shown("desktopLayout"), c.desktop) << c.width;
        EXPECT_EQ(shown("phoneLayout"), !c.desktop) << c.width;
        EXPECT_EQ(shown("desktopAppBar"), c.desktop) << c.width;
        EXPECT_EQ(shown("mobileAppBar"), !c.desktop) << c.width;
        EXPECT_EQ(dashboard().wideWindow(), c.desktop);
        EXPECT_EQ(dashboard().wideBody(), c.desktop);
        if (c.desktop) {
            // Both side columns keep their width from 820 to 1400, so the conversation takes up
            // the difference.
            EXPECT_EQ(item("workspaceRail")->width(), 64);
            EXPECT_EQ(item("deviceSidebar")->width(), 336);
            // Address actions are offered on narrow windows only.
            EXPECT_FALSE(shown("localSummaryCopyButton"));
        } else {
            EXPECT_TRUE(shown("localSummaryCopyButton"));
            EXPECT_TRUE(shown("deviceListQrButton"));
            EXPECT_EQ(text("deviceListTitle"), QStringLiteral("Nearby devices"));
        }
    }
}

TEST_F(DashboardWindowTest, FileHistoryBadgeCountsVisibleTransfers) {
    ControllerUnderTest app;
    app.start();
    open(app, 1180);
    const struct {
        int transfers;
        // The last exact number is 99; from 100 on the text stays "99+".
        const char *badge;  // nullptr: no badge
    } cases[] = {{0, nullptr}, {1, "1"}, {7, "7"}, {99, "99"}, {100, "99+"}, {150, "99+"}};
    // Kept outside the loop because the transfers add up in one controller. The cases add 0, 1, 6,
    // 92, 1 and 50 transfers, with the unique ids t0 to t149.
    int made = 0;
    for (const auto &c : cases) {
        for (; made < c.transfers; ++made) {
            TransferAppControllerTestAccess::rememberTransfer(
                *app.controller, makeTransfer(QStringLiteral("t%1").arg(made), QStringLiteral("d1")));
        }
        settle();
        EXPECT_EQ(shown("fileHistoryBadge"), c.badge != nullptr) << c.transfers;
        if (c.badge) {
            EXPECT_EQ(text("fileHistoryBadgeText"), QString::fromLatin1(c.badge)) << c.transfers;
        }
    }
    screenshot(QStringLiteral("desktop-badge-99plus"));

    // The phone layout's file list is hidden at this width and builds no tiles; a batch of files
    // used to build one unseen tile per transfer and slowed every send of the batch.
    EXPECT_EQ(item("transferTiles")->property("count").toInt(), 0);
    window()->resize(400, 760);
    settle();
    click(item("navigationDestination1"));
    // The list is not capped as the badge is: all 150 transfers get a tile once the files tab is
    // open.
    EXPECT_EQ(item("transferTiles")->property("count").toInt(), 150);
}

// The same window is checked before and after the first device becomes known, so the change must
// reach the view while it is open.
TEST_F(DashboardWindowTest, DeviceListAndCreateGroupFollowTheKnownDevices) {
    ControllerUnderTest app;
    app.start();
    open(app, 1180);
    // The controller has started but knows no other device, so there is nobody to put in a group.
    // The app itself does not count as online either.
    EXPECT_FALSE(item("createGroupButton")->isEnabled());
    EXPECT_TRUE(shown("emptyDeviceState"));
    EXPECT_FALSE(shown("emptyStateQrButton"));  // no QR action on the desktop layout
    EXPECT_EQ(text("onlineCountText"), QStringLiteral("0 online"));
    EXPECT_EQ(color("onlineCountBadge"), item("onlineCountBadge")->property("color").value<QColor>());
    // Kept for comparison, so the test asks only that the badge changes its colour once a device
    // is online and does not fix either colour.
    const QColor neutralBadge = color("onlineCountBadge");

    // Puts the device straight into the controller, so no discovery on a network is needed.
    TransferAppControllerTestAccess::rememberDevice(
        *app.controller, makeDevice(QStringLiteral("d1"), QStringLiteral("Studio"), 53000, QStringLiteral("macos")));
    settle();
    EXPECT_TRUE(item("createGroupButton")->isEnabled());
    EXPECT_FALSE(shown("emptyDeviceState"));
    EXPECT_TRUE(shown("deviceTile_d1"));
    EXPECT_EQ(text("deviceTileName"), QStringLiteral("Studio"));
    EXPECT_EQ(text("deviceTileEndpoint"), QStringLiteral("127.0.0.1:53000"));
    EXPECT_EQ(text("onlineCountText"), QStringLiteral("1 online"));
    EXPECT_NE(color("onlineCountBadge"), neutralBadge);
}

TEST_F(DashboardWindowTest, ChipAndRailDotFollowTheControllerState) {
    // Empty means the readiness check is still pending; a value is its answer. The test and the
    // callback share it, which lets the test hold the controller in its starting state for as long
    // as it needs.
    auto released = std::make_shared<std::optional<bool>>();
    ControllerUnderTest app({}, [released]() -> QCoro::Task<PlatformNetworkReadiness> {
        // Sleeping with co_await hands control back to the event loop between polls. A blocking
        // wait would freeze the window that has to be checked meanwhile.
        while (!released->has_value()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
        PlatformNetworkReadiness readiness;
        // The first star follows the shared pointer, the second reads the optional, which the loop
        // above has made sure is filled.
        readiness.ready = **released;
        readiness.message = readiness.ready ? QStringLiteral("Local network ready.") : QStringLiteral("No network.");
        co_return readiness;
    });
    // Opened before start, unlike in the other tests, so that the state before any start can be
    // seen.
    open(app, 1180);
    QQuickItem *chip = item("appBarStatusChip");
    ASSERT_NE(chip, nullptr);
    // Reads the label anew at each call, so one lambda serves all three states.
    const auto chipText = [&] { return chip->property("label").toString(); };

    EXPECT_EQ(chipText(), QStringLiteral("Offline"));
    // fromRgba takes the alpha byte first; without the leading FF the expected colour would be
    // transparent and would not match.
    EXPECT_EQ(color("railStatusDot"), QColor::fromRgba(0xFFEF4444));
    EXPECT_TRUE(item("refreshButton")->isEnabled());

    // The task is kept and not awaited: it runs up to the pending readiness check and stays there
    // until the value is released.
    auto start = app.controller->start();
    settle();
    EXPECT_EQ(chipText(), QStringLiteral("Starting"));
    EXPECT_EQ(color("railStatusDot"), QColor::fromRgba(0xFFF59E0B));
    // Refresh is off only while a start is running; it is on both when offline and when online.
    // The two address buttons need an address, which does not exist yet.
    EXPECT_FALSE(item("refreshButton")->isEnabled());
    EXPECT_FALSE(item("railCopyAddressButton")->isEnabled());
    EXPECT_FALSE(item("railShowQrButton")->isEnabled());
    screenshot(QStringLiteral("desktop-starting"));

    *released = true;
    // The value must be released first, or this would wait in vain until its 30 seconds are over.
    test::runCoro(std::move(start), std::chrono::seconds(30));
    settle();
    EXPECT_EQ(chipText(), QStringLiteral("Online"));
    EXPECT_EQ(color("railStatusDot"), QColor::fromRgba(0xFF07C160));
    EXPECT_TRUE(item("refreshButton")->isEnabled());
    EXPECT_TRUE(item("railCopyAddressButton")->isEnabled());
    EXPECT_EQ(text("localSummaryAddress"), *app.controller->localEndpoint());

    // The controller is left alone here: the phone layout has to show the state it is already in.
    window()->resize(400, 760);
    settle();
    EXPECT_EQ(text("mobileStatusText"), QStringLiteral("Online"));
    EXPECT_EQ(color("mobileStatusDot"), QColor::fromRgba(0xFF07C160));
}

// The check answers at once with "not ready", so start ends without an endpoint. The reason then
// takes the place where the address would be.
TEST_F(DashboardWindowTest, NotReadyNetworkShowsOfflineAndTheReason) {
    ControllerUnderTest app({}, []() -> QCoro::Task<PlatformNetworkReadiness> {
        PlatformNetworkReadiness readiness;
        readiness.ready = false;
        readiness.message = QStringLiteral("Local network access is off.");
        co_return readiness;
    });
    app.start();
    open(app, 400);
    EXPECT_EQ(text("mobileStatusText"), QStringLiteral("Offline"));
    EXPECT_EQ(text("localSummaryAddress"), QStringLiteral("Local network access is off."));
    EXPECT_FALSE(shown("localSummaryCopyButton"));  // no endpoint, no address actions
}

TEST_F(DashboardWindowTest, HistoryTroubleStaysInSightUntilClosedOrMended) {
    ControllerUnderTest app(richHistory());
    // The file is swapped before start, so that loading meets the damaged one and not the one made
    // from the history.
    const QString groupsFile = app.dataDir.filePath(QStringLiteral("groups.json"));
    QFile::remove(groupsFile);
    // The text breaks off inside the members array, so it is not valid JSON. The name carries
    // markup, which must not be rendered if a warning ever quotes the file; hence the check for
    // plain text below.
    app.dataDir.write(QStringLiteral("groups.json"), R"([{"id": "g", "name": "<b>cut</b>", "members": [)");
    app.start();
    open(app, 1180);
    // The start ended with its own status line; the warning is still there, as plain text.
    EXPECT_TRUE(app.controller->statusText().startsWith(QStringLiteral("Local network ready.")));
    ASSERT_TRUE(shown("historyLoadWarningText"));
    EXPECT_EQ(text("historyLoadWarningText"), app.controller->historyWarning());
    EXPECT_TRUE(text("historyLoadWarningText").startsWith(QStringLiteral("History could not be loaded: groups.json")));
    EXPECT_EQ(item("historyLoadWarningText")->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_FALSE(shown("historySaveErrorText"));
    screenshot(QStringLiteral("desktop-history-warning"));

    // Closing the banner also clears the warning in the controller, not just the view.
    click(item("historyLoadWarningClose"));
    EXPECT_FALSE(shown("historyLoadWarningText"));
    EXPECT_EQ(app.controller->historyWarning(), QString());

    // A save that fails shows for as long as saves fail.
    const QString folder = app.dataDir.path();
    // With the folder moved away and a plain file under its name, nothing can be written below
    // that path, and the folder cannot be created again either.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    QFile(folder).open(QIODevice::WriteOnly);
    const IncomingMessage unsaved =
        makeMessage(QStringLiteral("m3"), QStringLiteral("d1"), std::nullopt, QStringLiteral("Lost?"));
    TransferAppControllerTestAccess::rememberMessage(*app.controller, unsaved);
    // The results are kept in variables and asserted only after the folder is back. A failing
    // ASSERT leaves the test at once and would skip the repair.
    const bool failing = waitUntil([&] { return !app.controller->historySaveError().isEmpty(); });
    settle();
    const bool bannerShown = shown("historySaveErrorText");
    const QString bannerText = bannerShown ? text("historySaveErrorText") : QString();
    // The file has to go first, because it occupies the name that the folder gets back.
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    ASSERT_TRUE(failing);
    ASSERT_TRUE(bannerShown);
    EXPECT_EQ(bannerText, app.controller->historySaveError());
}

TEST_F(DashboardWindowTest, DesktopConversationFollowsTheTappedRow) {
    ControllerUnderTest app(richHistory());
    app.start();
    open(app, 1180);
    // Added after the window is open, so the row has to appear live. The id matches the sender in
    // the history, which joins the old messages and the transfer to this device.
    TransferAppControllerTestAccess::rememberDevice(
        *app.controller, makeDevice(QStringLiteral("d1"), QStringLiteral("Studio"), 53000, QStringLiteral("macos")));
    settle();
    EXPECT_EQ(text("conversationTitle"), QStringLiteral("Choose a recipient"));
    EXPECT_EQ(text("conversationSubtitle"), QStringLiteral("Select an online device or scan a connection QR"));
    // With no recipient there is no kind to show and nothing to write to, so the button is hidden
    // and the field disabled.
    EXPECT_FALSE(shown("conversationKindButton"));
    EXPECT_FALSE(item("composerField")->isEnabled());

    click(item("deviceTile_d1"));
    EXPECT_EQ(text("conversationTitle"), QStringLiteral("Studio"));
    EXPECT_EQ(text("conversationSubtitle"), QStringLiteral("127.0.0.1:53000"));
    EXPECT_EQ(item("conversationKindButton")->property("tooltip").toString(), QStringLiteral("Device connected"));
    EXPECT_EQ(item("deviceTileTrailing")->property("glyph").toString(), QStringLiteral("check_circle"));
    EXPECT_TRUE(item("composerField")->isEnabled());
    EXPECT_EQ(item("composerPlaceholder")->property("text").toString(), QStringLiteral("Message Studio"));
    screenshot(QStringLiteral("desktop-device-selected"));

    // Goes from the device straight to the group, so title, subtitle and tooltip must all be
    // replaced and not just filled in.
    click(item("groupTile_group-0000000000000001"));
    EXPECT_EQ(text("conversationTitle"), QStringLiteral("Design team"));
    EXPECT_EQ(text("conversationSubtitle"), QStringLiteral("2 members"));
    EXPECT_EQ(item("conversationKindButton")->property("tooltip").toString(), QStringLiteral("Group"));
    EXPECT_FALSE(shown("fileHistoryBadge"));  // the group has no transfers

    // Calls the dashboard directly, so the overlay is tested without a real drag from the system.
    dashboard().dragEntered();
    settle();
    EXPECT_TRUE(shown("dropOverlay"));
    EXPECT_EQ(text("dropOverlayText"), QStringLiteral("Drop files to send"));
    screenshot(QStringLiteral("desktop-drop-overlay"));
    dashboard().dragExited();
    settle();
    EXPECT_FALSE(shown("dropOverlay"));
}

TEST_F(DashboardWindowTest, PhoneConversationIsFullScreenWithAWayBack) {
    ControllerUnderTest app(richHistory());
    app.start();
    open(app, 400);
    TransferAppControllerTestAccess::rememberDevice(
        *app.controller, makeDevice(QStringLiteral("d1"), QStringLiteral("Studio"), 53000, QStringLiteral("android")));
    settle();
    screenshot(QStringLiteral("phone-home"));

    click(item("navigationDestination1"));
    EXPECT_EQ(dashboard().mobileTab(), 1);
    EXPECT_TRUE(shown("mobileTransfersPanel"));
    EXPECT_FALSE(shown("mobileDeviceList"));
    click(item("navigationDestination2"));
    EXPECT_TRUE(shown("mobileMeActions"));
    EXPECT_TRUE(shown("mobileLocalSummary"));
    screenshot(QStringLiteral("phone-me"));
    // Back to the first tab, since the device row to be tapped is in its list.
    click(item("navigationDestination0"));

    click(item("deviceTile_d1"));
    EXPECT_TRUE(shown("mobileConversation"));
    EXPECT_FALSE(shown("mobileHomeScreen"));
    EXPECT_FALSE(shown("mobileAppBar"));
    // Full screen: the conversation's own header is the top of the window, with no empty bar above.
    EXPECT_EQ(item("mobileChatHeader")->mapToScene(QPointF(0, 0)).y(), 0);
    EXPECT_EQ(text("mobileChatTitle"), QStringLiteral("Studio"));
    EXPECT_EQ(text("mobileChatSubtitle"), QStringLiteral("127.0.0.1:53000"));
    EXPECT_TRUE(shown("moreActionsButton"));
    // The one transfer in the history is with d1, so the badge counts the open conversation.
    EXPECT_EQ(text("fileHistoryBadgeText"), QStringLiteral("1"));
    screenshot(QStringLiteral("phone-conversation"));

    // A device's menu offers its details and trust, never the group's actions.
    click(item("moreActionsButton"));
    settleWindow(window(), 1, true);
    EXPECT_TRUE(shown("deviceDetailsMenuItem"));
    EXPECT_TRUE(shown("trustMenuItem"));
    EXPECT_FALSE(shown("deleteGroupMenuItem"));
    // Escape must close the menu alone; the conversation under it stays open.
    test::pressKey(window(), Qt::Key_Escape);
    settleWindow(window(), 1, true);
    EXPECT_FALSE(shown("trustMenuItem"));
    EXPECT_TRUE(shown("mobileConversation"));

    click(item("backButton"));
    EXPECT_FALSE(dashboard().hasConversation());
    EXPECT_TRUE(shown("mobileHomeScreen"));
    EXPECT_TRUE(shown("mobileAppBar"));
    EXPECT_EQ(dashboard().mobileTab(), 0);
}

// Messages and offers from real peers that reach a conversation other than the open one mark
// its row, the phone's chats tab and the total; a waiting offer marks the row and the rail's
// files button until it is decided. Opening a conversation clears its count.
TEST_F(DashboardWindowTest, UnreadCountsAndWaitingOffersMarkTheirRowsUntilOpened) {
    // Two more full controllers act as senders: one whose conversation stays closed and one whose
    // conversation is open. Both start first because their ids are needed for the history and the
    // rows.
    ControllerUnderTest peer;
    peer.start();
    ControllerUnderTest current;
    current.start();
    const RemoteDevice peerDevice = peer.asDevice();
    const RemoteDevice openDevice = current.asDevice();
    History history;  // what was there before is read already
    history.messages.append(makeMessage(QStringLiteral("before"), peerDevice.id));
    ControllerUnderTest app(history);
    app.start();
    open(app, 1280);
    window()->resize(1280, 800);
    TransferAppControllerTestAccess::rememberDevice(*app.controller, peerDevice);
    TransferAppControllerTestAccess::rememberDevice(*app.controller, openDevice);
    settle();
    dashboard().selectDevice(openDevice.id);
    const RemoteDevice me = app.asDevice();
    // Kept as byte arrays in named variables because item() takes a char pointer, which is valid
    // only while its array lives.
    const QByteArray peerTile = "deviceTile_" + peerDevice.id.toUtf8();
    const QByteArray openTile = "deviceTile_" + openDevice.id.toUtf8();
    // The row's badge text, "" while it has none.
    const auto badge = [&](const QByteArray &row) {
        QQuickItem *text = findItem(item(row.constData()), QStringLiteral("unreadBadgeText"));
        return text ? text->property("text").toString() : QString();
    };
    const auto pendingMark = [&](const QByteArray &row) {
        return findItem(item(row.constData()), QStringLiteral("pendingDecisionMark")) != nullptr;
    };
    // Waits for the total number of messages, including the one from the history: 1 + 2 + 1 makes
    // 4 below, and the group message makes 5.
    const auto arrived = [&](qsizetype messages) {
        return waitUntil([&] { return app.controller->messages().size() == messages; }, std::chrono::seconds(30));
    };
    EXPECT_EQ(dashboard().unreadCount(), 0);
    EXPECT_EQ(badge(peerTile), QString());

    for (const char *text : {"one", "two"}) {
        runCoro(peer.controller->sendMessage(QString::fromLatin1(text), me), std::chrono::seconds(30));
    }
    runCoro(current.controller->sendMessage(QStringLiteral("seen at once"), me), std::chrono::seconds(30));
    ASSERT_TRUE(arrived(4));
    settle();
    EXPECT_EQ(badge(peerTile), QStringLiteral("2"));
    EXPECT_EQ(badge(openTile), QString()) << "the open conversation counts nothing";
    EXPECT_EQ(dashboard().unreadCount(), 2);
    EXPECT_FALSE(shown("railPendingDecisionDot"));

    // An offer waits for a decision in the peer's conversation; a group gets a message.
    test::TempDir files;
    // The task is kept and not run to its end here, because the send finishes only after the offer
    // is decided. The folder with the file must live until then.
    auto offering = peer.controller->sendFile(me, files.write(QStringLiteral("plan.txt"), "plan"));
    ASSERT_TRUE(waitUntil([&] { return !app.controller->transfers().isEmpty(); }, std::chrono::seconds(30)));
    const GroupConversation group =
        runCoro(peer.controller->createGroup({me}, QStringLiteral("Crew")), std::chrono::seconds(30));
    runCoro(peer.controller->sendGroupMessage(QStringLiteral("hi all"), group), std::chrono::seconds(30));
    ASSERT_TRUE(arrived(5));
    settle();
    const QByteArray groupTile = "groupTile_" + group.id.toUtf8();
    // The waiting offer counts like a message: 2 + 1 makes 3. With the group's 1 the total is 4.
    EXPECT_EQ(badge(peerTile), QStringLiteral("3"));
    EXPECT_TRUE(pendingMark(peerTile));
    EXPECT_FALSE(pendingMark(openTile));
    EXPECT_EQ(badge(groupTile), QStringLiteral("1"));
    EXPECT_EQ(dashboard().unreadCount(), 4);
    EXPECT_TRUE(dashboard().hasPendingDecisions());
    EXPECT_TRUE(shown("railPendingDecisionDot"));
    screenshot(QStringLiteral("desktop-unread-and-waiting-offer"));

    // Opening the peer clears its count; the offer still waits until it is accepted.
    click(item(peerTile.constData()));
    EXPECT_EQ(badge(peerTile), QString());
    EXPECT_TRUE(pendingMark(peerTile));
    // Only the group's message is left: 4 less the peer's 3.
    EXPECT_EQ(dashboard().unreadCount(), 1);
    dashboard().acceptTransfer(app.controller->transfers().first().id);
    // The send can end now that the offer is accepted; the marks are checked after it.
    runCoro(std::move(offering), std::chrono::seconds(30));
    settle();
    EXPECT_FALSE(pendingMark(peerTile));
    EXPECT_FALSE(shown("railPendingDecisionDot"));
    EXPECT_FALSE(dashboard().hasPendingDecisions());

    // The phone layout: the chats tab carries the total; the group opened clears it.
    window()->resize(400, 800);
    // The peer's conversation is still open and would fill the phone's window, hiding the tabs
    // with the badge.
    dashboard().leaveConversation();
    settle();
    EXPECT_EQ(findItem(item("navigationBadges0"), QStringLiteral("unreadBadgeText"))->property("text").toString(),
              QStringLiteral("1"));
    screenshot(QStringLiteral("phone-unread-tab"));
    click(item(groupTile.constData()));
    EXPECT_EQ(dashboard().unreadCount(), 0);
    dashboard().leaveConversation();
    settle();
    EXPECT_FALSE(findItem(item("navigationBadges0"), QStringLiteral("unreadBadgeText")));
}

// Compares what is on screen with the full text tables of both languages, so a label that keeps
// its old text is found without being named here.
TEST_F(DashboardWindowTest, ChineseReplacesEveryTextAtOnce) {
    const QSet<QString> english = allTexts(TransferLanguage::english);
    const QSet<QString> chinese = allTexts(TransferLanguage::chinese);
    for (int width : {1180, 400}) {
        ControllerUnderTest app(richHistory());
        app.start();
        open(app, width);
        TransferAppControllerTestAccess::rememberDevice(
            *app.controller, makeDevice(QStringLiteral("d1"), QStringLiteral("Studio"), 53000));
        settle();

        const QSet<QString> before = visibleTexts();
        // More than eight known texts must be visible first; with none on screen, the check for
        // leftover English would pass without proving anything. The copies are needed because
        // intersect changes the set it is called on.
        EXPECT_GT(QSet<QString>(before).intersect(english).size(), 8) << width;

        dashboard().setLanguage(TransferLanguage::chinese);
        settle();
        const QSet<QString> after = visibleTexts();
        // Names such as "Studio" are not in the table and may stay. A visible text that reads the
        // same in both languages would fail here.
        EXPECT_TRUE(QSet<QString>(after).intersect(english).isEmpty())
            << width << ": " << QStringList(QSet<QString>(after).intersect(english).values()).join(u'|').toStdString();
        // At least as many known texts as before, so a label that went blank does not pass as
        // translated.
        EXPECT_GE(QSet<QString>(after).intersect(chinese).size(), QSet<QString>(before).intersect(english).size())
            << width;
        // Spelled out here and not taken from the table, so a table filled with wrong texts is
        // noticed. Either text is enough, as the two widths show different views.
        EXPECT_TRUE(after.contains(QStringLiteral("1 在线")) || after.contains(QStringLiteral("显示二维码"))) << width;
        screenshot(QStringLiteral("chinese-%1").arg(width));
        // The fixture outlives this pass, but app does not. What the fixture holds is released
        // while the controller still exists, and the next pass opens a new window.
        tavvel.reset();
    }
}

}  // namespace
}  // namespace tavvel
