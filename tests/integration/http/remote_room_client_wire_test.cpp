// What the room client sends to a room server and how it reads the answers, against a canned server.

#include "canned_http_server.h"
#include "coro_test.h"
#include "json_keys.h"

#include "domain/errors.h"
#include "domain/json.h"
#include "infrastructure/http/remote_room_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tavvel {
namespace {

using test::CannedHttpServer;
using test::CannedReply;
using test::keysOf;
using test::RecordedRequest;
using test::runCoro;

// Runs RemoteRoomClient against a canned HTTP server on loopback and checks both directions of the
// wire format. Tests first install an answer, then run createRoom or joinRoom to its end through
// runCoro, and then look at the returned value, the exception thrown or the requests the server
// recorded. Two identities take part: local is the calling device, and other is the foreign peer
// whose offer, built by offerJson, is placed in the answers. The recorded requests pile up across
// calls, so loops that count them clear the list first.
Json offerJson(const DeviceIdentity &identity, const QString &endpoint) {
    return ConnectionOffer::forIdentity(identity, endpoint).toJson();
}

class RemoteRoomClientWireTest : public ::testing::Test {
protected:
    RemoteRoomClientWireTest() {
        local = DeviceIdentity::create();
        other = DeviceIdentity::create();
    }

    // The port is filled in before the path, so a percent sign inside the path cannot be mistaken
    // for a place marker.
    QString base(const QString &path = QString()) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(path);
    }
    // Gives the same answer to any request, whatever its path. Body and status are captured by
    // value because the server calls the handler after this method has returned.
    void answerWith(QByteArray body, int status = 200) {
        server.setHandler([body, status](const RecordedRequest &) { return CannedReply{status, body}; });
    }
    RemoteConnectionRoom room(const QString &id, std::optional<QString> key = QStringLiteral("k3y")) const {
        return RemoteConnectionRoom{base(), id, key, std::nullopt};
    }
    // The client is a temporary that lives until the end of the full expression, which is long
    // enough because runCoro hands back the finished result. The server is taken from the room
    // itself, so a room with another base path is joined under that path.
    RemoteDevice join(const RemoteConnectionRoom &target) {
        return runCoro(
            RemoteRoomClient(QUrl(target.serverUrl)).joinRoom(target, local, QStringLiteral("10.1.1.1:5000")));
    }

    CannedHttpServer server;
    DeviceIdentity local;
    DeviceIdentity other;
};

TEST_F(RemoteRoomClientWireTest, CreateRequestGoesUnderTheBasePathWithIdentityAndOffer) {
    answerWith(R"({"roomId":"r1"})");
    struct Case {
        QString basePath;
        std::optional<QString> endpoint;
        QByteArray target;
    };
    // "rooms" is appended to the path of the configured URL, not to its text: a trailing slash
    // does not double up ("/relay/" gives "/relay/rooms"), and a query stays behind the path
    // ("/api?x=1" gives "/api/rooms?x=1"). The middle case also has no endpoint to offer.
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("10.1.1.1:5000"), "/rooms"},
        {QStringLiteral("/relay/"), std::nullopt, "/relay/rooms"},
        {QStringLiteral("/api?x=1"), QStringLiteral("10.1.1.1:5000"), "/api/rooms?x=1"},
    };
    for (const Case &c : cases) {
        // Drops the previous case's request, so that the count of one and first() below speak
        // about this case.
        server.requests.clear();
        runCoro(RemoteRoomClient(QUrl(base(c.basePath))).createRoom(local, c.endpoint));
        ASSERT_EQ(server.requests.size(), 1);
        const RecordedRequest &request = server.requests.first();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        const Json body = parseJsonObject(request.body);
        EXPECT_EQ(keysOf(body), (std::vector<std::string>{"identity", "offer"}));
        EXPECT_EQ(body["identity"], local.toJson());
        const ConnectionOffer sent = ConnectionOffer::fromJson(body["offer"]);
        EXPECT_EQ(sent.endpoint, c.endpoint);
        // The room does not exist yet when it is being created, so the offer cannot name one; the
        // offer sent on joining does.
        EXPECT_FALSE(sent.room.has_value());
        EXPECT_EQ(sent.deviceId, local.id);
        EXPECT_EQ(sent.publicKey, local.publicKey);
        EXPECT_EQ(sent.avatarEmoji, local.avatarEmoji);
    }
}

TEST_F(RemoteRoomClientWireTest, CreateAnswerBecomesTheRoom) {
    answerWith(
        R"({"roomId":" r1 ","roomKey":"k","expiresAt":"2030-01-02T03:04:05.000","serverUrl":"https://rooms.example:8443/x"})");
    RemoteConnectionRoom created = runCoro(RemoteRoomClient(QUrl(base())).createRoom(local, std::nullopt));
    // The id is kept with its surrounding spaces, although an id of nothing but spaces is refused:
    // blankness is tested on the value, but the value itself is not trimmed.
    EXPECT_EQ(created.id, QStringLiteral(" r1 "));
    EXPECT_EQ(created.key, QStringLiteral("k"));
    EXPECT_EQ(created.expiresAt, DateTime::parse(QStringLiteral("2030-01-02T03:04:05.000")));
    EXPECT_EQ(created.serverUrl, QStringLiteral("https://rooms.example:8443/x"));

    // Without a server URL the configured one stands; an unreadable expiry means none.
    answerWith(R"({"roomId":"r2","expiresAt":"soon"})");
    // The fallback is the configured URL exactly as given, trailing slash included, not the form
    // cleaned up for building request paths.
    created = runCoro(RemoteRoomClient(QUrl(base(QStringLiteral("/relay/")))).createRoom(local, std::nullopt));
    EXPECT_EQ(created.serverUrl, base(QStringLiteral("/relay/")));
    EXPECT_FALSE(created.key.has_value());
    EXPECT_FALSE(created.expiresAt.has_value());
}

TEST_F(RemoteRoomClientWireTest, UnusableCreateAnswersFailByKind) {
    const QString noRoomId = QStringLiteral("Remote room response did not include roomId.");
    struct Case {
        QByteArray body;
        int status;
        QString message;  // empty: any FormatError
        // Tells which of the two exception types the case must raise; each catch block checks it,
        // so an error of the wrong kind fails the test.
        bool http;
    };
    // A blank, missing or non-string roomId gives one and the same message, whereas a wrong type
    // in roomKey or serverUrl is refused with a FormatError of unspecified wording. Text that is
    // not JSON counts as an HTTP failure when the status is 500, since the status is judged before
    // the body is read.
    const std::vector<Case> cases = {
        {R"({"roomId":"   "})", 200, noRoomId, false},
        {R"({"roomKey":"k"})", 200, noRoomId, false},
        {R"({"roomId":7})", 200, noRoomId, false},
        {R"({"roomId":"r","roomKey":5})", 200, {}, false},
        {R"({"roomId":"r","serverUrl":[]})", 200, {}, false},
        {R"(["roomId"])", 200, QStringLiteral("Remote room response must be an object."), false},
        {"{", 200, {}, false},
        {"nope", 500, QStringLiteral("Remote room request failed with HTTP 500: nope"), true},
    };
    for (const Case &c : cases) {
        answerWith(c.body, c.status);
        try {
            runCoro(RemoteRoomClient(QUrl(base())).createRoom(local, std::nullopt));
            ADD_FAILURE() << "accepted " << c.body.toStdString();
        } catch (const HttpError &error) {
            EXPECT_TRUE(c.http) << c.body.toStdString();
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.statusCode(), c.status);
            // The error carries the address actually requested, with "/rooms" appended, not the
            // configured base.
            EXPECT_EQ(error.url(), base(QStringLiteral("/rooms")));
        } catch (const FormatError &error) {
            EXPECT_FALSE(c.http) << c.body.toStdString();
            if (!c.message.isEmpty()) {
                EXPECT_EQ(error.message(), c.message);
            }
        }
    }
}

TEST_F(RemoteRoomClientWireTest, JoinRequestNamesTheEncodedRoomAndCarriesKeyIdentityAndOffer) {
    answerWith(toCompactJson(Json{{"peers", Json::array({offerJson(other, QStringLiteral("10.2.2.2:6000"))})}}));
    struct Case {
        RemoteConnectionRoom room;
        QByteArray target;
    };
    // The slash in the id must be sent as %2F; left as it is, "a b/c" would become two path
    // segments and name another route. The second case joins without a key and under a base path.
    const std::vector<Case> cases = {
        {room(QStringLiteral("a b/c")), "/rooms/a%20b%2Fc/join"},
        {RemoteConnectionRoom{base(QStringLiteral("/relay/")), QStringLiteral("r1"), std::nullopt, std::nullopt},
         "/relay/rooms/r1/join"},
    };
    for (const Case &c : cases) {
        server.requests.clear();
        const RemoteDevice peer = join(c.room);
        EXPECT_EQ(peer.id, other.id);
        EXPECT_EQ(peer.host, QStringLiteral("10.2.2.2"));
        EXPECT_EQ(peer.port, 6000);
        ASSERT_EQ(server.requests.size(), 1);
        EXPECT_EQ(server.requests.first().target, c.target);
        const Json body = parseJsonObject(server.requests.first().body);
        // The names are compared as a sequence and are not in alphabetical order, so the order in
        // which the client writes them is checked too.
        EXPECT_EQ(keysOf(body), (std::vector<std::string>{"roomKey", "identity", "offer"}));
        // A room without a key still sends the member, with the value null, as the second case
        // shows.
        EXPECT_EQ(body["roomKey"], jsonStringOrNull(c.room.key));
        EXPECT_EQ(body["identity"], local.toJson());
        const ConnectionOffer sent = ConnectionOffer::fromJson(body["offer"]);
        EXPECT_EQ(sent.endpoint, QStringLiteral("10.1.1.1:5000"));
        EXPECT_EQ(sent.room, c.room);
        EXPECT_EQ(sent.deviceId, local.id);
    }
}

TEST_F(RemoteRoomClientWireTest, JoinWithoutAUsablePeerMeansTheRoomIsWaiting) {
    Json incompleteWithoutEndpoint = offerJson(other, QStringLiteral("x"));
    incompleteWithoutEndpoint.erase("endpoint");
    // Five ways of having nobody to talk to: an empty list, no list, a list of the wrong type, a
    // list holding just the caller's own offer and entries that are not objects, and a foreign
    // offer that lacks an endpoint. They are reported as waiting, not as a malformed answer.
    const std::vector<Json> answers = {
        Json{{"peers", Json::array()}},
        Json::object(),
        Json{{"peers", "none"}},
        Json{{"peers", Json::array({offerJson(local, QStringLiteral("10.1.1.1:5000")), 5, "x", nullptr})}},
        Json{{"peers", Json::array({incompleteWithoutEndpoint})}},
    };
    for (const Json &answer : answers) {
        answerWith(toCompactJson(answer));
        try {
            join(room(QStringLiteral("r1")));
            ADD_FAILURE() << "joined " << answer.dump();
        } catch (const RemoteRoomEmptyException &error) {
            EXPECT_EQ(error.text(), QStringLiteral("Remote room is waiting for another device."));
        }
    }
}

TEST_F(RemoteRoomClientWireTest, FirstForeignPeerDecidesTheJoin) {
    const QString here = server.endpoint();
    // An offer without a public key is incomplete, so the client has to ask the device at its
    // endpoint for its identity. The endpoint is therefore the canned server's own.
    Json withoutKey = offerJson(other, here);
    withoutKey.erase("publicKey");
    Json unreachableWithoutKey = offerJson(other, QStringLiteral("127.0.0.1:1"));
    unreachableWithoutKey.erase("publicKey");
    const DeviceIdentity third = DeviceIdentity::create();
    const Json complete = offerJson(third, QStringLiteral("10.3.3.3:7000"));

    // The canned server answers the room request and then the identity look-up.
    const auto serve = [&](const Json &peers) {
        // The peers are copied into the handler, which outlives this call to serve.
        server.setHandler([peers, this](const RecordedRequest &request) {
            if (request.target == "/identity") {
                return CannedReply{200, toCompactJson(other.toJson())};
            }
            return CannedReply{200, toCompactJson(Json{{"peers", peers}})};
        });
    };

    // The caller's own offer is skipped, and the incomplete one behind it is completed by a
    // look-up. The complete offer at the end does not win, although it would need no further
    // request.
    serve(Json::array({offerJson(local, QStringLiteral("10.1.1.1:5000")), withoutKey, complete}));
    RemoteDevice peer = join(room(QStringLiteral("r1")));
    EXPECT_EQ(peer.id, other.id);
    EXPECT_EQ(peer.port, server.port());
    EXPECT_EQ(server.requests.last().target, "/identity");

    // A failed look-up ends the join instead of moving on to the complete offer. The test counts
    // on nothing listening on port 1 of the loopback address.
    serve(Json::array({unreachableWithoutKey, complete}));
    EXPECT_THROW(join(room(QStringLiteral("r1"))), SocketError);

    // An object with a member of the wrong type raises an error, unlike the entries that are not
    // objects, which are passed over.
    Json wrongType = complete;
    wrongType["deviceName"] = 12;
    serve(Json::array({wrongType, complete}));
    EXPECT_THROW(join(room(QStringLiteral("r1"))), FormatError);
}

// A client set to offer TLS adds "tls": true to the offers it places; one that is not sends the
// offer as before. A peer whose offer announces TLS is reached over https.
TEST_F(RemoteRoomClientWireTest, OffersAnnounceTlsOnlyWhenSet) {
    Json tlsPeer = offerJson(other, QStringLiteral("10.2.2.2:6000"));
    tlsPeer["tls"] = true;
    for (const bool tls : {false, true}) {
        server.requests.clear();
        // One body serves both calls: createRoom reads roomId from it and joinRoom reads peers.
        answerWith(toCompactJson(Json{{"roomId", "r1"}, {"peers", Json::array({tlsPeer})}}));
        RemoteRoomClient client{QUrl(base())};
        client.setOffersTls(tls);
        runCoro(client.createRoom(local, QStringLiteral("10.1.1.1:5000")));
        const RemoteDevice peer =
            runCoro(client.joinRoom(room(QStringLiteral("r1")), local, QStringLiteral("10.1.1.1:5000")));
        // The scheme follows the peer's offer and is https in both rounds, whether or not this
        // client announces TLS itself.
        EXPECT_EQ(peer.scheme, QStringLiteral("https"));
        ASSERT_EQ(server.requests.size(), 2);
        for (const RecordedRequest &request : server.requests) {
            const Json offer = parseJsonObject(request.body)["offer"];
            // Without TLS the member is absent, not false, so such an offer looks the same as one
            // from before the setting.
            EXPECT_EQ(offer.contains("tls"), tls) << offer.dump();
            EXPECT_EQ(ConnectionOffer::fromJson(offer).tls, tls) << offer.dump();
            if (tls) {
                EXPECT_EQ(keysOf(offer).back(), "tls");
                EXPECT_EQ(offer["tls"], Json(true));
            }
        }
    }
}

}  // namespace
}  // namespace tavvel
