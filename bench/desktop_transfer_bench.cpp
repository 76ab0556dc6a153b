// The same transfer into the desktop app and into a peer without a window, in one run: the
// progress events, history saves and screen updates of the app must not slow it down.
//
// The receiving peer runs in this process, once with the app's real window (offscreen,
// showing every transfer as it progresses) and once with no window at all; the sender is
// `tavvel-cli send`, its own process. Each round sends the file to both, taking turns going
// first; the upload phase (first byte to completion, as the receiver sees it) is timed.
//
//   desktop_transfer_bench --cli PATH [--size-mib N] [--rounds N] [--dir FOLDER]

#include "desktop_bench_support.h"

#include "app/tavvel_app.h"
#include "application/transfer_app_controller.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

#include <unistd.h>

using namespace tavvel;
using bench::fail;
using bench::fixedText;
using bench::median;
using bench::runUntil;

namespace {

// One receiving peer in its own folders, with or without the app's window, accepting every offer.
class Receiver {
public:
    // Builds a controller on fresh stores, puts the window on it if asked, and returns once the
    // peer is online. The two variants differ only in the window, so the difference in speed is
    // what the window costs.
    Receiver(const QString &folder, bool withWindow) {
        TransferAppController::Options options;
        options.discoveryEnabled = false;
        const QString receive = folder + QStringLiteral("/received");
        QDir().mkpath(receive);
        // The path is captured by value because the controller keeps this function beyond the
        // constructor.
        options.receiveDirectory = [receive] { return fixedText(receive); };
        options.preferredAddress = [] { return fixedText(QStringLiteral("127.0.0.1")); };
        m_controller = std::make_unique<TransferAppController>(std::make_shared<FileTransferHistoryStore>(folder),
                                                               std::make_shared<FileDeviceIdentityStore>(folder),
                                                               std::make_shared<FileAppSettingsStore>(folder), options);
        if (withWindow) {
            TavvelApp::Options appOptions;
            appOptions.language = TransferLanguage::english;
            m_app = std::make_unique<TavvelApp>(*m_controller, appOptions);
            if (!m_app->load()) {
                fail(QStringLiteral("the app's window did not load"));
            }
            m_app->window()->resize(1180, 760);
            // The upload clock is valid from the first sight of the transfer in progress, so
            // frames drawn while idle before that, or after completion, are not counted.
            QObject::connect(m_app->window(), &QQuickWindow::frameSwapped, [this] {
                if (m_upload.isValid() && !m_completed) {
                    ++m_frames;
                }
            });
        }
        // Registered before the controller starts, so no offer can arrive unseen. The id is kept
        // because the destructor needs it to remove the listener.
        m_listener = m_controller->addListener([this] { watch(); });
        // The coroutine writes to this local through a pointer. That holds because the constructor
        // does not return before the flag is set: a time-out ends the process instead.
        bool started = false;
        // The controller and the flag are arguments, not captures, since the lambda object is gone
        // after this statement while the coroutine may still be waiting. The task is kept in a
        // member for the life of the receiver.
        m_starting = [](TransferAppController *controller, bool *started) -> QCoro::Task<void> {
            QCoro::Task<void> starting = controller->start();  // named: g++ 12 and co_await temporaries
            co_await std::move(starting);
            *started = true;
        }(m_controller.get(), &started);
        if (!runUntil([&] { return started; }, 20000) || !m_controller->isOnline()) {
            fail(QStringLiteral("the receiver did not come online: ") + m_controller->statusText());
        }
    }
    // The listener calls back into this object, so it is removed first. The window then goes
    // before the controller it was built on.
    ~Receiver() {
        m_controller->removeListener(m_listener);
        m_app.reset();
    }

    int port() const { return m_controller->localPort().value_or(0); }
    bool completed() const { return m_completed; }
    // Zero until the transfer has completed, because the time is stored only then.
    double uploadSeconds() const { return m_uploadNs / 1e9; }
    int frames() const { return m_frames; }

private:
    // Called on the controller's notifications and looks at every transfer each time, so the flags
    // make each step happen once: accept the offer, start the clock, stop the clock. One receiver
    // serves a single transfer; a second one would find the flags already set.
    void watch() {
        for (const FileTransferTask &task : m_controller->transfers()) {
            if (task.status == FileTransferStatus::awaitingDecision && !m_accepted) {
                // Set before the call, so that a notification raised from within acceptTransfer()
                // would not accept the same offer again.
                m_accepted = true;
                m_controller->acceptTransfer(task.id);
            } else if (task.status == FileTransferStatus::transferring && !m_upload.isValid()) {
                // The clock starts at the first notification that shows the transfer in progress,
                // so the offer and its acceptance are not part of the measured time.
                m_upload.start();
            } else if (task.status == FileTransferStatus::completed && !m_completed) {
                m_completed = true;
                // The elapsed time is frozen here. An upload that was never seen in progress has
                // no start and is stored as 0.
                m_uploadNs = m_upload.isValid() ? m_upload.nsecsElapsed() : 0;
            } else if (task.status == FileTransferStatus::failed) {
                fail(QStringLiteral("the transfer failed: ") + task.errorMessage.value_or(QString()));
            }
        }
    }

    std::unique_ptr<TransferAppController> m_controller;
    std::unique_ptr<TavvelApp> m_app;
    TransferAppController::ListenerId m_listener = 0;
    std::optional<QCoro::Task<void>> m_starting;
    // Invalid until started, which doubles as the sign that the upload has begun.
    QElapsedTimer m_upload;
    qint64 m_uploadNs = 0;
    bool m_accepted = false;
    bool m_completed = false;
    int m_frames = 0;  // drawn during the upload
};

struct Run {
    double seconds = 0;  // the upload phase
    int frames = 0;      // window frames drawn meanwhile
};

// Sends `file` to a fresh receiver.
Run transfer(const QString &cli, const QString &file, const QString &folder, bool withWindow) {
    // Stores, identity and received files of an earlier run would otherwise carry over, so each
    // transfer begins with an empty folder.
    QDir(folder).removeRecursively();
    Receiver receiver(folder + QStringLiteral("/receiver"), withWindow);
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output stays on a pipe that QProcess empties while events are handled, and the text
    // is read only to explain a failure.
    sender.start(cli, {QStringLiteral("send"), QStringLiteral("--json"), QStringLiteral("--no-discovery"),
                       QStringLiteral("--data-dir"), folder + QStringLiteral("/sender"), QStringLiteral("--to"),
                       QStringLiteral("127.0.0.1:%1").arg(receiver.port()), file});
    // The receiver lives in this process and works through the event loop, so a blocking wait for
    // the sender would stall the very transfer being timed. Both ends must be finished: the sender
    // has exited and the receiver has seen completion.
    if (!runUntil([&] { return sender.state() == QProcess::NotRunning && receiver.completed(); }, 600000)) {
        fail(QStringLiteral("the transfer did not end"));
    }
    if (sender.exitCode() != 0) {
        fail(QStringLiteral("tavvel-cli send failed: ") + QString::fromUtf8(sender.readAllStandardOutput()));
    }
    const Run run{receiver.uploadSeconds(), receiver.frames()};
    QDir(folder).removeRecursively();
    return run;
}

}  // namespace

int main(int argc, char **argv) {
    // Read by the application's constructor, so it has to be in place before the next line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption cliOption(QStringLiteral("cli"), QStringLiteral("tavvel-cli to send with."),
                                       QStringLiteral("path"));
    const QCommandLineOption sizeOption(QStringLiteral("size-mib"), QStringLiteral("File size (default 1024)."),
                                        QStringLiteral("n"), QStringLiteral("1024"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Rounds (default 5)."),
                                          QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Where the files go."),
                                       QStringLiteral("folder"), QDir::tempPath());
    parser.addOptions({cliOption, sizeOption, roundsOption, dirOption});
    parser.addHelpOption();
    parser.process(application);
    const QString cli = parser.value(cliOption);
    if (cli.isEmpty() || !QFileInfo(cli).isExecutable()) {
        fail(QStringLiteral("--cli must name the tavvel-cli executable"));
    }
    // Kept in 64 bits; non-numeric or negative input becomes 1 MiB.
    const qint64 sizeMiB = std::max(1, parser.value(sizeOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir work(parser.value(dirOption) + QStringLiteral("/tavvel-desktop-bench-XXXXXX"));
    if (!work.isValid()) {
        fail(QStringLiteral("cannot create a folder in ") + parser.value(dirOption));
    }
    const QString source = work.filePath(QStringLiteral("source.bin"));
    {
        // The enclosing block closes the file, and so flushes it, before the first transfer reads
        // it.
        QFile out(source);
        if (!out.open(QIODevice::WriteOnly)) {
            fail(QStringLiteral("cannot write ") + source);
        }
        // One MiB, refilled with 262,144 random 32-bit numbers for each MiB of the file, so the
        // content neither repeats by block nor compresses well.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < sizeMiB; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            out.write(block);
        }
    }

    std::vector<double> headless;
    std::vector<double> desktop;
    int frames = 0;
    const QString folder = work.filePath(QStringLiteral("run"));
    // The same folder serves every run, because transfer() empties it before and after use.
    for (int round = 0; round < rounds; ++round) {
        // Each copy starts with no dirty pages left by the one before; the two take turns going first.
        const auto one = [&](bool withWindow) {
            ::sync();
            // The sync just before this waits for data written earlier, such as the source file or
            // the previous copy, so its write-back does not slow this transfer.
            const Run run = transfer(cli, source, folder, withWindow);
            (withWindow ? desktop : headless).push_back(run.seconds);
            frames += run.frames;
        };
        // False in round 0, so headless goes first there, and desktop goes first in round 1. Each
        // round adds one time to both vectors.
        one(round % 2 == 1);
        one(round % 2 == 0);
        // MB here means a million bytes while the size is in MiB: 1024 MiB in 2 seconds is
        // 1,073,741,824 / 2 / 1e6, about 537 MB/s.
        std::printf("round %d: headless %.0f MB/s, desktop %.0f MB/s\n", round + 1,
                    sizeMiB * 1048576.0 / headless.back() / 1e6, sizeMiB * 1048576.0 / desktop.back() / 1e6);
        std::fflush(stdout);
    }
    // The median is taken over the times and then turned into a rate, so one slow round does not
    // pull the figure down as an average would.
    const double headlessRate = sizeMiB * 1048576.0 / median(headless) / 1e6;
    const double desktopRate = sizeMiB * 1048576.0 / median(desktop) / 1e6;
    std::printf("file size %lld MiB, median of %d rounds, upload phase as the receiver sees it\n",
                static_cast<long long>(sizeMiB), rounds);
    std::printf("into a peer without a window:      %8.0f MB/s\n", headlessRate);
    std::printf("into the desktop app (offscreen):  %8.0f MB/s\n", desktopRate);
    // Runs without a window add no frames, so the total is divided by the desktop upload time
    // alone.
    std::printf("frames drawn per second of upload: %8.1f\n",
                frames / std::accumulate(desktop.begin(), desktop.end(), 0.0));
    // A ratio of rates, not of times: below 1 the desktop app is the slower one.
    std::printf("ratio desktop/headless:            %8.2f (target >= 0.80)\n", desktopRate / headlessRate);
    return 0;
}
