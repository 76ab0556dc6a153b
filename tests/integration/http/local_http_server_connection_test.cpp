// HTTP/1.1 as clients speak it to the local server: keep-alive, chunked bodies, 100-continue,
// and clients that misbehave without harming anyone else.

#include "local_http_server_fixture.h"
#include "loopback_socket.h"

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <thread>
#include <vector>

namespace tavvel::test {
namespace {

using ConnectionTest = LocalHttpServerTest;

TEST_F(ConnectionTest, OneConnectionCarriesManyRequests) {
    RawConnection connection(port());
    // One after the other, each waiting for its answer.
    connection.send(rawRequest("GET", "/identity"));
    auto first = connection.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    connection.send(rawRequest("POST", "/message", compact(Json{{"content", "one"}})));
    auto second = connection.read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);

    // Pipelined in one write: answered in order.
    connection.send(rawRequest("GET", "/nowhere") + rawRequest("POST", "/message", compact(Json{{"content", "two"}})) +
                    rawRequest("POST", "/message", compact(Json{{"content", " "}})) + rawRequest("GET", "/identity"));
    const int expected[] = {404, 200, 400, 200};
    for (int status : expected) {
        const auto response = connection.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->header("connection"), "");
    }
    ASSERT_EQ(publishedMessages.size(), 2u);
    EXPECT_EQ(publishedMessages[1].content, QStringLiteral("two"));

    // HEAD is not routed; its answer announces a body without sending it.
    connection.send(rawRequest("HEAD", "/identity"));
    connection.send(rawRequest("GET", "/identity"));
    const auto head = connection.read(10s, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    const auto afterHead = connection.read();
    ASSERT_TRUE(afterHead);
    EXPECT_EQ(afterHead->status, 200);

    // The client may end the connection with its last request.
    connection.send(rawRequest("GET", "/identity", {}, "Connection: close\r\n"));
    const auto last = connection.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->header("connection"), "close");
    EXPECT_TRUE(connection.waitClosed());
}

// Connections that arrive in a burst while the server is busy wait in the kernel's queue and
// are all served afterwards; none is dropped to be retried after the client's time-out.
TEST_F(ConnectionTest, ABurstOfConnectionsWhileTheServerIsBusyIsQueued) {
    constexpr int kBurst = 300;
    std::vector<int> sockets;
    for (int i = 0; i < kBurst; ++i) {
        sockets.push_back(connectLoopback(port(), true));  // the event loop does not run meanwhile
    }
    std::this_thread::sleep_for(300ms);
    int established = 0;
    for (int fd : sockets) {
        established += fd >= 0 && connectionEstablished(fd, 0);
    }
    EXPECT_EQ(established, kBurst);
    for (int fd : sockets) {
        ::close(fd);
    }
    // The server takes them all in and goes on serving.
    RawConnection after(port());
    after.send(rawRequest("GET", "/identity"));
    const auto answer = after.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(ConnectionTest, ChunkedBodiesAreRead) {
    const QByteArray json = compact(Json{{"content", "chunked hello"}});
    RawConnection connection(port());
    connection.send("POST /message HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Pieces split inside chunk headers and data, each sent on its own.
    const QByteArray wire = "5\r\n" + json.left(5) + "\r\n" + QByteArray::number(json.size() - 5, 16) + "\r\n" +
                            json.mid(5) + "\r\n0\r\n\r\n";
    for (qsizetype at = 0; at < wire.size(); at += 3) {
        connection.send(wire.mid(at, 3));
        spinFor(std::chrono::milliseconds(1));
    }
    const auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(publishedMessages.size(), 1u);
    EXPECT_EQ(publishedMessages[0].content, QStringLiteral("chunked hello"));
    // The connection stays usable after a chunked body.
    connection.send(rawRequest("GET", "/identity"));
    ASSERT_TRUE(connection.read());
}

TEST_F(ConnectionTest, ContinueIsAnsweredOnlyForAcceptableRequests) {
    ASSERT_EQ(offerAccepted(QStringLiteral("c1"), QStringLiteral("c.txt"), 4).status, 200);
    RawConnection accepted(port());
    accepted.send("PUT /transfer/upload/c1 HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    const auto interim = accepted.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    accepted.send("data");
    const auto final = accepted.read();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, 200);

    // Refused at once: the final answer comes instead of 100, and the body is never wanted.
    struct Case {
        QByteArray head;
        int status;
    };
    const Case cases[] = {
        {"PUT /transfer/upload/unknown HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n", 404},
        {"POST /message HTTP/1.1\r\nHost: x\r\nContent-Length: 999999\r\nExpect: 100-continue\r\n\r\n", 400},
        {"POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n", 404},
    };
    for (const Case &c : cases) {
        RawConnection refused(port());
        refused.send(c.head);
        const auto response = refused.read();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->header("connection"), "close");
        EXPECT_TRUE(refused.waitClosed());
    }
}

TEST_F(ConnectionTest, MisbehavingClientsAreAnsweredOrDroppedAndOthersStillServed) {
    LocalHttpServer::Timings timings;
    timings.connection.headTimeout = 500ms;
    server->setTimingsForTesting(timings);

    RawConnection silent(port());  // never sends a byte
    RawConnection slow(port());    // never finishes its request head
    slow.send("GET /identity HTTP/1.1\r\nHo");
    RawConnection midBody(port());  // leaves in the middle of a body
    midBody.send("POST /message HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"content\":");

    struct Case {
        const char *name;
        QByteArray bytes;
        int status;
    };
    const Case cases[] = {
        {"garbage", QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n"), 400},
        {"endless head", "GET /identity HTTP/1.1\r\nX-Long: " + QByteArray(64 * 1024, 'a'), 431},
        {"bad chunk", "POST /message HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"two lengths", "POST /message HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
    };
    for (const Case &c : cases) {
        RawConnection bad(port());
        bad.send(c.bytes);
        const auto response = bad.read();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_TRUE(bad.waitClosed()) << c.name;
        EXPECT_EQ(call("GET", "/identity").status, 200) << c.name;
    }
    midBody.close();
    EXPECT_EQ(call("POST", "/message", compact(Json{{"content", "still here"}})).status, 200);
    ASSERT_EQ(publishedMessages.size(), 1u);

    // Clients that stay silent are let go.
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(slow.waitClosed());
}

TEST_F(ConnectionTest, CurlUploadsWithItsDefaults) {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        GTEST_SKIP() << "curl is not installed";
    }
    const QByteArray data(3 * 1024 * 1024 + 7, 'z');
    const QString source = temp.write(QStringLiteral("source.bin"), data);
    ASSERT_EQ(offerAccepted(QStringLiteral("curl"), QStringLiteral("from-curl.bin"), data.size()).status, 200);
    // curl asks for 100-continue on large bodies; run it without blocking the server's loop.
    QProcess process;
    process.start(curl, {QStringLiteral("-sS"), QStringLiteral("-T"), source,
                         QStringLiteral("http://127.0.0.1:%1/transfer/upload/curl").arg(port())});
    ASSERT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const Json answer = parseJson(process.readAllStandardOutput());
    EXPECT_EQ(answer["status"], "ok");
    EXPECT_TRUE(temp.read(QDir(receiveDirectory).filePath(QStringLiteral("from-curl.bin"))) == data);
}

}  // namespace
}  // namespace tavvel::test
