// The outgoing HTTP client over TLS: the server's key is pinned (no certificate authority), our
// certificate goes along, and only pinned calls keep their connection for the next one.

#include "canned_http_server.h"
#include "coro_test.h"
#include "test_credentials.h"

#include "domain/errors.h"
#include "infrastructure/http/http_client.h"

#include <QSocketNotifier>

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

// Checks the HTTP client against canned servers on loopback: which server key it accepts, which
// certificate it sends and which connections it reuses. Tests build requests with call() and then
// compare the answer or the error with what the server counted: requests, handshakes, and
// connections accepted and closed. The server presents serverKeys, the client presents clientKeys,
// and otherKeys serves as the wrong pin. A connection kept by one call can be taken by the next to
// the same server, so the order of calls within a test matters.
class HttpClientTlsTest : public ::testing::Test {
protected:
    // The pin has three states: nullopt gives plain HTTP, an empty string gives TLS that takes any
    // key, and a key text gives TLS that takes only that key.
    HttpClientRequest call(const CannedHttpServer &to, std::optional<QString> pin, bool keep = true,
                           const QString &path = QStringLiteral("/identity")) const {
        HttpClientRequest request;
        request.url = QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(pin ? "https" : "http").arg(to.port()).arg(path));
        if (pin) {
            request.tls = HttpClientTls{*pin, clientKeys};
        }
        request.keepConnection = keep;
        request.connectTimeout = std::chrono::seconds(3);
        return request;
    }

    // Tests compare this with the whole error text, so it has to follow the client's wording to
    // the letter.
    static QString differentKeyText(const CannedHttpServer &at) {
        return QStringLiteral("The device at 127.0.0.1:%1 presented a different key than the one it is known by; "
                              "nothing was sent.")
            .arg(at.port());
    }

    PeerCredentials serverKeys = test::makePeerCredentials(QStringLiteral("server"));
    PeerCredentials clientKeys = test::makePeerCredentials(QStringLiteral("client"));
    PeerCredentials otherKeys = test::makePeerCredentials(QStringLiteral("other"));
    // Must stay below serverKeys: members are initialised in the order of declaration, and the
    // server is built from those keys.
    CannedHttpServer server{serverKeys};
};

TEST_F(HttpClientTlsTest, PinnedCallCarriesOurCertificateAndTellsTheServerKey) {
    const HttpClientResponse pinned = runCoro(performHttpRequest(call(server, serverKeys.publicKey)));
    EXPECT_EQ(pinned.status, 200);
    EXPECT_EQ(pinned.serverPublicKey, serverKeys.publicKey);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(server.requests[0].encrypted);
    EXPECT_EQ(publicKeyOfCertificate(server.requests[0].clientCertificatePem), clientKeys.publicKey);

    // Without a pin any key is taken, and the answer names the one presented.
    const HttpClientResponse unpinned = runCoro(performHttpRequest(call(server, QString())));
    EXPECT_EQ(unpinned.status, 200);
    EXPECT_EQ(unpinned.serverPublicKey, serverKeys.publicKey);
    EXPECT_EQ(unpinned.header("content-type"), std::optional<QByteArray>("application/json"));
    EXPECT_EQ(unpinned.header("Tavvel-TLS"), std::nullopt);
}

TEST_F(HttpClientTlsTest, AnotherKeyIsRefusedBeforeAnyRequestByteEvenBesideAKeptConnection) {
    // A connection to the same server with the right pin is kept open meanwhile.
    runCoro(performHttpRequest(call(server, serverKeys.publicKey)));
    ASSERT_EQ(server.requests.size(), 1);
    // With keep set, the open connection to this server might be picked up, but it was made under
    // another pin and must not be used. One handshake from the first call and one from each round
    // give the 3 expected below.
    for (const bool keep : {true, false}) {
        try {
            runCoro(performHttpRequest(call(server, otherKeys.publicKey, keep)));
            ADD_FAILURE() << "a server with another key was accepted";
        } catch (const PeerSecurityError &error) {
            EXPECT_EQ(error.reason(), PeerSecurityError::Reason::differentKey);
            EXPECT_EQ(error.text(), differentKeyText(server));
        }
    }
    // Each refused call made its own handshake, and not one request reached the server.
    EXPECT_EQ(server.tlsHandshakesStarted(), 3);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(activeHttpCallCount(), 0);
}

TEST_F(HttpClientTlsTest, PlainServerIsRefusedAsNotEncrypted) {
    // Servers without TLS react differently to handshake bytes, so the test runs with and without
    // an HTTP error as the reply; both must end as notEncrypted.
    for (const QByteArray &answer :
         {QByteArray(), QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")}) {
        CannedHttpServer plain;
        plain.answerToNonHttp = answer;
        try {
            runCoro(performHttpRequest(call(plain, serverKeys.publicKey)));
            ADD_FAILURE() << "a plain answer was taken for TLS";
        } catch (const PeerSecurityError &error) {
            EXPECT_EQ(error.reason(), PeerSecurityError::Reason::notEncrypted);
            EXPECT_EQ(error.text(), QStringLiteral("The device at 127.0.0.1:%1 did not answer over an encrypted "
                                                   "connection; it is known to use one, so nothing was sent.")
                                        .arg(plain.port()));
        }
        // Shows that the client did not fall back to plain HTTP after the failed handshake.
        EXPECT_TRUE(plain.requests.isEmpty());
    }
}

TEST_F(HttpClientTlsTest, CallsKeepTheirConnectionUnlessTheyReadTheServersKey) {
    struct Case {
        const char *name;
        std::optional<QString> pin;  // nothing: plain HTTP
        bool keep;
        // Connections expected for three calls: 1 when they share one, 3 when each opens its own.
        int connections;
    };
    const QString pin = serverKeys.publicKey;
    // The unpinned row asks to keep its connection and still expects three, because such a call
    // reports the key the server presents and so needs a handshake of its own.
    const std::vector<Case> cases = {
        {"pinned, kept", pin, true, 1},
        {"pinned, own connections", pin, false, 3},
        {"unpinned", QString(), true, 3},
        {"plain, kept", std::nullopt, true, 1},
        {"plain, own connections", std::nullopt, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row starts its counters at zero. An empty pin still counts as a
        // value here and gets the TLS server.
        auto target = c.pin ? std::make_unique<CannedHttpServer>(serverKeys) : std::make_unique<CannedHttpServer>();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(runCoro(performHttpRequest(call(*target, c.pin, c.keep))).status, 200);
        }
        EXPECT_EQ(target->requests.size(), 3);
        EXPECT_EQ(target->connectionsAccepted, c.connections);
        // A single connection is the kept one and stays open, so no close is expected; otherwise
        // all three are closed.
        const int closing = c.connections == 1 ? 0 : c.connections;
        EXPECT_TRUE(waitUntil([&] { return target->connectionsClosedByClient >= closing; }));
        // When closing is 0 the condition above holds from the start, so this pause gives an
        // unwanted close time to show up.
        test::spinFor(std::chrono::milliseconds(100));
        EXPECT_EQ(target->connectionsClosedByClient, closing);
    }
}

// Sockets of this thread's HTTP client that are still watched for events.
int watchedSockets() {
    int count = 0;
    for (const QSocketNotifier *notifier : QCoreApplication::instance()->findChildren<QSocketNotifier *>()) {
        // A notifier can exist while switched off, so only enabled ones count as watching.
        count += notifier->isEnabled() ? 1 : 0;
    }
    return count;
}

TEST_F(HttpClientTlsTest, AbandonedCallDropsTheKeptConnectionItTook) {
    server.setHandler([](const RecordedRequest &request) {
        return request.target == "/hold" ? CannedReply{.neverAnswer = true} : CannedReply{};
    });
    // Leaves an idle kept connection behind for the held call to take.
    runCoro(performHttpRequest(call(server, serverKeys.publicKey)));
    std::optional<HttpClientCall> held;
    held.emplace(call(server, serverKeys.publicKey, true, QStringLiteral("/hold")));
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 2; }));
    // Two requests over one accepted connection: /hold went out on the kept one.
    EXPECT_EQ(server.connectionsAccepted, 1);
    EXPECT_EQ(watchedSockets(), 1);
    // The answer to /hold is still outstanding, so the connection cannot be kept: a late answer
    // would be read as the reply to the next request.
    held.reset();
    EXPECT_TRUE(waitUntil([&] { return server.connectionsClosedByClient == 1; }));
    EXPECT_EQ(watchedSockets(), 0);

    runCoro(performHttpRequest(call(server, serverKeys.publicKey)));
    EXPECT_EQ(server.connectionsAccepted, 2);
}

TEST_F(HttpClientTlsTest, KeptConnectionIsNotWatchedWhileIdleAndIsReplacedOnceThePeerClosedIt) {
    server.setHandler([](const RecordedRequest &) { return CannedReply{.closeAfterAnswer = true}; });
    runCoro(performHttpRequest(call(server, serverKeys.publicKey)));
    // Lets the peer's close arrive while the connection is idle. A socket closed by its peer stays
    // readable, so an enabled notifier would fire again and again.
    test::spinFor(std::chrono::milliseconds(100));
    // The peer closed the connection; nothing may keep waking up for it.
    EXPECT_EQ(watchedSockets(), 0);
    // The caller sees a plain 200 although the kept connection is gone: a second one is opened,
    // and the request arrives just once.
    EXPECT_EQ(runCoro(performHttpRequest(call(server, serverKeys.publicKey))).status, 200);
    EXPECT_EQ(server.connectionsAccepted, 2);
    EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(HttpClientTlsTest, KeptConnectionsAreBounded) {
    std::vector<std::unique_ptr<CannedHttpServer>> servers;
    // Kept connections are reused only for the same server, so going over the limit by four takes
    // that many more servers.
    for (int i = 0; i < kMaxKeptHttpConnections + 4; ++i) {
        servers.push_back(std::make_unique<CannedHttpServer>(serverKeys));
    }
    // All at once, so the cache is full while every call still runs.
    std::vector<std::unique_ptr<HttpClientCall>> calls;
    for (const auto &each : servers) {
        calls.push_back(std::make_unique<HttpClientCall>(call(*each, serverKeys.publicKey)));
    }
    ASSERT_TRUE(waitUntil(
        [&] { return std::all_of(calls.begin(), calls.end(), [](const auto &one) { return one->finished(); }); }));
    const auto open = [&] {
        int count = 0;
        for (const auto &each : servers) {
            // Open connections as the servers see them: accepted minus those the client closed.
            count += each->connectionsAccepted - each->connectionsClosedByClient;
        }
        return count;
    };
    // The finished calls are still held in the vector, so the four surplus connections must be
    // closed without destroying the calls. The exact check afterwards also fails if more than four
    // were closed.
    waitUntil([&] { return open() <= kMaxKeptHttpConnections; }, std::chrono::seconds(2));
    EXPECT_EQ(open(), kMaxKeptHttpConnections);
}

}  // namespace
}  // namespace tavvel
