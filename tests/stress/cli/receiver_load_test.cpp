// A headless peer (`tavvel-cli serve`, its own process) under load: hundreds of uploads and
// ten thousand messages at once. It keeps every byte and every message, its history file
// always parses, and it keeps answering who it is.

#include "../../integration/cli/cli_process.h"
#include "../stress_support.h"

#include "domain/errors.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QFileInfo>

#include <cstdio>

namespace tavvel::test {
namespace {

RemoteDevice deviceAt(int port) {
    RemoteDevice device;
    device.id = QStringLiteral("receiver");
    device.name = QStringLiteral("Receiver");
    device.platform = QStringLiteral("linux");
    device.host = QStringLiteral("127.0.0.1");
    device.port = port;
    return device;
}

struct Upload {
    QString taskId;
    QString source;
    bool done = false;
    std::exception_ptr error;
};

// Sends its uploads one after the other.
QCoro::Task<void> sendSeries(RemoteDevice receiver, DeviceIdentity sender,
                             std::vector<std::shared_ptr<Upload>> uploads) {
    for (const auto &upload : uploads) {
        try {
            const TransferClient client;
            QCoro::Task<void> sending =
                client.sendFile(receiver, upload->source, {}, sender, std::nullopt, upload->taskId);
            co_await std::move(sending);
        } catch (...) {
            upload->error = std::current_exception();
        }
        upload->done = true;
    }
}

TEST(ReceiverLoad, FourSendersUploadTwoHundredFiles) {
    constexpr int kSenders = 4;
    constexpr int kFilesPerSender = 50;
    ServeProcess receiver(QStringLiteral("Receiver"), QStringLiteral("all"));
    ASSERT_TRUE(receiver.waitOnline());
    TempDir sources;

    std::vector<DeviceIdentity> senders;
    std::vector<std::shared_ptr<Upload>> uploads;
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(identityNamed(QStringLiteral("Sender %1").arg(s)));
        for (int f = 0; f < kFilesPerSender; ++f) {
            auto upload = std::make_shared<Upload>();
            upload->taskId = FileTransferTask::newId();
            // Every sender uses the same names, so the receiver must keep 200 files apart.
            upload->source =
                sources.write(QStringLiteral("sender-%1/file-%2.bin").arg(s).arg(f), patternBytes(s * 1000 + f));
            uploads.push_back(upload);
        }
    }

    IdentityProber prober(receiver.port);
    // All senders share the loopback address, and one address may stream only so many uploads
    // at once: each sender keeps its share of that many files under way.
    constexpr int kLanesPerSender = LocalHttpServer::kMaxUploadsPerAddress / kSenders;
    std::vector<QCoro::Task<void>> running;
    for (int s = 0; s < kSenders; ++s) {
        for (int lane = 0; lane < kLanesPerSender; ++lane) {
            std::vector<std::shared_ptr<Upload>> series;
            for (int f = lane; f < kFilesPerSender; f += kLanesPerSender) {
                series.push_back(uploads[std::size_t(s * kFilesPerSender + f)]);
            }
            running.push_back(sendSeries(deviceAt(receiver.port), senders[std::size_t(s)], std::move(series)));
        }
    }
    qint64 longestUnanswered = 0;
    const bool finished = waitUntil(
        [&] {
            longestUnanswered = std::max(longestUnanswered, prober.oldestOutstandingMs());
            return std::all_of(uploads.begin(), uploads.end(), [](const auto &u) { return u->done; });
        },
        240s);
    const bool probesAnswered = prober.finish();
    ASSERT_TRUE(finished) << "uploads still running";
    ASSERT_EQ(receiver.process.state(), QProcess::Running);
    for (const auto &upload : uploads) {
        ASSERT_FALSE(upload->error) << errorText(upload->error).toStdString();
    }

    // Every transfer ended completed, in a file of its own holding exactly the sent bytes.
    QHash<QString, FileTransferTask> finishedTasks;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Json &event : receiver.all("transferFinished")) {
                const FileTransferTask task = FileTransferTask::fromJson(event.at("transfer"));
                finishedTasks.insert(task.id, task);
            }
            return finishedTasks.size() >= qsizetype(uploads.size());
        },
        30s));
    QSet<QString> storedPaths;
    for (const auto &upload : uploads) {
        const FileTransferTask task = finishedTasks.value(upload->taskId);
        EXPECT_EQ(task.status, FileTransferStatus::completed) << upload->taskId.toStdString();
        ASSERT_TRUE(task.localPath.has_value()) << upload->taskId.toStdString();
        storedPaths.insert(*task.localPath);
        EXPECT_EQ(QFileInfo(*task.localPath).absolutePath(),
                  QFileInfo(receiver.folders.received.path()).absoluteFilePath());
        EXPECT_TRUE(sources.read(*task.localPath) == sources.read(upload->source))
            << "content differs: " << task.localPath->toStdString();
    }
    EXPECT_EQ(storedPaths.size(), uploads.size());
    EXPECT_EQ(QDir(receiver.folders.received.path()).entryList(QDir::Files).size(), uploads.size());

    // Responsiveness: every probe was answered. Latencies are recorded, not asserted: on a
    // loaded shared machine they say more about the machine than about the receiver.
    EXPECT_GT(prober.sent(), 0);
    EXPECT_TRUE(probesAnswered) << prober.answered() << " of " << prober.sent() << " probes answered";
    EXPECT_LT(longestUnanswered, 10000) << "a GET /identity waited more than 10 s";
    const QString summary =
        QStringLiteral("%1 identity probes during the uploads: median %2 ms, 95th percentile %3 ms, max %4 ms")
            .arg(prober.answered())
            .arg(prober.percentileMs(0.5), 0, 'f', 1)
            .arg(prober.percentileMs(0.95), 0, 'f', 1)
            .arg(prober.percentileMs(1.0), 0, 'f', 1);
    std::printf("%s\n", qPrintable(summary));
    RecordProperty("identity_latency", summary.toStdString());
}

struct Sender {
    DeviceIdentity identity;
    int sent = 0;
    bool done = false;
    std::exception_ptr error;
};

// Each sender posts its messages one after another, as a copy does; the senders overlap.
QCoro::Task<void> postAll(RemoteDevice receiver, int index, int count, std::shared_ptr<Sender> sender) {
    try {
        for (int n = 0; n < count; ++n) {
            const TransferClient client;
            const QString content = QStringLiteral("sender %1 message %2").arg(index).arg(n);
            co_await client.sendMessage(receiver, content, MessageKind::text, sender->identity, std::nullopt);
            ++sender->sent;
        }
    } catch (...) {
        sender->error = std::current_exception();
    }
    sender->done = true;
}

TEST(ReceiverLoad, TenSendersPostTenThousandMessagesEachPublishedOnceWithAReadableHistory) {
    constexpr int kSenders = 10;
    constexpr int kPerSender = 1000;
    ServeProcess receiver(QStringLiteral("Receiver"), QStringLiteral("none"));
    ASSERT_TRUE(receiver.waitOnline());
    const QString historyFile = QDir(receiver.folders.data.path()).filePath(QStringLiteral("messages.json"));

    std::vector<std::shared_ptr<Sender>> senders;
    std::vector<QCoro::Task<void>> running;
    for (int s = 0; s < kSenders; ++s) {
        auto sender = std::make_shared<Sender>();
        sender->identity = identityNamed(QStringLiteral("Sender %1").arg(s));
        senders.push_back(sender);
        running.push_back(postAll(deviceAt(receiver.port), s, kPerSender, sender));
    }
    // While the messages pour in, the history file is read over and over: it must parse
    // every single time, as the newest first list of at most 100 messages.
    int reads = 0;
    std::optional<std::string> unreadable;
    FileTransferHistoryStore history(receiver.folders.data.path());
    const bool posted = waitUntil(
        [&] {
            if (QFileInfo::exists(historyFile) && !unreadable) {
                try {
                    const QList<IncomingMessage> messages = runCoro(history.loadMessages());
                    ++reads;
                    if (messages.size() > 100) {
                        unreadable = "more than 100 messages";
                    }
                } catch (const std::exception &error) {
                    unreadable = error.what();
                }
            }
            return std::all_of(senders.begin(), senders.end(), [](const auto &s) { return s->done; });
        },
        300s);
    ASSERT_TRUE(posted) << "message posts still running";
    for (const auto &sender : senders) {
        ASSERT_FALSE(sender->error) << errorText(sender->error).toStdString();
        EXPECT_EQ(sender->sent, kPerSender);
    }
    EXPECT_FALSE(unreadable) << *unreadable;
    EXPECT_GT(reads, 0);

    ASSERT_TRUE(waitUntil([&] { return receiver.all("message").size() >= std::size_t(kSenders * kPerSender); }, 60s));
    spinFor(500ms);  // a duplicate would arrive right behind
    const std::vector<Json> published = receiver.all("message");
    EXPECT_EQ(published.size(), std::size_t(kSenders * kPerSender));
    QHash<QString, int> seen;
    for (const Json &event : published) {
        ++seen[toQString(event.at("message").at("content").get<std::string>())];
    }
    for (int s = 0; s < kSenders; ++s) {
        for (int n = 0; n < kPerSender; ++n) {
            ASSERT_EQ(seen.value(QStringLiteral("sender %1 message %2").arg(s).arg(n)), 1) << s << ' ' << n;
        }
    }

    // Once the peer stops, its history holds the newest 100 messages.
    EXPECT_EQ(receiver.terminate(), 0);
    const QList<IncomingMessage> kept = runCoro(history.loadMessages());
    ASSERT_EQ(kept.size(), 100);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(toStdString(kept[i].content),
                  published[published.size() - 1 - std::size_t(i)].at("message").at("content").get<std::string>());
    }
    EXPECT_TRUE(receiver.badLines.isEmpty()) << receiver.badLines.join(u'\n').toStdString();
}

}  // namespace
}  // namespace tavvel::test
