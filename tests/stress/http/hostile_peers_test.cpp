// Peers that do not play by the rules: huge bodies, endless headers, silent connections,
// uploads nobody offered and file names that try to leave the receive folder. The receiver's
// memory stays bounded, it writes only into its receive folder and it keeps serving others.

#include "../stress_support.h"

#include "infrastructure/http/transfer_client.h"

#include <QFileInfo>

namespace tavvel::test {
namespace {

// How much the receiver may grow while hostile clients push hundreds of MiB at it.
constexpr qint64 kFloodMemoryAllowanceKiB = 48 * 1024;

// Each line in headers must bring its own CRLF; the CRLF added here is then the blank line that
// ends the head. A body is appended by the caller.
QByteArray request(const QByteArray &method, const QByteArray &target, const QByteArray &headers) {
    return method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// A well-behaved peer's message must still go through.
bool wellBehavedPeerIsServed(const Receiver &receiver) {
    // The lambda captures nothing and takes the device by value, so the coroutine does not depend
    // on the lambda object or on the caller's temporary.
    auto deliver = [](RemoteDevice to) -> QCoro::Task<bool> {
        const TransferClient client;
        QCoro::Task<RemoteDevice> looking = client.fetchIdentity(QStringLiteral("127.0.0.1:%1").arg(to.port));
        co_await std::move(looking);
        QCoro::Task<void> sending = client.sendMessage(to, QStringLiteral("still there?"), MessageKind::text,
                                                       identityNamed(QStringLiteral("Friend")), std::nullopt);
        co_await std::move(sending);
        co_return true;
    };
    // An exception becomes a recorded failure and false, so the calling test reports the cause and
    // carries on. Each successful call publishes one message at the receiver, which matters to
    // tests that count them.
    try {
        return runCoro(deliver(receiver.asDevice()), 30s);
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        return false;
    }
}

TEST(HostilePeers, OversizedBodiesAreRefusedWithoutBeingHeld) {
    Receiver receiver;
    // Measured once the receiver is up, so that its own start does not count as growth.
    const qint64 before = memoryKiB("VmRSS");

    // Announced far over the limit: refused before a byte of it is read.
    RawClient announced(receiver.port());
    // 1073741824 bytes is 1 GiB, while the flood below pushes at most 256 MiB. The body therefore
    // never completes, and an answer can only be an early refusal.
    announced.send(request("POST", "/message", "Content-Type: application/json\r\nContent-Length: 1073741824\r\n"));
    const qint64 pushedAnnounced = announced.flood(QByteArray(64 * 1024, 'a'), 256 * kMiB);
    ASSERT_TRUE(waitUntil(
        [&] {
            announced.drain();
            return announced.status() != 0;
        },
        20s));
    EXPECT_EQ(announced.status(), 400);
    EXPECT_TRUE(announced.received().contains("Request body is too large."));

    // Not announced (chunked), so it is refused only once it has grown too long.
    RawClient chunked(receiver.port());
    chunked.send(
        request("POST", "/transfer/offer", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"));
    // Chunk sizes are hexadecimal: 10000 is 65536, the same as the 0x10000 spaces that follow. The
    // framing is valid, and spaces are legal JSON whitespace, so the length is what gets this body
    // refused.
    const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
    const qint64 pushedChunked = chunked.flood(chunk, 256 * kMiB);
    ASSERT_TRUE(waitUntil(
        [&] {
            chunked.drain();
            return chunked.status() != 0;
        },
        20s));
    EXPECT_EQ(chunked.status(), 400);
    EXPECT_TRUE(chunked.received().contains("Request body is too large."));

    // Both clients are still in scope here, so anything the receiver holds for their connections
    // is included.
    const qint64 growth = memoryKiB("VmRSS") - before;
    RecordProperty("pushed_mib", int((pushedAnnounced + pushedChunked) / kMiB));
    RecordProperty("rss_growth_kib", int(growth));
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(growth, kFloodMemoryAllowanceKiB)
            << "after " << (pushedAnnounced + pushedChunked) / kMiB << " MiB pushed";
    }
    // Has to come before the well-behaved peer's check, which publishes a message itself.
    EXPECT_TRUE(receiver.publishedMessages.empty());
    EXPECT_TRUE(wellBehavedPeerIsServed(receiver));
}

TEST(HostilePeers, EndlessHeadersAreCutOff) {
    Receiver receiver;
    const qint64 before = memoryKiB("VmRSS");
    RawClient endless(receiver.port());
    // There is no blank line, so the head stays open, and every filler line sent next is one more
    // well-formed header. At 1013 bytes each, 128 MiB would be about 132,000 of them.
    endless.send("GET /identity HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const qint64 pushed = endless.flood("X-Padding: " + QByteArray(1000, 'p') + "\r\n", 128 * kMiB);
    ASSERT_TRUE(waitUntil(
        [&] {
            endless.drain();
            return endless.status() != 0;
        },
        20s));
    EXPECT_EQ(endless.status(), 431);
    // The status alone is not enough: a client that goes on sending headers is only stopped when
    // the connection closes.
    EXPECT_TRUE(endless.waitHungUp());
    const qint64 growth = memoryKiB("VmRSS") - before;
    RecordProperty("rss_growth_kib", int(growth));
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(growth, kFloodMemoryAllowanceKiB) << "after " << pushed / kMiB << " MiB of headers";
    }
    EXPECT_TRUE(wellBehavedPeerIsServed(receiver));
}

TEST(HostilePeers, SilentConnectionsNeitherBlockOthersNorStayForever) {
    // Both limits are cut to 2 seconds, one for clients that stop in the head and one for those
    // that stop in the body, so the hang-ups fit well within the 60 seconds waited below.
    LocalHttpServer::Timings timings;
    timings.connection.headTimeout = 2s;
    timings.connection.bodyIdleTimeout = 2s;
    Receiver receiver(true, timings);
    // They come from an address of their own: one address holds only so many connections, and
    // those beyond are refused, while the well-behaved peer below is another machine.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 300; ++i) {
        // Keeping the clients in the vector holds their sockets open; a client destroyed here
        // would end its connection from this side and prove nothing about the server.
        silent.push_back(std::make_unique<RawClient>(receiver.port(), "127.0.0.2"));
        ASSERT_TRUE(silent.back()->connected());
        // A third say nothing, a third stop inside the head, a third inside a body.
        if (i % 3 == 1) {
            // Stops in the middle of a header name, so the server has neither a complete line nor
            // the end of the head.
            silent.back()->send("POST /message HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le");
        } else if (i % 3 == 2) {
            // The head is complete and promises 100 bytes, but only 5 follow, which leaves the
            // server waiting for 95.
            silent.back()->send(
                request("POST", "/message", "Content-Type: application/json\r\nContent-Length: 100\r\n") + "{\"con");
        }
    }
    // Asked before waiting for the hang-ups, so the answer has to come while silent connections
    // may still be open.
    EXPECT_TRUE(wellBehavedPeerIsServed(receiver));
    // The server hangs up on every one of them once they have been silent too long.
    EXPECT_TRUE(waitUntil(
        [&] { return std::all_of(silent.begin(), silent.end(), [](const auto &client) { return client->drain(); }); },
        60s));
    // The one message is the well-behaved peer's; the 100 unfinished bodies must not have produced
    // any.
    EXPECT_EQ(receiver.publishedMessages.size(), 1u);
}

// Covers a plain unknown id, one whose percent-encoding decodes to a path leading upwards, and one
// that decodes to a NUL character. Each must be answered as unknown, without a file or a transfer
// record.
TEST(HostilePeers, UploadsNobodyOfferedWriteNothing) {
    Receiver receiver;
    for (const QByteArray &id :
         {QByteArray("nobody-offered-this"), QByteArray("..%2F..%2Fescape"), QByteArray("%00")}) {
        RawClient client(receiver.port());
        client.send(request(
            "PUT", "/transfer/upload/" + id,
            "Content-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(4 * kMiB) + "\r\n"));
        // Offers as many bytes as the head announced, so the receiver has a whole body at hand
        // that it could wrongly store.
        client.flood(QByteArray(64 * 1024, 'u'), 4 * kMiB);
        ASSERT_TRUE(waitUntil(
            [&] {
                client.drain();
                return client.status() != 0;
            },
            20s))
            << id.toStdString();
        EXPECT_EQ(client.status(), 404) << id.toStdString();
    }
    EXPECT_TRUE(receiver.allFiles().isEmpty()) << receiver.allFiles().join(u' ').toStdString();
    EXPECT_TRUE(receiver.latestTransfers.isEmpty());
    EXPECT_TRUE(wellBehavedPeerIsServed(receiver));
}

// The receiver is expected to accept these names and store the files under harmless ones, not to
// refuse them: every offer and upload must end in 200.
TEST(HostilePeers, FileNamesNeverLeaveTheReceiveFolder) {
    Receiver receiver;
    const QStringList names = {
        QStringLiteral("../../escape.txt"),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("..\\..\\windows.txt"),
        QStringLiteral("a/b/../../c.txt"),
        QStringLiteral(".."),
        QStringLiteral("."),
        QStringLiteral("../"),
        QStringLiteral("..\\"),
        QStringLiteral("C:\\temp\\drive.txt"),
        QStringLiteral("line\nbreak\r.txt"),
        QStringLiteral("bell\a\x01\x1f.txt"),
        QStringLiteral("tab\tname.txt"),
        QStringLiteral("nul") + QChar(0) + QStringLiteral(".txt"),
        QStringLiteral("~/.ssh/authorized_keys"),
        QStringLiteral(" .. "),
        QStringLiteral("\u202egnp.exe"),
        QStringLiteral("/"),
        QStringLiteral("dir/"),
    };
    int index = 0;
    for (const QString &name : names) {
        // The id is a plain counter, so the hostile name travels only in the JSON and the upload's
        // URL stays well formed.
        const QString taskId = QStringLiteral("hostile-%1").arg(index++);
        // The content includes the name, so a file stored under another's record would differ. Its
        // size is taken from the UTF-8 bytes, which can outnumber the name's characters.
        const QByteArray content = "content of " + name.toUtf8();
        const QByteArray body = toCompactJson(Json{{"taskId", toStdString(taskId)},
                                                   {"fileName", toStdString(name)},
                                                   {"size", content.size()},
                                                   {"messageType", "image"}});
        RawClient offer(receiver.port());
        offer.send(request("POST", "/transfer/offer",
                           "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n") +
                   body);
        ASSERT_TRUE(offer.waitHungUp()) << name.toStdString();
        ASSERT_EQ(offer.status(), 200) << name.toStdString();
        RawClient upload(receiver.port());
        upload.send(request("PUT", "/transfer/upload/" + taskId.toLatin1(),
                            "Connection: close\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n") +
                    content);
        ASSERT_TRUE(upload.waitHungUp()) << name.toStdString();
        EXPECT_EQ(upload.status(), 200) << name.toStdString();
        // value() gives a default task when the id is unknown, so a missing record fails the
        // checks below; localPath must be asserted before it is dereferenced.
        const FileTransferTask task = receiver.latestTransfers.value(taskId);
        EXPECT_EQ(task.status, FileTransferStatus::completed) << name.toStdString();
        ASSERT_TRUE(task.localPath) << name.toStdString();
        const QFileInfo stored(*task.localPath);
        // absolutePath() is the directory that holds the file, so a file in a subfolder of the
        // receive folder fails here just as one outside it does.
        EXPECT_EQ(stored.absolutePath(), QFileInfo(receiver.receiveDirectory).absoluteFilePath()) << name.toStdString();
        EXPECT_EQ(receiver.temp.read(*task.localPath), content) << name.toStdString();
        // Other_Control covers characters such as the newline, tab, bell and NUL in the names
        // above; separators are checked separately because they are ordinary punctuation.
        for (const QChar c : stored.fileName()) {
            EXPECT_FALSE(c.category() == QChar::Other_Control || c == u'/' || c == u'\\') << name.toStdString();
        }
    }
    // Every file written is a plain entry of the receive folder; nothing landed anywhere else.
    for (const QString &file : receiver.allFiles()) {
        // Exactly one slash means directly inside the folder: "received/c.txt" passes,
        // "received/a/c.txt" does not.
        EXPECT_TRUE(file.startsWith(QStringLiteral("received/")) && file.count(u'/') == 1) << file.toStdString();
    }
    // 18 names must leave 18 files. Names such as "..", "." and "/" have little left to tell them
    // apart, so a lower count would mean that one upload replaced another, and a higher one that
    // something extra was left behind.
    EXPECT_EQ(receiver.allFiles().size(), names.size());
    EXPECT_TRUE(wellBehavedPeerIsServed(receiver));
}

}  // namespace
}  // namespace tavvel::test
