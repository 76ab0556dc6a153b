// Faults around a receiver: a sender that dies mid-upload, a receive folder on a full disk.

#include "../stress_support.h"

#include "domain/errors.h"
#include "infrastructure/http/transfer_client.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sched.h>
#include <sys/mount.h>

#include <cstring>

namespace tavvel::test {
namespace {

// Builds the offer's JSON by hand, so a raw connection can announce a file without going through
// TransferClient.
QByteArray offerBody(const QString &taskId, const QString &fileName, qint64 size) {
    return toCompactJson(Json{{"sender", identityNamed(QStringLiteral("Sender")).toJson()},
                              {"taskId", toStdString(taskId)},
                              {"fileName", toStdString(fileName)},
                              {"size", size},
                              {"sentAt", "2024-01-01T00:00:00.000"}});
}

// Offers a file over a raw connection and returns the answer's status.
int offer(int port, const QString &taskId, const QString &fileName, qint64 size) {
    // Content-Length below counts the bytes of the serialized body, so the body has to be built
    // before the head.
    const QByteArray body = offerBody(taskId, fileName, size);
    RawClient client(port);
    client.send(
        "POST /transfer/offer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // The request asks for Connection: close, so the server's hang-up marks the end of the answer
    // and the status can be read after it.
    client.waitHungUp();
    return client.status();
}

// Asks over a fresh connection and waits for the hang-up as offer() does, so the result shows
// whether the listener still accepts and answers.
int identityStatus(int port) {
    RawClient client(port);
    client.send("GET /identity HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    client.waitHungUp();
    return client.status();
}

// Follows one transfer id through offer, partial upload, kill and failure, then checks that the
// receiver's record, the bytes on disk and the source file agree with each other.
TEST(SenderFaults, SenderKilledMidUploadFailsTheTransferAndKeepsThePartialFile) {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        GTEST_SKIP() << "curl is not installed";
    }
    Receiver receiver;
    // 8 MiB at curl's 512 KiB per second would take about 16 seconds. The kill comes once 256 KiB
    // have arrived, about half a second in, so most of the file is still unsent.
    constexpr qint64 kSize = 8 << 20;
    const QString source = receiver.temp.write(QStringLiteral("outgoing/big.bin"), patternBytes(7, kSize));
    const QString taskId = FileTransferTask::newId();
    ASSERT_EQ(offer(receiver.port(), taskId, QStringLiteral("big.bin"), kSize), 200);

    // A separate sender process, slowed down so that it is surely mid-upload when it dies.
    QProcess sender;
    sender.start(curl,
                 {QStringLiteral("--silent"), QStringLiteral("--limit-rate"), QStringLiteral("512K"),
                  QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"), QStringLiteral("-T"),
                  source, QStringLiteral("http://127.0.0.1:%1/transfer/upload/%2").arg(receiver.port()).arg(taskId)});
    ASSERT_TRUE(sender.waitForStarted(10000));
    // Waiting for recorded progress, not just for curl to start, ensures that there are received
    // bytes to keep when the sender dies.
    ASSERT_TRUE(waitUntil([&] { return receiver.latestTransfers.value(taskId).transferredBytes >= 256 * 1024; }, 30s));
    // SIGKILL cannot be caught, so curl gets no chance to finish or abort the request itself; the
    // receiver just sees its connection end early.
    sender.kill();  // SIGKILL
    sender.waitForFinished(10000);

    // The receiver learns of the death through its socket some time after the kill, so the status
    // is polled instead of read once.
    ASSERT_TRUE(
        waitUntil([&] { return receiver.latestTransfers.value(taskId).status == FileTransferStatus::failed; }, 90s));
    const FileTransferTask failed = receiver.latestTransfers.value(taskId);
    // value_or makes a missing message count as an empty one, so both fail this check.
    EXPECT_FALSE(failed.errorMessage.value_or(QString()).isEmpty());
    EXPECT_LT(failed.transferredBytes, kSize);

    // The partly written file stays where the reception could resume, holding exactly the bytes
    // that arrived; nothing has the final name.
    EXPECT_FALSE(QFileInfo::exists(QDir(receiver.receiveDirectory).filePath(QStringLiteral("big.bin"))));
    const QString partial = QDir(receiver.receiveDirectory).filePath(QStringLiteral(".tavvel-partial/big.bin"));
    ASSERT_TRUE(QFileInfo::exists(partial));
    const QByteArray kept = receiver.temp.read(partial);
    // The recorded count must match what is on disk: bytes counted but not written, or written but
    // not counted, would both show here.
    EXPECT_EQ(kept.size(), failed.transferredBytes);
    // Equal sizes say nothing about content, so the kept bytes must also be an exact prefix of the
    // source.
    EXPECT_TRUE(receiver.temp.read(source).startsWith(kept));

    // The server goes on serving: it answers, and the dead upload's id is gone.
    EXPECT_EQ(identityStatus(receiver.port()), 200);
    RawClient retry(receiver.port());
    // This request does not ask for the connection to be closed, so the test polls for a status
    // instead of waiting for a hang-up.
    retry.send("PUT /transfer/upload/" + taskId.toLatin1() +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx");
    ASSERT_TRUE(waitUntil(
        [&] {
            retry.drain();
            return retry.status() != 0;
        },
        20s));
    EXPECT_EQ(retry.status(), 404);
}

// A tmpfs of 1 MiB mounted over a folder, in a mount namespace of this process so that it
// vanishes with it. Needs root.
class SmallFileSystem {
public:
    // Each failed step leaves a reason and returns with m_mounted still false, so the test can
    // skip where mounting is not possible. The folder is created first because a mount point must
    // exist.
    explicit SmallFileSystem(const QString &path)
        : m_path(path) {
        QDir().mkpath(path);
        if (::geteuid() != 0) {
            m_reason = "needs root to mount a small tmpfs";
            return;
        }
        // The new namespace starts with a copy of the mount table, whose mounts may still
        // propagate changes to the original. Making everything under / private, recursively, stops
        // that, so it has to happen before the tmpfs is mounted.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_reason = std::string("cannot make a private mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
            m_reason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    // MNT_DETACH takes the mount out of the tree even if a file in it is still open, where a plain
    // unmount would fail as busy.
    ~SmallFileSystem() {
        if (m_mounted) {
            ::umount2(m_path.toLocal8Bit().constData(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }
    const std::string &reason() const { return m_reason; }

private:
    QString m_path;
    bool m_mounted = false;
    std::string m_reason;
};

// The device and path are taken by value, so the coroutine's frame owns them across the co_await.
// A failure is stored in *error, which is left untouched on success; the caller must start with a
// null pointer and keep it alive until the task ends.
QCoro::Task<void> sendFile(RemoteDevice receiver, QString path, std::exception_ptr *error) {
    try {
        const TransferClient client;
        QCoro::Task<void> sending = client.sendFile(receiver, path, {}, identityNamed(QStringLiteral("Sender")),
                                                    std::nullopt, FileTransferTask::newId());
        co_await std::move(sending);
    } catch (...) {
        *error = std::current_exception();
    }
}

TEST(ReceiverFaults, FullFileSystemFailsTheUploadWithItsErrorAndLosesNothingElse) {
    Receiver receiver;
    // Declared after the receiver because it mounts over the receiver's folder; it is therefore
    // also destroyed first, while that folder still exists.
    SmallFileSystem disk(receiver.receiveDirectory);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason();
    }
    // Sized against the 1 MiB tmpfs: 200 KiB fits and leaves about 824 KiB, which the 2 MiB file
    // must overrun partway through.
    const QString small = receiver.temp.write(QStringLiteral("outgoing/small.bin"), patternBytes(1, 200 * 1024));
    const QString large = receiver.temp.write(QStringLiteral("outgoing/large.bin"), patternBytes(2, 2 << 20));

    std::exception_ptr error;
    runCoro(sendFile(receiver.asDevice(), small, &error), 60s);
    ASSERT_FALSE(error) << "a file that fits must arrive";

    // The assertion above proved error null, so whatever it holds after this call comes from the
    // large file.
    runCoro(sendFile(receiver.asDevice(), large, &error), 60s);
    ASSERT_TRUE(error);
    // An HttpError with a status shows that the receiver answered with its reason, and did not
    // merely drop the connection.
    try {
        std::rethrow_exception(error);
    } catch (const HttpError &failure) {
        EXPECT_EQ(failure.statusCode(), 500);
        EXPECT_TRUE(failure.message().contains(QStringLiteral("No space left on device")))
            << failure.message().toStdString();
    } catch (const std::exception &other) {
        FAIL() << "unexpected failure: " << other.what();
    }
    // sendFile() makes the transfer id itself, so the record has to be found by file name.
    const auto failed =
        std::find_if(receiver.latestTransfers.begin(), receiver.latestTransfers.end(),
                     [](const FileTransferTask &t) { return t.fileName == QLatin1String("large.bin"); });
    ASSERT_NE(failed, receiver.latestTransfers.end());
    EXPECT_EQ(failed->status, FileTransferStatus::failed);
    EXPECT_TRUE(failed->errorMessage.value_or(QString()).contains(QStringLiteral("No space left on device")))
        << failed->errorMessage.value_or(QString()).toStdString();

    // Nothing else is lost, and the receiver still works once there is room again.
    EXPECT_EQ(receiver.temp.read(QDir(receiver.receiveDirectory).filePath(QStringLiteral("small.bin"))),
              receiver.temp.read(small));
    EXPECT_EQ(identityStatus(receiver.port()), 200);
    // The refused file gave its space back: nothing under its name, no partial file.
    EXPECT_FALSE(QFileInfo::exists(QDir(receiver.receiveDirectory).filePath(QStringLiteral("large.bin"))));
    // Unlike the killed sender's partial file, this one must go: left in place it would keep the
    // small disk full and make the next upload fail.
    EXPECT_FALSE(
        QFileInfo::exists(QDir(receiver.receiveDirectory).filePath(QStringLiteral(".tavvel-partial/large.bin"))));
    std::exception_ptr again;
    // The second copy needs another 200 KiB, and since small.bin is already taken it must arrive
    // as "small (1).bin" without replacing the first.
    runCoro(sendFile(receiver.asDevice(), small, &again), 60s);
    EXPECT_FALSE(again);
    EXPECT_EQ(receiver.temp.read(QDir(receiver.receiveDirectory).filePath(QStringLiteral("small (1).bin"))),
              receiver.temp.read(small));
}

}  // namespace
}  // namespace tavvel::test
