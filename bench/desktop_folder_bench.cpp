// A dropped folder of many small files sent from the desktop app, against the same folder sent
// with `tavvel-cli send`, to the same kind of receiver in one run; and how the window keeps up
// meanwhile (frames drawn, longest time the event loop was held).
//
// The receiver is `tavvel-cli serve --accept all`, a fresh one for every send. The desktop app
// runs in this process with its real window (offscreen): the folder is dropped on the open
// conversation as a person would, and the batch is timed until its last file is completed.
//
//   desktop_folder_bench --cli PATH [--files N] [--rounds N] [--dir FOLDER]

#include "desktop_bench_support.h"

#include "app/tavvel_app.h"
#include "application/transfer_app_controller.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"
#include "presentation/transfer_dashboard.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace tavvel;
using bench::fail;
using bench::fixedText;
using bench::median;
using bench::runUntil;

namespace {

// `tavvel-cli serve --accept all` in its own folders.
class Receiver {
public:
    // Starts the process and returns only once its log reports it online with a port, so address()
    // is usable as soon as the object exists. Failure to get that far ends the benchmark.
    Receiver(const QString &cli, const QString &folder) {
        m_received = folder + QStringLiteral("/received");
        QDir().mkpath(folder);
        // Its events go to a file: a pipe nobody reads would fill up and hold it still.
        const QString log = folder + QStringLiteral("/serve.log");
        m_process.setStandardOutputFile(log);
        // Errors of the child appear on the benchmark's own stderr, while its events go to the
        // log.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(cli, {QStringLiteral("serve"), QStringLiteral("--json"), QStringLiteral("--no-discovery"),
                              QStringLiteral("--accept"), QStringLiteral("all"), QStringLiteral("--data-dir"),
                              folder + QStringLiteral("/data"), QStringLiteral("--receive-dir"), m_received});
        // Every pass reads the whole log again. A last line that is only half written does not
        // parse, gives an empty object and is skipped, then is picked up on a later pass.
        if (!runUntil(
                [&] {
                    QFile file(log);
                    if (file.open(QIODevice::ReadOnly)) {
                        for (const QByteArray &line : file.readAll().split('\n')) {
                            const QJsonObject event = QJsonDocument::fromJson(line).object();
                            if (event.value(QStringLiteral("event")).toString() == QStringLiteral("status") &&
                                event.value(QStringLiteral("online")).toBool()) {
                                m_port = event.value(QStringLiteral("port")).toInt();
                            }
                        }
                    }
                    // An early exit of the process also ends the wait, instead of using up the 20
                    // seconds. That is why the port is checked again afterwards.
                    return m_port > 0 || m_process.state() == QProcess::NotRunning;
                },
                20000) ||
            m_port == 0) {
            fail(QStringLiteral("the receiver did not come online"));
        }
    }
    ~Receiver() {
        // Asks the process to end and gives it up to 10 seconds, so that it has stopped writing
        // before the caller removes its folder.
        m_process.terminate();
        m_process.waitForFinished(10000);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // Files that arrived, in any sub-folder.
    int receivedFiles() const {
        int count = 0;
        QDirIterator it(m_received, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            // Files still being received lie under .tavvel-partial and are left out, so the count
            // covers finished files only.
            count += it.filePath().contains(QStringLiteral("/.tavvel-partial/")) ? 0 : 1;
        }
        return count;
    }

private:
    QProcess m_process;
    QString m_received;
    int m_port = 0;
};

// The result of one send. The frame count and the stall stay 0 for the headless sender, which has
// no window.
struct Run {
    double seconds = 0;
    int frames = 0;
    qint64 longestStallMs = 0;
};

// Times the whole life of the sending process: start-up, connecting, the files and its exit.
// Bringing up the receiver comes before the clock starts.
Run sendHeadless(const QString &cli, const QString &source, const QString &folder, int files) {
    Receiver receiver(cli, folder + QStringLiteral("/receiver"));
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Output is discarded by the system, so the sender cannot block on a pipe and the benchmark
    // spends no time reading it.
    sender.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    sender.start(cli, {QStringLiteral("send"), QStringLiteral("--no-discovery"), QStringLiteral("--data-dir"),
                       folder + QStringLiteral("/sender"), QStringLiteral("--to"), receiver.address(), source});
    // Blocks for up to ten minutes without running the event loop. That is fine here, as the
    // receiver is a process of its own and writes to a file.
    if (!sender.waitForFinished(600000) || sender.exitCode() != 0) {
        fail(QStringLiteral("tavvel-cli send failed"));
    }
    // The time is taken before the received files are counted, so walking the folder is not part
    // of it.
    Run run{double(clock.nsecsElapsed()) / 1e9, 0, 0};
    if (receiver.receivedFiles() != files) {
        fail(QStringLiteral("the receiver holds %1 of %2 files").arg(receiver.receivedFiles()).arg(files));
    }
    return run;
}

// Builds the real controller and window in this process, connects to a fresh receiver, opens its
// conversation and drops the folder there. Only the span from the drop to the last completed file
// is timed; start-up and connecting are not. The app refers to the controller and is declared
// after it, so it is destroyed first.
Run sendFromDesktop(const QString &cli, const QString &source, const QString &folder, int files) {
    Receiver receiver(cli, folder + QStringLiteral("/receiver"));
    const QString data = folder + QStringLiteral("/desktop");
    QDir().mkpath(data);
    TransferAppController::Options options;
    options.discoveryEnabled = false;
    // Captures the path by value, because the controller keeps the function and may call it later.
    // Together with discovery being off and the loopback address below, this keeps the run within
    // its own folder and this machine.
    options.receiveDirectory = [data] { return fixedText(data + QStringLiteral("/received")); };
    options.preferredAddress = [] { return fixedText(QStringLiteral("127.0.0.1")); };
    TransferAppController controller(std::make_shared<FileTransferHistoryStore>(data),
                                     std::make_shared<FileDeviceIdentityStore>(data),
                                     std::make_shared<FileAppSettingsStore>(data), options);
    TavvelApp::Options appOptions;
    appOptions.language = TransferLanguage::english;
    TavvelApp app(controller, appOptions);
    if (!app.load()) {
        fail(QStringLiteral("the app's window did not load"));
    }
    app.window()->resize(1180, 760);
    bool done = false;
    // The pointers are passed as arguments, not captured: arguments are copied into the
    // coroutine's frame, while captures live in the lambda object, which is gone after this
    // statement although the coroutine may still be suspended.
    auto starting = [](TransferAppController *c, bool *done) -> QCoro::Task<void> {
        QCoro::Task<void> start = c->start();
        co_await std::move(start);
        *done = true;
    }(&controller, &done);
    // The flag says only that start() has returned; whether it worked is a separate question, so
    // isOnline() is asked too.
    if (!runUntil([&] { return done; }, 20000) || !controller.isOnline()) {
        fail(QStringLiteral("the desktop app did not come online"));
    }
    std::optional<RemoteDevice> peer;
    // The address is taken by value for the same reason: the temporary from receiver.address()
    // ends with this statement, and the coroutine runs on. The peer stays empty until the
    // connection succeeds, which makes it the signal to wait for.
    auto connecting = [](TransferAppController *c, QString address,
                         std::optional<RemoteDevice> *peer) -> QCoro::Task<void> {
        QCoro::Task<RemoteDevice> connect = c->connectManually(address);
        *peer = co_await std::move(connect);
    }(&controller, receiver.address(), &peer);
    if (!runUntil([&] { return peer.has_value(); }, 20000)) {
        fail(QStringLiteral("the desktop app could not reach the receiver"));
    }
    // dropFiles() below names no device, so the receiver's conversation has to be the open one
    // first.
    app.dashboard().selectDevice(peer->id);
    // A condition that never holds turns runUntil into a 300 ms pause that still handles events.
    // The false it returns is expected.
    runUntil([] { return false; }, 300);  // the conversation is drawn

    Run run;
    bool timing = false;
    // Frames drawn before the drop or after the last file are left out by the timing flag.
    QObject::connect(app.window(), &QQuickWindow::frameSwapped, [&] { run.frames += timing ? 1 : 0; });
    // A timer every 10 ms: how late it fires is how long the event loop was held.
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    // If something holds the loop so that a tick comes 45 ms after the last one, 35 ms are
    // recorded. The reference time is restarted outside the condition, so the first timed tick is
    // measured from a recent moment and not from the set-up.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (timing) {
            run.longestStallMs = std::max(run.longestStallMs, sinceTick.elapsed() - 10);
        }
        sinceTick.restart();
    });
    // Counted as the controller records them: scanning its history would cost the app's time.
    int completedSends = 0;
    QObject::connect(&controller, &TransferAppController::transferRecorded, [&](const FileTransferTask &task) {
        if (task.direction != FileTransferDirection::send) {
            return;
        }
        // Ends at once with the reason; without this, one failed file would leave the count short
        // and the wait would run to its ten-minute limit.
        if (task.status == FileTransferStatus::failed || task.status == FileTransferStatus::rejected) {
            fail(QStringLiteral("a file failed: ") + task.errorMessage.value_or(QString()));
        }
        completedSends += task.status == FileTransferStatus::completed ? 1 : 0;
    });
    QElapsedTimer clock;
    clock.start();
    // Started before the ticker, so the first tick has a valid time to compare with.
    sinceTick.start();
    ticker.start();
    timing = true;
    // One URL, the folder itself: finding and queueing the files inside is the app's work and is
    // part of the timed span.
    app.dashboard().dropFiles({QUrl::fromLocalFile(source)});
    if (!runUntil([&] { return completedSends == files; }, 600000)) {
        fail(QStringLiteral("the desktop app sent %1 of %2 files").arg(completedSends).arg(files));
    }
    // Read first, before the received files are counted on disk.
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    timing = false;
    // The count above is the sender's view. This one looks at what actually arrived on the
    // receiver's side.
    if (receiver.receivedFiles() != files) {
        fail(QStringLiteral("the receiver holds %1 of %2 files").arg(receiver.receivedFiles()).arg(files));
    }
    return run;
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before the application object, which loads the platform plugin named here.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption cliOption(QStringLiteral("cli"), QStringLiteral("tavvel-cli to send and receive with."),
                                       QStringLiteral("path"));
    const QCommandLineOption filesOption(QStringLiteral("files"), QStringLiteral("Files of 4 KiB (default 1000)."),
                                         QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds (default 3)."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Where the files go."),
                                       QStringLiteral("folder"), QDir::tempPath());
    parser.addOptions({cliOption, filesOption, roundsOption, dirOption});
    parser.addHelpOption();
    parser.process(application);
    const QString cli = parser.value(cliOption);
    if (cli.isEmpty() || !QFileInfo(cli).isExecutable()) {
        fail(QStringLiteral("--cli must name the tavvel-cli executable"));
    }
    // A value that is not a number reads as 0 and becomes 1, so there is a file to send and a
    // round to take the median of.
    const int files = std::max(1, parser.value(filesOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    // The random suffix keeps runs in the same folder apart, and the folder is removed with this
    // object when main returns.
    QTemporaryDir work(parser.value(dirOption) + QStringLiteral("/tavvel-folder-bench-XXXXXX"));
    if (!work.isValid()) {
        fail(QStringLiteral("cannot create a folder in ") + parser.value(dirOption));
    }
    // The folder: files of 4 KiB, ten to a sub-folder.
    const QString source = work.filePath(QStringLiteral("Folder"));
    // Left uninitialised because it is filled anew for each file: 4096 bytes are 1024 numbers of
    // 32 bits.
    QByteArray block(4096, Qt::Uninitialized);
    for (int i = 0; i < files; ++i) {
        // Integer division puts files 0 to 9 in part0 and 10 to 19 in part1, so 1000 files make
        // 100 sub-folders.
        const QString sub = QStringLiteral("%1/part%2").arg(source).arg(i / 10);
        QDir().mkpath(sub);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        QFile out(QStringLiteral("%1/file%2.bin").arg(sub).arg(i));
        if (!out.open(QIODevice::WriteOnly) || out.write(block) != block.size()) {
            fail(QStringLiteral("cannot write the folder"));
        }
    }

    std::vector<double> headless;
    std::vector<double> desktop;
    int frames = 0;
    double desktopSeconds = 0;
    qint64 longestStall = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString folder = work.filePath(QStringLiteral("round%1").arg(round));
        // Runs one of the two senders in its own folder and files the result with its kind. The
        // receiver and the app live inside the called functions, so they are gone by the time the
        // folder is removed.
        const auto one = [&](bool fromDesktop) {
            const QString into = folder + (fromDesktop ? QStringLiteral("/desktop") : QStringLiteral("/headless"));
            if (fromDesktop) {
                const Run run = sendFromDesktop(cli, source, into, files);
                desktop.push_back(run.seconds);
                frames += run.frames;
                desktopSeconds += run.seconds;
                longestStall = std::max(longestStall, run.longestStallMs);
            } else {
                headless.push_back(sendHeadless(cli, source, into, files).seconds);
            }
            QDir(into).removeRecursively();
        };
        // The two take turns going first.
        one(round % 2 == 1);
        // Exactly one of the two calls passes true. Round 0 goes headless then desktop, round 1
        // the other way round, and either way both vectors grow by one, so back() below belongs to
        // this round.
        one(round % 2 == 0);
        std::printf("round %d: headless %.2f s, desktop %.2f s\n", round + 1, headless.back(), desktop.back());
        std::fflush(stdout);
    }
    // For an even number of rounds the median is the upper of the two middle values: with 4
    // rounds, the third smallest.
    const double headlessMedian = median(headless);
    const double desktopMedian = median(desktop);
    std::printf("%d files of 4096 bytes in one folder (10 to a sub-folder), median of %d rounds\n", files, rounds);
    std::printf("headless tavvel-cli send:            %6.2f s (%6.0f files/s)\n", headlessMedian,
                files / headlessMedian);
    std::printf("dropped on the desktop app:          %6.2f s (%6.0f files/s)\n", desktopMedian, files / desktopMedian);
    // Frames and seconds are both summed over the desktop runs, so longer rounds weigh more.
    std::printf("frames drawn per second of the batch: %6.1f\n", frames / desktopSeconds);
    std::printf("longest the window's event loop was held: %lld ms\n", static_cast<long long>(longestStall));
    // A ratio of times, so above 1 the desktop app is the slower one.
    std::printf("ratio desktop/headless:              %6.2f (target <= 1.50)\n", desktopMedian / headlessMedian);
    return 0;
}
