// Connection handling of the outgoing HTTP client: failures by kind, and that every call's
// connection is closed when the call ends.

#include "canned_http_server.h"
#include "closed_port.h"
#include "coro_test.h"
#include "loopback_socket.h"

#include "domain/errors.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/http/transfer_client.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace tavvel {
namespace {

using test::CannedHttpServer;
using test::CannedReply;
using test::closedPort;
using test::RecordedRequest;
using test::runCoro;
using test::waitUntil;

// Puts the outgoing HTTP client in front of loopback peers that refuse, hang up, stay silent or
// answer badly, and checks which exception type comes out and what becomes of the connection.
// Requests are built by get(), which leaves the connect timeout unset unless the test passes one.
// runCoro runs a call to its end and lets its exception through, while an HttpClientCall is held
// directly where a test has to end it midway.
HttpClientRequest get(quint16 port, std::optional<std::chrono::milliseconds> connectTimeout = std::nullopt) {
    HttpClientRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/identity").arg(port));
    request.connectTimeout = connectTimeout;
    return request;
}

// A loopback listener that never accepts and whose accept queue is full, so the kernel drops
// further connection attempts and they wait for a connection that never comes.
class SilentListener {
public:
    SilentListener() {
        const test::BoundLoopbackSocket bound = test::bindLoopbackSocket();
        m_listener = bound.fd;
        m_port = quint16(bound.port);
        EXPECT_GE(m_listener, 0);
        // On Linux a backlog of 0 still leaves room for one connection, so the three fillers are
        // more than the queue holds.
        EXPECT_EQ(::listen(m_listener, 0), 0);
        for (int i = 0; i < 3; ++i) {
            m_fillers.push_back(test::connectLoopback(m_port, true));
        }
        // Gives the fillers time to take the free place; otherwise the connection under test could
        // get it and succeed.
        test::spinFor(std::chrono::milliseconds(100));
    }
    ~SilentListener() {
        for (int fd : m_fillers) {
            ::close(fd);
        }
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

TEST(HttpClientConnectionTest, UnreachablePeersRaiseSocketErrors) {
    // This call fails while connecting, the next one after the connection stands; both have to
    // surface as SocketError.
    EXPECT_THROW(runCoro(performHttpRequest(get(closedPort(), TransferClient::kConnectTimeout))), SocketError);

    CannedHttpServer hangsUp;
    hangsUp.setHandler([](const RecordedRequest &) { return CannedReply{.hangUp = true}; });
    EXPECT_THROW(runCoro(performHttpRequest(get(hangsUp.port()))), SocketError);
    EXPECT_EQ(activeHttpCallCount(), 0);
}

TEST(HttpClientConnectionTest, ConnectionThatIsNeverAcceptedEndsAfterTheConnectTimeout) {
    SilentListener silent;
    try {
        // The 30 seconds are the test's own limit and must stay above the client's connect
        // timeout, which has to fire first.
        runCoro(TransferClient().fetchIdentity(QStringLiteral("127.0.0.1:%1").arg(silent.port())),
                std::chrono::seconds(30));
        ADD_FAILURE() << "a connection to a full accept queue succeeded";
    } catch (const SocketError &error) {
        // Other connection failures raise SocketError too, so only the message shows that the
        // timeout ended this attempt.
        EXPECT_TRUE(error.message().contains(QStringLiteral("timed out"), Qt::CaseInsensitive))
            << error.message().toStdString();
    }
}

TEST(HttpClientConnectionTest, EveryCallClosesItsConnectionWhenItEnds) {
    CannedHttpServer server;  // answers with keep-alive
    for (int i = 0; i < 3; ++i) {
        const HttpClientResponse response = runCoro(performHttpRequest(get(server.port())));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, R"({"status":"ok"})");
    }
    EXPECT_EQ(server.connectionsAccepted, 3);
    // The close reaches the server some time after the call has returned, so it is waited for; the
    // accepted count is settled once the answers are in.
    EXPECT_TRUE(waitUntil([&] { return server.connectionsClosedByClient == 3; }));
    EXPECT_EQ(activeHttpCallCount(), 0);
}

TEST(HttpClientConnectionTest, DroppingAnUnfinishedCallClosesItsConnection) {
    CannedHttpServer server;
    server.setHandler([](const RecordedRequest &) { return CannedReply{.neverAnswer = true}; });
    std::optional<HttpClientCall> call;
    call.emplace(get(server.port()));
    // Makes sure the request has arrived, so the reset below hits a call waiting for its answer,
    // not one still connecting.
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
    EXPECT_FALSE(call->finished());
    EXPECT_EQ(activeHttpCallCount(), 1);
    // Destroying the call cancels it: the active count is back at 0 before the event loop runs
    // again, and only the server's view of the close needs a wait.
    call.reset();
    EXPECT_EQ(activeHttpCallCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return server.connectionsClosedByClient == 1; }));
}

TEST(HttpClientConnectionTest, AnswersThatAreNotHttpOrTooLargeAreRefused) {
    CannedHttpServer server;
    server.setHandler([](const RecordedRequest &) { return CannedReply{.raw = "hello there\r\n\r\n"}; });
    try {
        runCoro(performHttpRequest(get(server.port())));
        ADD_FAILURE() << "garbage accepted as an answer";
    } catch (const HttpError &error) {
        // No status could be read from these bytes, so the error carries 0; the URL still tells
        // which call failed.
        EXPECT_EQ(error.statusCode(), 0);
        EXPECT_TRUE(error.url().endsWith(QStringLiteral("/identity")));
    }

    server.setHandler([](const RecordedRequest &) { return CannedReply{200, QByteArray(64 * 1024, 'x')}; });
    HttpClientRequest request = get(server.port());
    // The limit is inclusive: a body of 65536 bytes is refused at 1000 but passes when the limit
    // is exactly 65536.
    request.maxResponseBytes = 1000;
    EXPECT_THROW(runCoro(performHttpRequest(request)), FormatError);
    request.maxResponseBytes = 64 * 1024;
    EXPECT_EQ(runCoro(performHttpRequest(request)).body.size(), 64 * 1024);
}

TEST(HttpClientConnectionTest, StrictUtf8DecodingRejectsMalformedBytes) {
    EXPECT_EQ(decodeUtf8Strict("gr\xc3\xbc\xc3\x9f"), QStringLiteral("grüß"));
    // A byte that UTF-8 never uses, a two-byte sequence cut short, and an encoded surrogate, which
    // is well shaped but forbidden.
    for (const QByteArray &bad : {QByteArray("\xff"), QByteArray("a\xc3"), QByteArray("\xed\xa0\x80")}) {
        EXPECT_THROW(decodeUtf8Strict(bad), FormatError);
    }
}

}  // namespace
}  // namespace tavvel
