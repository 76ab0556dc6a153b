/*
 * Lets a test drive the dashboard's sending actions without real dialogs, microphones or
 * processes. Most fakes note a call before they answer it, so a test can see that a call has
 * arrived while a gate still holds its answer. Answers come either from queues that are used up
 * one by one or from a fixed value or function that serves every call. The gates are plain
 * pointers owned by the test and must outlive any call waiting on them.
 */
#pragma once
// Stand-ins for the platform services of the sending actions: each remembers how it was
// called and answers from a script; a Gate holds an answer back until the test opens it.
// Also a receiving peer that accepts every file offered to it.

#include "presentation/sending_services.h"
#include "presentation/transfer_dashboard.h"

#include "dashboard_test_support.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QObject>
#include <QSet>

#include <deque>
#include <functional>

namespace tavvel::test {

class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    void open() {
        // Set before the signal, so that code resumed by it, or calling pass() from then on,
        // already finds the gate open.
        m_open = true;
        Q_EMIT opened();
    }
    // Returns at once when the gate is open, otherwise waits for the signal. One open() releases
    // everyone waiting, and the gate never shuts again.
    QCoro::Task<void> pass() {
        if (!m_open) {
            co_await qCoro(this, &Gate::opened);
        }
    }
Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

class FakeFileChooser : public FileChooser {
public:
    // The call is recorded before the wait. The answer is taken only after it, so a test may still
    // add one while the gate is shut. With no answers left, the result is an empty list.
    QCoro::Task<QStringList> openFiles(QQuickItem *, QList<FileTypeGroup> typeGroups) override {
        calls.append(typeGroups);
        if (gate) {
            co_await gate->pass();
        }
        co_return answers.empty() ? QStringList() : next();
    }
    QCoro::Task<std::optional<QString>> openFolder(QQuickItem *) override {
        ++folderCalls;
        if (folderAnswers.empty()) {
            co_return std::nullopt;
        }
        const QString answer = folderAnswers.front();
        folderAnswers.pop_front();
        co_return answer;
    }
    // Requires a non-empty queue, which openFiles() checks; each answer is used once.
    QStringList next() {
        QStringList answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::deque<QStringList> answers;
    std::deque<QString> folderAnswers;
    int folderCalls = 0;
    QList<QList<FileTypeGroup>> calls;
    // Null means that answers are not held back.
    Gate *gate = nullptr;
};

class FakeAnnotator : public ImageAnnotator {
public:
    struct Call {
        QString file;
        QString initialNote;
    };
    // Called with each opening; returns what the editor gives back.
    std::function<std::optional<AnnotatedImageResult>(const QString &file)> answer = [](const QString &) {
        return std::nullopt;
    };

    QCoro::Task<std::optional<AnnotatedImageResult>> annotate(QQuickItem *, QString file, QString initialNote,
                                                              TransferStrings) override {
        calls.append({file, initialNote});
        co_return answer(file);
    }
    QList<Call> calls;
};

class FakeRecorder : public AudioRecorder {
public:
    QCoro::Task<bool> hasPermission() override { co_return permitted; }
    // The count, settings and path are set before the gate, but the file and `running` come only
    // after it. A test can thus act while the recorder is still starting: a stop() then already
    // returns the path, though nothing has been written there.
    QCoro::Task<void> start(VoiceRecordingSettings recordingSettings, QString recordingPath) override {
        ++starts;
        settings = recordingSettings;
        path = recordingPath;
        if (startGate) {
            co_await startGate->pass();
        }
        QFile file(recordingPath);
        // Opening does not create missing folders, so the recording's folder must exist; otherwise
        // the caller gets the exception.
        if (!file.open(QIODevice::WriteOnly)) {
            throw TavvelError(QStringLiteral("cannot write ") + recordingPath);
        }
        file.write(QByteArray(2048, 'a'));
        running = true;
    }
    // Returns nothing only if no path was ever given to start(). The path is kept, so a second
    // stop() returns it again.
    QCoro::Task<std::optional<QString>> stop() override {
        ++stops;
        running = false;
        co_return path.isEmpty() ? std::nullopt : std::optional(path);
    }
    QCoro::Task<void> cancel() override {
        ++cancels;
        running = false;
        // Removing a file that does not exist merely returns false, so cancelling before the file
        // is written does no harm.
        QFile::remove(path);
        co_return;
    }

    bool permitted = true;
    bool running = false;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
    VoiceRecordingSettings settings;
    QString path;
    Gate *startGate = nullptr;
};

class FakeProcessRunner : public ProcessRunner {
public:
    // Runs with the command's arguments; returns the exit code or throws.
    std::function<int(const QStringList &arguments)> behaviour = [](const QStringList &) { return 0; };
    QCoro::Task<int> run(QString program, QStringList arguments) override {
        programs.append(program);
        lastArguments = arguments;
        // An exception thrown by the script reaches whoever awaits the run, after the program and
        // arguments have been recorded.
        co_return behaviour(arguments);
    }
    QStringList programs;
    QStringList lastArguments;
};

class FakeScreenCapturer : public ScreenCapturer {
public:
    ScreenCaptureResult result = ScreenCaptureResult::cancelled;
    QCoro::Task<ScreenCaptureResult> capture(QString) override {
        ++captures;
        co_return result;
    }
    int captures = 0;
};

class FakeImagePicker : public ImagePicker {
public:
    std::optional<QString> photo;
    QCoro::Task<std::optional<QString>> takePhoto() override {
        ++calls;
        std::optional<QString> taken = photo;  // the script stays as it is
        co_return taken;
    }
    int calls = 0;
};

// A real peer on loopback that accepts every file offered to it.
class AcceptingPeer {
public:
    AcceptingPeer() {
        peer.start();
        TransferAppController *controller = peer.controller.get();
        // Looks through all transfers at each notification, because the listener is not told which
        // one has changed.
        m_listener = controller->addListener([this, controller] {
            for (const FileTransferTask &task : controller->transfers()) {
                if (task.status == FileTransferStatus::awaitingDecision && !m_accepted.contains(task.id)) {
                    // Noted before the call is queued: until that runs, the task still awaits a
                    // decision, and another notification would otherwise accept it a second time.
                    m_accepted.insert(task.id);
                    // Not from inside the controller's own notification.
                    QMetaObject::invokeMethod(
                        controller, [controller, id = task.id] { controller->acceptTransfer(id); },
                        Qt::QueuedConnection);
                }
            }
        });
    }
    // The listener uses `this` and m_accepted, so it is removed while both still exist.
    ~AcceptingPeer() { peer.controller->removeListener(m_listener); }

    QString receiveDir() const { return peer.dataDir.filePath(QStringLiteral("received")); }
    QList<IncomingMessage> messages() const { return peer.controller->messages(); }
    int completedCount() const {
        int count = 0;
        for (const FileTransferTask &task : peer.controller->transfers()) {
            count += task.status == FileTransferStatus::completed ? 1 : 0;
        }
        return count;
    }

    ControllerUnderTest peer;

private:
    TransferAppController::ListenerId m_listener = 0;
    QSet<QString> m_accepted;
};

}  // namespace tavvel::test
