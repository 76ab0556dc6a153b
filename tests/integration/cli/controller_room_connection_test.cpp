// Two controllers that meet through a room server on loopback.

#include "../application/controller_peer.h"
#include "cli/room_server.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

class ControllerRoomConnection : public ::testing::Test {
protected:
    void SetUp() override {
        rooms.listen(QHostAddress::LocalHost, 0);
        roomUrl = QStringLiteral("http://127.0.0.1:%1/").arg(rooms.port());
        offering.start();
        joining.start();
    }

    RoomServer rooms;
    QString roomUrl;
    ControllerPeer offering;
    ControllerPeer joining;
};

TEST_F(ControllerRoomConnection, RoomCodeConnectsDirectlyOrThroughTheRoom) {
    runCoro(offering->updateRoomServerUrl(roomUrl));
    ASSERT_TRUE(offering->canCreateRemoteRoom());
    const QString code = runCoro(offering->createRemoteConnectionPayload());
    const std::optional<ConnectionOffer> offer = ConnectionPayload::decodeOffer(code);
    ASSERT_TRUE(offer && offer->room && offer->endpoint);
    EXPECT_EQ(offer->endpoint, offering->localEndpoint());
    EXPECT_EQ(offer->deviceId, offering->identity()->id);
    EXPECT_EQ(rooms.roomCount(), 1);

    // The direct address answers, so the room is not needed.
    const RemoteDevice direct = runCoro(joining->connectManually(code));
    EXPECT_EQ(direct.id, offering->identity()->id);
    EXPECT_EQ(direct.port, *offering->localPort());

    // With the direct address unreachable the room hands over the waiting peer.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    ConnectionOffer viaRoom = *offer;
    viaRoom.endpoint = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    ControllerPeer third;
    third.start();
    const RemoteDevice met = runCoro(third->connectManually(ConnectionPayload::encodeOffer(viaRoom)), 20s);
    EXPECT_EQ(met.id, offering->identity()->id);
    EXPECT_EQ(met.port, *offering->localPort());
    EXPECT_FALSE(met.discovered);
    ASSERT_EQ(third->devices().size(), 1);

    // The peer found through the room is reachable for messages.
    runCoro(third->sendMessage("met in a room", met, MessageKind::text));
    EXPECT_EQ(offering->messages().first().content, "met in a room");
}

TEST_F(ControllerRoomConnection, EmptyRoomReportsThatItIsWaiting) {
    runCoro(offering->updateRoomServerUrl(roomUrl));
    const std::optional<ConnectionOffer> offer =
        ConnectionPayload::decodeOffer(runCoro(offering->createRemoteConnectionPayload()));
    ASSERT_TRUE(offer && offer->room);
    // A code with only the room, read by the copy that created it: nobody else is there.
    ConnectionOffer roomOnly;
    roomOnly.room = offer->room;
    const QString error = errorTextOf(offering->connectManually(ConnectionPayload::encodeOffer(roomOnly)));
    EXPECT_EQ(error, "Remote room is waiting for another device.");
    EXPECT_TRUE(offering->devices().isEmpty());
}

}  // namespace
}  // namespace tavvel::test
