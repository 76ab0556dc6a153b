// What peers can make a controller hold: the device table, silent devices, groups and their
// members, and deleting a group again.

#include "controller_peer.h"
#include "domain/clock.h"
#include "transfer_app_controller_test_access.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

using Access = TransferAppControllerTestAccess;
using Controller = TransferAppController;

// The seen time is passed in because the tests depend on how entries compare by age. Setting
// `discovered` to false gives an entry like one learned from a request instead of one heard on the
// network.
RemoteDevice ghost(const QString &id, const QString &host, DateTime seenAt, bool discovered = true) {
    RemoteDevice device;
    device.id = id;
    device.name = QStringLiteral("Ghost ") + id;
    device.platform = QStringLiteral("linux");
    device.host = host;
    device.port = 4000;
    device.lastSeenAt = seenAt;
    device.discovered = discovered;
    return device;
}

// Members share one host and port, so only the id tells them apart.
GroupMember member(const QString &id) {
    GroupMember m;
    m.id = id;
    m.name = QStringLiteral("Member ") + id;
    m.platform = QStringLiteral("linux");
    m.host = QStringLiteral("10.3.0.1");
    m.port = 4000;
    return m;
}

// Member ids are built from the group id, so two calls with the same id yield the same leading
// members: "group-junk1" with 3 members has group-junk1-m0 to group-junk1-m2. The growth test
// relies on this to write again as a member the controller already knows. The controller under
// test is not in the list.
GroupConversation peerGroup(const QString &id, int memberCount) {
    GroupConversation group;
    group.id = id;
    group.name = QStringLiteral("Junk ") + id;
    for (int i = 0; i < memberCount; ++i) {
        group.members.append(member(QStringLiteral("%1-m%2").arg(id).arg(i)));
    }
    group.createdAt = DateTime::now();
    group.updatedAt = group.createdAt;
    return group;
}

// The sender is the group's first member, so the message comes from someone who belongs to the
// group. The group must therefore have at least one member, as `first()` has nothing to return on
// an empty list.
IncomingMessage groupMessage(const GroupConversation &group, const QString &content) {
    IncomingMessage message;
    message.id = IncomingMessage::newId();
    message.deviceId = group.members.first().id;
    message.deviceName = group.members.first().name;
    message.content = content;
    message.receivedAt = DateTime::now();
    message.groupId = group.id;
    message.groupName = group.name;
    message.groupMembers = group.members;
    return message;
}

// Returns a copy, so the result stays usable after the controller changes its group list; an
// unknown id gives `nullopt`.
std::optional<GroupConversation> groupById(const TransferAppController &controller, const QString &id) {
    for (const GroupConversation &group : controller.groups()) {
        if (group.id == id) {
            return group;
        }
    }
    return std::nullopt;
}

class ControllerLimits : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT. A test may have installed a clock that refers to its own
    // local `now`, which is gone once the body ends, so the clock must not outlast the test.
    void TearDown() override { setClockForTesting({}); }
};

// Reports go straight into the controller through the test access, so the table limit, the limit
// per address and the throttled notifications are tested without 10000 real peers.
TEST_F(ControllerLimits, AFloodOfDevicesKeepsTheNewestWithinTheTableAndNotifiesSparingly) {
    ControllerPeer a;
    ControllerPeer b;
    a.start();
    b.start();
    const RemoteDevice bOnA = b.deviceFor(a);  // connected by the user
    int notifications = 0;
    a->addListener([&] { ++notifications; });

    constexpr int kFlood = 10000;
    const DateTime start = DateTime::now();
    for (int i = 0; i < kFlood; ++i) {
        const QString host = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        Access::rememberDevice(*a, ghost(QStringLiteral("ghost-%1").arg(i), host, start.addSeconds(i)));
    }
    // Outlasts the notification window, so that a notification held back during the flood is
    // counted too.
    spinFor(Controller::kDeviceNotifyWindow + 200ms);

    EXPECT_EQ(a->devices().size(), Controller::kDeviceTableLimit);
    EXPECT_TRUE(knows(*a, bOnA.id)) << "a device the user connected to was dropped for a ghost";
    EXPECT_TRUE(knows(*a, QStringLiteral("ghost-%1").arg(kFlood - 1)));
    // B takes one place although it was seen before every ghost, which leaves the limit minus one
    // for the newest ghosts. With a limit of 100, say, ghost-9901 to ghost-9999 would stay and
    // ghost-9900 would be the first one out.
    EXPECT_TRUE(knows(*a, QStringLiteral("ghost-%1").arg(kFlood - Controller::kDeviceTableLimit + 1)));
    EXPECT_FALSE(knows(*a, QStringLiteral("ghost-%1").arg(kFlood - Controller::kDeviceTableLimit)));
    EXPECT_FALSE(knows(*a, QStringLiteral("ghost-0")));
    // A burst at once, then one for the rest.
    EXPECT_LE(notifications, Controller::kDeviceNotifyBurst + 1) << "every device report notified the listeners";
    EXPECT_GE(notifications, 2);

    // One address names only so many devices; the ones it has keep being updated.
    const QString crowded = QStringLiteral("10.99.0.1");
    // These are dated 10000 seconds ahead, later than the last ghost at 9999 seconds after
    // `start`. The table is already full, so with an older date they could be missing because of
    // their age and the check would say nothing about the address limit.
    for (int i = 0; i < 40; ++i) {
        Access::rememberDevice(*a,
                               ghost(QStringLiteral("crowd-%1").arg(i), crowded, DateTime::now().addSeconds(kFlood)));
    }
    // The address is full by now, but this id already has a place there, so the report must update
    // the entry and not be refused as a newcomer.
    RemoteDevice renamed = ghost(QStringLiteral("crowd-0"), crowded, DateTime::now().addSeconds(kFlood));
    renamed.name = QStringLiteral("Renamed");
    Access::rememberDevice(*a, renamed);
    const QList<RemoteDevice> devices = a->devices();
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [&](const RemoteDevice &d) { return d.host == crowded; }),
              Controller::kDevicesPerAddressLimit);
    // Places at an address go to whoever came first: crowd-0 up to the limit minus one are in, and
    // the id numbered with the limit itself is the first refused.
    EXPECT_FALSE(knows(*a, QStringLiteral("crowd-%1").arg(Controller::kDevicesPerAddressLimit)));
    const auto first =
        std::find_if(devices.begin(), devices.end(), [](const RemoteDevice &d) { return d.id == "crowd-0"; });
    ASSERT_NE(first, devices.end());
    EXPECT_EQ(first->name, "Renamed");
    EXPECT_EQ(a->devices().size(), Controller::kDeviceTableLimit);
}

TEST_F(ControllerLimits, SilentDevicesExpireUnlessTheUserConnectedThemOrTheyHaveAConversation) {
    // Declared before the controllers so that it outlives them, since the clock reads it by
    // reference. Time stands still for them except where the test moves `now`, while the pruning
    // timer keeps ticking in real time.
    DateTime now = DateTime::now();
    setClockForTesting([&now] { return now; });
    const auto quickPruning = [](Controller::Options &o) { o.pruneInterval = 50ms; };
    ControllerPeer a(quickPruning);
    ControllerPeer b;
    ControllerPeer c;
    a.start();
    b.start();
    c.start();
    const RemoteDevice bOnA = b.deviceFor(a);  // A connected to B
    const RemoteDevice aOnC = a.deviceFor(c);
    runCoro(c->sendMessage(QStringLiteral("hello"), aOnC), 20s);  // A learns C from the request
    ASSERT_TRUE(waitUntil([&] { return knows(*a, c->identity()->id); }, 10s));
    // Two that only ever talked to the server, never to the user, and one heard on the network.
    Access::rememberDevice(*a, ghost(QStringLiteral("http-ghost-1"), QStringLiteral("10.4.0.1"), now, false));
    Access::rememberDevice(*a, ghost(QStringLiteral("http-ghost-2"), QStringLiteral("10.4.0.2"), now, false));
    Access::rememberDevice(*a, ghost(QStringLiteral("lan-ghost"), QStringLiteral("10.4.0.3"), now, true));
    spinFor(200ms);
    // B, C and the three ghosts.
    ASSERT_EQ(a->devices().size(), 5);

    now = now.addSeconds(14);
    spinFor(200ms);
    EXPECT_EQ(a->devices().size(), 5) << "nothing is dropped before 15 seconds of silence";

    // 14 + 2 makes 16 seconds of silence, just past the 15 second limit.
    now = now.addSeconds(2);
    EXPECT_TRUE(waitUntil([&] { return !knows(*a, QStringLiteral("lan-ghost")); }, 10s));
    EXPECT_TRUE(waitUntil(
        [&] { return !knows(*a, QStringLiteral("http-ghost-1")) && !knows(*a, QStringLiteral("http-ghost-2")); }, 10s))
        << "devices learned from requests stay online for ever";
    // Leaves time for several more pruning ticks after the ghosts are gone, so B and C are shown
    // to survive pruning and not merely to be dropped later.
    spinFor(200ms);
    EXPECT_TRUE(knows(*a, bOnA.id)) << "a device the user connected to expired";
    EXPECT_TRUE(knows(*a, c->identity()->id)) << "the peer of a conversation expired";
}

TEST_F(ControllerLimits, PeerGroupsAndTheirMembersStayWithinTheLimits) {
    ControllerPeer a;
    ControllerPeer b;
    a.start();
    b.start();
    // Fills the table of peer groups exactly to its limit, so the next group from a peer is the
    // first one too many.
    for (int i = 0; i < Controller::kPeerGroupLimit; ++i) {
        Access::rememberMessage(*a, groupMessage(peerGroup(QStringLiteral("group-junk%1").arg(i), 3), "junk"));
    }
    ASSERT_EQ(a->groups().size(), Controller::kPeerGroupLimit);

    // One more group through the real server: the text arrives, as a direct message.
    const RemoteDevice aOnB = a.deviceFor(b);
    const GroupConversation extra = runCoro(b->createGroup({aOnB}, QStringLiteral("Extra")), 20s);
    runCoro(b->sendGroupMessage(QStringLiteral("over the limit"), extra), 20s);
    ASSERT_TRUE(waitUntil([&] { return a->messages().first().content == "over the limit"; }, 10s));
    const IncomingMessage arrived = a->messages().first();
    EXPECT_EQ(arrived.deviceId, b->identity()->id);
    EXPECT_FALSE(arrived.groupId.has_value());
    EXPECT_TRUE(arrived.groupMembers.isEmpty());
    EXPECT_EQ(a->groups().size(), Controller::kPeerGroupLimit);
    EXPECT_FALSE(groupById(*a, extra.id));

    // With room again: too many members make no group; a known group grows only to the limit.
    ASSERT_TRUE(a->deleteGroup(QStringLiteral("group-junk0")));
    // Deleting a group made room, so only the member count, one above the limit, can be the reason
    // for refusing this one. The message is still kept, without a group.
    Access::rememberMessage(
        *a, groupMessage(peerGroup(QStringLiteral("group-crowd"), Controller::kGroupMemberLimit + 1), "crowd"));
    EXPECT_FALSE(groupById(*a, QStringLiteral("group-crowd")));
    EXPECT_FALSE(a->messages().first().groupId.has_value());
    // The first three members match the stored group and the sender is one of them, so this counts
    // as an update. With 100 newcomers it goes past the limit, and the list is cut there while the
    // message stays in the group.
    GroupConversation growing = peerGroup(QStringLiteral("group-junk1"), 3);
    for (int i = 0; i < 100; ++i) {
        growing.members.append(member(QStringLiteral("newcomer-%1").arg(i)));
    }
    Access::rememberMessage(*a, groupMessage(growing, "grow"));
    ASSERT_TRUE(groupById(*a, QStringLiteral("group-junk1")));
    EXPECT_EQ(groupById(*a, QStringLiteral("group-junk1"))->memberCount(), Controller::kGroupMemberLimit);
    EXPECT_EQ(a->messages().first().groupId, QStringLiteral("group-junk1"));

    // The user's own groups have the same member limit.
    QList<RemoteDevice> many;
    // The user counts as a member too: as many others as the limit makes one too many, and with
    // one removed the group is exactly full.
    for (int i = 0; i < Controller::kGroupMemberLimit; ++i) {
        many.append(ghost(QStringLiteral("pick-%1").arg(i), QStringLiteral("10.6.0.1"), DateTime::now()));
    }
    EXPECT_EQ(errorTextOf(a->createGroup(many, QStringLiteral("Too big"))),
              QStringLiteral("FormatException: A group holds at most %1 members.").arg(Controller::kGroupMemberLimit));
    many.removeLast();
    EXPECT_EQ(runCoro(a->createGroup(many, QStringLiteral("Just fits")), 20s).memberCount(),
              Controller::kGroupMemberLimit);
}

TEST_F(ControllerLimits, DeletingAGroupRemovesItAndItsMessagesFromTheFiles) {
    ControllerPeer a;
    ControllerPeer b;
    a.start();
    b.start();
    const RemoteDevice aOnB = a.deviceFor(b);
    const GroupConversation team = runCoro(b->createGroup({aOnB}, QStringLiteral("Team")), 20s);
    runCoro(b->sendMessage(QStringLiteral("direct"), aOnB), 20s);
    runCoro(b->sendGroupMessage(QStringLiteral("to the team"), team), 20s);
    ASSERT_TRUE(waitUntil([&] { return a->messages().size() == 2 && groupById(*a, team.id); }, 10s));
    // The group has to be in the file before it is deleted; otherwise the empty list checked later
    // could come from a file that never held it.
    ASSERT_TRUE(waitUntil([&] { return idsIn(a.readDataJson("groups.json")).contains(team.id); }, 10s));

    // Comes before the listener is added, so the single notification counted below belongs to the
    // real deletion, which covers the group and its messages together.
    EXPECT_FALSE(a->deleteGroup(QStringLiteral("group-unknown")));
    int notifications = 0;
    a->addListener([&] { ++notifications; });
    EXPECT_TRUE(a->deleteGroup(team.id));
    EXPECT_EQ(notifications, 1);
    EXPECT_TRUE(a->groups().isEmpty());
    ASSERT_EQ(a->messages().size(), 1);
    EXPECT_EQ(a->messages().first().content, "direct");
    EXPECT_TRUE(waitUntil(
        [&] {
            // Saving happens after `deleteGroup` returns, so both files are polled until they
            // agree: no groups left, and only the direct message.
            const Json groups = a.readDataJson("groups.json");
            const Json messages = a.readDataJson("messages.json");
            return groups.is_array() && groups.empty() && messages.is_array() && messages.size() == 1;
        },
        10s))
        << a.readDataFile("groups.json").toStdString() << a.readDataFile("messages.json").toStdString();

    // After a restart it stays gone.
    a.restart();
    a.start();
    EXPECT_TRUE(a->groups().isEmpty());
    EXPECT_EQ(a->messages().size(), 1);

    // A member writing to it again brings the conversation back.
    a.deviceFor(b);  // B learns A's new port
    // Deleting does not bar the id for good, so a later message from a member creates the group
    // anew.
    runCoro(b->sendGroupMessage(QStringLiteral("anyone?"), team), 20s);
    EXPECT_TRUE(waitUntil([&] { return groupById(*a, team.id).has_value(); }, 10s));
}

TEST_F(ControllerLimits, ExcessGroupsFromAnEarlierRunAreDroppedAtStart) {
    ControllerPeer a;
    a.start();
    // Made by the controller itself so that it counts as the user's own group, which the limit on
    // peer groups must not push out.
    const GroupConversation mine = runCoro(a->createGroup({}, QStringLiteral("Mine")), 20s);
    ASSERT_TRUE(waitUntil([&] { return idsIn(a.readDataJson("groups.json")).contains(mine.id); }, 10s));

    // The file as an earlier run without limits left it: newest first, the user's own group last.
    Json stored = Json::array();
    // One member too many, but dated later than all the old groups, so it can only be dropped for
    // its size and not for its age.
    stored.push_back(peerGroup(QStringLiteral("group-wide"), Controller::kGroupMemberLimit + 1).toJson());
    const DateTime newest = DateTime::now();
    for (int i = 0; i < 300; ++i) {
        GroupConversation old = peerGroup(QStringLiteral("group-old%1").arg(i), 2);
        // Each group is one second older than the one before: group-old0 lies 1 second before
        // `newest`, group-old299 300 seconds.
        old.updatedAt = newest.addSeconds(-1 - i);
        stored.push_back(old.toJson());
    }
    stored.push_back(mine.toJson());
    a.restart();
    // Written between `restart` and `start`, so that the new controller finds this file when it
    // loads its history.
    a.data.write(QStringLiteral("groups.json"), toCompactJson(stored));
    a.start();

    const QList<GroupConversation> groups = a->groups();
    // The peer groups fill their limit and the user's own group comes on top. The survivors start
    // at group-old0, so the one numbered with the limit is the first dropped.
    EXPECT_EQ(groups.size(), Controller::kPeerGroupLimit + 1);
    EXPECT_TRUE(groupById(*a, mine.id));
    EXPECT_FALSE(groupById(*a, QStringLiteral("group-wide")));
    EXPECT_TRUE(groupById(*a, QStringLiteral("group-old0")));
    EXPECT_FALSE(groupById(*a, QStringLiteral("group-old%1").arg(Controller::kPeerGroupLimit)));
    // The shortened list is also written back without any new event, so the excess does not return
    // at the next start.
    EXPECT_TRUE(
        waitUntil([&] { return idsIn(a.readDataJson("groups.json")).size() == Controller::kPeerGroupLimit + 1; }, 10s));
}

}  // namespace
}  // namespace tavvel::test
