// The room server on loopback, used through the room client as copies of the app use it, and
// fed raw bytes the way careless or hostile clients send them.

#include "coro_test.h"
#include "loopback_socket.h"

#include "cli/room_server.h"
#include "domain/clock.h"
#include "domain/errors.h"
#include "domain/event_channels.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/remote_room_client.h"
#include "temp_dirs.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace tavvel {
namespace {

using test::runCoro;
using test::waitUntil;

// Runs the server on the test's own thread. It answers socket traffic only while the event loop
// turns, so tests wait with runCoro, waitUntil or spinFor and never block for an answer. Requests
// take one of two ways in: over HTTP, where they come from a loopback address, or straight into
// handle(), where the test picks the source address.
class RoomServerTest : public ::testing::Test {
protected:
    RoomServerTest() {
        // Port 0 takes a free port, so tests running side by side do not collide; base() reads the
        // real one back.
        server.listen(QHostAddress::LocalHost, 0);
        for (int i = 0; i < 3; ++i) {
            identities.push_back(DeviceIdentity::create());
        }
    }
    // The clock set by fixClock() reads a member of this fixture, so it has to be taken away
    // before the members are destroyed.
    ~RoomServerTest() override { setClockForTesting({}); }

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())); }
    RemoteRoomClient client() const { return RemoteRoomClient(base()); }
    static QString endpointOf(int index) { return QStringLiteral("127.0.0.1:%1").arg(41000 + index); }

    RemoteConnectionRoom create(int creator) {
        return runCoro(client().createRoom(identities[creator], endpointOf(creator)));
    }
    RemoteDevice join(const RemoteConnectionRoom &room, int joiner) {
        // Uses the URL the room carries rather than base(), so a room with a wrong server URL
        // fails to join.
        return runCoro(RemoteRoomClient(QUrl(room.serverUrl)).joinRoom(room, identities[joiner], endpointOf(joiner)));
    }
    // A request answered without HTTP in between, as if it came from `from`.
    RoomServer::Reply handle(const QString &method, const QString &target, const QByteArray &body,
                             const QHostAddress &from = QHostAddress(QHostAddress::LocalHost)) {
        return server.handle(from, method, target, body);
    }
    RoomServer::Reply rawJoin(const QString &roomId, const Json &body,
                              const QHostAddress &from = QHostAddress(QHostAddress::LocalHost)) {
        return handle(QStringLiteral("POST"), QStringLiteral("/rooms/%1/join").arg(roomId), toCompactJson(body), from);
    }
    // Holds the clock at `time` until the test ends.
    void fixClock(const DateTime &time) {
        // The callback reads clockTime on each call, which is why advanceClock() needs only to
        // change the member and not install a new clock.
        clockTime = time;
        setClockForTesting([this] { return clockTime; });
    }
    void advanceClock(qint64 seconds) { clockTime = clockTime.addSeconds(seconds); }

    RoomServer::Reply createFrom(const QHostAddress &from, const QByteArray &body) {
        return handle(QStringLiteral("POST"), QStringLiteral("/rooms"), body, from);
    }
    // Distinct source addresses that never touch the network: they only reach handle().
    static QHostAddress addressNumber(int n) { return QHostAddress(quint32(0x0a000000 + n)); }
    static Json offerOf(const DeviceIdentity &identity, const QString &endpoint) {
        return ConnectionOffer::forIdentity(identity, endpoint).toJson();
    }

    RoomServer server;
    std::vector<DeviceIdentity> identities;
    DateTime clockTime;
};

// One whole request over a connection made from the loopback address `source`; the answer
// as it came, read until the server closed.
QByteArray exchangeFrom(const QString &source, quint16 port, const QByteArray &body,
                        const QByteArray &target = "/rooms") {
    QTcpSocket socket;
    // Binding before connecting fixes the source address the server sees. EXPECT is used rather
    // than ASSERT because a function that returns a value cannot contain ASSERT.
    EXPECT_TRUE(socket.bind(QHostAddress(source), 0)) << socket.errorString().toStdString();
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(5000));
    socket.write("POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // The server closing the connection marks the end of the answer, so no Content-Length has to
    // be parsed here.
    EXPECT_TRUE(waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }));
    return answer + socket.readAll();
}

TEST_F(RoomServerTest, SecondDeviceJoinsAndFindsTheCreator) {
    const DateTime before = DateTime::now();
    const RemoteConnectionRoom room = create(0);
    EXPECT_EQ(room.id.size(), 16);
    ASSERT_TRUE(room.key.has_value());
    EXPECT_EQ(room.key->size(), 32);
    EXPECT_EQ(room.serverUrl, base().toString());
    ASSERT_TRUE(room.expiresAt.has_value());
    // The server stamps the room somewhere between the two clock readings; one second of slack on
    // each side covers rounding.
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
    // Compared as a sequence, so the order matters: creator first, then the joiner from above,
    // then the device that is asking.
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
    // The first case changes only the first character of the key: '0' becomes '1' and anything
    // else becomes '0'. The key keeps its length and is sure to differ. The last case has the
    // right key but an id that no room has, which gives 404 instead of 403.
    const std::vector<Case> cases = {
        {RemoteConnectionRoom{room.serverUrl, room.id,
                              QString(room.key->at(0) == QLatin1Char('0') ? '1' : '0') + room.key->mid(1),
                              std::nullopt},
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
    // The creator is asking, so its own offer is replaced and adds nobody. A count of one
    // therefore proves that the refused device was not stored.
    EXPECT_EQ(reply.body["peers"].size(), 1u);
}

TEST_F(RoomServerTest, RoomWithoutAnotherReachableDeviceIsWaiting) {
    const RemoteConnectionRoom own = create(0);
    // The only offer in the room is the asking device's own, which does not count as somebody to
    // connect to.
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

    // Makes a room whose first offer lacks the public key. The offer goes straight to handle() as
    // JSON, because it has to be cut down by hand before it is sent.
    const auto roomWithFirstOffer = [&](const QString &endpoint) {
        Json incomplete = offerOf(peerIdentity, endpoint);
        incomplete.erase("publicKey");
        const RoomServer::Reply created =
            handle(QStringLiteral("POST"), QStringLiteral("/rooms"), toCompactJson(Json{{"offer", incomplete}}));
        EXPECT_EQ(created.status, 200);
        RemoteConnectionRoom room{base().toString(), toQString(created.body["roomId"].get<std::string>()),
                                  toQString(created.body["roomKey"].get<std::string>()), std::nullopt};
        join(room, 1);  // a complete offer after the incomplete one
        return room;
    };

    const RemoteDevice found = join(roomWithFirstOffer(QStringLiteral("127.0.0.1:%1").arg(peer.port())), 2);
    // The complete offer of identity 1 is in the room as well, yet the first one wins.
    EXPECT_EQ(found.id, peerIdentity.id);
    // The offer held no public key, so this value can only have come from the peer itself.
    EXPECT_EQ(found.publicKey, peerIdentity.publicKey);
    EXPECT_EQ(found.port, peer.port());

    // Listening for a moment finds a port that is free; once the probe is closed, nothing answers
    // there and a connection is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    EXPECT_THROW(join(roomWithFirstOffer(closed), 2), SocketError);
}

TEST_F(RoomServerTest, RoomsExpireTenMinutesAfterCreation) {
    const RemoteConnectionRoom room = create(0);
    // Read after the room was made, so it is never earlier than the server's own stamp. Lifetime
    // plus 1 is therefore surely past the end, while lifetime minus 5 leaves a few seconds for the
    // creation itself.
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
    // The expired room is no longer counted either, so it does not hold a place against the total.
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
    // The replaced offer keeps its old position, first in the list, instead of moving to the end.
    EXPECT_EQ(again.body["peers"][0]["endpoint"], "127.0.0.1:5");

    // Many addresses together still meet the total.
    const QByteArray createBody = toCompactJson(Json{{"offer", offerOf(identities[1], endpointOf(1))}});
    for (int i = 0; server.roomCount() < RoomServer::kMaxRooms; ++i) {
        ASSERT_EQ(createFrom(addressNumber(i / RoomServer::kRoomsPerAddress), createBody).status, 200);
    }
    // This address has created nothing yet, so the refusal must come from the total (503) and not
    // from its own share (429).
    const RoomServer::Reply refused = createFrom(addressNumber(1000000), createBody);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body["error"], "The room server is full; try again later.");
}

// The room key lets anyone join, but not take another device's place: a device id stays with the
// key of its first offer in the room. The same device (same key) still replaces its offer.
TEST_F(RoomServerTest, AnOfferForAnotherDevicesIdNeedsThatDevicesKey) {
    const RemoteConnectionRoom room = create(0);
    ASSERT_EQ(join(room, 1).id, identities[0].id);
    const std::string roomKey = toStdString(*room.key);
    const auto joinWith = [&](const Json &offer) {
        return rawJoin(room.id, Json{{"roomKey", roomKey}, {"offer", offer}});
    };
    // There is no request that only lists a room, so this looks by joining as identity 2. The
    // first call adds that device and later ones replace its offer with an equal one, which leaves
    // the list the same from call to call.
    const auto endpointsInRoom = [&] {
        std::vector<std::string> endpoints;
        const RoomServer::Reply reply = joinWith(offerOf(identities[2], endpointOf(2)));
        EXPECT_EQ(reply.status, 200) << reply.body.dump();
        for (const Json &peer : reply.body["peers"]) {
            endpoints.push_back(peer.value("endpoint", std::string()));
        }
        return endpoints;
    };
    const std::vector<std::string> before = endpointsInRoom();
    ASSERT_EQ(before, (std::vector<std::string>{toStdString(endpointOf(0)), toStdString(endpointOf(1)),
                                                toStdString(endpointOf(2))}));

    // The creator's and a joiner's ids, offered with another key, without one, or with an empty one.
    const QString attacker = QStringLiteral("127.0.0.1:6666");
    for (const int victim : {0, 1}) {
        DeviceIdentity forged = identities[victim];
        // A real key, but that of a different device: the form of the key is fine and only the
        // match with the id is wrong.
        forged.publicKey = identities[2].publicKey;
        Json withoutKey = offerOf(identities[victim], attacker);
        withoutKey.erase("publicKey");
        Json emptyKey = offerOf(identities[victim], attacker);
        emptyKey["publicKey"] = "";
        for (const Json &offer : {offerOf(forged, attacker), withoutKey, emptyKey}) {
            const RoomServer::Reply reply = joinWith(offer);
            EXPECT_EQ(reply.status, 409) << offer.dump();
            // The refusal says nothing about the room beyond this sentence; the whole body is
            // compared, so an added peer list would fail here.
            EXPECT_EQ(reply.body, (Json{{"error", "Another device with this id is already in the room."}}));
        }
    }
    // None of the six refused offers changed an endpoint, added an entry or moved one.
    EXPECT_EQ(endpointsInRoom(), before);

    // The device itself moves its offer, as before.
    const QString moved = QStringLiteral("127.0.0.1:7777");
    EXPECT_EQ(joinWith(offerOf(identities[0], moved)).status, 200);
    EXPECT_EQ(endpointsInRoom(),
              (std::vector<std::string>{toStdString(moved), toStdString(endpointOf(1)), toStdString(endpointOf(2))}));

    // A device that came without a key stays bound to having none.
    DeviceIdentity keyless = DeviceIdentity::create();
    Json keylessOffer = offerOf(keyless, QStringLiteral("127.0.0.1:8888"));
    keylessOffer.erase("publicKey");
    EXPECT_EQ(joinWith(keylessOffer).status, 200);
    // The second offer also has no key, so it counts as the same device and replaces the first.
    EXPECT_EQ(joinWith(keylessOffer).status, 200);
    // Adding a key later is refused too, even though it is the real key of that id: the server
    // cannot tell it from a stranger's.
    EXPECT_EQ(joinWith(offerOf(keyless, attacker)).status, 409);
}

TEST_F(RoomServerTest, MalformedRequestsGetErrorAnswers) {
    const RemoteConnectionRoom room = create(0);
    struct Case {
        QString method;
        QString target;
        QByteArray body;
        int status;
    };
    // The first three do not name anything the server offers: wrong method, missing join part,
    // empty room id. The rest fail on their content, from broken JSON to an offer of the wrong
    // type and a byte that is not valid UTF-8. The last has a wrong key as well, but the missing
    // offer decides, so the answer is 400 and not 403.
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
        const RoomServer::Reply reply = handle(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.target.toStdString() << " " << c.body.toStdString();
        EXPECT_TRUE(reply.body.contains("error"));
    }
}

TEST_F(RoomServerTest, GarbageAndOversizedInputOverTheWireAreAnsweredAndClosed) {
    struct Case {
        QByteArray bytes;
        QByteArray status;
    };
    // One byte over the limit, the smallest body that has to be refused.
    const QByteArray bigBody(RoomServer::kMaxBodyBytes + 1, 'x');
    const QByteArray offer = toCompactJson(Json{{"offer", offerOf(identities[0], endpointOf(0))}});
    // The chunked request is a good one and must be served: it gives the chunk's length in
    // hexadecimal, as HTTP requires, and ends with a chunk of length zero.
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
        // Succeeds although the server's loop is not turning: the system completes the handshake
        // for a listening socket, and the server accepts once waitUntil runs the loop.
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
    // Flushing hands the single byte to the system, and turning the loop lets the server read it
    // before the next one is written. Without both, the bytes could gather and arrive as one
    // piece, and the parser would not be tested on partial input.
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
    // The request was acted on once, when it was complete, and not again for each piece.
    EXPECT_EQ(server.roomCount(), 1);
}

TEST_F(RoomServerTest, EachSourceAddressHasItsShareOfCreatesAndJoins) {
    // With the clock standing still the loops below take no time, so the wait named in the
    // messages is exactly the full 600 seconds.
    fixClock(DateTime::now());
    const QByteArray body = toCompactJson(Json{{"offer", offerOf(identities[0], endpointOf(0))}});
    struct Case {
        QString first;
        QString second;
        bool sameShare;
    };
    // IPv4 addresses have a share each; the addresses of one IPv6 /64 (one host) share one.
    const std::vector<Case> cases = {
        {QStringLiteral("10.1.0.1"), QStringLiteral("10.1.0.2"), false},
        {QStringLiteral("2001:db8:1:2::1"), QStringLiteral("2001:db8:1:2:ffff::9"), true},
        {QStringLiteral("2001:db8:1:3::1"), QStringLiteral("2001:db8:1:4::1"), false},
        {QStringLiteral("::ffff:10.1.0.3"), QStringLiteral("10.1.0.3"), true},
    };
    for (const Case &c : cases) {
        for (int i = 0; i < RoomServer::kRoomsPerAddress; ++i) {
            ASSERT_EQ(createFrom(QHostAddress(c.first), body).status, 200) << c.first.toStdString();
        }
        const RoomServer::Reply refused = createFrom(QHostAddress(c.first), body);
        EXPECT_EQ(refused.status, 429) << c.first.toStdString();
        EXPECT_EQ(refused.body["error"], "Too many rooms created from this address; try again in 600 seconds.");
        EXPECT_EQ(createFrom(QHostAddress(c.second), body).status, c.sameShare ? 429 : 200) << c.second.toStdString();
    }
    // The share comes back as the window moves on.
    advanceClock(RoomServer::kAddressWindowSeconds / 2);
    // Half a window is not enough, because the rooms counted at the start are still inside it. The
    // second half and one more second put them outside.
    EXPECT_EQ(createFrom(QHostAddress(QStringLiteral("10.1.0.1")), body).status, 429);
    advanceClock(RoomServer::kAddressWindowSeconds / 2 + 1);
    EXPECT_EQ(createFrom(QHostAddress(QStringLiteral("10.1.0.1")), body).status, 200);

    // Joins, counted whether they succeed or not.
    const RoomServer::Reply created = createFrom(addressNumber(7), body);
    const QString roomId = toQString(created.body["roomId"].get<std::string>());
    const Json join{{"roomKey", created.body["roomKey"]}, {"offer", offerOf(identities[1], endpointOf(1))}};
    const QHostAddress joiner(QStringLiteral("10.1.0.9"));
    // The same device joins each time and replaces its own offer, so the room does not fill up and
    // the address limit is the only one that can be met.
    for (int i = 0; i < RoomServer::kJoinsPerAddress; ++i) {
        ASSERT_EQ(rawJoin(roomId, join, joiner).status, 200);
    }
    const RoomServer::Reply refused = rawJoin(roomId, join, joiner);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body["error"], "Too many joins from this address; try again in 600 seconds.");
    EXPECT_EQ(rawJoin(roomId, join, QHostAddress(QStringLiteral("10.1.0.10"))).status, 200);
}

TEST_F(RoomServerTest, WrongKeysShutTheAddressOutOfJoiningForLongerEachTime) {
    fixClock(DateTime::now());
    const QHostAddress guesser(QStringLiteral("10.2.0.1"));
    const QHostAddress bystander(QStringLiteral("10.2.0.2"));
    struct Keys {
        QString room;
        Json right;
        Json wrong;
    };
    // Returns two join bodies that differ only in the key. The wrong one has the usual 32
    // characters, so it is refused for its value and not for its length.
    const auto roomWithKeys = [&] {
        const RoomServer::Reply created =
            createFrom(addressNumber(1), toCompactJson(Json{{"offer", offerOf(identities[0], endpointOf(0))}}));
        const Json offer = offerOf(identities[1], endpointOf(1));
        return Keys{toQString(created.body["roomId"].get<std::string>()),
                    Json{{"roomKey", created.body["roomKey"]}, {"offer", offer}},
                    Json{{"roomKey", std::string(32, '0')}, {"offer", offer}}};
    };
    const Keys first = roomWithKeys();
    const QString &room = first.room;
    const Json &right = first.right;
    const Json &wrong = first.wrong;
    // Tries with the right key, so a 429 shows that the address is shut out whatever it sends.
    // These tries do not lengthen the wait, as the steps below depend on.
    const auto shutOutFor = [&](const QString &wait) {
        const RoomServer::Reply reply = rawJoin(room, right, guesser);
        EXPECT_EQ(reply.status, 429);
        EXPECT_EQ(reply.body["error"],
                  ("Too many wrong room keys from this address; try again in " + wait + ".").toStdString());
    };

    // Every wrong key up to the limit still gets the plain 403; the one that reaches it starts the
    // first wait of one second.
    for (int i = 0; i < RoomServer::kWrongKeysBeforeBackOff; ++i) {
        ASSERT_EQ(rawJoin(room, wrong, guesser).status, 403);
    }
    shutOutFor(QStringLiteral("1 second"));  // even with the right key
    EXPECT_EQ(rawJoin(room, right, bystander).status, 200);
    advanceClock(1);
    EXPECT_EQ(rawJoin(room, right, guesser).status, 200);

    // The successful join just before did not clear the count: one more wrong key doubles the wait
    // from 1 to 2 seconds, and the next one makes it 4.
    EXPECT_EQ(rawJoin(room, wrong, guesser).status, 403);
    shutOutFor(QStringLiteral("2 seconds"));
    advanceClock(2);
    // Unknown rooms count as wrong keys too.
    EXPECT_EQ(rawJoin(room + QStringLiteral("00"), right, guesser).status, 404);
    shutOutFor(QStringLiteral("4 seconds"));
    // Three of the four seconds have passed, so the message must name the one that is left and not
    // the full wait.
    advanceClock(3);
    shutOutFor(QStringLiteral("1 second"));
    advanceClock(1);
    EXPECT_EQ(rawJoin(room, right, guesser).status, 200);

    // A window without a wrong key forgives the earlier ones.
    advanceClock(RoomServer::kAddressWindowSeconds + 1);
    // A new room, so that the check does not depend on the first one still being alive after so
    // long.
    const Keys later = roomWithKeys();
    EXPECT_EQ(rawJoin(later.room, later.wrong, guesser).status, 403);
    // Accepted straight after a wrong key. Had the earlier count been kept, that key would have
    // started another wait.
    EXPECT_EQ(rawJoin(later.room, later.right, guesser).status, 200);
}

TEST_F(RoomServerTest, OffersAreSmallAndAllRoomsTogetherStayWithinTheMemoryBudget) {
    // An offer far beyond what its fields need is refused before it is read.
    DeviceIdentity verbose = identities[0];
    verbose.name = QString(3000, QLatin1Char('n'));
    try {
        runCoro(client().createRoom(verbose, endpointOf(0)));
        ADD_FAILURE() << "a 6 KiB offer was stored";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.statusCode(), 413);
        EXPECT_EQ(error.message(),
                  R"(Remote room request failed with HTTP 413: {"error":"Request body is too large."})");
    }
    EXPECT_EQ(server.roomCount(), 0);

    // Many addresses with offers near the largest that fit fill the budget, not the memory.
    fixClock(DateTime::now());
    DeviceIdentity large = identities[0];
    // The name is as long as the one refused above, but this body, built from the offer alone,
    // stays under the limit, as the assertion below makes sure.
    large.name = QString(3000, QLatin1Char('l'));
    const QByteArray body = toCompactJson(Json{{"offer", offerOf(large, endpointOf(0))}});
    ASSERT_LE(body.size(), RoomServer::kMaxBodyBytes);
    const RoomServer::Reply firstRoom = createFrom(addressNumber(0), body);
    ASSERT_EQ(firstRoom.status, 200);
    int created = 1;
    RoomServer::Reply reply;
    // Each round creates a room and goes on while that works, so after the loop reply holds the
    // refusal. Counting starts at 1 because the first room already took one from the share of
    // address 0; that way no address goes over its share and gets 429.
    for (int i = 1; (reply = createFrom(addressNumber(i / RoomServer::kRoomsPerAddress), body)).status == 200; ++i) {
        ++created;
        // A full room table and a full budget give the same 503 and message. Staying below
        // kMaxRooms is what proves that the bytes ran out and not the places.
        ASSERT_LT(created, RoomServer::kMaxRooms);
    }
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body["error"], "The room server is full; try again later.");
    EXPECT_LE(server.storedBytes(), RoomServer::kMaxStoredBytes);
    // The refusal must not come early: less than two more rooms of this size may still have
    // fitted.
    EXPECT_GT(server.storedBytes(), RoomServer::kMaxStoredBytes - 2 * (body.size() + RoomServer::kRoomOverheadBytes));

    // A join that would add an offer is refused as well; one that replaces its own is not.
    const QString roomId = toQString(firstRoom.body["roomId"].get<std::string>());
    const Json key = firstRoom.body["roomKey"];
    RoomServer::Reply adding;
    for (int added = 0;; ++added) {
        DeviceIdentity joiner = large;
        // The number padded to 32 digits, such as 31 zeros and a 1, gives a new id each round.
        // With the same id the join would only replace an offer and never need more bytes.
        joiner.id = QStringLiteral("%1").arg(added, 32, 10, QLatin1Char('0'));
        adding = rawJoin(roomId, Json{{"roomKey", key}, {"offer", offerOf(joiner, endpointOf(1))}}, addressNumber(-1));
        if (adding.status != 200) {
            break;
        }
        // Up to two joins may still succeed, because an added offer brings no room overhead and
        // can fit where a whole room did not.
        ASSERT_LT(added, 2) << "joins went on adding offers beyond the budget";
    }
    EXPECT_EQ(adding.status, 503);
    // Same id and key as the creator, and an endpoint of the same length (41002 for 41000), so the
    // stored size does not grow and the join passes even with the budget full.
    const RoomServer::Reply replacing =
        rawJoin(roomId, Json{{"roomKey", key}, {"offer", offerOf(large, endpointOf(2))}}, addressNumber(-1));
    EXPECT_EQ(replacing.status, 200);
    EXPECT_LE(server.storedBytes(), RoomServer::kMaxStoredBytes);

    // Expired rooms give their share back.
    advanceClock(RoomServer::kRoomLifetimeSeconds + 1);
    EXPECT_EQ(createFrom(addressNumber(0), body).status, 200);
    EXPECT_EQ(server.roomCount(), 1);
    // The sum is exact: one room's overhead and its one offer. Anything left over from the expired
    // rooms, or from the offers joined to them, would show here.
    EXPECT_EQ(server.storedBytes(),
              RoomServer::kRoomOverheadBytes + toCompactJson(offerOf(large, endpointOf(0))).size());
}

TEST_F(RoomServerTest, OneClientCannotFillTheServerWhileOthersStillCreateRooms) {
    for (int i = 0; i < RoomServer::kRoomsPerAddress; ++i) {
        create(0);
    }
    try {
        create(0);
        ADD_FAILURE() << "one address created more rooms than its share";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.statusCode(), 429);
        // Only the start is compared, since the clock is running here and the number of seconds
        // left can vary.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral(
            R"(Remote room request failed with HTTP 429: {"error":"Too many rooms created from this address; try again in )")))
            << error.message().toStdString();
    }
    const QByteArray body = toCompactJson(Json{{"offer", offerOf(identities[1], endpointOf(1))}});
    // Another loopback address over a real connection shows that shares follow the socket's source
    // address and not just the one passed to handle().
    const QByteArray answer = exchangeFrom(QStringLiteral("127.0.0.2"), server.port(), body);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_EQ(server.roomCount(), RoomServer::kRoomsPerAddress + 1);
}

TEST_F(RoomServerTest, SlowConnectionsFromOneAddressLeaveRoomForEveryoneElse) {
    // 300 connections from one address that send the start of a request and then nothing.
    std::vector<int> slow;
    for (int i = 0; i < 300; ++i) {
        // Still being made: the server accepts on this thread's loop.
        const int fd = test::connectLoopback(server.port(), true, "127.0.0.3");
        ASSERT_GE(fd, 0) << std::strerror(errno);
        slow.push_back(fd);
    }
    test::spinFor(std::chrono::milliseconds(300));
    // The server may have closed some of these already. MSG_NOSIGNAL keeps a write to such a
    // socket from ending the test with SIGPIPE, and the result is ignored because failures are
    // expected.
    for (int fd : slow) {
        ::send(fd, "POST /rooms HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
    }
    test::spinFor(std::chrono::milliseconds(300));
    // Checked after the loop has turned again, so the connections beyond the limit have been
    // dropped, not merely left waiting.
    EXPECT_LE(server.openConnections(), RoomServer::kConnectionsPerAddress);

    // Real requests from elsewhere are all served, each within a second.
    int served = 0;
    qint64 slowestMs = 0;
    RemoteConnectionRoom room;
    for (int i = 0; i < 48; ++i) {
        QElapsedTimer took;
        took.start();
        try {
            if (i < RoomServer::kRoomsPerAddress) {
                room = create(0);
            } else {
                join(room, 1 + i % 2);
            }
            ++served;
        } catch (const std::exception &error) {
            ADD_FAILURE() << "request " << i << " failed: " << error.what();
        }
        slowestMs = std::max(slowestMs, took.elapsed());
    }
    EXPECT_EQ(served, 48);
    EXPECT_LT(slowestMs, 1000);
    // Closed only now, so that the slow connections were still held from this side while the real
    // requests were timed.
    for (int fd : slow) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace tavvel
