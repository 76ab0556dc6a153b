// What a sender can make the server hold: offers waiting for a decision or accepted without
// an upload are bounded per sender and in all, an accepted offer whose upload never begins
// expires, and media are accepted without asking only when small and the disk has room.

#include "local_http_server_fixture.h"

#include "domain/errors.h"
#include "infrastructure/http/transfer_client.h"

namespace tavvel::test {
namespace {

class OfferLimitsTest : public LocalHttpServerTest {
protected:
    static Json offerFrom(const QString &sender, const QString &taskId,
                          const QString &fileName = QStringLiteral("a.txt"), qint64 size = 3,
                          std::optional<QString> messageType = std::nullopt) {
        Json body = offer(taskId, fileName, size, std::move(messageType));
        body["sender"] = peer(sender);
        return body;
    }

    static Json mediaFrom(const QString &sender, const QString &taskId, const QString &fileName, qint64 size = 3) {
        return offerFrom(sender, taskId, fileName, size, QStringLiteral("image"));
    }

    // Sends an offer on a connection of its own that stays open, so a waiting offer keeps waiting.
    RawConnection &post(const Json &body, const QHostAddress &from = QHostAddress()) {
        connections.push_back(std::make_unique<RawConnection>(port(), from));
        connections.back()->send(rawRequest("POST", "/transfer/offer", compact(body)));
        return *connections.back();
    }

    RawResponse postNow(const Json &body) { return call("POST", "/transfer/offer", compact(body)); }

    RawResponse upload(const QString &taskId, const QByteArray &bytes) {
        return call("PUT", "/transfer/upload/" + taskId.toUtf8(), bytes, "Content-Type: application/octet-stream\r\n");
    }

    bool waitPublished(const QString &taskId, FileTransferStatus status) {
        return waitUntil([&] {
            const auto tasks = transfersOf(taskId);
            return std::any_of(tasks.begin(), tasks.end(),
                               [&](const FileTransferTask &t) { return t.status == status; });
        });
    }

    QString stored(const QString &name) const { return QDir(receiveDirectory).absoluteFilePath(name); }

    std::vector<std::unique_ptr<RawConnection>> connections;
};

void expectRefused(const RawResponse &response, const char *why) {
    EXPECT_EQ(response.status, 409) << why;
    const Json body = response.json();
    EXPECT_EQ(body.value("status", ""), "rejected") << why;
    EXPECT_NE(body.value("error", "").find(why), std::string::npos) << body.dump();
}

TEST_F(OfferLimitsTest, OffersBeyondTheCapsAreRefusedUntilPlacesAreGivenBack) {
    LocalHttpServer::OfferLimits limits;
    limits.perSender = 3;
    limits.total = 5;
    server->setOfferLimitsForTesting(limits);

    // Sender a: two offers waiting for the user, and one accepted whose upload has not begun.
    RawConnection &a1 = post(offerFrom(QStringLiteral("a"), QStringLiteral("a1")));
    post(offerFrom(QStringLiteral("a"), QStringLiteral("a2")));
    ASSERT_EQ(postNow(mediaFrom(QStringLiteral("a"), QStringLiteral("a3"), QStringLiteral("a.jpg"))).status, 200);
    ASSERT_TRUE(waitUntil([&] { return publishedTransfers.size() == 3; }));

    expectRefused(postNow(offerFrom(QStringLiteral("a"), QStringLiteral("a4"))), "from this device");
    EXPECT_TRUE(transfersOf(QStringLiteral("a4")).empty());  // nothing registered, nothing shown

    // Others still have room, until the places of everyone together are taken.
    post(offerFrom(QStringLiteral("b"), QStringLiteral("b1")));
    post(offerFrom(QStringLiteral("b"), QStringLiteral("b2")));
    ASSERT_TRUE(waitUntil([&] { return publishedTransfers.size() == 5; }));
    expectRefused(postNow(offerFrom(QStringLiteral("c"), QStringLiteral("c1"))), "Too many offers are waiting here");

    // A plain sender, which reads only the status, sees a rejection.
    TempDir sources;
    const QString file = sources.write(QStringLiteral("plain.txt"), "plain");
    RemoteDevice receiver;
    receiver.id = identity.id;
    receiver.name = identity.name;
    receiver.platform = identity.platform;
    receiver.host = QStringLiteral("127.0.0.1");
    receiver.port = port();
    EXPECT_THROW(runCoro(TransferClient().sendFile(receiver, file, {}, DeviceIdentity::create(), std::nullopt,
                                                   QStringLiteral("plain"))),
                 FileTransferRejectedException);
    EXPECT_TRUE(transfersOf(QStringLiteral("plain")).empty());

    // A rejection and an upload that begins give their places back.
    server->rejectTransfer(QStringLiteral("a1"));
    const auto rejected = a1.read();
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->json(), (Json{{"status", "rejected"}}));  // a user's rejection carries no error
    EXPECT_EQ(upload(QStringLiteral("a3"), "abc").status, 200);
    EXPECT_EQ(postNow(mediaFrom(QStringLiteral("a"), QStringLiteral("a5"), QStringLiteral("b.jpg"))).status, 200);
    EXPECT_EQ(postNow(mediaFrom(QStringLiteral("c"), QStringLiteral("c2"), QStringLiteral("c.jpg"))).status, 200);
    expectRefused(postNow(offerFrom(QStringLiteral("d"), QStringLiteral("d1"))), "Too many offers are waiting here");
}

TEST_F(OfferLimitsTest, OneAddressClaimingManyDevicesGetsItsOwnShareOnly) {
    LocalHttpServer::OfferLimits limits;
    limits.perSender = 2;
    limits.perAddress = 3;
    limits.total = 10;
    server->setOfferLimitsForTesting(limits);
    const QHostAddress forger(QStringLiteral("127.0.0.2"));
    const QHostAddress honest(QStringLiteral("127.0.0.3"));

    for (const char *device : {"f1", "f2", "f3"}) {
        post(offerFrom(QString::fromLatin1(device), QStringLiteral("task-") + QString::fromLatin1(device)), forger);
    }
    ASSERT_TRUE(waitUntil([&] { return publishedTransfers.size() == 3; }));
    // A fresh device id from the same address finds the address's share taken ...
    expectRefused(call("POST", "/transfer/offer", compact(offerFrom(QStringLiteral("f4"), QStringLiteral("task-f4"))),
                       {}, forger),
                  "from this address");
    EXPECT_TRUE(transfersOf(QStringLiteral("task-f4")).empty());
    // ... while another address still offers.
    RawConnection &kept = post(offerFrom(QStringLiteral("h1"), QStringLiteral("task-h1")), honest);
    ASSERT_TRUE(waitUntil([&] { return publishedTransfers.size() == 4; }));
    server->rejectTransfer(QStringLiteral("task-h1"));
    ASSERT_TRUE(kept.read());
    // An answered offer gives the address its place back.
    server->rejectTransfer(QStringLiteral("task-f1"));
    ASSERT_TRUE(waitPublished(QStringLiteral("task-f1"), FileTransferStatus::rejected));
    post(offerFrom(QStringLiteral("f4"), QStringLiteral("task-f4")), forger);
    EXPECT_TRUE(waitUntil([&] { return !transfersOf(QStringLiteral("task-f4")).empty(); }));
}

TEST_F(OfferLimitsTest, AcceptedOfferWhoseUploadNeverBeginsExpires) {
    LocalHttpServer::Timings timings;
    timings.offerDecisionWindow = 60s;
    timings.acceptedUploadWindow = 500ms;
    server->setTimingsForTesting(timings);
    LocalHttpServer::OfferLimits limits;
    limits.perSender = 1;
    server->setOfferLimitsForTesting(limits);

    ASSERT_EQ(postNow(mediaFrom(QStringLiteral("idle"), QStringLiteral("late"), QStringLiteral("a.jpg"))).status, 200);
    // Its place is held, and its name is taken, while it may still begin.
    expectRefused(postNow(offerFrom(QStringLiteral("idle"), QStringLiteral("more"))), "from this device");
    ASSERT_EQ(postNow(mediaFrom(QStringLiteral("busy"), QStringLiteral("begun"), QStringLiteral("a.jpg"), 6)).status,
              200);
    // The second upload begins in time and goes on past the window.
    RawConnection uploading(port());
    uploading.send("PUT /transfer/upload/begun HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\nabc");
    ASSERT_TRUE(waitPublished(QStringLiteral("begun"), FileTransferStatus::transferring));

    ASSERT_TRUE(waitPublished(QStringLiteral("late"), FileTransferStatus::failed));
    const FileTransferTask expired = transfersOf(QStringLiteral("late")).back();
    EXPECT_TRUE(expired.errorMessage.value_or(QString()).contains(QStringLiteral("did not start the upload in time")))
        << expired.errorMessage.value_or(QString()).toStdString();
    EXPECT_FALSE(expired.localPath.has_value());
    EXPECT_EQ(upload(QStringLiteral("late"), "abc").status, 404);

    uploading.send("def");
    const auto finished = uploading.read();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);
    EXPECT_EQ(finished->json()["path"], stored(QStringLiteral("a (1).jpg")).toStdString());

    // The expired offer's place and name are free again.
    ASSERT_EQ(postNow(mediaFrom(QStringLiteral("idle"), QStringLiteral("again"), QStringLiteral("a.jpg"))).status, 200);
    EXPECT_EQ(upload(QStringLiteral("again"), "xyz").json()["path"], stored(QStringLiteral("a.jpg")).toStdString());
}

TEST_F(OfferLimitsTest, MediaAreAcceptedUnaskedOnlyWhenSmallAndTheDiskKeepsItsReserve) {
    struct Case {
        const char *name;
        qint64 size;
        std::optional<qint64> reserve;  // empty: the product's rule
        bool unasked;
    };
    const Case cases[] = {
        {"small, with room to spare", 1000, std::nullopt, true},
        {"larger than the cap", 1001, std::nullopt, false},
        {"would eat into the reserve", 3, qint64(1) << 62, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        LocalHttpServer::OfferLimits limits;
        limits.autoAcceptedMediaBytes = 1000;
        limits.freeSpaceReserveBytes = c.reserve;
        server->setOfferLimitsForTesting(limits);
        const QString id = QStringLiteral("m%1").arg(n++);
        RawConnection &connection = post(mediaFrom(QStringLiteral("peer"), id, QStringLiteral("v.mp4"), c.size));
        ASSERT_TRUE(waitPublished(id, FileTransferStatus::awaitingDecision)) << c.name;
        if (!c.unasked) {
            EXPECT_FALSE(connection.read(300ms)) << c.name;  // waits for the user like any file
            server->acceptTransfer(id);
        }
        const auto response = connection.read();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, 200) << c.name;
    }
}

}  // namespace
}  // namespace tavvel::test
