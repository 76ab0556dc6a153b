// The transfer client against a real peer server on loopback.

#include "coro_test.h"
#include "temp_dirs.h"

#include "domain/errors.h"
#include "domain/event_channels.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/transfer_client.h"

#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace tavvel {
namespace {

using test::runCoro;
using test::waitUntil;

// Runs TransferClient against a real LocalHttpServer in the same process, so that both ends of the
// protocol are tested together. What the server publishes on its three channels is collected in
// logs, which the tests compare with what the client sent. The constructor connects the logs,
// starts the server and then fetches the peer that later calls are addressed to. An offer that
// needs a decision is answered through the decide hook; as long as the hook is empty, the offer
// stays open until a test accepts or rejects it by hand.
class TransferClientPeerTest : public ::testing::Test {
protected:
    TransferClientPeerTest() {
        serverIdentity = DeviceIdentity::create();
        localIdentity = DeviceIdentity::create();
        server = std::make_unique<LocalHttpServer>(serverIdentity, &messages, &devices, received.path(), &transfers);
        // Connected before the server starts, so that nothing it publishes is missed.
        QObject::connect(&messages, &IncomingMessageChannel::published,
                         [this](const IncomingMessage &message) { messageLog.push_back(message); });
        QObject::connect(&devices, &RemoteDeviceChannel::published,
                         [this](const RemoteDevice &device) { deviceLog.push_back(device); });
        QObject::connect(&transfers, &FileTransferTaskChannel::published, [this](const FileTransferTask &task) {
            transferLog.push_back(task);
            // Runs directly inside the publishing of the task, so a test that sets decide has its
            // offer answered without further waiting.
            if (task.status == FileTransferStatus::awaitingDecision && decide) {
                decide(task.id);
            }
        });
        // The start must be complete before the port is asked for in the next line.
        runCoro(server->start());
        peer = runCoro(client.fetchIdentity(QStringLiteral("127.0.0.1:%1").arg(server->port())));
    }

    IncomingMessageChannel messages;
    RemoteDeviceChannel devices;
    FileTransferTaskChannel transfers;
    std::vector<IncomingMessage> messageLog;
    std::vector<RemoteDevice> deviceLog;
    std::vector<FileTransferTask> transferLog;
    std::function<void(const QString &)> decide;
    test::TempDir received;
    test::TempDir outgoing;
    DeviceIdentity serverIdentity;
    DeviceIdentity localIdentity;
    // Declared after the channels, the logs and the received directory and therefore destroyed
    // before them, so what the server was given outlives it.
    std::unique_ptr<LocalHttpServer> server;
    TransferClient client;
    RemoteDevice peer;
};

TEST_F(TransferClientPeerTest, IdentityOfThePeerWithItsTypedAddress) {
    // The spaces around the address are part of the test: typed input is trimmed before it is
    // split. Host and port come from that address, while id, name and key come from the peer's
    // answer.
    const RemoteDevice found = runCoro(client.fetchIdentity(QStringLiteral("  127.0.0.1:%1 ").arg(server->port())));
    EXPECT_EQ(found.id, serverIdentity.id);
    EXPECT_EQ(found.name, serverIdentity.name);
    EXPECT_EQ(found.publicKey, serverIdentity.publicKey);
    EXPECT_EQ(found.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(found.port, server->port());
    EXPECT_EQ(found.scheme, QStringLiteral("http"));
}

TEST_F(TransferClientPeerTest, MessagesArriveWithTheirKindGroupAndSender) {
    GroupConversation group;
    group.id = GroupConversation::newId();
    group.name = QStringLiteral("Team");
    group.createdAt = group.updatedAt = DateTime::now();
    // The padded endpoint is the sender's own address; it must arrive as port 4567 in the device
    // log.
    runCoro(client.sendMessage(peer, QStringLiteral("https://example.org"), MessageKind::link, localIdentity,
                               QStringLiteral(" 127.0.0.1:4567 "), group));
    runCoro(client.sendMessage(peer, QStringLiteral("hello"), MessageKind::text, localIdentity, std::nullopt));

    // The logs are read without waiting, so the server has to publish a message before the client
    // gets its answer.
    ASSERT_EQ(messageLog.size(), 2u);
    EXPECT_EQ(messageLog[0].content, QStringLiteral("https://example.org"));
    EXPECT_EQ(messageLog[0].kind, MessageKind::link);
    EXPECT_EQ(messageLog[0].deviceId, localIdentity.id);
    EXPECT_EQ(messageLog[0].groupId, group.id);
    EXPECT_EQ(messageLog[1].content, QStringLiteral("hello"));
    EXPECT_FALSE(messageLog[1].groupId.has_value());
    // Only the message that named its endpoint makes the sender reachable.
    ASSERT_EQ(deviceLog.size(), 1u);
    EXPECT_EQ(deviceLog[0].id, localIdentity.id);
    EXPECT_EQ(deviceLog[0].port, 4567);
}

// The client does not check the text itself: three spaces go out, and the refusal comes from the
// server. Its status and raw body are both passed on in the error message.
TEST_F(TransferClientPeerTest, EmptyMessageIsAnHttpErrorFromThePeer) {
    try {
        runCoro(client.sendMessage(peer, QStringLiteral("   "), MessageKind::text, localIdentity, std::nullopt));
        ADD_FAILURE() << "empty message accepted";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.statusCode(), 400);
        EXPECT_EQ(error.message(), QStringLiteral(R"(Message failed with HTTP 400: {"error":"content_required"})"));
    }
}

TEST_F(TransferClientPeerTest, AcceptedFilesArriveWholeWithProgressUpToTheirSize) {
    decide = [this](const QString &id) { server->acceptTransfer(id); };
    // The empty file and the single byte are the edge cases; 5 MiB + 3 is an odd number of bytes,
    // so the file cannot end on an even block boundary.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(5 * 1024 * 1024 + 3)}) {
        QByteArray content(size, '\0');
        for (qsizetype i = 0; i < size; ++i) {
            // Neighbouring bytes differ, so lost or shifted data shows up in the comparison: i = 1
            // gives 7919 >> 3 = 989 with the low byte 221, i = 2 gives 1979 with the low byte 187.
            content[i] = char((i * 7919) >> 3);
        }
        const QString name = QStringLiteral("file-%1.bin").arg(size);
        const QString path = outgoing.write(name, content);
        std::vector<qint64> progress;
        // Cleared for each size, so that back() below belongs to this file and not to the one
        // before.
        transferLog.clear();
        runCoro(client.sendFile(
                    peer, path, [&](qint64 total) { progress.push_back(total); }, localIdentity,
                    QStringLiteral("127.0.0.1:4567"), QStringLiteral("task-%1").arg(size)),
                std::chrono::seconds(60));

        EXPECT_EQ(received.read(name), content);
        ASSERT_FALSE(transferLog.empty());
        EXPECT_EQ(transferLog.back().status, FileTransferStatus::completed);
        EXPECT_EQ(transferLog.back().totalBytes, size);
        // An empty file has no bytes to report, so the callback is not called, not even with 0.
        if (size == 0) {
            EXPECT_TRUE(progress.empty());
        } else {
            ASSERT_FALSE(progress.empty());
            // The callback receives running totals and not the size of each piece; equal values in
            // a row are allowed, going back is not.
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_EQ(progress.back(), size);
        }
    }
}

// The decide hook stays empty here, so if the server asked about the image, the offer would remain
// open and sendFile could not finish.
TEST_F(TransferClientPeerTest, MediaIsAcceptedWithoutAskingAndBecomesAChatMessage) {
    const QString path = outgoing.write(QStringLiteral("photo.jpg"), "jpeg bytes");
    runCoro(client.sendFile(
        peer, path, [](qint64) {}, localIdentity, std::nullopt, QStringLiteral("media-1"), std::nullopt,
        QStringLiteral("sunset"), MessageKind::image));
    ASSERT_EQ(messageLog.size(), 1u);
    EXPECT_EQ(messageLog[0].kind, MessageKind::image);
    EXPECT_EQ(messageLog[0].imageNote, QStringLiteral("sunset"));
    // The content of an image message is the name of the stored file, which is used here to read
    // it back.
    EXPECT_EQ(received.read(messageLog[0].content), QByteArray("jpeg bytes"));
}

TEST_F(TransferClientPeerTest, CallsOverlapWhileAnOfferWaitsForItsDecision) {
    const QString path = outgoing.write(QStringLiteral("later.txt"), "decided later");
    bool sent = false;
    std::exception_ptr failure;
    // Named, so the coroutine's captures outlive its first suspension.
    const auto sendLater = [&]() -> QCoro::Task<void> {
        try {
            QCoro::Task<void> sending = client.sendFile(
                peer, path, [](qint64) {}, localIdentity, std::nullopt, QStringLiteral("wait-1"));
            co_await std::move(sending);
            sent = true;
        } catch (...) {
            // Kept instead of thrown, because nothing awaits this task; the test body rethrows it
            // further down, where it is reported as a failure of the test.
            failure = std::current_exception();
        }
    };
    // The task starts at once and runs to its first suspension. The waits and calls below then
    // keep it moving.
    auto offer = sendLater();
    ASSERT_TRUE(waitUntil([&] { return !transferLog.empty(); }));
    EXPECT_EQ(transferLog.back().status, FileTransferStatus::awaitingDecision);
    // The open offer holds its own connection; other calls go on meanwhile.
    runCoro(client.sendMessage(peer, QStringLiteral("meanwhile"), MessageKind::text, localIdentity, std::nullopt));
    EXPECT_EQ(runCoro(client.fetchIdentity(QStringLiteral("127.0.0.1:%1").arg(server->port()))).id, serverIdentity.id);
    ASSERT_EQ(messageLog.size(), 1u);
    // Still unsent after a message and an identity call went through, so neither of them settled
    // the offer.
    EXPECT_FALSE(sent);

    server->acceptTransfer(QStringLiteral("wait-1"));
    // Waits for either outcome, so that a failed upload shows its own exception instead of a mere
    // time-out.
    ASSERT_TRUE(waitUntil([&] { return sent || failure; }));
    if (failure) {
        std::rethrow_exception(failure);
    }
    EXPECT_EQ(received.read(QStringLiteral("later.txt")), QByteArray("decided later"));
}

TEST_F(TransferClientPeerTest, RejectedOfferRaisesTheRejectionAndUploadsNothing) {
    // Rejects as soon as the task is published. The client must then stop before the upload: the
    // progress callback below fails the test if it is called.
    decide = [this](const QString &id) { server->rejectTransfer(id); };
    const QString path = outgoing.write(QStringLiteral("secret.txt"), "no");
    try {
        runCoro(client.sendFile(
            peer, path, [](qint64) { ADD_FAILURE() << "bytes sent after a rejection"; }, localIdentity, std::nullopt,
            QStringLiteral("task-r")));
        ADD_FAILURE() << "rejected offer succeeded";
    } catch (const FileTransferRejectedException &error) {
        EXPECT_EQ(error.text(), QStringLiteral("The receiver rejected the file."));
    }
    // Nothing may be left under the final name on the receiving side, not even an empty file.
    EXPECT_FALSE(QFile::exists(received.filePath(QStringLiteral("secret.txt"))));
}

}  // namespace
}  // namespace tavvel
