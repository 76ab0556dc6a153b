// Throughput of TransferClient::sendFile against a raw TCP file copy, in one run.
//
// Creates a file (1 GiB unless --size-mib says otherwise), then alternately
//  - copies it file to file over loopback TCP with 1 MiB buffers (socat -b 1048576), and
//  - sends it with TransferClient::sendFile to a LocalHttpServer in a second process (this
//    program started with --serve), which writes it into its receive folder,
// and prints the best throughput of each, their ratio and the sender's peak memory.
//
//   send_file_bench [--size-mib N] [--rounds N] [--dir PATH]

#include "domain/event_channels.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/transfer_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

using namespace tavvel;

namespace {

// Control runs from main into run, which plays one of two parts: with --serve it becomes the
// receiving peer, otherwise it measures. The measuring side starts its own executable as that
// peer, reads the port from the child's first output line and stops it by closing its input. Each
// round times a raw copy and then a send, checks the size of what arrived and deletes it, so that
// the next round finds the folder empty. Errors travel as exceptions to main, which turns them
// into exit code 1.
[[noreturn]] void fail(const QString &message) { throw std::runtime_error(message.toStdString()); }

// Waits in a nested event loop. The state is tested because a process that has already ended emits
// no further finished signal, and the loop would then never quit.
void waitFor(QProcess &process) {
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(QStringLiteral("%1 failed: %2").arg(process.program(), QString::fromUtf8(process.readAllStandardError())));
    }
}

void writeSource(const QString &path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(QStringLiteral("cannot write %1").arg(path));
    }
    // The fixed seed gives the same bytes in every run, so runs compare like with like.
    std::mt19937_64 random(7);
    // Needs no initial value: each pass overwrites all 1048576 / 8 = 131072 words before writing.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < bytes; written += block.size()) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / qsizetype(sizeof(quint64)); ++i) {
            words[i] = random();
        }
        // The last block is cut to what is left: for 2.5 MiB the writes are 1, 1 and 0.5 MiB.
        file.write(block.constData(), std::min<qint64>(block.size(), bytes - written));
    }
}

// Port 0 lets the system choose a port. The probe closes on return, which releases the port for
// the socat listener.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

double rawCopySeconds(const QString &source, const QString &target) {
    const quint16 port = freePort();
    QProcess receiver;
    receiver.start(QStringLiteral("socat"), {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1048576"),
                                             QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port),
                                             QStringLiteral("OPEN:%1,creat,trunc,wronly").arg(target)});
    receiver.waitForStarted();
    QEventLoop pause;
    QTimer::singleShot(300, &pause, &QEventLoop::quit);  // let the listener bind
    pause.exec();
    // Started after the pause, so the 300 ms are not counted; starting the sender is.
    QElapsedTimer clock;
    clock.start();
    QProcess sender;
    sender.start(QStringLiteral("socat"),
                 {QStringLiteral("-u"), QStringLiteral("-b"), QStringLiteral("1048576"),
                  QStringLiteral("OPEN:%1,rdonly").arg(source), QStringLiteral("TCP:127.0.0.1:%1").arg(port)});
    waitFor(sender);
    // The receiver may still be writing after the sender has exited, so its end stops the clock.
    // If it ended during the first wait, this one returns at once.
    waitFor(receiver);
    return double(clock.nsecsElapsed()) / 1e9;
}

// Turns a coroutine into a blocking call: events keep being handled until the task ends, and its
// exception reaches the caller.
void await(QCoro::Task<void> task) {
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    // Kept in a named variable because the coroutine reaches its captures through this closure,
    // which must outlive every suspension.
    const auto drive = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive();
    // A task that finishes without suspending has already called quit, which does nothing on a
    // loop not yet running; exec would then wait forever.
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

double sendFileSeconds(const TransferClient &client, const RemoteDevice &receiver, const QString &source, qint64 size,
                       int round) {
    const DeviceIdentity identity = DeviceIdentity::create();
    qint64 lastProgress = 0;
    QElapsedTimer clock;
    clock.start();
    // The receiver accepts every offer as it comes (see serve), so no person's decision sits
    // inside the measurement.
    await(client.sendFile(
        receiver, source, [&](qint64 total) { lastProgress = total; }, identity, QStringLiteral("127.0.0.1:1"),
        QStringLiteral("bench-%1").arg(round), std::nullopt, QString(), MessageKind::video));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // The last reported total must equal the file size exactly, so a send that returns without
    // reporting the full count fails the run.
    if (lastProgress != size) {
        fail(QStringLiteral("progress ended at %1 of %2 bytes").arg(lastProgress).arg(size));
    }
    return seconds;
}

qint64 peakMemoryKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // For "VmHWM:   51200 kB", mid(6) drops the label, trimming and splitting leave
            // "51200". A result of -1 means that the figure could not be read.
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// The receiving peer: serves until its standard input closes.
int serve(QCoreApplication &app, const QString &receiveDirectory) {
    // The channels are declared before the server that is given their addresses, so they are
    // destroyed after it.
    IncomingMessageChannel messages;
    RemoteDeviceChannel devices;
    FileTransferTaskChannel transfers;
    LocalHttpServer server(DeviceIdentity::create(), &messages, &devices, receiveDirectory, &transfers);
    // Only small media are taken unasked; a file this large waits for an answer, given at once.
    QObject::connect(&transfers, &FileTransferTaskChannel::published, &server, [&](const FileTransferTask &task) {
        if (task.status == FileTransferStatus::awaitingDecision) {
            server.acceptTransfer(task.id);
        }
    });
    await(server.start());
    std::printf("%d\n", server.port());
    // Output to a pipe is buffered; without the flush the parent would not see the port and would
    // give up after 10 seconds.
    std::fflush(stdout);
    QSocketNotifier closed(0, QSocketNotifier::Read);
    QObject::connect(&closed, &QSocketNotifier::activated, &app, [&] {
        char byte;
        // Zero bytes read means end of input, the parent's signal to stop.
        if (std::fread(&byte, 1, 1, stdin) == 0) {
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

int run(QCoreApplication &app) {
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--serve")) {
        return serve(app, args[2]);
    }
    qint64 sizeMiB = 1024;
    int rounds = 3;
    QString base = QDir::tempPath();
    // Options are taken in name and value pairs. An unknown name is skipped with its value, and a
    // repeated option takes its last value.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size-mib")) {
            sizeMiB = args[i + 1].toLongLong();
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--dir")) {
            base = args[i + 1];
        }
    }
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) {
        fail(QStringLiteral("socat is not installed"));
    }
    // Deletes the folder and its contents when run is left, also by an exception.
    QTemporaryDir work(QDir(base).filePath(QStringLiteral("send-file-bench-XXXXXX")));
    if (!work.isValid()) {
        fail(QStringLiteral("cannot create a folder in %1").arg(base));
    }
    const qint64 size = sizeMiB * 1024 * 1024;
    const QString source = work.filePath(QStringLiteral("source.bin"));
    const QString rawTarget = work.filePath(QStringLiteral("raw-copy.bin"));
    const QString receiveDirectory = work.filePath(QStringLiteral("received"));
    writeSource(source, size);

    // Declared after the work folder, so on an exception the child is ended before the folder is
    // removed.
    QProcess peer;
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), receiveDirectory});
    if (!peer.waitForReadyRead(10000)) {
        fail(QStringLiteral("the receiving peer did not start: ") + QString::fromUtf8(peer.readAllStandardError()));
    }
    RemoteDevice receiver;
    receiver.host = QStringLiteral("127.0.0.1");
    receiver.port = peer.readLine().trimmed().toInt();
    const TransferClient client;

    double bestRaw = 1e100;
    double bestSend = 1e100;
    for (int round = 0; round < rounds; ++round) {
        // The shortest time counts, since other load on the machine mostly lengthens a round.
        bestRaw = std::min(bestRaw, rawCopySeconds(source, rawTarget));
        if (QFileInfo(rawTarget).size() != size) {
            fail(QStringLiteral("the raw copy is incomplete"));
        }
        QFile::remove(rawTarget);
        bestSend = std::min(bestSend, sendFileSeconds(client, receiver, source, size, round));
        const QFileInfoList stored = QDir(receiveDirectory).entryInfoList(QDir::Files);
        if (stored.size() != 1 || stored.first().size() != size) {
            fail(QStringLiteral("the received file is missing or incomplete"));
        }
        // Must go before the next round, because the check above accepts exactly one file.
        QFile::remove(stored.first().filePath());
    }
    peer.closeWriteChannel();
    if (!peer.waitForFinished(10000)) {
        peer.kill();
        peer.waitForFinished();
    }

    const double mib = double(size) / (1024.0 * 1024.0);
    std::printf("file size:            %.0f MiB, best of %d rounds\n", mib, rounds);
    std::printf("raw TCP copy (socat): %8.1f MiB/s  (%.3f s)\n", mib / bestRaw, bestRaw);
    std::printf("TransferClient send:  %8.1f MiB/s  (%.3f s)\n", mib / bestSend, bestSend);
    // Both copies have the same size, so the ratio of speeds is the inverse ratio of times: 0.8 s
    // raw and 1.0 s sent give 0.80.
    std::printf("ratio send/raw:       %8.2f  (target >= 0.80)\n", bestRaw / bestSend);
    std::printf("sender peak memory:   %8lld KiB\n", static_cast<long long>(peakMemoryKiB()));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "send_file_bench: %s\n", error.what());
        return 1;
    }
}
