/*
 * Provides desktop implementations for choosing files, recording audio, running programs,
 * annotating images and capturing the screen, handed out by factory functions as shared pointers
 * to their interfaces. Where a result arrives by Qt or D-Bus signal, a Latch in the coroutine's
 * frame turns it into something to await: connect the signals, start the operation, then wait
 * until the latch settles or a time limit passes. Objects can disappear during such a wait, so
 * guarded pointers are checked again afterwards. The audio recorder keeps its Qt objects between
 * calls, so stop and cancel act on the latest start.
 */
#include "presentation/sending_services.h"

#include "domain/date_time.h"
#include "domain/errors.h"
#include "domain/random_hex.h"
#include "presentation/ui_log.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#ifdef TAVVEL_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

#include <chrono>

namespace tavvel {

using namespace std::chrono_literals;

namespace {

// Settles once, with the first outcome that arrives; coroutines await `settled`.
class Latch : public QObject {
    Q_OBJECT

public:
    enum Outcome { pending, accepted, rejected };
    Outcome outcome = pending;
    // Set by fail() alone. After a plain reject() it is empty, and SystemAudioRecorder::start()
    // then uses a general message.
    QString error;
    // Code and values of the portal's answer, filled in by portalResponse().
    uint response = 0;
    QVariantMap results;

    bool isSettled() const { return outcome != pending; }

public Q_SLOTS:
    void accept() { settle(accepted); }
    void reject() { settle(rejected); }
    // The text is stored before settle(), whose signal can resume the waiting coroutine. The check
    // keeps a late error from changing an outcome that is already decided.
    void fail(const QString &text) {
        if (!isSettled()) {
            error = text;
        }
        settle(rejected);
    }
    // Any answer settles as accepted, even a refusal by the user; portalScreenshot() tells them
    // apart by the response code.
    void portalResponse(uint code, const QVariantMap &values) {
        if (!isSettled()) {
            response = code;
            results = values;
        }
        settle(accepted);
    }

Q_SIGNALS:
    void settled();

private:
    // The outcome is set before the signal goes out, so a coroutine resumed by it finds the latch
    // settled. Later calls are ignored, which lets several signals race: a dialog that is accepted
    // and then destroyed stays accepted.
    void settle(Outcome value) {
        if (isSettled()) {
            return;
        }
        outcome = value;
        Q_EMIT settled();
    }
};

// Waits for `latch` unless it settled already; false when `limit` passed first.
QCoro::Task<bool> waitFor(Latch *latch, std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) {
    // A signal emitted before the await would be missed and the wait might never end, so the state
    // is checked first. A limit of -1 means no time limit.
    if (!latch->isSettled()) {
        co_await qCoro(latch, &Latch::settled, limit);
    }
    co_return latch->isSettled();
}

// --- File chooser ------------------------------------------------------------------------

// Opens the QML dialog `source` over the window of `context` and yields the local files it chose
// (its `resultProperty`, one URL or a list), none when the user cancelled.
QCoro::Task<QStringList> runChooserDialog(QQuickItem *context, QString source, QVariantMap properties,
                                          const char *resultProperty) {
    QPointer<QQuickItem> host(context);
    if (!host || !host->window()) {
        throw TavvelError(QStringLiteral("There is no window to open the file chooser in."));
    }
    // qmlEngine() returns null for an object that was not created by QML, so the window is asked
    // next.
    QQmlEngine *engine = qmlEngine(host) ? qmlEngine(host) : qmlEngine(host->window());
    if (!engine) {
        throw TavvelError(QStringLiteral("There is no window to open the file chooser in."));
    }
    // The object is created right after this line without waiting for the component to load. That
    // works for qrc URLs, which load synchronously; a network URL would still be loading.
    QQmlComponent component(engine, QUrl(source));
    properties.insert(QStringLiteral("parentWindow"), QVariant::fromValue<QWindow *>(host->window()));
    QQmlContext *parentContext = qmlContext(host) ? qmlContext(host) : engine->rootContext();
    QObject *created = component.createWithInitialProperties(properties, parentContext);
    if (!created) {
        qCWarning(lcUi) << "The file chooser could not be created:" << component.errors();
        throw TavvelError(QStringLiteral("The file chooser could not be opened."));
    }
    // Keeps the QML garbage collector away from the dialog, whose life is governed by its parent
    // and by deleteLater() below.
    QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
    created->setParent(host);  // goes away with the window that opened it
    QPointer<QObject> dialog(created);

    Latch latch;
    // The dialog is known here only as a QObject, so its signals are connected by name at run
    // time.
    QObject::connect(created, SIGNAL(accepted()), &latch, SLOT(accept()));
    QObject::connect(created, SIGNAL(rejected()), &latch, SLOT(reject()));
    // If the dialog goes away with its parent, this ends the wait, which has no time limit.
    QObject::connect(created, &QObject::destroyed, &latch, &Latch::reject);
    QMetaObject::invokeMethod(created, "open");
    co_await waitFor(&latch);

    QStringList files;
    // Null when the dialog was destroyed during the wait; the empty list then looks the same to
    // the caller as a cancelled dialog.
    if (dialog) {
        if (latch.outcome == Latch::accepted) {
            const QVariant chosen = dialog->property(resultProperty);
            // The folder dialog's property may hold a single URL and the file dialog's a list;
            // wrapping the single one lets the same loop serve both.
            const QList<QUrl> urls = chosen.metaType() == QMetaType::fromType<QUrl>() ? QList<QUrl>{chosen.toUrl()}
                                                                                      : chosen.value<QList<QUrl>>();
            for (const QUrl &url : urls) {
                if (url.isLocalFile()) {
                    files.append(url.toLocalFile());
                }
            }
        }
        // Deletion is deferred because this code may be running inside a signal that the dialog is
        // still emitting.
        dialog->deleteLater();
    }
    co_return files;
}

class SystemFileChooser final : public FileChooser {
public:
    QCoro::Task<QStringList> openFiles(QQuickItem *context, QList<FileTypeGroup> typeGroups) override {
        QVariantMap properties;
        // With no groups the property is not passed at all, so the dialog keeps its own default.
        if (!typeGroups.isEmpty()) {
            QStringList filters;
            for (const FileTypeGroup &group : typeGroups) {
                filters.append(group.nameFilter());
            }
            properties.insert(QStringLiteral("nameFilters"), filters);
        }
        // This method is no coroutine; it passes on the inner task. The property name stays a raw
        // pointer during the wait, so it must be a string literal or something else that lives as
        // long.
        return runChooserDialog(context, QStringLiteral("qrc:/qt/qml/Tavvel/qml/FileChooserDialog.qml"), properties,
                                "selectedFiles");
    }

    QCoro::Task<std::optional<QString>> openFolder(QQuickItem *context) override {
        QCoro::Task<QStringList> choosing = runChooserDialog(
            context, QStringLiteral("qrc:/qt/qml/Tavvel/qml/FolderChooserDialog.qml"), {}, "selectedFolder");
        const QStringList chosen = co_await std::move(choosing);
        co_return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen.first());
    }
};

// --- Camera ------------------------------------------------------------------------------

// Desktop platforms offer no camera picker, so taking a photo fails with this text.
class SystemImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<QString>> takePhoto() override {
        throw TavvelError(QStringLiteral("No camera is available for taking a photo on this device."));
        // Does not run, but the keyword makes this function a coroutine, so the exception reaches
        // the caller when the task is awaited and not at the call itself.
        co_return std::nullopt;
    }
};

// --- Microphone --------------------------------------------------------------------------

constexpr auto kRecorderStateLimit = 10s;

// Holds one recording at a time. start() replaces the objects of the previous recording, so
// waiting coroutines use a QPointer to their own recorder and not m_recorder.
class SystemAudioRecorder final : public AudioRecorder {
public:
    ~SystemAudioRecorder() override {
        if (m_recorder) {
            m_recorder->stop();
        }
    }

    // Qt has no permission query of its own; the platform asks the user when the microphone is
    // first opened. Without any microphone, recording is not possible.
    QCoro::Task<bool> hasPermission() override { co_return !QMediaDevices::defaultAudioInput().isNull(); }

    QCoro::Task<void> start(VoiceRecordingSettings settings, QString path) override {
        // The old recorder is told to stop but not awaited. Replacing m_recorder below destroys
        // it, which also ends a stop() still waiting for it.
        if (m_recorder) {
            m_recorder->stop();
        }
        // Qt applies no gain control, echo cancellation or noise suppression to a capture input,
        // which is what the settings ask for.
        m_session = std::make_unique<QMediaCaptureSession>();
        m_input = std::make_unique<QAudioInput>(QMediaDevices::defaultAudioInput());
        m_recorder = std::make_unique<QMediaRecorder>();
        m_session->setAudioInput(m_input.get());
        m_session->setRecorder(m_recorder.get());

        QMediaFormat format(QMediaFormat::Mpeg4Audio);
        format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
        m_recorder->setMediaFormat(format);
        // QMediaRecorder defaults to constant quality, where the bit rate set below would not
        // decide the encoding.
        m_recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
        m_recorder->setAudioBitRate(settings.bitRate);
        m_recorder->setAudioSampleRate(settings.sampleRate);
        m_recorder->setAudioChannelCount(settings.channelCount);
        m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
        m_path = path;

        // Another start() may destroy this recorder while this one waits; the pointer then becomes
        // null.
        QPointer<QMediaRecorder> recorder(m_recorder.get());
        Latch latch;
        QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, &latch,
                         [&latch](QMediaRecorder::RecorderState state) {
                             if (state == QMediaRecorder::RecordingState) {
                                 latch.accept();
                             }
                         });
        QObject::connect(recorder, &QMediaRecorder::errorOccurred, &latch,
                         [&latch](QMediaRecorder::Error, const QString &text) { latch.fail(text); });
        QObject::connect(recorder, &QObject::destroyed, &latch, &Latch::reject);
        // The signals are connected before this call because the state may change before it
        // returns. The check after it covers a recorder that is already running, and a second
        // accept() does no harm.
        recorder->record();
        if (recorder->recorderState() == QMediaRecorder::RecordingState) {
            latch.accept();
        }
        co_await waitFor(&latch, kRecorderStateLimit);
        // Reached after an error, a destroyed recorder or ten seconds without recording. The
        // recorder is stopped so that it does not begin later, after the caller was told it
        // failed.
        if (latch.outcome != Latch::accepted) {
            if (recorder) {
                recorder->stop();
            }
            throw TavvelError(latch.error.isEmpty() ? QStringLiteral("The microphone recording did not start.")
                                                    : latch.error);
        }
    }

    QCoro::Task<std::optional<QString>> stop() override {
        // m_recorder stays set after stopping, so a second stop() skips the wait and returns the
        // same file again. Before the first start() there is nothing to return.
        if (!m_recorder) {
            co_return std::nullopt;
        }
        // A new recording may start while this one winds down; this one's file is what counts.
        QString file = m_path;
        QPointer<QMediaRecorder> recorder(m_recorder.get());
        // A recorder that is already stopped sends no further state change, so waiting for one
        // would last the full ten seconds.
        if (recorder->recorderState() != QMediaRecorder::StoppedState) {
            Latch latch;
            QObject::connect(recorder, &QMediaRecorder::recorderStateChanged, &latch,
                             [&latch](QMediaRecorder::RecorderState state) {
                                 if (state == QMediaRecorder::StoppedState) {
                                     latch.accept();
                                 }
                             });
            QObject::connect(recorder, &QMediaRecorder::errorOccurred, &latch,
                             [&latch](QMediaRecorder::Error, const QString &text) { latch.fail(text); });
            QObject::connect(recorder, &QObject::destroyed, &latch, &Latch::reject);
            recorder->stop();
            if (recorder->recorderState() == QMediaRecorder::StoppedState) {
                latch.accept();
            }
            // The outcome is not checked: after an error or a timeout the path is still returned,
            // which also lets cancel() delete a partial file.
            co_await waitFor(&latch, kRecorderStateLimit);
        }
        // The recorder may write to another name than the one requested, for instance with an
        // extension added, so its own answer takes precedence over m_path.
        if (recorder && !recorder->actualLocation().isEmpty()) {
            file = recorder->actualLocation().toLocalFile();
        }
        co_return file.isEmpty() ? std::nullopt : std::optional(file);
    }

    QCoro::Task<void> cancel() override {
        // stop() comes first so that the recorder can finish writing before its file is removed.
        const std::optional<QString> file = co_await stop();
        if (file) {
            QFile::remove(*file);
        }
    }

private:
    // Members are destroyed in reverse order, so the recorder goes first, then the input, and last
    // the session that links them.
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
    QString m_path;
};

// --- Processes ---------------------------------------------------------------------------

class SystemProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<int> run(QString program, QStringList arguments) override {
        QProcess process;
        // The child finds its input at an end immediately, and its output is dropped instead of
        // piling up in QProcess's buffers.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Ends with the process, or at once when it cannot be started. The user may take as
        // long as they like over an interactive command, so there is no time limit.
        Latch ended;
        QObject::connect(&process, &QProcess::finished, &ended, &Latch::accept);
        // Only a failed start rejects, since finished() does not follow it. After a crash
        // finished() still arrives and settles the latch.
        QObject::connect(&process, &QProcess::errorOccurred, &ended, [&ended](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                ended.reject();
            }
        });
        process.start(program, arguments);
        co_await waitFor(&ended);
        if (ended.outcome == Latch::rejected) {
            throw TavvelError(QStringLiteral("Could not run %1: %2").arg(program, process.errorString()));
        }
        // The exit code means nothing after a crash, so -1 stands for it.
        co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

// --- Annotation editor -------------------------------------------------------------------

class SystemImageAnnotator final : public ImageAnnotator {
public:
    QCoro::Task<std::optional<AnnotatedImageResult>> annotate(QQuickItem *context, QString file, QString initialNote,
                                                              TransferStrings strings) override {
        if (!context || !context->window()) {
            throw TavvelError(QStringLiteral("There is no window to show the image editor in."));
        }
        auto editing = showImageAnnotationEditor(context, std::move(file), std::move(initialNote), std::move(strings));
        co_return co_await std::move(editing);
    }
};

// --- Screen capture ----------------------------------------------------------------------

#ifdef TAVVEL_HAVE_DBUS
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// The portal leaves its dialog to the user; give up only after a very long while.
constexpr auto kPortalAnswerLimit = 10min;

// The portal's interactive screenshot copied to `path`; nothing when no portal answers.
QCoro::Task<std::optional<ScreenCaptureResult>> portalScreenshot(QString path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        co_return std::nullopt;
    }
    // The request's object path is known in advance, so its answer cannot be missed.
    const QString token = QStringLiteral("tavvel_") + randomHex(8);
    // The portal builds request paths from the caller's bus name without the leading colon and
    // with underscores for dots: :1.42 becomes 1_42.
    const QString sender = bus.baseService().mid(1).replace(u'.', u'_');
    QString requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    Latch latch;
    bus.connect(kPortalService, requestPath, kPortalRequestInterface, QStringLiteral("Response"), &latch,
                SLOT(portalResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    // handle_token must be the token used in requestPath, otherwise the answer comes on a path
    // that has no subscription yet.
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), true},
                        {QStringLiteral("modal"), true}};
    // Ten seconds apply to the method reply, which just names the request. The user's time in the
    // dialog falls under kPortalAnswerLimit.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, 10000));
    // A watcher that has already finished may not emit the signal again, so awaiting it could
    // hang.
    if (!watcher.isFinished()) {
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (reply.isError()) {
        bus.disconnect(kPortalService, requestPath, kPortalRequestInterface, QStringLiteral("Response"), &latch,
                       SLOT(portalResponse(uint, QVariantMap)));
        co_return std::nullopt;
    }
    // Older portals choose the request path themselves.
    const QString handle = reply.value().path();
    if (handle != requestPath) {
        bus.disconnect(kPortalService, requestPath, kPortalRequestInterface, QStringLiteral("Response"), &latch,
                       SLOT(portalResponse(uint, QVariantMap)));
        // requestPath is updated before reconnecting because the disconnect after the wait must
        // name the same path to have an effect.
        requestPath = handle;
        bus.connect(kPortalService, requestPath, kPortalRequestInterface, QStringLiteral("Response"), &latch,
                    SLOT(portalResponse(uint, QVariantMap)));
    }
    co_await waitFor(&latch, kPortalAnswerLimit);
    bus.disconnect(kPortalService, requestPath, kPortalRequestInterface, QStringLiteral("Response"), &latch,
                   SLOT(portalResponse(uint, QVariantMap)));
    // Code 1 means the user cancelled and 0 means success. Ten minutes without an answer also
    // count as cancelled.
    if (!latch.isSettled() || latch.response == 1) {
        co_return ScreenCaptureResult::cancelled;
    }
    if (latch.response != 0) {
        co_return ScreenCaptureResult::failed;
    }
    // The portal saved the picture where the desktop keeps screenshots; that copy stays the user's.
    const QString source = QUrl(latch.results.value(QStringLiteral("uri")).toString()).toLocalFile();
    // QFile::copy() does not overwrite, so path must not exist yet. The source is empty when the
    // answer has no uri or the uri is not a local file.
    if (source.isEmpty() || !QFile::copy(source, path)) {
        co_return ScreenCaptureResult::failed;
    }
    co_return ScreenCaptureResult::captured;
}
#endif

// Lets the menu that asked for the capture close before the screen is read.
constexpr auto kGrabDelay = 300ms;

// The path is taken by value because the coroutine still needs it after the delay, when a caller's
// string might be gone.
QCoro::Task<ScreenCaptureResult> grabPrimaryScreen(QString path) {
    co_await QCoro::sleepFor(kGrabDelay);
    // Looked up after the delay, since screens can come and go in the meantime.
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        co_return ScreenCaptureResult::failed;
    }
    // Window 0 stands for the whole screen. The pixmap can be null on platforms that do not let an
    // application read it.
    const QPixmap picture = screen->grabWindow(0);
    if (picture.isNull() || !picture.save(path, "PNG")) {
        co_return ScreenCaptureResult::failed;
    }
    co_return ScreenCaptureResult::captured;
}

}  // namespace

// Label "Video" with mp4 and webm gives "Video (*.mp4 *.webm)". Extensions are stored without a
// dot because it is added here.
QString FileTypeGroup::nameFilter() const {
    QStringList patterns;
    for (const QString &extension : extensions) {
        patterns.append(QStringLiteral("*.") + extension);
    }
    return QStringLiteral("%1 (%2)").arg(label, patterns.join(u' '));
}

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The lists are positional and must follow the order of the struct's fields. Of these
// values, nameFilter() reads the label and the extensions.
const FileTypeGroup &imagesTypeGroup() {
    static const FileTypeGroup group{
        QStringLiteral("Images"),
        {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
         QStringLiteral("webp"), QStringLiteral("bmp")},
        {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
         QStringLiteral("image/webp"), QStringLiteral("image/bmp")},
        {QStringLiteral("public.image")},
        {QStringLiteral("image/*")},
    };
    return group;
}

const FileTypeGroup &videoTypeGroup() {
    static const FileTypeGroup group{
        QStringLiteral("Video"),
        {QStringLiteral("avi"), QStringLiteral("m4v"), QStringLiteral("mkv"), QStringLiteral("mov"),
         QStringLiteral("mp4"), QStringLiteral("webm")},
        {QStringLiteral("video/x-msvideo"), QStringLiteral("video/x-m4v"), QStringLiteral("video/x-matroska"),
         QStringLiteral("video/quicktime"), QStringLiteral("video/mp4"), QStringLiteral("video/webm")},
        {QStringLiteral("public.movie")},
        {QStringLiteral("video/*")},
    };
    return group;
}

CommandScreenCapturer::CommandScreenCapturer(std::shared_ptr<ProcessRunner> runner)
    : m_runner(std::move(runner)) {}

QCoro::Task<ScreenCaptureResult> CommandScreenCapturer::capture(QString path) {
    // A copy in the coroutine's frame keeps the runner alive even if this capturer is destroyed
    // while the command runs.
    const std::shared_ptr<ProcessRunner> runner = m_runner;
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    const QStringList arguments{QStringLiteral("-x"), QStringLiteral("-i"), path};
    QCoro::Task<int> running = runner->run(QStringLiteral("screencapture"), arguments);
    const int exitCode = co_await std::move(running);
    // Every nonzero code counts as cancelled, including the -1 that SystemProcessRunner gives for
    // a crash. A command that cannot be started makes that runner throw instead.
    co_return exitCode == 0 ? ScreenCaptureResult::captured : ScreenCaptureResult::cancelled;
}

QCoro::Task<ScreenCaptureResult> DesktopScreenCapturer::capture(QString path) {
#ifdef TAVVEL_HAVE_DBUS
    if (m_usePortal) {
        const std::optional<ScreenCaptureResult> viaPortal = co_await portalScreenshot(path);
        // Only an empty result leads on to the direct grab. A cancelled or failed result from the
        // portal is final; otherwise the screen would be captured although the user had just
        // declined.
        if (viaPortal) {
            co_return *viaPortal;
        }
    }
#endif
    co_return co_await grabPrimaryScreen(path);
}

std::shared_ptr<FileChooser> systemFileChooser() { return std::make_shared<SystemFileChooser>(); }
std::shared_ptr<ImagePicker> systemImagePicker() { return std::make_shared<SystemImagePicker>(); }
// A new object comes from each call, so start(), stop() and cancel() for one recording must go
// through the same pointer.
std::shared_ptr<AudioRecorder> systemAudioRecorder() { return std::make_shared<SystemAudioRecorder>(); }
std::shared_ptr<ProcessRunner> systemProcessRunner() { return std::make_shared<SystemProcessRunner>(); }
std::shared_ptr<ImageAnnotator> systemImageAnnotator() { return std::make_shared<SystemImageAnnotator>(); }

// The choice is made at build time: the screencapture command on macOS, and elsewhere the portal,
// where D-Bus support is built in, with the direct grab behind it.
std::shared_ptr<ScreenCapturer> systemScreenCapturer() {
#ifdef Q_OS_MACOS
    return std::make_shared<CommandScreenCapturer>(systemProcessRunner());
#else
    return std::make_shared<DesktopScreenCapturer>();
#endif
}

QString newTemporaryFilePath(const QString &folderPrefix, const QString &stem, const QString &suffix) {
    // QTemporaryDir replaces the six X characters with random ones, so two calls with the same
    // prefix get different folders.
    const QString pattern = QDir(QDir::tempPath()).filePath(folderPrefix + QStringLiteral("XXXXXX"));
    QTemporaryDir folder(pattern);
    if (!folder.isValid()) {
        throw FileSystemError(QStringLiteral("Creation of temporary directory failed"), pattern);
    }
    // Without this the destructor would delete the folder on return and leave the caller with a
    // path into nothing. The folder now stays until someone else removes it.
    folder.setAutoRemove(false);
    // Microseconds become milliseconds: 1700000000123456 gives 1700000000123. The file itself is
    // not created, which suits the copy in portalScreenshot(), as that needs a free name.
    const qint64 milliseconds = DateTime::now().microsecondsSinceEpoch() / 1000;
    return folder.filePath(stem + QString::number(milliseconds) + suffix);
}

}  // namespace tavvel

#include "sending_services.moc"
