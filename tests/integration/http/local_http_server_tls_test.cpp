// TLS and plain HTTP on one port: the first byte decides; a sender speaking over TLS must be the
// owner of the key it claims, a device known to prove its key must always prove it, and the
// bytes of an upload come only from the key that offered them.

#include "local_http_server_fixture.h"

namespace tavvel::test {
namespace {

// Gives the running server a key of its own and two client identities to tell apart: client stands
// for the honest sender and other for someone holding a different key. A test picks the transport
// for each connection, with call() for plain HTTP and callOver() or startTls() for TLS, then
// compares the key claimed in the JSON with the one proven by the certificate.
class LocalHttpServerTlsTest : public LocalHttpServerTest {
protected:
    // Runs after the base fixture has set up the server and the temporary folder. The credentials
    // must be loaded first, because the identity is given their public key; identity and TLS
    // certificate then name the same key, which the first test checks from both sides.
    LocalHttpServerTlsTest() {
        serverCredentials = credentialsIn(QStringLiteral("server"));
        // Going through JSON changes the public key alone and keeps the id and the other fields
        // the server already has.
        identity = DeviceIdentity::fromJson([&] {
            Json json = server->identity().toJson();
            json["publicKey"] = toStdString(serverCredentials.publicKey);
            return json;
        }());
        server->setIdentity(identity);
        server->setCredentials(serverCredentials);
        client = credentialsIn(QStringLiteral("client"));
        other = credentialsIn(QStringLiteral("other"));
    }

    PeerCredentials credentialsIn(const QString &name) const {
        // The name is part of both file names, so the three sets of credentials in the constructor
        // don't share files and end up with different keys.
        const QString base = QDir(temp.path()).filePath(name);
        return loadOrCreatePeerCredentials(base + QStringLiteral(".key.pem"), base + QStringLiteral(".cert.pem"), name);
    }

    // A sender that claims `key`.
    static Json senderWithKey(const QString &key, const QString &id = QStringLiteral("peer-id")) {
        Json sender = peer(id);
        // This is a claim and no more. Whether it holds depends on the certificate the connection
        // presents, which the tests choose separately.
        sender["publicKey"] = toStdString(key);
        return sender;
    }

    // The sender is complete and the endpoint has a port, so an accepted message publishes a
    // device as well.
    static QByteArray message(const Json &sender) {
        return compact(
            Json{{"sender", sender}, {"senderEndpoint", "127.0.0.1:4000"}, {"type", "text"}, {"content", "hello"}});
    }

    // One request on a fresh connection, over TLS with `presenting` as client certificate, or
    // in plain when `tls` is false.
    RawResponse callOver(bool tls, const PeerCredentials *presenting, const QByteArray &method,
                         const QByteArray &target, const QByteArray &body = {}) {
        RawConnection connection(port());
        if (tls) {
            // EXPECT is needed here, as the ASSERT macros return without a value and can't be used
            // in a function that returns one.
            EXPECT_TRUE(connection.startTls(presenting));
        }
        connection.send(rawRequest(method, target, body));
        // If no answer arrives, the caller gets a default RawResponse and its own checks decide.
        return connection.read().value_or(RawResponse{});
    }

    PeerCredentials serverCredentials;
    PeerCredentials client;
    PeerCredentials other;
};

TEST_F(LocalHttpServerTlsTest, OnePortServesTlsWithTheDevicesKeyAndPlainHttpSideBySide) {
    RawConnection tls(port());
    ASSERT_TRUE(tls.startTls(&client));
    EXPECT_EQ(static_cast<QSslSocket &>(tls.socket()).sessionProtocol(), QSsl::TlsV1_3);
    // The key from the handshake and the publicKey in the identity answer below must be the same,
    // so a client can tie the connection to the device.
    EXPECT_EQ(tls.serverKey(), serverCredentials.publicKey);
    // Requests follow one another on the kept-alive TLS connection.
    for (int round = 0; round < 2; ++round) {
        tls.send(rawRequest("GET", "/identity"));
        const auto answer = tls.read();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->json()["publicKey"], toStdString(serverCredentials.publicKey));
        // The header advertises TLS to plain clients, so it is left blank on a connection that
        // already uses it.
        EXPECT_EQ(answer->header("tavvel-tls"), "");
    }
    tls.send(rawRequest("POST", "/message", message(senderWithKey(client.publicKey))));
    const auto sent = tls.read();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->status, 200);
    ASSERT_EQ(publishedMessages.size(), 1U);
    // Verified because the certificate's key equals the one the sender claims.
    EXPECT_TRUE(publishedMessages[0].verified);
    ASSERT_EQ(publishedDevices.size(), 1U);
    EXPECT_TRUE(publishedDevices[0].verified);
    EXPECT_TRUE(publishedDevices[0].encrypted());

    // A plain client written to the letter of the interface is served as before, unproven, and
    // told that TLS is on offer.
    const RawResponse identityAnswer = call("GET", "/identity");
    EXPECT_EQ(identityAnswer.status, 200);
    EXPECT_EQ(identityAnswer.header("tavvel-tls"), "1");
    // The lists aren't cleared between the two halves, so the plain message and its device are
    // found at index 1.
    const RawResponse plain = call("POST", "/message", message(peer(QStringLiteral("plain-id"))));
    EXPECT_EQ(plain.status, 200);
    ASSERT_EQ(publishedMessages.size(), 2U);
    EXPECT_FALSE(publishedMessages[1].verified);
    ASSERT_EQ(publishedDevices.size(), 2U);
    EXPECT_FALSE(publishedDevices[1].verified);
    EXPECT_FALSE(publishedDevices[1].encrypted());
}

TEST_F(LocalHttpServerTlsTest, ASenderThatCannotProveWhatItClaimsIsRefusedAndNothingIsPublished) {
    std::optional<LocalHttpServer::PinnedSenderKey> pinned;
    // The lambda holds pinned by reference, so each row changes the answer by assigning the
    // variable, without installing a new lookup. The variable has to outlive the requests that
    // consult it.
    server->setPinnedKeyLookup(
        [&](const QString &id) { return id == QLatin1String("peer-id") ? pinned : std::nullopt; });
    struct Case {
        const char *name;
        // The flag inside says whether the pinned key was proven over TLS before (true) or just
        // seen in plain (false).
        std::optional<LocalHttpServer::PinnedSenderKey> pinned;
        bool tls;
        const PeerCredentials *presenting;
        QString claimedKey;
        int status;
    };
    // The claimed key must match both the certificate, when one is presented, and the pin, when
    // there is one. In the second row claim and certificate agree on other, but the pin names
    // client, so it is refused. The flag decides the rest: the right key sent in plain gives 403
    // if it was pinned as proven and 200 if it wasn't.
    const std::vector<Case> cases{
        {"certificate of another key", std::nullopt, true, &other, client.publicKey, 403},
        {"pinned to another key, proven", LocalHttpServer::PinnedSenderKey{client.publicKey, true}, true, &other,
         other.publicKey, 403},
        {"pinned to another key, plain", LocalHttpServer::PinnedSenderKey{client.publicKey, false}, false, nullptr,
         other.publicKey, 403},
        {"pinned as proven, now plain", LocalHttpServer::PinnedSenderKey{client.publicKey, true}, false, nullptr,
         client.publicKey, 403},
        {"pinned as proven, TLS without certificate", LocalHttpServer::PinnedSenderKey{client.publicKey, true}, true,
         nullptr, client.publicKey, 403},
        {"pinned as proven, proven again", LocalHttpServer::PinnedSenderKey{client.publicKey, true}, true, &client,
         client.publicKey, 200},
        {"pinned in plain, plain with that key", LocalHttpServer::PinnedSenderKey{client.publicKey, false}, false,
         nullptr, client.publicKey, 200},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Offers from passing rows are left undecided, so every row needs its own task id to keep
        // them apart.
        const QString taskId = QStringLiteral("task-%1").arg(++index);
        pinned = c.pinned;
        publishedMessages.clear();
        publishedDevices.clear();
        publishedTransfers.clear();
        // Both routes carry a sender and must apply the same rules.
        for (const QByteArray route : {"/message", "/transfer/offer"}) {
            const QByteArray body = route == "/message" ? message(senderWithKey(c.claimedKey)) : [&] {
                Json offerBody = offer(taskId, "a.txt", 3);
                offerBody["sender"] = senderWithKey(c.claimedKey);
                return compact(offerBody);
            }();
            RawConnection connection(port());
            if (c.tls) {
                ASSERT_TRUE(connection.startTls(c.presenting));
            }
            connection.send(rawRequest("POST", route, body));
            // Reading an answer here would block, because this kind of offer isn't answered until
            // someone decides.
            if (c.status == 200 && route == "/transfer/offer") {
                // The offer waits for the user; it was taken in when its record appeared.
                EXPECT_TRUE(waitUntil([&] { return !publishedTransfers.empty(); }));
                continue;
            }
            const auto answer = connection.read();
            ASSERT_TRUE(answer.has_value()) << route.constData();
            EXPECT_EQ(answer->status, c.status) << route.constData() << ' ' << answer->body.toStdString();
            if (c.status == 403) {
                EXPECT_FALSE(answer->json()["error"].get<std::string>().empty());
            }
        }
        if (c.status == 403) {
            // Covers both routes at once: the refusal has to come before the message, the device
            // or the transfer is published.
            EXPECT_TRUE(publishedMessages.empty());
            EXPECT_TRUE(publishedDevices.empty());
            EXPECT_TRUE(publishedTransfers.empty());
        } else {
            EXPECT_EQ(publishedMessages.size(), 1U);
        }
    }
}

TEST_F(LocalHttpServerTlsTest, EncryptedOnlyRefusesPlainSendersButStillTellsWhoItIs) {
    server->setEncryptedOnly(true);
    // The identity stays readable in plain, which lets a peer learn the device's key before it
    // switches to TLS.
    EXPECT_EQ(call("GET", "/identity").status, 200);
    const RawResponse plain = call("POST", "/message", message(peer()));
    EXPECT_EQ(plain.status, 403);
    EXPECT_EQ(plain.json()["error"], "This device accepts encrypted connections only.");
    EXPECT_TRUE(publishedMessages.empty());
    EXPECT_EQ(callOver(true, &client, "POST", "/message", message(senderWithKey(client.publicKey))).status, 200);
    EXPECT_EQ(publishedMessages.size(), 1U);
}

TEST_F(LocalHttpServerTlsTest, AnUploadComesOnlyFromTheKeyThatMadeTheOffer) {
    // An image offer is accepted without asking the user, so the 200 comes at once and no
    // acceptTransfer() is needed.
    Json media = offer(QStringLiteral("task-1"), "a.jpg", 3, QStringLiteral("image"));
    media["sender"] = senderWithKey(client.publicKey);
    ASSERT_EQ(callOver(true, &client, "POST", "/transfer/offer", compact(media)).status, 200);
    // The same address with the task id, but in plain or with another key, is not the sender.
    EXPECT_EQ(callOver(false, nullptr, "PUT", "/transfer/upload/task-1", "bad").status, 403);
    // Refused attempts must not use up the transfer, as the rightful upload with the same id
    // succeeds afterwards. All bodies are three bytes long, so the length can't be the cause of a
    // refusal, and the stored content shows whose bytes were taken.
    EXPECT_EQ(callOver(true, &other, "PUT", "/transfer/upload/task-1", "bad").status, 403);
    EXPECT_EQ(callOver(true, nullptr, "PUT", "/transfer/upload/task-1", "bad").status, 403);
    EXPECT_EQ(callOver(true, &client, "PUT", "/transfer/upload/task-1", "abc").status, 200);
    QFile file(stored(QStringLiteral("a.jpg")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "abc");
    ASSERT_FALSE(transfersOf(QStringLiteral("task-1")).empty());
    EXPECT_TRUE(transfersOf(QStringLiteral("task-1")).front().verified);
}

TEST_F(LocalHttpServerTlsTest, AHandshakeThatNeverCompletesIsClosedLikeASilentClient) {
    LocalHttpServer::Timings timings;
    // Shortened before the connection is opened; an unfinished handshake falls under the same
    // limit as a request head that doesn't arrive.
    timings.connection.headTimeout = 300ms;
    server->setTimingsForTesting(timings);
    RawConnection connection(port());
    // The explicit length keeps the zero byte; without it the array would end after three bytes.
    connection.send(QByteArray("\x16\x03\x01\x00\x05", 5));  // a record that never arrives whole
    EXPECT_TRUE(connection.waitClosed(5s));
    // The stalled handshake must not affect other clients.
    EXPECT_EQ(call("GET", "/identity").status, 200);
}

}  // namespace
}  // namespace tavvel::test
