// The room server on loopback, used through the room client as copies of the app use it, and
// fed raw bytes the way careless or hostile clients send them.

#include "coro_test.h"

#include "cli/room_server.h"
#include "domain/clock.h"
#include "domain/errors.h"
#include "domain/event_channels.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/remote_room_client.h"
#include "temp_dirs.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <vector>

namespace tavvel {
namespace {

using test::runCoro;
using test::waitUntil;

class RoomServerTest : public ::testing::Test {
protected:
    RoomServerTest() {
        server.listen(QHostAddress::LocalHost, 0);
        for (int i = 0; i < 3; ++i) {
            identities.push_back(DeviceIdentity::create());
        }
    }
    ~RoomServerTest() override { setClockForTesting({}); }

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())); }
    RemoteRoomClient client() const { return RemoteRoomClient(base()); }
    static QString endpointOf(int index) { return QStringLiteral("127.0.0.1:%1").arg(41000 + index); }

    RemoteConnectionRoom create(int creator) {
        return runCoro(client().createRoom(identities[creator], endpointOf(creator)));
    }
    RemoteDevice join(const RemoteConnectionRoom &room, int joiner) {
        return runCoro(RemoteRoomClient(QUrl(room.serverUrl)).joinRoom(room, identities[joiner], endpointOf(joiner)));
    }
    // A join sent as raw JSON, answered without HTTP in between.
    RoomServer::Reply rawJoin(const QString &roomId, const Json &body) {
        return server.handle(QStringLiteral("POST"), QStringLiteral("/rooms/%1/join").arg(roomId), toCompactJson(body));
    }
    static Json offerOf(const DeviceIdentity &identity, const QString &endpoint) {
        ConnectionOffer offer;
        offer.endpoint = endpoint;
        offer.deviceId = identity.id;
        offer.deviceName = identity.name;
        offer.platform = identity.platform;
        offer.publicKey = identity.publicKey;
        return offer.toJson();
    }

    RoomServer server;
    std::vector<DeviceIdentity> identities;
};

TEST_F(RoomServerTest, SecondDeviceJoinsAndFindsTheCreator) {
    const DateTime before = DateTime::now();
    const RemoteConnectionRoom room = create(0);
    EXPECT_EQ(room.id.size(), 16);
    ASSERT_TRUE(room.key.has_value());
    EXPECT_EQ(room.key->size(), 32);
    EXPECT_EQ(room.serverUrl, base().toString());
    ASSERT_TRUE(room.expiresAt.has_value());
    EXPECT_GE(*room.expiresAt, before.addSeconds(RoomServer::kRoomLifetimeSeconds - 1));
    EXPECT_LE(*room.expiresAt, DateTime::now().addSeconds(RoomServer::kRoomLifetimeSeconds + 1));

    const RemoteDevice creator = join(room, 1);
    EXPECT_EQ(creator.id, identities[0].id);
    EXPECT_EQ(creator.name, identities[0].name);
    EXPECT_EQ(creator.port, 41000);

    // Everybody who created or joined is listed, the asking device included, in arrival order.
    const RoomServer::Reply reply =
        rawJoin(room.id, Json{{"roomKey", toStdString(*room.key)}, {"offer", offerOf(identities[2], endpointOf(2))}});
    ASSERT_EQ(reply.status, 200);
    std::vector<std::string> listed;
    for (const Json &peer : reply.body["peers"]) {
        listed.push_back(peer["deviceId"].get<std::string>());
        EXPECT_FALSE(peer.contains("room"));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{toStdString(identities[0].id), toStdString(identities[1].id),
                                                 toStdString(identities[2].id)}));
    EXPECT_EQ(server.roomCount(), 1);
}

TEST_F(RoomServerTest, JoinNeedsTheRoomsKey) {
    const RemoteConnectionRoom room = create(0);
    struct Case {
        RemoteConnectionRoom room;
        int status;
    };
    const std::vector<Case> cases = {
        {RemoteConnectionRoom{room.serverUrl, room.id,
                              QString(room.key->at(0) == QLatin1Char('0') ? '1' : '0') + room.key->mid(1), std::nullopt},
         403},
        {RemoteConnectionRoom{room.serverUrl, room.id, std::nullopt, std::nullopt}, 403},
        {RemoteConnectionRoom{room.serverUrl, room.id + QStringLiteral("0"), room.key, std::nullopt}, 404},
    };
    for (const Case &c : cases) {
        try {
            join(c.room, 1);
            ADD_FAILURE() << "joined with key " << c.room.key.value_or(QStringLiteral("<none>")).toStdString();
        } catch (const HttpError &error) {
            EXPECT_EQ(error.statusCode(), c.status);
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Remote room request failed with HTTP ")));
        }
    }
    // The failed attempts left no trace in the room.
    const RoomServer::Reply reply =
        rawJoin(room.id, Json{{"roomKey", toStdString(*room.key)}, {"offer", offerOf(identities[0], endpointOf(0))}});
    EXPECT_EQ(reply.body["peers"].size(), 1u);
}

TEST_F(RoomServerTest, RoomWithoutAnotherReachableDeviceIsWaiting) {
    const RemoteConnectionRoom own = create(0);
    EXPECT_THROW(join(own, 0), RemoteRoomEmptyException);

    // A creator that did not know its endpoint yet cannot be reached either.
    const RemoteConnectionRoom blind = runCoro(client().createRoom(identities[0], std::nullopt));
    EXPECT_THROW(join(blind, 1), RemoteRoomEmptyException);
}

TEST_F(RoomServerTest, IncompleteFirstOfferIsResolvedByAskingThatPeer) {
    IncomingMessageChannel messages;
    RemoteDeviceChannel devices;
    FileTransferTaskChannel transfers;
    test::TempDir received;
    const DeviceIdentity peerIdentity = DeviceIdentity::create();
    LocalHttpServer peer(peerIdentity, &messages, &devices, received.path(), &transfers);
    runCoro(peer.start());

    const auto roomWithFirstOffer = [&](const QString &endpoint) {
        Json incomplete = offerOf(peerIdentity, endpoint);
        incomplete.erase("publicKey");
        const RoomServer::Reply created = server.handle(QStringLiteral("POST"), QStringLiteral("/rooms"),
                                                        toCompactJson(Json{{"offer", incomplete}}));
        EXPECT_EQ(created.status, 200);
        RemoteConnectionRoom room{base().toString(), toQString(created.body["roomId"].get<std::string>()),
                                  toQString(created.body["roomKey"].get<std::string>()), std::nullopt};
        join(room, 1);  // a complete offer after the incomplete one
        return room;
    };

    const RemoteDevice found = join(roomWithFirstOffer(QStringLiteral("127.0.0.1:%1").arg(peer.port())), 2);
    EXPECT_EQ(found.id, peerIdentity.id);
    EXPECT_EQ(found.publicKey, peerIdentity.publicKey);
    EXPECT_EQ(found.port, peer.port());

    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    EXPECT_THROW(join(roomWithFirstOffer(closed), 2), SocketError);
}

TEST_F(RoomServerTest, RoomsExpireTenMinutesAfterCreation) {
    const RemoteConnectionRoom room = create(0);
    const DateTime created = DateTime::now();
    setClockForTesting([created] { return created.addSeconds(RoomServer::kRoomLifetimeSeconds - 5); });
    EXPECT_EQ(join(room, 1).id, identities[0].id);
    setClockForTesting([created] { return created.addSeconds(RoomServer::kRoomLifetimeSeconds + 1); });
    try {
        join(room, 2);
        ADD_FAILURE() << "joined an expired room";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    EXPECT_EQ(server.roomCount(), 0);
}

TEST_F(RoomServerTest, RoomsAndPeersAreBounded) {
    const RemoteConnectionRoom room = create(0);
    const Json key = toStdString(*room.key);
    for (int i = 1; i < RoomServer::kMaxPeersPerRoom; ++i) {
        const DeviceIdentity joiner = DeviceIdentity::create();
        ASSERT_EQ(rawJoin(room.id, Json{{"roomKey", key}, {"offer", offerOf(joiner, endpointOf(i))}}).status, 200);
    }
    const RoomServer::Reply full =
        rawJoin(room.id, Json{{"roomKey", key}, {"offer", offerOf(DeviceIdentity::create(), endpointOf(99))}});
    EXPECT_EQ(full.status, 409);
    // A device already in the room may join again; its offer is replaced, not added.
    const RoomServer::Reply again =
        rawJoin(room.id, Json{{"roomKey", key}, {"offer", offerOf(identities[0], QStringLiteral("127.0.0.1:5"))}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(int(again.body["peers"].size()), RoomServer::kMaxPeersPerRoom);
    EXPECT_EQ(again.body["peers"][0]["endpoint"], "127.0.0.1:5");

    const QByteArray createBody = toCompactJson(Json{{"offer", offerOf(identities[1], endpointOf(1))}});
    while (server.roomCount() < RoomServer::kMaxRooms) {
        ASSERT_EQ(server.handle(QStringLiteral("POST"), QStringLiteral("/rooms"), createBody).status, 200);
    }
    EXPECT_EQ(server.handle(QStringLiteral("POST"), QStringLiteral("/rooms"), createBody).status, 503);
}

TEST_F(RoomServerTest, MalformedRequestsGetErrorAnswers) {
    const RemoteConnectionRoom room = create(0);
    struct Case {
        QString method;
        QString target;
        QByteArray body;
        int status;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("GET"), QStringLiteral("/rooms"), {}, 404},
        {QStringLiteral("POST"), QStringLiteral("/rooms/"), "{}", 404},
        {QStringLiteral("POST"), QStringLiteral("/rooms//join"), "{}", 404},
        {QStringLiteral("POST"), QStringLiteral("/rooms"), "not json", 400},
        {QStringLiteral("POST"), QStringLiteral("/rooms"), "[]", 400},
        {QStringLiteral("POST"), QStringLiteral("/rooms"), R"({"offer":"x"})", 400},
        {QStringLiteral("POST"), QStringLiteral("/rooms"), R"({"offer":{"deviceName":3}})", 400},
        {QStringLiteral("POST"), QStringLiteral("/rooms"), "{\"offer\":{\"deviceName\":\"\xff\"}}", 400},
        {QStringLiteral("POST"), QStringLiteral("/rooms/%1/join").arg(room.id), R"({"roomKey":"x"})", 400},
    };
    for (const Case &c : cases) {
        const RoomServer::Reply reply = server.handle(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target.toStdString() << " " << c.body.toStdString();
        EXPECT_TRUE(reply.body.contains("error"));
    }
}

TEST_F(RoomServerTest, GarbageAndOversizedInputOverTheWireAreAnsweredAndClosed) {
    struct Case {
        QByteArray bytes;
        QByteArray status;
    };
    const QByteArray bigBody(RoomServer::kMaxBodyBytes + 1, 'x');
    const QByteArray offer = toCompactJson(Json{{"offer", offerOf(identities[0], endpointOf(0))}});
    const std::vector<Case> cases = {
        {"\x16\x03\x01\x02\x00 garbage\r\n\r\n", "400"},
        {"POST /rooms HTTP/1.1\r\nHost: x\r\n" + QByteArray(20000, 'a') + "\r\n\r\n", "400"},
        {"POST /rooms HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(bigBody.size()) + "\r\n\r\n" +
             bigBody,
         "413"},
        {"POST /rooms HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray::number(offer.size(), 16) + "\r\n" + offer + "\r\n0\r\n\r\n",
         "200"},
    };
    for (const Case &c : cases) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(c.bytes);
        QByteArray answer;
        EXPECT_TRUE(waitUntil([&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        })) << "connection left open";
        answer += socket.readAll();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + c.status)) << answer.left(80).toStdString();
    }
}

TEST_F(RoomServerTest, RequestTrickledByteByByteIsServed) {
    const QByteArray body = toCompactJson(Json{{"offer", offerOf(identities[0], endpointOf(0))}});
    const QByteArray request = "POST /rooms HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    for (const char byte : request) {
        socket.write(&byte, 1);
        socket.flush();
        test::spinFor(std::chrono::milliseconds(0));
    }
    QByteArray answer;
    EXPECT_TRUE(waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    answer += socket.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("\"roomId\""));
    EXPECT_EQ(server.roomCount(), 1);
}

}  // namespace
}  // namespace tavvel
