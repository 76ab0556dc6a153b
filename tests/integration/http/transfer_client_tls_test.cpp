// The transfer client and encrypted peers: a device that uses TLS is only ever called with its key
// pinned, identity look-ups prove the key they report, and plain peers work as before unless
// refused.

#include "canned_http_server.h"
#include "coro_test.h"
#include "temp_dirs.h"
#include "test_credentials.h"

#include "domain/errors.h"
#include "domain/json.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/http/transfer_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tavvel {
namespace {

using test::CannedHttpServer;
using test::CannedReply;
using test::RecordedRequest;
using test::runCoro;
using test::waitUntil;

// Runs a TransferClient against canned servers on loopback and compares what it returns or throws
// with what the server recorded. A test starts a server with or without TLS keys, gives it to
// serve() so that it answers as peerIdentity, then reaches it by look-up or through a hand-built
// device from deviceAt(). The client's tasks are run to their end by runCoro(). The handler reads
// peerIdentity when a request arrives, so a test may change the claimed key after serve().
// Refusals of sends go through expectRefused(), which also checks that no request got through.
class TransferClientTlsTest : public ::testing::Test {
protected:
    // The credential members are already built when this body runs. The peer claims the key of
    // serverKeys, so a server started with those keys can prove its identity, while one started
    // with otherKeys cannot unless a test changes the claim.
    TransferClientTlsTest() {
        localIdentity = DeviceIdentity::create();
        peerIdentity = DeviceIdentity::create();
        peerIdentity.publicKey = serverKeys.publicKey;
        client.setCredentials(clientKeys);
    }

    // A peer at `server` that answers its identity (announcing TLS when asked), accepts offers
    // and takes everything else.
    void serve(CannedHttpServer &server, bool announceTls = false) {
        // The lambda holds the fixture by pointer and builds the identity body per request. The
        // fixture has to outlive the server's use of the handler, which holds for servers local to
        // a test body.
        server.setHandler([this, announceTls](const RecordedRequest &request) {
            CannedReply reply;
            if (request.target == "/identity") {
                reply.body = toCompactJson(peerIdentity.toJson());
                // Only the identity answer carries the announcement, so a client can learn of TLS
                // from a look-up but not from an offer or a message.
                if (announceTls) {
                    reply.headers = {{"Tavvel-TLS", "1"}};
                }
            } else if (request.target == "/transfer/offer") {
                reply.body = R"({"status":"accepted"})";
            }
            // Messages and uploads fall through to here and get the reply with its default values.
            return reply;
        });
    }

    // Builds the device without a look-up, so a test can combine a scheme and a key that the
    // server could not back up, such as https with a key it does not hold.
    static RemoteDevice deviceAt(const CannedHttpServer &server, const QString &scheme, const QString &publicKey) {
        RemoteDevice device;
        device.id = QStringLiteral("peer");
        device.name = QStringLiteral("Peer");
        device.host = QStringLiteral("127.0.0.1");
        device.port = server.port();
        device.scheme = scheme;
        device.publicKey = publicKey;
        return device;
    }

    QCoro::Task<void> sendMessage(const RemoteDevice &device) {
        return client.sendMessage(device, QStringLiteral("hello"), MessageKind::text, localIdentity, std::nullopt);
    }

    // The flag is set from the progress callback, so it tells whether the client counted any file
    // bytes as sent. It must stay valid until the task has ended.
    QCoro::Task<void> sendFile(const RemoteDevice &device, const QString &path, bool *progressed = nullptr) {
        return client.sendFile(
            device, path,
            [progressed](qint64) {
                if (progressed) {
                    *progressed = true;
                }
            },
            localIdentity, std::nullopt, QStringLiteral("task-1"));
    }

    // Both calls to `device` fail with this reason and text, and nothing reaches `server`.
    void expectRefused(const RemoteDevice &device, const CannedHttpServer &server, PeerSecurityError::Reason reason,
                       const QString &text) {
        // The file really exists, so a failed sendFile() cannot be put down to a missing file.
        const QString path = files.write(QStringLiteral("secret.txt"), "secret");
        bool progressed = false;
        // Call 0 sends the message and call 1 the file, against the same device, so the second
        // also shows that a first refusal does not open the way for a later call.
        for (int call = 0; call < 2; ++call) {
            try {
                runCoro(call == 0 ? sendMessage(device) : sendFile(device, path, &progressed));
                // This failure does not end the function, so the file is still tried when the
                // message wrongly went through. An exception of another type leaves the loop and
                // fails the test.
                ADD_FAILURE() << "call " << call << " succeeded";
            } catch (const PeerSecurityError &error) {
                EXPECT_EQ(error.reason(), reason) << "call " << call;
                EXPECT_EQ(error.text(), text) << "call " << call;
            }
        }
        EXPECT_FALSE(progressed);
        // Only HTTP requests are counted here. A connection or a started handshake may still have
        // happened, so callers check those themselves.
        EXPECT_TRUE(server.requests.isEmpty());
    }

    // Gives the host:port form that serves both as look-up input and as the address inside the
    // expected error texts.
    static QString addressOf(const CannedHttpServer &server) {
        return QStringLiteral("127.0.0.1:%1").arg(server.port());
    }

    PeerCredentials serverKeys = test::makePeerCredentials(QStringLiteral("server"));
    PeerCredentials clientKeys = test::makePeerCredentials(QStringLiteral("client"));
    // A valid pair that peerIdentity does not claim by default, for a server that completes TLS
    // but with the wrong key.
    PeerCredentials otherKeys = test::makePeerCredentials(QStringLiteral("other"));
    DeviceIdentity localIdentity;
    DeviceIdentity peerIdentity;
    test::TempDir files;
    TransferClient client;
};

// Covers the whole path with a known key: look-up, two messages, then a file, with the device
// returned by the look-up used for the later calls.
TEST_F(TransferClientTlsTest, EncryptedPeerGetsEveryCallPinnedWithOurCertificate) {
    CannedHttpServer server(serverKeys);
    serve(server);
    // Passing the key makes the look-up start over TLS, so even the first request is encrypted.
    // The loop at the end includes it.
    const RemoteDevice device = runCoro(client.fetchIdentity(addressOf(server), serverKeys.publicKey));
    runCoro(sendMessage(device));
    runCoro(sendMessage(device));
    // The look-up and both messages shared one connection: one handshake.
    EXPECT_EQ(server.connectionsAccepted, 1);
    EXPECT_EQ(server.connectionsClosedByClient, 0);

    const QByteArray content(200 * 1024, 'z');
    runCoro(sendFile(device, files.write(QStringLiteral("f.bin"), content)));
    // Five requests: the look-up, two messages, the offer and the upload. That puts the offer at
    // index 3 and the file's bytes at index 4. The size must hold before those indexes are read.
    ASSERT_EQ(server.requests.size(), 5);
    EXPECT_EQ(server.requests[3].target, "/transfer/offer");
    EXPECT_EQ(server.requests[4].body, content);
    for (const RecordedRequest &request : server.requests) {
        EXPECT_TRUE(request.encrypted) << request.target.toStdString();
        // The key is read back from the certificate the server received, which shows that the
        // client identified itself on each request and not only that the line was encrypted.
        EXPECT_EQ(publicKeyOfCertificate(request.clientCertificatePem), clientKeys.publicKey)
            << request.target.toStdString();
    }
}

// Three ways for a peer known as encrypted to fail the check, each with its own reason and text: a
// wrong certificate, no TLS at all, and a stored key that cannot be compared with anything.
TEST_F(TransferClientTlsTest, EncryptedDeviceThatCannotProveItsKeyGetsNothing) {
    {
        SCOPED_TRACE("another key presented");
        CannedHttpServer server(otherKeys);
        serve(server);
        expectRefused(deviceAt(server, QStringLiteral("https"), serverKeys.publicKey), server,
                      PeerSecurityError::Reason::differentKey,
                      QStringLiteral("The device at %1 presented a different key than the one it is known by; "
                                     "nothing was sent.")
                          .arg(addressOf(server)));
        // One handshake for the message and one for the file at least, so both calls really asked
        // the server for its key. More are allowed, since the count of attempts is not what
        // matters here.
        EXPECT_GE(server.tlsHandshakesStarted(), 2);
    }
    {
        SCOPED_TRACE("answers in plain only: no downgrade");
        CannedHttpServer server;
        serve(server);
        // The client's TLS opening is answered with a well-formed plain HTTP response. Even this
        // clear sign of a plain server must not make the client repeat the call without
        // encryption.
        server.answerToNonHttp = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        expectRefused(deviceAt(server, QStringLiteral("https"), serverKeys.publicKey), server,
                      PeerSecurityError::Reason::notEncrypted,
                      QStringLiteral("The device at %1 did not answer over an encrypted connection; it is known to "
                                     "use one, so nothing was sent.")
                          .arg(addressOf(server)));
    }
    // The unusable keys are an empty one, one in upper case, one cut to 63 characters, and one
    // whose 64th character is no hex digit. The server holds the right keys, so only the stored
    // key can be at fault.
    for (const QString &unusable : {QString(), serverKeys.publicKey.toUpper(), serverKeys.publicKey.left(63),
                                    serverKeys.publicKey.left(63) + QLatin1Char('g')}) {
        SCOPED_TRACE("known by no usable key: " + unusable.toStdString());
        CannedHttpServer server(serverKeys);
        serve(server);
        expectRefused(deviceAt(server, QStringLiteral("https"), unusable), server,
                      PeerSecurityError::Reason::unusableKey,
                      QStringLiteral("The device at %1 has no usable key to check its encrypted connection against; "
                                     "nothing was sent.")
                          .arg(addressOf(server)));
        // The server needs time in the event loop to notice a connection. Without the wait, a
        // count of zero could just mean that it had not looked yet.
        test::spinFor(std::chrono::milliseconds(50));
        // Zero handshakes show that the key is judged before the client connects.
        EXPECT_EQ(server.tlsHandshakesStarted(), 0);
    }
}

TEST_F(TransferClientTlsTest, EncryptedOnlyRefusesPlainDevicesWithoutConnecting) {
    CannedHttpServer server;
    serve(server);
    client.setEncryptedOnly(true);
    const QString refused =
        QStringLiteral("The device at %1 does not use encryption; this device sends to encrypted peers only.")
            .arg(addressOf(server));
    // The device carries a good key but the http scheme, and the scheme decides: a known key does
    // not make a plain peer acceptable.
    expectRefused(deviceAt(server, QStringLiteral("http"), serverKeys.publicKey), server,
                  PeerSecurityError::Reason::plainRefused, refused);
    test::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(server.connectionsAccepted, 0);

    // A look-up must ask before it knows; a plain answer is then refused too.
    try {
        // This look-up does reach the server and leaves one recorded request, which the count at
        // the end includes.
        runCoro(client.fetchIdentity(addressOf(server)));
        ADD_FAILURE() << "a plain device was found while plain peers are refused";
    } catch (const PeerSecurityError &error) {
        EXPECT_EQ(error.reason(), PeerSecurityError::Reason::plainRefused);
        EXPECT_EQ(error.text(), refused);
    }

    client.setEncryptedOnly(false);
    runCoro(sendMessage(deviceAt(server, QStringLiteral("http"), serverKeys.publicKey)));
    // The look-up that was refused and the message sent now. The two sends refused earlier left
    // nothing, and the setting takes effect at once on the same client.
    EXPECT_EQ(server.requests.size(), 2);
}

// Table test: each row starts its own server, does one look-up and checks either the device found
// or the refusal, then how each recorded request travelled.
TEST_F(TransferClientTlsTest, IdentityLookUpProvesTheKeyItReports) {
    struct Case {
        const char *name;
        std::optional<PeerCredentials> tls;  // the server's keys; nothing: plain HTTP only
        bool plainToo;                       // with tls: plain HTTP on the same port as well
        bool announce;                       // plain answers carry "Tavvel-TLS: 1"
        QString claimedKey;                  // the publicKey the identity answers with
        QString scheme;                      // written before the address, or nothing
        // Handed to the look-up as the key to expect; empty means that the client knows nothing
        // beforehand.
        std::optional<QString> pinnedKey;
        // Found: verified over TLS or plain. Refused: the reason and the text after the address.
        bool verified;
        // Empty means that the look-up must succeed.
        std::optional<PeerSecurityError::Reason> refused;
        QString text;
        // Requests the server has recorded by the end, including those made before a refusal.
        qsizetype requests;
    };
    const QString key = serverKeys.publicKey;
    // Used with two reasons: the peer showed a different key, or did not speak TLS at all.
    const QString announcedText = QStringLiteral(" announces an encrypted connection but did not prove its key over "
                                                 "one; it is not used.");
    const QString claimsText =
        QStringLiteral(" claims another key than the one its encrypted connection proved; it is not used.");
    // The request counts follow from the path taken. "announced and proven" asks in plain, sees
    // the header and asks again over TLS, which makes 2. With another certificate the second
    // attempt fails in the handshake, so 1 remains. A pinned key or an https address skips the
    // plain question, so a pinned peer with another certificate records 0. An announcement next to
    // a claimed key that cannot be used is ignored, and the peer stays plain.
    const std::vector<Case> cases = {
        {"plain peer", std::nullopt, false, false, key, {}, std::nullopt, false, std::nullopt, {}, 1},
        {"plain answer with no usable key stays plain",
         std::nullopt,
         false,
         true,
         "not-a-key",
         {},
         std::nullopt,
         false,
         std::nullopt,
         {},
         1},
        {"announced and proven", serverKeys, true, true, key, {}, std::nullopt, true, std::nullopt, {}, 2},
        {"announced, another certificate",
         otherKeys,
         true,
         true,
         key,
         {},
         std::nullopt,
         false,
         PeerSecurityError::Reason::differentKey,
         announcedText,
         1},
        {"announced, plain only",
         std::nullopt,
         false,
         true,
         key,
         {},
         std::nullopt,
         false,
         PeerSecurityError::Reason::notEncrypted,
         announcedText,
         1},
        {"pinned from a code", serverKeys, false, false, key, {}, key, true, std::nullopt, {}, 1},
        {"pinned from a code, another certificate",
         otherKeys,
         false,
         false,
         key,
         {},
         key,
         false,
         PeerSecurityError::Reason::differentKey,
         " presented a different key than the one it is known by; nothing was sent.",
         0},
        {"pinned, identity claims another key",
         serverKeys,
         false,
         false,
         otherKeys.publicKey,
         {},
         key,
         false,
         PeerSecurityError::Reason::differentKey,
         claimsText,
         1},
        {"https address, key proven",
         serverKeys,
         false,
         false,
         key,
         "https://",
         std::nullopt,
         true,
         std::nullopt,
         {},
         1},
        {"https address, identity claims another key", otherKeys, false, false, key, "https://", std::nullopt, false,
         PeerSecurityError::Reason::differentKey, claimsText, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per row keeps request counts and certificates apart. The client is shared
        // by the rows, so its state does carry on.
        auto server =
            c.tls ? std::make_unique<CannedHttpServer>(*c.tls, c.plainToo) : std::make_unique<CannedHttpServer>();
        serve(*server, c.announce);
        // Works after serve() because the handler builds the identity answer only when asked.
        peerIdentity.publicKey = c.claimedKey;
        const QString endpoint = c.scheme + addressOf(*server);
        try {
            const RemoteDevice found = runCoro(client.fetchIdentity(endpoint, c.pinnedKey));
            EXPECT_FALSE(c.refused) << "found " << found.scheme.toStdString();
            EXPECT_EQ(found.id, peerIdentity.id);
            EXPECT_EQ(found.publicKey, c.claimedKey);
            EXPECT_EQ(found.port, server->port());
            EXPECT_EQ(found.verified, c.verified);
            // Scheme and verified flag go together: a device found over plain HTTP is reported as
            // http and unverified, even if it announced TLS.
            EXPECT_EQ(found.scheme, c.verified ? QStringLiteral("https") : QStringLiteral("http"));
        } catch (const PeerSecurityError &error) {
            // An empty optional equals no reason, so a refusal in a row that should succeed fails
            // here.
            EXPECT_EQ(error.reason(), c.refused);
            EXPECT_EQ(error.text(), QStringLiteral("The device at ") + addressOf(*server) + c.text);
        }
        // Must hold before the loop, which reads requests by index up to the expected count.
        ASSERT_EQ(server->requests.size(), c.requests);
        for (qsizetype i = 0; i < c.requests; ++i) {
            // Only the last request of a look-up that ends over TLS is encrypted.
            const bool overTls = c.tls && (!c.plainToo || i > 0);
            EXPECT_EQ(server->requests[i].encrypted, overTls) << i;
            // A plain request must carry no certificate, which gives an empty key here.
            EXPECT_EQ(publicKeyOfCertificate(server->requests[i].clientCertificatePem),
                      overTls ? clientKeys.publicKey : QString())
                << i;
        }
    }
}

TEST_F(TransferClientTlsTest, PlainPeerIsCalledAsBefore) {
    CannedHttpServer server;
    serve(server);
    // No scheme, no pinned key and no announcement, so nothing leads the client to try TLS.
    const RemoteDevice device = runCoro(client.fetchIdentity(addressOf(server)));
    EXPECT_FALSE(device.encrypted());
    runCoro(sendMessage(device));
    runCoro(sendMessage(device));
    // Plain HTTP on one kept connection, as over TLS.
    EXPECT_EQ(server.connectionsAccepted, 1);
    // One look-up and two messages; a failed attempt at encryption would not show here but in the
    // connection count above.
    EXPECT_EQ(server.requests.size(), 3);
    for (const RecordedRequest &request : server.requests) {
        EXPECT_FALSE(request.encrypted);
    }
}

}  // namespace
}  // namespace tavvel
