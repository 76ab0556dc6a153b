// A headless peer killed with SIGKILL while it saves its history, a hundred times over, always
// over the same data folder: every JSON file it leaves parses and holds a complete history,
// and the next start reads it.

#include "../../integration/cli/cli_process.h"
#include "../stress_support.h"

#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>

#include <csignal>
#include <cstdio>

namespace tavvel::test {
namespace {

struct Traffic {
    bool stop = false;
    int running = 0;
    QSet<QString> sentContents;
};

// Posts messages, and now and then a small image (a transfer record), until told to stop or
// the peer is gone.
QCoro::Task<void> keepPosting(RemoteDevice receiver, QString image, int index, std::shared_ptr<Traffic> traffic) {
    ++traffic->running;
    const DeviceIdentity sender = identityNamed(QStringLiteral("Sender %1").arg(index));
    try {
        for (int n = 0; !traffic->stop; ++n) {
            const QString content =
                QStringLiteral("sender %1 message %2 %3").arg(index).arg(n).arg(QRandomGenerator::global()->generate());
            traffic->sentContents.insert(content);
            const TransferClient client;
            co_await client.sendMessage(receiver, content, MessageKind::text, sender, std::nullopt);
            if (n % 5 == 0) {
                QCoro::Task<void> sending =
                    client.sendFile(receiver, image, {}, sender, std::nullopt, FileTransferTask::newId(), std::nullopt,
                                    QString(), MessageKind::image);
                co_await std::move(sending);
            }
        }
    } catch (const std::exception &) {
        // The peer died under us: that is the point.
    }
    --traffic->running;
}

TEST(ReceiverKilled, SigkillWhileSavingHistoryAlwaysLeavesReadableCompleteFiles) {
    constexpr int kRounds = 100;
    TempDir data;
    TempDir received;
    TempDir outgoing;
    const QString image = outgoing.write(QStringLiteral("photo.jpg"), patternBytes(3, 4096));
    const QStringList sameFolders{QStringLiteral("--data-dir"), data.path(), QStringLiteral("--receive-dir"),
                                  received.path()};
    FileTransferHistoryStore history(data.path());
    QSet<QString> everSent;
    int killedWhileSaving = 0;

    for (int round = 0; round < kRounds; ++round) {
        ServeProcess peer(QStringLiteral("Receiver"), QStringLiteral("all"), sameFolders);
        // A start fails when it cannot read the history the previous round left.
        ASSERT_TRUE(peer.waitOnline()) << "round " << round << ": the peer did not come online";

        auto traffic = std::make_shared<Traffic>();
        RemoteDevice device;
        device.id = QStringLiteral("receiver");
        device.host = QStringLiteral("127.0.0.1");
        device.port = peer.port;
        std::vector<QCoro::Task<void>> senders;
        for (int s = 0; s < 4; ++s) {
            senders.push_back(keepPosting(device, image, s, traffic));
        }
        // Kill it at a random point after it has started saving.
        const std::size_t messagesBeforeKill = 1 + QRandomGenerator::global()->bounded(40);
        ASSERT_TRUE(waitUntil([&] { return peer.all("message").size() >= messagesBeforeKill; }, 30s))
            << "round " << round;
        ::kill(pid_t(peer.process.processId()), SIGKILL);
        ASSERT_TRUE(peer.process.waitForFinished(10000));
        traffic->stop = true;
        ASSERT_TRUE(waitUntil([&] { return traffic->running == 0; }, 30s));
        everSent += traffic->sentContents;

        // Every JSON file left behind parses, and the histories are whole.
        QDirIterator files(data.path(), {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
        while (files.hasNext()) {
            const QString file = files.next();
            EXPECT_NO_THROW(parseJson(data.read(file))) << "round " << round << ": " << file.toStdString();
        }
        const QList<IncomingMessage> messages = runCoro(history.loadMessages());
        EXPECT_LE(messages.size(), 100);
        QSet<QString> ids;
        for (qsizetype i = 0; i < messages.size(); ++i) {
            // Text we sent, or a received image pointing into the receive folder.
            const bool known =
                messages[i].kind == MessageKind::image
                    ? QFileInfo(messages[i].content).absolutePath() == QFileInfo(received.path()).absoluteFilePath()
                    : everSent.contains(messages[i].content);
            EXPECT_TRUE(known) << "round " << round << ": unknown message " << messages[i].content.toStdString();
            ids.insert(messages[i].id);
            if (i > 0) {
                EXPECT_LE(messages[i].receivedAt, messages[i - 1].receivedAt)
                    << "round " << round << ": not newest first";
            }
        }
        EXPECT_EQ(ids.size(), messages.size()) << "round " << round << ": a message appears twice";
        // A save was still to do when the newest message the peer reported is not in the file.
        const std::vector<Json> published = peer.all("message");
        const QString newest = toQString(published.back().at("message").at("content").get<std::string>());
        if (std::none_of(messages.begin(), messages.end(),
                         [&](const IncomingMessage &m) { return m.content == newest; })) {
            ++killedWhileSaving;
        }
        const QList<FileTransferTask> transfers = runCoro(history.loadTransfers());
        QSet<QString> transferIds;
        for (const FileTransferTask &task : transfers) {
            transferIds.insert(task.id);
        }
        EXPECT_EQ(transferIds.size(), transfers.size()) << "round " << round << ": a transfer appears twice";
        if (HasFailure()) {
            return;
        }
    }
    const int leftovers =
        int(QDir(data.path()).entryList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden).size());
    std::printf("%d of %d kills came with a save still to do; %d unfinished temporary files left behind\n",
                killedWhileSaving, kRounds, leftovers);
    RecordProperty("killed_while_saving", killedWhileSaving);
    // Most kills must have hit a peer with saves still to do, or the test proves little.
    EXPECT_GT(killedWhileSaving, kRounds / 4);
}

}  // namespace
}  // namespace tavvel::test
