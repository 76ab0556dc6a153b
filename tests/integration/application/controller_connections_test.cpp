// Connecting by hand, groups, profile and room server settings, and dropping silent devices.

#include "closed_port.h"
#include "controller_peer.h"
#include "domain/clock.h"
#include "domain/json.h"
#include "infrastructure/http/transfer_client.h"
#include "transfer_app_controller_test_access.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

// Runs real controllers against each other on loopback, without a window. runCoro waits for an
// operation's result, while errorTextOf turns its failure into text whose start names the kind of
// error. Results are checked in the controller's memory, in its files and, where it matters, as
// another device sees them. Write failures are forced by putting a directory where the file
// belongs. The pruning tests at the end use a fixture of their own that also takes over the clock.
class ControllerConnections : public ::testing::Test {
protected:
    void SetUp() override {
        a.start();
        b.start();
    }
    ControllerPeer a;
    ControllerPeer b;
};

TEST_F(ControllerConnections, ConnectsByAddressUrlAndCode) {
    const QString endpoint = b->localEndpointText();
    // Four ways to name the same peer: an address with stray spaces, a URL whose path and query
    // are to be ignored, a code holding just the endpoint, and the full code the peer gives out.
    const std::vector<QString> inputs{
        "  " + endpoint + "  ",
        "http://" + endpoint + "/some/path?x=1",
        ConnectionPayload::encodeEndpoint(endpoint),
        *b->localConnectionPayload(),
    };
    for (const QString &input : inputs) {
        // A new controller for each input, so that one device and one notification can come only
        // from this connection.
        ControllerPeer fresh;
        fresh.start();
        int notifications = 0;
        // Added after the start, so notifications from starting up are not counted.
        fresh->addListener([&] { ++notifications; });
        const RemoteDevice device = runCoro(fresh->connectManually(input));
        EXPECT_EQ(device.id, b->identity()->id) << input.toStdString();
        EXPECT_EQ(device.port, *b->localPort());
        EXPECT_FALSE(device.discovered);
        ASSERT_EQ(fresh->devices().size(), 1);
        EXPECT_EQ(fresh->devices().first(), device);
        EXPECT_EQ(notifications, 1);
    }
}

TEST_F(ControllerConnections, ConnectionFailuresKeepTheirKind) {
    // Nothing listens on this port, so a connection to it on loopback is refused at once and the
    // test has no timeout to wait for.
    const int port = closedPort();
    const QString unreachable = QStringLiteral("127.0.0.1:%1").arg(port);
    struct Case {
        QString input;
        QString expectedPrefix;
    };
    const std::vector<Case> cases{
        {"hello world", "FormatException: Use an IP:port address or Tavvel connection code."},
        {"192.168.1.8", "FormatException: Use an IP:port address or Tavvel connection code."},
        {unreachable, "SocketException: "},
        // An unreachable address with a room whose server is unreachable too: the room's error.
        {"tavvel://connect?v=2&endpoint=" + ConnectionPayload::formEncode(unreachable) +
             "&roomServer=" + ConnectionPayload::formEncode("http://" + unreachable) + "&roomId=r1",
         "SocketException: "},
        // This device's own address and code answer with its own identity: no peer to connect to.
        {a->localEndpointText(), "That address is this device itself; connect to another device."},
        {*a->localConnectionPayload(), "That address is this device itself; connect to another device."},
    };
    for (const auto &c : cases) {
        // Just the start is compared, because the rest of a socket error's text depends on the
        // system.
        const QString error = errorTextOf(a->connectManually(c.input));
        EXPECT_TRUE(error.startsWith(c.expectedPrefix)) << c.input.toStdString() << " -> " << error.toStdString();
        EXPECT_TRUE(a->devices().isEmpty());
    }
    // The exact kind reaches the caller, so a dialog can choose its text.
    EXPECT_THROW(runCoro(a->connectManually(unreachable)), SocketError);
    EXPECT_THROW(runCoro(a->connectManually("nonsense")), FormatError);
    EXPECT_THROW(runCoro(a->connectManually(a->localEndpointText())), OwnDeviceError);
}

TEST_F(ControllerConnections, CreatesGroupsWithTheLocalDeviceFirst) {
    const RemoteDevice bOnA = b.deviceFor(a);
    struct Case {
        QList<RemoteDevice> devices;
        QString name;
        QString expectedName;
        int expectedMembers;
    };
    // The local device is added to the list and repeated devices count once: {b} gives 2 members,
    // {b, b} also 2, and an empty list 1. Names are trimmed, and a blank one becomes "LAN group".
    const std::vector<Case> cases{
        {{bOnA}, "  Friends ", "Friends", 2}, {{bOnA, bOnA}, "   ", "LAN group", 2}, {{}, "", "LAN group", 1}};
    int notifications = 0;
    a->addListener([&] { ++notifications; });
    for (const auto &c : cases) {
        const GroupConversation group = runCoro(a->createGroup(c.devices, c.name));
        EXPECT_EQ(group.name, c.expectedName);
        ASSERT_EQ(group.memberCount(), c.expectedMembers);
        EXPECT_EQ(group.members.first().id, a->identity()->id);
        EXPECT_EQ(group.members.first().host, "127.0.0.1");
        EXPECT_EQ(group.members.first().port, *a->localPort());
        // Stored as made, apart from the time of storing.
        EXPECT_EQ(a->groups().first().id, group.id);
        EXPECT_EQ(a->groups().first().members, group.members);
        // Storing sets its own time, which can be later than the time of creation but not earlier.
        EXPECT_GE(a->groups().first().updatedAt, group.createdAt);
        EXPECT_TRUE(group.id.startsWith("group-"));
    }
    EXPECT_EQ(notifications, 3);
    EXPECT_EQ(a->groups().size(), 3);
    // Polled, since the file may be written after createGroup has returned.
    ASSERT_TRUE(waitUntil([&] { return a.readDataJson("groups.json").size() == 3; }));

    // Before the start has finished there is no address for the local member.
    ControllerPeer idle;
    EXPECT_EQ(errorTextOf(idle->createGroup({bOnA}, "x")), "Bad state: Local identity is not ready yet.");
}

TEST_F(ControllerConnections, ProfileChangeIsStoredAndServedToPeers) {
    const QString oldName = a->identity()->name;
    // A blank name means no change to the name, just as the empty emoji further down keeps the
    // fox. Each call therefore changes one half of the profile.
    runCoro(a->updateProfile("🦊", "   "));
    EXPECT_EQ(a->identity()->name, oldName);
    EXPECT_EQ(a->identity()->avatarEmoji, "🦊");
    runCoro(a->updateProfile("", " Fox desk "));
    EXPECT_EQ(a->identity()->name, "Fox desk");
    EXPECT_EQ(a->identity()->avatarEmoji, "🦊");

    // Asked over HTTP by a separate client, so this is what a peer receives and not what `a`
    // remembers.
    const RemoteDevice seen = runCoro(TransferClient().fetchIdentity(a->localEndpointText()));
    EXPECT_EQ(seen.name, "Fox desk");
    EXPECT_EQ(seen.avatarEmoji, "🦊");
    const DeviceIdentity stored =
        deviceIdentityFromJsonString(QString::fromUtf8(a.readDataFile("identity_default.json")));
    EXPECT_EQ(stored, *a->identity());
    // The code is form-encoded, so the space in "Fox desk" becomes a plus sign.
    EXPECT_TRUE(a->localConnectionPayload()->contains("deviceName=Fox+desk"));

    // A profile that cannot be written stays as it was.
    QFile::remove(a.dataFile("identity_default.json"));
    // A directory of that name makes the write fail even for a user whom file permissions would
    // not stop.
    ASSERT_TRUE(QDir().mkdir(a.dataFile("identity_default.json")));
    EXPECT_TRUE(errorTextOf(a->updateProfile("🐻", "Bear")).startsWith("FileSystemException: "));
    // The old name is still there, so a failed write must not leave the new profile in memory. The
    // room server address below behaves the other way round.
    EXPECT_EQ(a->identity()->name, "Fox desk");
}

TEST_F(ControllerConnections, RoomServerAddressIsTrimmedAndStored) {
    EXPECT_FALSE(a->canCreateRemoteRoom());
    EXPECT_EQ(errorTextOf(a->createRemoteConnectionPayload()), "Bad state: Remote room server is not configured.");

    runCoro(a->updateRoomServerUrl("  http://127.0.0.1:1/relay/  "));
    EXPECT_EQ(a->roomServerUrl(), "http://127.0.0.1:1/relay/");
    // True for any stored address, reachable or not; a dead server shows only when a room is
    // created.
    EXPECT_TRUE(a->canCreateRemoteRoom());
    EXPECT_EQ(a.readDataJson("settings.json")["roomServerUrl"], "http://127.0.0.1:1/relay/");
    // An unreachable room server's error is the operation's error.
    EXPECT_TRUE(errorTextOf(a->createRemoteConnectionPayload()).startsWith("SocketException: "));

    runCoro(a->updateRoomServerUrl("   "));
    EXPECT_EQ(a->roomServerUrl(), "");
    EXPECT_FALSE(a->canCreateRemoteRoom());

    // A settings file that cannot be written fails the change but keeps the value in memory.
    QFile::remove(a.dataFile("settings.json"));
    ASSERT_TRUE(QDir().mkdir(a.dataFile("settings.json")));
    // Counted from here on, to show that the failed change tells no listener although the new
    // value can already be read.
    int notifications = 0;
    a->addListener([&] { ++notifications; });
    EXPECT_TRUE(errorTextOf(a->updateRoomServerUrl("http://127.0.0.1:2")).startsWith("FileSystemException: "));
    EXPECT_EQ(a->roomServerUrl(), "http://127.0.0.1:2");
    EXPECT_EQ(notifications, 0);
}

// Replaces the clock with one that reads `now`, so a test moves time simply by assigning to that
// member.
class ControllerPruning : public ::testing::Test {
protected:
    void SetUp() override {
        now = DateTime::now();
        setClockForTesting([this] { return now; });
    }
    // The installed clock holds a pointer to this fixture, so it has to be removed before the
    // fixture is destroyed.
    void TearDown() override { setClockForTesting({}); }
    DateTime now;
};

TEST_F(ControllerPruning, DropsDevicesSilentForMoreThanFifteenSeconds) {
    // The interval is how often the controller looks for silent devices and runs in real time. The
    // silence itself is measured with the test's clock, so no test has to wait 15 seconds.
    ControllerPeer peer([](TransferAppController::Options &o) { o.pruneInterval = 50ms; });
    peer.start();
    const DateTime start = now;
    RemoteDevice heard{.id = "heard",
                       .name = "Heard",
                       .platform = "linux",
                       .host = "127.0.0.1",
                       .port = 1,
                       .lastSeenAt = start,
                       .discovered = true};
    // The same device but not discovered, to show that this flag does not spare it from being
    // dropped.
    RemoteDevice direct = heard;
    direct.id = "direct";
    direct.discovered = false;
    TransferAppControllerTestAccess::rememberDevice(*peer, heard);
    TransferAppControllerTestAccess::rememberDevice(*peer, direct);
    int notifications = 0;
    // Added after both devices are in, so the count covers just the pruning.
    peer->addListener([&] { ++notifications; });

    now = start.addSeconds(15);  // not yet strictly older than the limit
    // At an interval of 50 ms this leaves time for about six passes, each of which finds an age of
    // exactly 15 seconds and has to keep both devices.
    spinFor(300ms);
    EXPECT_TRUE(knows(*peer, "heard"));
    EXPECT_TRUE(knows(*peer, "direct"));
    EXPECT_EQ(notifications, 0);

    // A peer that only talked to the server goes as well; both in one notification.
    now = start.addSeconds(16);
    // Both are now 16 seconds old, over the limit of 15, so the next pass drops them together.
    ASSERT_TRUE(waitUntil([&] { return !knows(*peer, "heard") && !knows(*peer, "direct"); }));
    EXPECT_EQ(notifications, 1);
}

}  // namespace
}  // namespace tavvel::test
