// How long a call waits on a peer that went silent: each call ends with a time-out once no byte
// moved for its idle limit, and only then; a slow but living peer is waited for.

#include "canned_http_server.h"
#include "coro_test.h"
#include "loopback_socket.h"
#include "temp_dirs.h"

#include "domain/errors.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/http/transfer_client.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace tavvel {
namespace {

using namespace std::chrono_literals;
using test::CannedHttpServer;
using test::CannedReply;
using test::RecordedRequest;
using test::runCoro;

// Checks that HTTP calls are ended by silence and not by their total length. TransferClient runs
// with limits cut to fractions of a second against a canned server that stays silent, answers late
// or sends its answer byte by byte; performHttpRequest is run directly against a raw socket that
// reads slowly. Sending a file takes two requests, the offer and then the upload, and each has its
// own limit. This helper drops the device that fetchIdentity returns, so that the call fits into
// the same table as those without a result.
QCoro::Task<void> ignoreDevice(QCoro::Task<RemoteDevice> task) { co_await std::move(task); }

class TransferClientIdleTest : public ::testing::Test {
protected:
    TransferClientIdleTest() {
        limits.connect = 3s;
        limits.reply = 400ms;
        // Five times the reply limit, so that a call ended by the wrong one of the two is noticed.
        // The reply and upload limits are equal and are told apart by the route in the error
        // message.
        limits.offer = 2000ms;
        limits.upload = 400ms;
        identity = DeviceIdentity::create();
        device.id = QStringLiteral("peer");
        device.name = QStringLiteral("Peer");
        device.host = QStringLiteral("127.0.0.1");
        device.port = server.port();
    }

    QCoro::Task<void> sendFile(const TransferClient &client, const QString &path) {
        // No progress callback is passed. The task id "t1" comes back as the last part of the
        // upload path.
        return client.sendFile(device, path, {}, identity, std::nullopt, QStringLiteral("t1"));
    }

    CannedHttpServer server;
    test::TempDir files;
    TransferClient::Limits limits;
    DeviceIdentity identity;
    RemoteDevice device;
};

TEST_F(TransferClientIdleTest, CallsToAPeerThatFallsSilentEndWithATimeOutAfterTheirOwnLimit) {
    const TransferClient client(limits);
    const QString file = files.write(QStringLiteral("a.bin"), QByteArray(100 * 1024, 'a'));
    struct Case {
        const char *what;
        // Holds a function and not a task, because a QCoro task starts running when it is created;
        // this way the call begins after the handler for its case is in place.
        std::function<QCoro::Task<void>()> call;
        CannedReply offerReply;
        std::chrono::milliseconds limit;
        QString route;
    };
    const CannedReply silent{.neverAnswer = true};
    const CannedReply accepted{200, R"({"status":"accepted"})"};
    const std::vector<Case> cases = {
        {"identity",
         [&] { return ignoreDevice(client.fetchIdentity(QStringLiteral("127.0.0.1:%1").arg(server.port()))); }, silent,
         limits.reply, QStringLiteral("GET http://127.0.0.1:%1/identity").arg(server.port())},
        {"message",
         [&] { return client.sendMessage(device, QStringLiteral("hi"), MessageKind::text, identity, std::nullopt); },
         silent, limits.reply, QStringLiteral("POST http://127.0.0.1:%1/message").arg(server.port())},
        // The offer waits as long as the receiver's user may take to decide, not a reply's limit.
        {"offer", [&] { return sendFile(client, file); }, silent, limits.offer,
         QStringLiteral("POST http://127.0.0.1:%1/transfer/offer").arg(server.port())},
        // The whole file went over, and then the receiver never answered.
        {"upload", [&] { return sendFile(client, file); }, accepted, limits.upload,
         QStringLiteral("PUT http://127.0.0.1:%1/transfer/upload/t1").arg(server.port())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The offer gets the reply of its case and other requests get silence. With an accepted
        // offer the call goes on to the upload and stalls there, which is how that limit is
        // reached.
        server.setHandler([&](const RecordedRequest &request) {
            return request.target == "/transfer/offer" ? c.offerReply : silent;
        });
        // Remembered so that the comparison of closed and accepted connections below cannot pass
        // merely because no connection was opened.
        const int connectionsBefore = server.connectionsAccepted;
        QElapsedTimer clock;
        clock.start();
        try {
            runCoro(c.call(), 20s);
            ADD_FAILURE() << "a call to a silent peer succeeded";
        } catch (const TimeoutError &error) {
            // The text names the method, the URL and the limit that ran out, which proves which
            // request timed out and by which limit.
            EXPECT_EQ(error.message(), c.route + QStringLiteral(" timed out: nothing was received or sent for ") +
                                           durationText(c.limit) + QStringLiteral("."));
            EXPECT_TRUE(error.text().startsWith(QStringLiteral("TimeoutException: ")));
        }
        // The 20 ms allow for timers that fire slightly early, the 5 s for a busy machine. For the
        // offer, with its limit of 2000 ms, the accepted range is 1980 ms up to just under 7000
        // ms.
        EXPECT_GE(clock.elapsed(), c.limit.count() - 20);
        EXPECT_LT(clock.elapsed(), c.limit.count() + 5000);
        // By the time the exception reaches the caller the call must be gone from the count of
        // running ones.
        EXPECT_EQ(activeHttpCallCount(), 0);
        // The connection is closed, not left for the peer to hold.
        EXPECT_TRUE(test::waitUntil([&] { return server.connectionsClosedByClient == server.connectionsAccepted; }));
        EXPECT_GT(server.connectionsAccepted, connectionsBefore);
    }
}

TEST_F(TransferClientIdleTest, SilenceIsMeasuredBetweenBytesNotOverTheWholeCall) {
    const TransferClient client(limits);
    // An offer decided on after three reply limits, inside the offer's own.
    const QString file = files.write(QStringLiteral("b.bin"), QByteArray(1000, 'b'));
    server.setHandler([](const RecordedRequest &request) {
        if (request.target == "/transfer/offer") {
            // The answer is held back for 1200 ms: longer than the reply limit of 400 ms, shorter
            // than the offer limit of 2000 ms. It would time out if the offer were held to the
            // reply limit.
            return CannedReply{200, R"({"status":"accepted"})", "application/json", false, false, {}, 3 * 400ms};
        }
        return CannedReply{};
    });
    runCoro(sendFile(client, file), 20s);
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[1].body.size(), 1000);

    // A message answer that arrives one byte every 100 ms takes seconds, far beyond the limit.
    server.setHandler([](const RecordedRequest &) {
        // The 15 bytes of this body alone take about 1500 ms at 100 ms each, above the 1200 ms
        // checked below, while each gap stays well under the limit of 400 ms.
        return CannedReply{200, R"({"status":"ok"})", "application/json", false, false, {}, 0ms, 100ms};
    });
    QElapsedTimer clock;
    clock.start();
    runCoro(client.sendMessage(device, QStringLiteral("hi"), MessageKind::text, identity, std::nullopt), 60s);
    EXPECT_GT(clock.elapsed(), 3 * limits.reply.count());
}

// A receiver that takes an upload slower than the file is read: 64 KiB every 20 ms.
class SlowReceiver {
public:
    // The socket is already listening when the constructor returns, so a client can connect at
    // once, even before the thread reaches accept. The thread starts last because run() reads
    // m_listener.
    SlowReceiver() {
        const test::BoundLoopbackSocket bound = test::bindLoopbackSocket();
        m_listener = bound.fd;
        m_port = bound.port;
        EXPECT_EQ(::listen(m_listener, 4), 0);
        m_thread = std::thread([this] { run(); });
    }
    // Shutting the listener down wakes an accept that is still waiting, so the join can finish
    // even if no client came. The descriptor is closed after the join, when run() no longer uses
    // it.
    ~SlowReceiver() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    qint64 bodyBytes() const { return m_body; }

private:
    // Serves a single connection: reads the request up to its announced length with a pause after
    // each read, answers, and ends.
    void run() {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        QByteArray head;
        std::vector<char> buffer(64 * 1024);
        // Negative as long as the end of the request head has not been seen.
        qint64 expected = -1;
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                break;
            }
            if (expected < 0) {
                head.append(buffer.data(), got);
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0) {
                    continue;
                }
                const qsizetype at = head.toLower().indexOf("content-length:");
                // 15 is the length of "content-length:". The search runs on a lower-case copy,
                // whose positions also hold for head, and the value is cut out up to the end of
                // its line.
                expected = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                // The read that completes the head may already contain the start of the body; what
                // follows the four bytes of the blank line counts as body.
                m_body += head.size() - end - 4;
            } else {
                m_body += got;
            }
            if (m_body >= expected) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    // Atomic because the receiver's thread adds to it while the test may read it through
    // bodyBytes().
    std::atomic<qint64> m_body = 0;
    std::thread m_thread;
};

TEST_F(TransferClientIdleTest, AnUploadTheReceiverTakesSlowlyKeepsGoing) {
    SlowReceiver receiver;
    const qint64 size = 8 * 1024 * 1024;  // about 2.6 s at the receiver's pace
    // Built by hand instead of going through sendFile, which would place an offer first: the
    // receiver takes one connection and treats it as the upload.
    HttpClientRequest upload;
    upload.method = "PUT";
    upload.url = QUrl(QStringLiteral("http://127.0.0.1:%1/transfer/upload/t1").arg(receiver.port()));
    upload.uploadFilePath = files.write(QStringLiteral("big.bin"), QByteArray(size, 'u'));
    upload.uploadSize = size;
    upload.idleTimeout = limits.upload;
    QElapsedTimer clock;
    clock.start();
    const HttpClientResponse response = runCoro(performHttpRequest(upload), 60s);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(receiver.bodyBytes(), size);
    // The upload lasted more than 1200 ms under an idle limit of 400 ms, so the limit cannot have
    // been applied to the whole call.
    EXPECT_GT(clock.elapsed(), 3 * limits.upload.count());
}

}  // namespace
}  // namespace tavvel
