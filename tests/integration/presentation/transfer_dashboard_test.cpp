// The dashboard's state over real controllers: selection rules, what each conversation shows,
// the fallbacks before startup, language, and the actions that go through a real peer.
#include "presentation/transfer_dashboard.h"

#include "dashboard_test_support.h"
#include "transfer_app_controller_test_access.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaProperty>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::ControllerUnderTest;
using test::History;
using test::makeDevice;
using test::makeGroup;
using test::makeMember;
using test::makeMessage;
using test::makeTransfer;
using test::RecordingClipboard;
using test::runCoro;
using test::SignalRecorder;
using test::waitUntil;

// The clipboard is passed in so that the test keeps a share of it and can read what the dashboard
// copied, or put there what it is to paste. The launcher is made here and not handed out.
PlatformServices recordingServices(std::shared_ptr<RecordingClipboard> clipboard) {
    return {std::move(clipboard), std::make_shared<test::RecordingLauncher>()};
}

// Reduces rows to their ids, so that one comparison checks both which rows are there and their
// order.
QStringList ids(const QList<IncomingMessage> &messages) {
    QStringList result;
    for (const auto &m : messages)
        result.append(m.id);
    return result;
}
QStringList ids(const QList<FileTransferTask> &transfers) {
    QStringList result;
    for (const auto &t : transfers)
        result.append(t.id);
    return result;
}

const QString kGroup = QStringLiteral("group-00000000000000aa");

// Two peers and one group; each message/transfer id says whose conversation it belongs to.
History conversationHistory() {
    // Each entry below becomes a message and a transfer with the same id, so one list of expected
    // ids serves for both models.
    History history;
    // The five entries cover the ways a record can point at a conversation. `group-as-device` has
    // no group id but carries the group's id as its device id, and still has to count as part of
    // the group.
    const struct {
        const char *id;
        const char *deviceId;
        bool inGroup;
    } items[] = {
        {"d1-direct", "d1", false}, {"d1-in-group", "d1", true}, {"group-as-device", "group-00000000000000aa", false},
        {"d2-direct", "d2", false}, {"d2-in-group", "d2", true},
    };
    for (const auto &item : items) {
        // A missing group id is what makes an entry a direct one; an empty string is not used for
        // that.
        const auto group = item.inGroup ? std::optional(kGroup) : std::nullopt;
        history.messages.append(makeMessage(QString::fromLatin1(item.id), QString::fromLatin1(item.deviceId), group));
        history.transfers.append(makeTransfer(QString::fromLatin1(item.id), QString::fromLatin1(item.deviceId), group));
    }
    history.groups.append(makeGroup(kGroup, QStringLiteral("Team"),
                                    {makeMember(QStringLiteral("d1"), QStringLiteral("One")),
                                     makeMember(QStringLiteral("d2"), QStringLiteral("Two"))}));
    return history;
}

// Fixture with a dashboard in English unless told otherwise, over a controller that each test
// makes and starts itself. Tests that look at the state before startup leave out the start.
class TransferDashboardTest : public ::testing::Test {
protected:
    void makeDashboard(ControllerUnderTest &peer, TransferLanguage language = TransferLanguage::english) {
        dashboard = std::make_unique<TransferDashboard>(*peer.controller, recordingServices(clipboard), language);
    }
    void TearDown() override { dashboard.reset(); }

    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::unique_ptr<TransferDashboard> dashboard;
};

TEST_F(TransferDashboardTest, EachConversationShowsItsOwnMessagesAndTransfers) {
    ControllerUnderTest app(conversationHistory());
    app.start();
    makeDashboard(app);
    // The devices have to be known first, because selecting an unknown id changes nothing.
    for (const char *id : {"d1", "d2"}) {
        TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                        makeDevice(QString::fromLatin1(id), QString::fromLatin1(id)));
    }

    // What a device wrote in a group is left out of its direct conversation, so d1 shows one entry
    // of its two. With nothing selected all five show.
    const struct {
        const char *select;  // "" nothing, else a device id or the group id
        QStringList expected;
    } cases[] = {
        {"", {"d1-direct", "d1-in-group", "group-as-device", "d2-direct", "d2-in-group"}},
        {"d1", {"d1-direct"}},
        {"d2", {"d2-direct"}},
        {"group-00000000000000aa", {"d1-in-group", "group-as-device", "d2-in-group"}},
    };
    for (const auto &c : cases) {
        const QString target = QString::fromLatin1(c.select);
        if (target.isEmpty()) {
            dashboard->leaveConversation();
        } else if (target.startsWith(u"group-")) {
            dashboard->selectGroup(target);
        } else {
            dashboard->selectDevice(target);
        }
        // The lists are compared in order, so filtering must also keep the order of the history.
        EXPECT_EQ(ids(dashboard->messages()->items()), c.expected) << c.select;
        EXPECT_EQ(ids(dashboard->transfers()->items()), c.expected) << c.select;
        EXPECT_EQ(dashboard->transferCount(), c.expected.size()) << c.select;
        // The list of all transfers does not follow the selection.
        EXPECT_EQ(dashboard->allTransfers()->count(), 5);
    }
}

TEST_F(TransferDashboardTest, SelectingSwitchesTabAndTargetAndClearsTheMessageError) {
    ControllerUnderTest app(conversationHistory());
    app.start();
    makeDashboard(app);
    // Nothing listens on port 1, so sending there fails and leaves an error.
    TransferAppControllerTestAccess::rememberDevice(*app.controller,
                                                    makeDevice(QStringLiteral("dead"), QStringLiteral("Gone"), 1));

    dashboard->selectDevice(QStringLiteral("dead"));
    dashboard->setMessageText(QStringLiteral("  hi there  "));
    runCoro(dashboard->_sendMessage(), std::chrono::seconds(20));
    EXPECT_FALSE(dashboard->messageError().isEmpty());
    // After a failed send the text stays exactly as typed, spaces included, so that it can be sent
    // again.
    EXPECT_EQ(dashboard->messageText(), QStringLiteral("  hi there  "));
    EXPECT_FALSE(dashboard->sendingMessage());

    // Tab 2 is chosen so that the return to tab 0 on selecting a group can be seen.
    dashboard->setMobileTab(2);
    EXPECT_EQ(dashboard->mobileTab(), 2);
    EXPECT_EQ(dashboard->conversationName(), QStringLiteral("Gone"));  // a tab keeps the selection

    dashboard->selectGroup(kGroup);
    EXPECT_EQ(dashboard->mobileTab(), 0);
    // A device and a group are never selected together: choosing either one drops the other.
    EXPECT_FALSE(dashboard->selectedDevice().has_value());
    ASSERT_TRUE(dashboard->selectedGroup().has_value());
    EXPECT_EQ(dashboard->conversationName(), QStringLiteral("Team"));
    EXPECT_TRUE(dashboard->messageError().isEmpty());

    dashboard->selectDevice(QStringLiteral("dead"));
    EXPECT_FALSE(dashboard->selectedGroup().has_value());
    // This is the map QML reads, with the address already joined from host and port.
    EXPECT_EQ(dashboard->selectedDeviceValue().toMap().value(QStringLiteral("endpoint")).toString(),
              QStringLiteral("127.0.0.1:1"));

    dashboard->leaveConversation();
    EXPECT_FALSE(dashboard->hasConversation());
    EXPECT_TRUE(dashboard->conversationName().isEmpty());

    dashboard->selectDevice(QStringLiteral("no-such-device"));  // a stale row changes nothing
    EXPECT_FALSE(dashboard->hasConversation());
}

TEST_F(TransferDashboardTest, SelectedDeviceKeepsItsRecordUntilItDropsOut) {
    ControllerUnderTest app;
    app.start();
    makeDashboard(app);
    RemoteDevice device = makeDevice(QStringLiteral("d1"), QStringLiteral("Laptop"), 1111);
    device.discovered = true;
    TransferAppControllerTestAccess::rememberDevice(*app.controller, device);
    dashboard->selectDevice(QStringLiteral("d1"));

    device.port = 2222;
    device.lastSeenAt = DateTime::now();
    TransferAppControllerTestAccess::rememberDevice(*app.controller, device);
    // The list follows the controller with a delay, so the new port has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return dashboard->devices()->items().first().port == 2222; }));
    // The selection keeps the record as it was when chosen, 1111, while the list already shows
    // 2222.
    EXPECT_EQ(dashboard->selectedDevice()->port, 1111);
    // The row is still marked as selected although the two records differ, so the match does not
    // rest on the port.
    EXPECT_TRUE(dashboard->devices()->data(dashboard->devices()->index(0), DeviceListModel::SelectedRole).toBool());

    // Last heard 20 seconds ago: the pruning timer removes it and the conversation ends.
    device.lastSeenAt = DateTime::now().addSeconds(-20);
    TransferAppControllerTestAccess::rememberDevice(*app.controller, device);
    // The limit is generous because the pruning runs on a real timer.
    ASSERT_TRUE(waitUntil([&] { return !dashboard->hasConversation(); }, std::chrono::seconds(10)));
    EXPECT_EQ(dashboard->devices()->count(), 0);
    EXPECT_TRUE(dashboard->messageError().isEmpty());
    // With the last device gone there is nobody left to form a group with.
    EXPECT_FALSE(dashboard->canCreateGroup());
}

TEST_F(TransferDashboardTest, DeviceRowsKeepTheirPlaceWhenLastSeenTimesChange) {
    ControllerUnderTest app;
    app.start();
    makeDashboard(app);
    // Name and id together, since two devices here differ only in the case of their names.
    const auto names = [&] {
        QStringList result;
        for (const RemoteDevice &d : dashboard->devices()->items())
            result.append(d.name + u'/' + d.id);
        return result;
    };
    // Reports a device as heard the given number of seconds ago, which is how the test sets the
    // controller's order apart from the order of the rows.
    const auto seen = [&](const char *id, const char *name, int secondsAgo) {
        RemoteDevice device = makeDevice(QString::fromLatin1(id), QString::fromLatin1(name));
        device.lastSeenAt = DateTime::now().addSeconds(-secondsAgo);
        TransferAppControllerTestAccess::rememberDevice(*app.controller, device);
    };
    // Seen in an order unlike the names': the newest last in name order.
    seen("d3", "charlie", 4);
    seen("d1", "Bravo", 3);
    seen("d2", "alpha", 2);
    seen("d0", "bravo", 1);  // the same name in another case: the id decides
    // Reports are gathered before they are drawn, so the rows are counted only once all four have
    // arrived.
    ASSERT_TRUE(waitUntil([&] { return dashboard->devices()->count() == 4; }));
    // Case is ignored: alpha, bravo, charlie. The two bravos tie, and d0 comes before d1.
    const QStringList order{"alpha/d2", "bravo/d0", "Bravo/d1", "charlie/d3"};
    EXPECT_EQ(names(), order);

    // The spies are connected once the first four rows are in, so they count only what happens
    // afterwards.
    QSignalSpy moved(dashboard->devices(), &QAbstractItemModel::rowsMoved);
    QSignalSpy inserted(dashboard->devices(), &QAbstractItemModel::rowsInserted);
    // Discovery refreshes each device in turn; the rows stay where they are.
    for (const auto &[id, name] : {std::pair{"d3", "charlie"}, {"d1", "Bravo"}, {"d2", "alpha"}}) {
        seen(id, name, 0);
        // The controller keeps the latest heard device first, so its own order does change with
        // each report while the rows must not follow.
        ASSERT_TRUE(waitUntil([&] { return app.controller->devices().first().id == QLatin1String(id); }));
        dashboard->selectDevice(QStringLiteral("d0"));  // flushes the redraw that waits
        EXPECT_EQ(names(), order) << id;
    }
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(inserted.count(), 0);

    // A new device takes its place by name, whenever it was seen.
    seen("d9", "Beta", 0);
    ASSERT_TRUE(waitUntil([&] { return dashboard->devices()->count() == 5; }));
    EXPECT_EQ(names(), (QStringList{"alpha/d2", "Beta/d9", "bravo/d0", "Bravo/d1", "charlie/d3"}));
    ASSERT_EQ(inserted.count(), 1);
    // The second argument of `rowsInserted` is the first new row. Beta sorts between alpha and
    // bravo, so that is row 1.
    EXPECT_EQ(inserted.first().at(1).toInt(), 1);
    EXPECT_EQ(moved.count(), 0);
}

TEST_F(TransferDashboardTest, SelectedGroupFollowsItsNewestRecord) {
    ControllerUnderTest peer;
    peer.start();
    History history;
    // The app starts with its own record of the group, holding x and the peer.
    history.groups.append(makeGroup(
        kGroup, QStringLiteral("Team"),
        {makeMember(QStringLiteral("x"), QStringLiteral("X")), GroupMember::fromRemoteDevice(peer.asDevice())}));
    ControllerUnderTest app(history);
    app.start();
    makeDashboard(app);
    dashboard->selectGroup(kGroup);
    ASSERT_EQ(dashboard->selectedGroup()->memberCount(), 2);

    // A member writes to the same group under a new name and with more members.
    const RemoteDevice self = app.asDevice();
    GroupMember selfMember = GroupMember::fromRemoteDevice(self);
    // The peer's record of the same group has the new name and the peer, the app and y as members,
    // but not x.
    const GroupConversation renamed = makeGroup(kGroup, QStringLiteral("Team renamed"),
                                                {GroupMember::fromRemoteDevice(peer.asDevice()), selfMember,
                                                 makeMember(QStringLiteral("y"), QStringLiteral("Y"))});
    runCoro(peer.controller->sendGroupMessage(QStringLiteral("hello group"), renamed, MessageKind::text),
            std::chrono::seconds(20));

    // The message comes over a real connection, so the new record arrives some time after the
    // sending has ended.
    ASSERT_TRUE(waitUntil([&] { return dashboard->messages()->count() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(dashboard->conversationName(), QStringLiteral("Team renamed"));
    // Members are merged, not replaced: x and the peer from the old record, the app and y from the
    // new one, with the peer counted once, make four.
    EXPECT_EQ(dashboard->selectedGroup()->memberCount(), 4);
    EXPECT_EQ(dashboard->selectedGroupValue().toMap().value(QStringLiteral("memberCount")).toInt(), 4);
    EXPECT_EQ(dashboard->messages()->items().first().content, QStringLiteral("hello group"));
}

// Every property's notify signal, found by the property's name as QML finds it.
class NotifyWatch {
public:
    // The object must outlive the watch, which keeps a plain pointer to it. The spies are
    // connected here, so only changes made after construction are noticed.
    explicit NotifyWatch(QObject *object)
        : m_object(object) {
        const QMetaObject *meta = object->metaObject();
        // Starting at the offset leaves out inherited properties such as `objectName`.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal()) {
                m_properties.push_back(property);
                // Each property gets a spy of its own, even where several share one signal.
                // Properties and spies are added in pairs, so the same index belongs to both.
                m_spies.push_back(std::make_unique<QSignalSpy>(object, property.notifySignal()));
            }
        }
    }
    // The properties whose notify signal was emitted since the last call.
    QStringList announced() {
        QStringList names;
        for (std::size_t i = 0; i < m_spies.size(); ++i) {
            if (!m_spies[i]->isEmpty()) {
                names.append(QString::fromLatin1(m_properties[i].name()));
            }
        }
        // Cleared after all have been read, so that each call reports only what came since the one
        // before.
        for (const auto &spy : m_spies) {
            spy->clear();
        }
        return names;
    }
    // The values of the properties whose type compares by value.
    QVariantMap values() const {
        QVariantMap result;
        for (const QMetaProperty &property : m_properties) {
            // A QVariant whose type has no equality compares as different even from its own copy,
            // so such a property would look changed in every case.
            if (property.metaType().isEqualityComparable()) {
                result.insert(QString::fromLatin1(property.name()), property.read(m_object));
            }
        }
        return result;
    }

private:
    QObject *m_object;
    std::vector<QMetaProperty> m_properties;
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

TEST_F(TransferDashboardTest, EachConcernAnnouncesOnlyItsOwnChanges) {
    ControllerUnderTest app(conversationHistory());
    app.start();
    makeDashboard(app);
    // Both widths get known values before the watch is made, so that 400 and 500 are real changes
    // and the setup itself is not reported.
    dashboard->setWindowWidth(1000);
    dashboard->setBodyWidth(1000);
    NotifyWatch watch(dashboard.get());
    // One property stands for each concern: which of them announced is what a case expects.
    const QStringList witnesses{
        QStringLiteral("strings"),       QStringLiteral("status"),    QStringLiteral("transferCount"),
        QStringLiteral("selectedGroup"), QStringLiteral("mobileTab"), QStringLiteral("windowWidth"),
        QStringLiteral("messageKind"),   QStringLiteral("dragging"),  QStringLiteral("manualConnectError")};
    // The cases run in order on one dashboard, each from the state the last one left. Opening the
    // group does not announce `mobileTab`, for instance, because the tab is still 0 at that point.
    const struct {
        const char *change;
        std::function<void()> make;
        QStringList announced;
    } cases[] = {
        {"a phone-wide window", [&] { dashboard->setWindowWidth(400); }, {QStringLiteral("windowWidth")}},
        {"a narrower body", [&] { dashboard->setBodyWidth(500); }, {QStringLiteral("windowWidth")}},
        {"another language",
         [&] { dashboard->setLanguageName(QStringLiteral("chinese")); },
         {QStringLiteral("strings")}},
        {"a drag over the body", [&] { dashboard->dragEntered(); }, {QStringLiteral("dragging")}},
        {"a group opened",
         [&] { dashboard->selectGroup(kGroup); },
         {QStringLiteral("transferCount"), QStringLiteral("selectedGroup")}},
        {"another phone tab", [&] { dashboard->setMobileTab(1); }, {QStringLiteral("mobileTab")}},
        {"another message kind",
         [&] { dashboard->setMessageKindName(QStringLiteral("link")); },
         {QStringLiteral("messageKind")}},
        {"a connection to no address",
         [&] {
             dashboard->setManualEndpointText(QStringLiteral("no address"));
             // Text that is no address fails without any connection being tried, so no longer time
             // limit is needed here.
             runCoro(dashboard->_connectManually());
         },
         {QStringLiteral("dragging"), QStringLiteral("manualConnectError")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.change);
        const QVariantMap before = watch.values();
        c.make();
        const QVariantMap after = watch.values();
        // Taken once for each case, because the call also empties the spies for the next one.
        const QStringList announced = watch.announced();
        QStringList concerns;
        // The concerns are gathered in the order of `witnesses`, so each case has to list its
        // expected ones in that order too.
        for (const QString &witness : witnesses) {
            if (announced.contains(witness)) {
                concerns.append(witness);
            }
        }
        // Joined into plain strings, so that a failure prints readable names.
        EXPECT_EQ(concerns.join(u' ').toStdString(), c.announced.join(u' ').toStdString())
            << "announced: " << announced.join(u' ').toStdString();
        // Whatever changed was announced, or QML would show it stale.
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            // Checked in one direction only: a value that changed must be announced, but an
            // announcement without a change is accepted.
            if (it.value() != before.value(it.key())) {
                EXPECT_TRUE(announced.contains(it.key())) << it.key().toStdString() << " changed unannounced";
            }
        }
    }
    // The dashboard is in Chinese by now, so the error is compared with the dashboard's own
    // strings and not with an English text.
    EXPECT_EQ(dashboard->manualConnectError(), dashboard->strings().invalidEndpoint());
}

TEST_F(TransferDashboardTest, FallbackTextsBeforeStartupFollowTheLanguage) {
    // Left unstarted, so there is neither an identity nor an address and the dashboard has to fall
    // back on its texts.
    ControllerUnderTest app;
    makeDashboard(app);
    SignalRecorder languageChanges(dashboard.get(), &TransferDashboard::languageChanged);
    SignalRecorder localStateChanges(dashboard.get(), &TransferDashboard::localStateChanged);
    SignalRecorder qrRequests(dashboard.get(), &TransferDashboard::localQrRequested);

    EXPECT_EQ(dashboard->displayName(), QStringLiteral("Starting"));
    EXPECT_EQ(dashboard->avatarEmoji(), QStringLiteral("👤"));
    EXPECT_EQ(dashboard->addressLine(), QStringLiteral("Preparing local address"));
    // Without an address neither action does anything: nothing reaches the clipboard and no code
    // is asked for.
    dashboard->copyLocalEndpoint();
    dashboard->showLocalQr();
    EXPECT_TRUE(clipboard->contents.isEmpty());
    EXPECT_EQ(qrRequests.count(), 0);

    dashboard->setLanguageName(QStringLiteral("chinese"));
    EXPECT_EQ(dashboard->language(), TransferLanguage::chinese);
    EXPECT_EQ(dashboard->languageName(), QStringLiteral("chinese"));
    EXPECT_TRUE(dashboard->strings().isChinese());
    EXPECT_EQ(dashboard->displayName(), QStringLiteral("启动中"));
    EXPECT_EQ(dashboard->addressLine(), QStringLiteral("正在准备本机地址"));
    EXPECT_EQ(languageChanges.count(), 1);
    // The fallback texts are in the language, so they are announced with it.
    EXPECT_EQ(localStateChanges.count(), 1);

    // The same dashboard is kept over the start, and has to replace its fallback texts with the
    // real name and address.
    app.start();
    EXPECT_EQ(dashboard->addressLine(), dashboard->localEndpointText());
    EXPECT_TRUE(dashboard->localEndpointText().startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_EQ(dashboard->displayName(), app.controller->identity()->name);
}

TEST_F(TransferDashboardTest, CopyingTheAddressUsesTheClipboardAndANotice) {
    ControllerUnderTest app;
    app.start();
    makeDashboard(app);
    SignalRecorder notices(dashboard.get(), &TransferDashboard::noticeRequested);
    SignalRecorder qrRequests(dashboard.get(), &TransferDashboard::localQrRequested);

    dashboard->copyLocalEndpoint();
    dashboard->showLocalQr();
    EXPECT_EQ(clipboard->contents, *app.controller->localEndpoint());
    // Copying raises one notice and showing the code raises none, so both calls together give a
    // count of one.
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.calls.first().first().toString(), QStringLiteral("Address copied"));
    ASSERT_EQ(qrRequests.count(), 1);
    // The code carries the very address that was copied.
    EXPECT_EQ(qrRequests.calls.first().first().toString(), *app.controller->localEndpoint());
}

TEST_F(TransferDashboardTest, ConnectAndChatWithARealPeer) {
    ControllerUnderTest app;
    app.start();
    ControllerUnderTest peer;
    peer.start();
    makeDashboard(app);
    // Another tab than 0, so that the jump to the conversation after connecting can be seen.
    dashboard->setMobileTab(1);

    // Two kinds of failure with different texts: input that cannot be read as an address, and a
    // proper address where nothing answers.
    const struct {
        QString input;
        QString error;
    } failures[] = {
        {QStringLiteral("not an address"), QStringLiteral("Use IP:port, a Tavvel connection code, or a room code.")},
        {QStringLiteral("127.0.0.1:1"),
         QStringLiteral("Could not reach that address. Check the IP, port, Wi-Fi, and receiver app.")},
    };
    for (const auto &failure : failures) {
        dashboard->setManualEndpointText(failure.input);
        runCoro(dashboard->_connectManually(), std::chrono::seconds(20));
        EXPECT_EQ(dashboard->manualConnectError(), failure.error) << failure.input.toStdString();
        // The input stays in the field after a failure, so that it can be corrected.
        EXPECT_EQ(dashboard->manualEndpointText(), failure.input);
        EXPECT_FALSE(dashboard->connecting());
    }

    // The spaces and the line break stand for a carelessly copied address: pasting trims them, and
    // also clears the error left by the last failure.
    clipboard->contents = QStringLiteral("  ") + *peer.controller->localEndpoint() + QStringLiteral("\n");
    dashboard->pasteManualEndpoint();
    EXPECT_EQ(dashboard->manualEndpointText(), *peer.controller->localEndpoint());
    EXPECT_TRUE(dashboard->manualConnectError().isEmpty());
    runCoro(dashboard->_connectManually(), std::chrono::seconds(20));
    EXPECT_TRUE(dashboard->manualConnectError().isEmpty());
    EXPECT_TRUE(dashboard->manualEndpointText().isEmpty());
    EXPECT_EQ(dashboard->mobileTab(), 0);
    ASSERT_TRUE(dashboard->selectedDevice().has_value());
    // Only an address was entered, so the id has to have come from the peer itself.
    EXPECT_EQ(dashboard->selectedDevice()->id, peer.controller->identity()->id);

    dashboard->setMessageText(QStringLiteral("   "));
    runCoro(dashboard->_sendMessage());
    EXPECT_TRUE(peer.controller->messages().isEmpty());  // blank text is not sent
    // Blank text is left in the field, whereas a message that was sent empties it.
    EXPECT_EQ(dashboard->messageText(), QStringLiteral("   "));

    dashboard->setMessageText(QStringLiteral("  hello peer  "));
    runCoro(dashboard->_sendMessage(), std::chrono::seconds(20));
    EXPECT_TRUE(dashboard->messageError().isEmpty());
    EXPECT_TRUE(dashboard->messageText().isEmpty());
    // Checked without waiting: once the send has ended, the peer already has the message.
    ASSERT_EQ(peer.controller->messages().size(), 1);
    EXPECT_EQ(peer.controller->messages().first().content, QStringLiteral("hello peer"));
    // The sender's own conversation shows the message too, marked as outbound. The blank attempt
    // has left no row.
    ASSERT_EQ(dashboard->messages()->count(), 1);
    EXPECT_TRUE(dashboard->messages()->items().first().isOutbound);
}

TEST_F(TransferDashboardTest, DroppedFilesGoToTheSelectedPeer) {
    ControllerUnderTest app;
    app.start();
    ControllerUnderTest peer;
    peer.start();
    makeDashboard(app);
    SignalRecorder notices(dashboard.get(), &TransferDashboard::noticeRequested);
    // The file gets a folder of its own, because the last drop below hands over the folder and not
    // the file.
    const QString file = app.dataDir.write(QStringLiteral("drop/report.txt"), QByteArray(5000, 'r'));

    dashboard->dragEntered();
    EXPECT_TRUE(dashboard->dragging());
    runCoro(dashboard->_sendDroppedFiles({QUrl::fromLocalFile(file)}));
    // The drag ends even though the drop is turned down.
    EXPECT_FALSE(dashboard->dragging());
    ASSERT_EQ(notices.count(), 1);
    // `takeFirst` empties the recorder again, so the next check can expect a count of one.
    EXPECT_EQ(notices.takeFirst().first().toString(), QStringLiteral("Select an online device before dropping files"));

    TransferAppControllerTestAccess::rememberDevice(*app.controller, peer.asDevice());
    dashboard->selectDevice(peer.controller->identity()->id);
    // A receiver is selected now, so the drop gets past the first check and fails because the path
    // does not exist.
    runCoro(dashboard->_sendDroppedFiles({QUrl::fromLocalFile(app.dataDir.filePath(QStringLiteral("missing")))}));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.takeFirst().first().toString(), QStringLiteral("No sendable files were dropped"));

    // The peer's user accepts the offer as soon as it shows up.
    QObject::connect(peer.controller.get(), &TransferAppController::changed, peer.controller.get(), [&] {
        for (const auto &task : peer.controller->transfers()) {
            // The signal comes on every change of the peer, so the status is checked to accept
            // only offers still waiting for an answer.
            if (task.status == FileTransferStatus::awaitingDecision) {
                peer.controller->acceptTransfer(task.id);
            }
        }
    });
    runCoro(dashboard->_sendDroppedFiles({QUrl::fromLocalFile(app.dataDir.filePath(QStringLiteral("drop")))}),
            std::chrono::seconds(30));
    EXPECT_FALSE(dashboard->sendingFile());
    EXPECT_TRUE(dashboard->fileError().isEmpty());
    // Dropping the folder sends the file inside it: one transfer, under the file's name. The two
    // refused drops left no row.
    ASSERT_EQ(dashboard->transfers()->count(), 1);
    const FileTransferTask sent = dashboard->transfers()->items().first();
    EXPECT_EQ(sent.fileName, QStringLiteral("report.txt"));
    EXPECT_EQ(sent.status, FileTransferStatus::completed);
    // The whole file of 5000 bytes is accounted for, not only the status.
    EXPECT_EQ(sent.transferredBytes, 5000);
}

TEST_F(TransferDashboardTest, TransferProgressUpdatesItsRowInPlace) {
    ControllerUnderTest app(conversationHistory());
    app.start();
    makeDashboard(app);
    FileTransferTask running =
        makeTransfer(QStringLiteral("running"), QStringLiteral("d1"), std::nullopt, FileTransferStatus::transferring);
    TransferAppControllerTestAccess::rememberTransfer(*app.controller, running);
    // Checked without waiting, since a first change after a quiet spell is drawn at once. The new
    // transfer takes row 0, which the rest of the test watches.
    ASSERT_EQ(dashboard->transfers()->items().first().id, QStringLiteral("running"));

    TransferListModel *model = dashboard->transfers();
    // Counts the model's signals for added, removed and moved rows and for resets. A view would
    // rebuild or shift its rows on these, while progress should only repaint the row that is
    // there.
    int structural = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, model, [&] { ++structural; });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [&] { ++structural; });
    QObject::connect(model, &QAbstractItemModel::rowsMoved, model, [&] { ++structural; });
    QObject::connect(model, &QAbstractItemModel::modelReset, model, [&] { ++structural; });
    SignalRecorder changed(model, &QAbstractItemModel::dataChanged);
    const auto progress = [&] { return model->data(model->index(0), TransferListModel::ProgressRole).toDouble(); };
    // Reports in a burst are shown together, a moment later.
    for (qint64 bytes : {250, 500, 750}) {
        TransferAppControllerTestAccess::rememberTransfer(*app.controller,
                                                          running.copyWith({.transferredBytes = bytes}));
    }
    // No events have been processed since the burst, so nothing may have been drawn yet.
    EXPECT_EQ(changed.count(), 0);
    // The last report wins: 750 of 1000 bytes gives 0.75.
    ASSERT_TRUE(waitUntil([&] { return progress() == 0.75; }));
    EXPECT_EQ(structural, 0);
    // Three reports led to one repaint, so 250 and 500 were never shown by themselves.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.calls.first().at(0).toModelIndex().row(), 0);

    // A change of status is shown with the progress that came before it, in one redraw.
    TransferAppControllerTestAccess::rememberTransfer(*app.controller, running.copyWith({.transferredBytes = 900}));
    // Sent straight after the 900-byte report with no events in between, so both are waiting for
    // the same redraw.
    TransferAppControllerTestAccess::rememberTransfer(
        *app.controller, running.copyWith({.transferredBytes = 1000, .status = FileTransferStatus::completed}));
    ASSERT_TRUE(waitUntil([&] { return model->items().first().status == FileTransferStatus::completed; }));
    // All 1000 bytes are counted, so the row does not stay at 0.9 once it is completed.
    EXPECT_DOUBLE_EQ(progress(), 1.0);
    EXPECT_EQ(structural, 0);
}

TEST_F(TransferDashboardTest, ControllerChangesAreRedrawnAtMostTenTimesASecond) {
    ControllerUnderTest app(conversationHistory());
    app.start();
    makeDashboard(app);
    SignalRecorder rebuilt(dashboard.get(), &TransferDashboard::rebuilt);
    // The transfers are watched alongside, because a redraw caused by devices must leave the other
    // lists alone.
    SignalRecorder reset(dashboard->transfers(), &QAbstractItemModel::modelReset);
    SignalRecorder transferRows(dashboard->allTransfers(), &QAbstractItemModel::dataChanged);
    // A second of discovery reports from ten peers, one every few milliseconds.
    QElapsedTimer clock;
    clock.start();
    int reports = 0;
    QString last;
    while (clock.elapsed() < 1000) {
        // The remainder makes the ids go round from peer-0 to peer-9, so after the first ten
        // reports devices are only refreshed, not added.
        last = QStringLiteral("peer-%1").arg(reports++ % 10);
        TransferAppControllerTestAccess::rememberDevice(*app.controller, makeDevice(last, QStringLiteral("Peer")));
        // Gives the event loop up to 3 ms between reports. Without it the timer behind the delayed
        // redraws could not fire during the flood.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 3);
    }
    // The last report is on screen: its row carries the newest last-seen time.
    const auto shown = [&] {
        const QList<RemoteDevice> &rows = dashboard->devices()->items();
        // The row is looked up by id, because rows are sorted by name and then id, not by when a
        // device was last heard.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const RemoteDevice &d) { return d.id == last; });
        // The device reported last is the controller's first, so its time must match the time in
        // the row. Ten rows show that no peer was lost.
        return rows.size() == 10 && row != rows.end() &&
               row->lastSeenAt == app.controller->devices().first().lastSeenAt;
    };
    ASSERT_TRUE(waitUntil(shown));
    // Guards the checks below: with only a few reports, staying under twelve redraws would prove
    // nothing.
    ASSERT_GT(reports, 100);
    // Ten a second, plus the first at once and the last one after the flood.
    EXPECT_LE(rebuilt.count(), 12) << reports << " reports";
    // The lower limit is loose, half the full rate, to leave room for a slow machine.
    EXPECT_GE(rebuilt.count(), 5) << "the screens must follow during the flood, not only after it";
    // The transfers, unchanged by all this, were never reset or repainted.
    EXPECT_EQ(reset.count(), 0);
    // `dataChanged` is counted on the list of all transfers, which holds five rows throughout, so
    // an unneeded repaint would be noticed.
    EXPECT_EQ(transferRows.count(), 0);
}

}  // namespace
}  // namespace tavvel
