// A transfer killed halfway between two headless peers, then sent again: it goes on from what
// the receiver holds, byte for byte, whichever side was killed; a start changed on the receiver
// meanwhile is noticed and the file is sent whole.

#include "cli_process.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace tavvel::test {
namespace {

// Large enough that the upload can be held still midway.
constexpr qsizetype kSize = qsizetype(96) << 20;

QByteArray patternedBytes() {
    QByteArray bytes(kSize, Qt::Uninitialized);
    QRandomGenerator(20261218).fillRange(reinterpret_cast<quint32 *>(bytes.data()), kSize / 4);
    return bytes;
}

QStringList sendArguments(const QString &address, const PeerFolders &sender, const QString &file) {
    return QStringList{QStringLiteral("send"), QStringLiteral("--to"), address, QStringLiteral("--name"),
                       QStringLiteral("Sender")} +
           sender.arguments() + QStringList{file};
}

// The byte counts the receiver reported while the file was on its way and once it was in.
std::vector<qint64> reportedBytes(const ServeProcess &serve, size_t from) {
    std::vector<qint64> counts;
    for (size_t i = from; i < serve.events.size(); ++i) {
        const Json &e = serve.events[i];
        if (!e.contains("transfer")) {
            continue;
        }
        const Json &transfer = e.at("transfer");
        if (transfer.value("direction", "") == "receive" &&
            (transfer.value("status", "") == "transferring" || transfer.value("status", "") == "completed")) {
            counts.push_back(e.at("transfer").at("transferredBytes").get<qint64>());
        }
    }
    return counts;
}

TEST(Resume, AKilledTransferGoesOnFromWhatTheReceiverHolds) {
    const QByteArray content = patternedBytes();
    const struct {
        const char *name;
        bool killReceiver;
        bool changeHeldStart;
    } cases[] = {
        {"receiver killed", true, false},
        {"sender killed", false, false},
        {"held start changed", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PeerFolders sender;
        const QString file = sender.data.write(QStringLiteral("out/big.bin"), content);
        auto first = std::make_unique<ServeProcess>(QStringLiteral("Receiver"), QStringLiteral("all"));
        ASSERT_TRUE(first->waitOnline());
        ServeProcess *receiver = first.get();
        std::unique_ptr<ServeProcess> restarted;
        const QString receivedPath = receiver->folders.received.path();
        const QString dataPath = receiver->folders.data.path();
        const QString partial = QDir(receivedPath).filePath(QStringLiteral(".tavvel-partial/big.bin"));

        // The first send, held still as soon as bytes arrive, then one side is killed.
        QProcess sending;
        sending.start(QStringLiteral(TAVVEL_CLI_PATH), sendArguments(receiver->address(), sender, file));
        ASSERT_TRUE(sending.waitForStarted(10000));
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(partial).size() == 0 && sending.state() != QProcess::NotRunning && clock.elapsed() < 30000) {
            QThread::usleep(100);
        }
        // Then let go in short steps until about half of it is there, so the kill lands
        // midway on any machine.
        const auto settled = [&] {
            ::kill(pid_t(sending.processId()), SIGSTOP);
            QThread::msleep(30);  // what was on its way lands
            return QFileInfo(partial).size();
        };
        while (settled() < kSize / 2 && sending.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
            ::kill(pid_t(sending.processId()), SIGCONT);
            QThread::usleep(300);
        }
        if (c.killReceiver) {
            receiver->process.kill();
            receiver->process.waitForFinished(10000);
            ::kill(pid_t(sending.processId()), SIGCONT);
            ASSERT_TRUE(sending.waitForFinished(60000));
            EXPECT_NE(sending.exitCode(), 0) << "the first send cannot have succeeded";
        } else {
            sending.kill();
            sending.waitForFinished(10000);
            // The receiver notices the broken upload and keeps what came.
            ASSERT_TRUE(receiver->waitFor([](const Json &e) {
                return e.value("event", "") == "transferFinished" && e.at("transfer").at("status") == "failed";
            }));
        }
        const qint64 held = QFileInfo(partial).size();
        ASSERT_GT(held, 0);
        ASSERT_LT(held, kSize);
        if (c.changeHeldStart) {
            QFile changed(partial);
            ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
            changed.write("changed here");
        }

        // The receiver started again on its folders (if it was killed), and the same send again.
        if (c.killReceiver) {
            restarted = std::make_unique<ServeProcess>(
                QStringLiteral("Receiver"), QStringLiteral("all"),
                QStringList{QStringLiteral("--data-dir"), dataPath, QStringLiteral("--receive-dir"), receivedPath});
            ASSERT_TRUE(restarted->waitOnline());
            receiver = restarted.get();
        }
        const size_t before = receiver->events.size();
        const CliResult again = runCli(sendArguments(receiver->address(), sender, file));
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString() << again.out.toStdString();
        const auto finished = receiver->waitFor(
            [](const Json &e) {
                return e.value("event", "") == "transferFinished" && e.at("transfer").at("status") == "completed";
            },
            before);
        ASSERT_TRUE(finished);
        const QString stored = toQString(finished->at("transfer").at("localPath").get<std::string>());
        EXPECT_EQ(QFileInfo(stored).absolutePath(), QFileInfo(receivedPath).absoluteFilePath());
        QFile result(stored);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        EXPECT_TRUE(result.readAll() == content) << "the file did not arrive byte for byte";

        // Went on from what was held, or, when that had changed, began again from the start.
        const std::vector<qint64> counts = reportedBytes(*receiver, before);
        ASSERT_FALSE(counts.empty());
        const qint64 lowest = *std::min_element(counts.begin(), counts.end());
        if (c.changeHeldStart) {
            EXPECT_LT(lowest, held);
        } else {
            EXPECT_GE(lowest, held);
        }
    }
}

}  // namespace
}  // namespace tavvel::test
