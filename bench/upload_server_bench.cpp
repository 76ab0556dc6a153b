// Upload throughput of the local HTTP server against a raw TCP copy, in one run.
//
// Creates a file (1 GiB unless --size-mib says otherwise), then alternately
//  - copies it file to file over loopback TCP with 1 MiB buffers (socat -b 1048576), and
//  - uploads it with the curl command line into a LocalHttpServer running in this process,
// and prints the best throughput of each, their ratio and this process's peak memory
// (VmHWM), which is the server's: curl and socat run as separate processes. It also prints
// the CPU time spent per GiB (for the upload by each side, for the raw copy by both socat
// processes together), which shows the cost of each copy even when other work on the
// machine blurs the wall-clock figures.
//
//   upload_server_bench [--size-mib N] [--rounds N] [--dir PATH]

#include "domain/event_channels.h"
#include "infrastructure/http/local_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <random>

#include <stdexcept>
#include <sys/resource.h>

using namespace tavvel;

namespace {

[[noreturn]] void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

// Runs a command to its end while the event loop keeps serving.
void runToEnd(QProcess &process) {
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(QStringLiteral("%1 %2 failed: %3 %4")
                 .arg(process.program(), process.arguments().join(QLatin1Char(' ')),
                      QString::fromUtf8(process.readAllStandardError()),
                      QString::fromUtf8(process.readAllStandardOutput())));
    }
}

void writeSource(const QString &path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
    std::mt19937_64 random(42);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes; written += block.size()) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / qsizetype(sizeof(quint64)); ++i) {
            words[i] = random();
        }
        file.write(block.constData(), std::min<qint64>(block.size(), bytes - written));
    }
}

struct Measurement {
    double seconds = 1e100;  // wall clock
    // CPU seconds of the receiving and the sending process. For the raw copy only their sum
    // is known: QProcess reaps both socat processes on its own, in either order.
    double receiverCpu = 0;
    double senderCpu = 0;
};

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// socat receiver and sender; the copy ends when the receiver has written everything.
Measurement rawCopy(const QString &source, const QString &target) {
    const int port = freePort();
    QProcess receiver;
    receiver.start(QStringLiteral("socat"), {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1048576"),
                                             QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                                             QStringLiteral("OPEN:%1,creat,trunc,wronly").arg(target)});
    receiver.waitForStarted();
    // Give the listener a moment to bind.
    QEventLoop pause;
    QTimer::singleShot(300, &pause, &QEventLoop::quit);
    pause.exec();
    Measurement result;
    QElapsedTimer clock;
    clock.start();
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess sender;
    sender.start(QStringLiteral("socat"),
                 {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1048576"),
                  QStringLiteral("OPEN:%1,rdonly").arg(source), QStringLiteral("TCP:127.0.0.1:%1").arg(port)});
    runToEnd(sender);
    runToEnd(receiver);
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.senderCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;  // both processes
    return result;
}

Measurement upload(LocalHttpServer &server, FileTransferTaskChannel &transfers, const QString &source, qint64 size,
                   int round) {
    const QString taskId = QStringLiteral("bench-%1").arg(round);
    const QByteArray offer = QByteArray(R"({"taskId":")") + taskId.toUtf8() + R"(","fileName":"bench.bin","size":)" +
                             QByteArray::number(size) + "}";
    // A file this large waits for an answer (only small media are taken unasked): accept it.
    const auto accepting =
        QObject::connect(&transfers, &FileTransferTaskChannel::published, [&](const FileTransferTask &task) {
            if (task.id == taskId && task.status == FileTransferStatus::awaitingDecision) {
                server.acceptTransfer(taskId);
            }
        });
    QProcess offerCall;
    offerCall.start(QStringLiteral("curl"),
                    {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                     QStringLiteral("--data-binary"), QString::fromUtf8(offer),
                     QStringLiteral("http://127.0.0.1:%1/transfer/offer").arg(server.port())});
    runToEnd(offerCall);
    QObject::disconnect(accepting);

    bool completed = false;
    const auto connection =
        QObject::connect(&transfers, &FileTransferTaskChannel::published, [&](const FileTransferTask &task) {
            if (task.id == taskId && task.status == FileTransferStatus::completed) {
                completed = true;
            }
        });
    Measurement result;
    const double selfBefore = cpuSeconds(RUSAGE_SELF);
    const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    QProcess upload;
    upload.start(QStringLiteral("curl"),
                 {QStringLiteral("-sS"), QStringLiteral("-T"), source,
                  QStringLiteral("http://127.0.0.1:%1/transfer/upload/%2").arg(server.port()).arg(taskId)});
    runToEnd(upload);
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.receiverCpu = cpuSeconds(RUSAGE_SELF) - selfBefore;
    result.senderCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    QObject::disconnect(connection);
    if (!completed) {
        fail(QStringLiteral("the upload did not complete: ") + QString::fromUtf8(upload.readAllStandardOutput()));
    }
    return result;
}

qint64 peakMemoryKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

}  // namespace

int run(QCoreApplication &app);

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::exception &error) {
        // The work folder is gone by now: its owner was unwound.
        std::fprintf(stderr, "upload_server_bench: %s\n", error.what());
        return 1;
    }
}

int run(QCoreApplication &app) {
    qint64 sizeMiB = 1024;
    int rounds = 3;
    QString base = QDir::tempPath();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size-mib")) {
            sizeMiB = args[i + 1].toLongLong();
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--dir")) {
            base = args[i + 1];
        }
    }
    for (const char *tool : {"curl", "socat"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            fail(QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool)));
        }
    }
    QTemporaryDir work(QDir(base).filePath(QStringLiteral("upload-bench-XXXXXX")));
    if (!work.isValid()) {
        fail(QStringLiteral("cannot create a folder in %1").arg(base));
    }
    const qint64 size = sizeMiB * 1024 * 1024;
    const QString source = work.filePath(QStringLiteral("source.bin"));
    const QString rawTarget = work.filePath(QStringLiteral("raw-copy.bin"));
    const QString receiveDirectory = work.filePath(QStringLiteral("received"));
    writeSource(source, size);

    IncomingMessageChannel messages;
    RemoteDeviceChannel devices;
    FileTransferTaskChannel transfers;
    LocalHttpServer server(DeviceIdentity::create(), &messages, &devices, receiveDirectory, &transfers);
    bool started = false;
    QCoro::connect(server.start(), &app, [&started] { started = true; });
    if (!started || server.port() == 0) {
        fail(QStringLiteral("the server did not start"));
    }

    Measurement bestRaw;
    Measurement bestUpload;
    for (int round = 0; round < rounds; ++round) {
        const Measurement raw = rawCopy(source, rawTarget);
        if (QFileInfo(rawTarget).size() != size) {
            fail(QStringLiteral("the raw copy is incomplete"));
        }
        QFile::remove(rawTarget);
        const Measurement uploaded = upload(server, transfers, source, size, round);
        const QString stored = QDir(receiveDirectory).filePath(QStringLiteral("bench.bin"));
        if (QFileInfo(stored).size() != size) {
            fail(QStringLiteral("the uploaded file is incomplete"));
        }
        QFile::remove(stored);
        std::printf("round %d: raw copy %.1f MB/s, upload %.1f MB/s\n", round + 1, size / 1e6 / raw.seconds,
                    size / 1e6 / uploaded.seconds);
        std::fflush(stdout);
        bestRaw = raw.seconds < bestRaw.seconds ? raw : bestRaw;
        bestUpload = uploaded.seconds < bestUpload.seconds ? uploaded : bestUpload;
    }
    const double mb = size / 1e6;
    const double gib = size / double(1 << 30);
    const double rawRate = mb / bestRaw.seconds;
    const double uploadRate = mb / bestUpload.seconds;
    std::printf("file size            %lld MiB, best of %d rounds\n", static_cast<long long>(sizeMiB), rounds);
    std::printf("raw TCP copy (socat) %8.1f MB/s   CPU s/GiB: both socat processes %.2f\n", rawRate,
                bestRaw.senderCpu / gib);
    std::printf("upload (curl -T)     %8.1f MB/s   CPU s/GiB: server %.2f, curl %.2f\n", uploadRate,
                bestUpload.receiverCpu / gib, bestUpload.senderCpu / gib);
    std::printf("ratio                %8.2f (target >= 0.80)\n", uploadRate / rawRate);
    std::printf("server peak memory   %8.1f MiB VmHWM (target < 64)\n", peakMemoryKiB() / 1024.0);
    return 0;
}
