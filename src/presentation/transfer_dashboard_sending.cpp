// The dashboard's sending actions: messages, files, pictures, screen captures, voice messages
// and dropped files.
#include "presentation/transfer_dashboard.h"

#include "application/transfer_app_controller.h"
#include "domain/errors.h"
#include "domain/random_hex.h"
#include "presentation/transfer_dashboard_parts.h"
#include "presentation/ui_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace tavvel {

namespace dashboard_parts {

namespace {

// A temporary folder of a capture or recording that produced nothing worth keeping goes away;
// anything else in it stays.
void removeUnusedTemporaryFolder(const QString &file) {
    // The path is split as text, so the folder is still known once the file is gone. Only a file
    // of zero bytes is removed: with even one byte in it the file stays, and rmdir() then fails
    // and leaves the folder too.
    const QFileInfo info(file);
    if (info.isFile() && info.size() == 0) {
        QFile::remove(file);
    }
    QDir().rmdir(info.absolutePath());  // only when it is empty
}

}  // namespace

// Stops a recording and throws it away, with its folder; the recorder lives until that has happened.
QCoro::Task<void> discardRecording(std::shared_ptr<AudioRecorder> recorder, QString path) {
    // A failure of cancel() is logged and goes no further, so the folder below is still tidied and
    // the callers, which have already reset their own state, need no error handling.
    try {
        co_await recorder->cancel();
    } catch (const std::exception &error) {
        // Nothing is left to tell anyone about a recording nobody wants.
        qCWarning(lcUi) << "A discarded recording could not be stopped:" << error.what();
    }
    // _cancelVoiceRecording() passes an empty path when no file was remembered; there is no folder
    // to tidy then.
    if (!path.isEmpty()) {
        removeUnusedTemporaryFolder(path);
    }
}

}  // namespace dashboard_parts

using namespace dashboard_parts;

namespace {

// Raised when a screen capture produced no usable picture; it ends the action without a message.
struct ScreenshotCancelled {};

// Appends a file itself, or the files below a folder, depth first. The set of visited folders is
// shared by all items of one drop, so a folder reached twice counts once: with /a and then /a/b
// dropped, the files of b come in through /a and the second item adds nothing.
void collectFiles(const QString &path, QStringList &files, QSet<QString> &visitedFolders) {
    const QFileInfo info(path);
    // Missing paths and links to nothing are skipped without an error; the caller notices only an
    // empty list.
    if (path.isEmpty() || !info.exists()) {
        return;
    }
    if (!info.isDir()) {
        files.append(info.absoluteFilePath());
        return;
    }
    // A link back to an enclosing folder would otherwise recurse forever.
    const QString canonical = info.canonicalFilePath();
    if (visitedFolders.contains(canonical)) {
        return;
    }
    // Marked before descending, because a link inside this folder that points back to it has to
    // find it in the set already.
    visitedFolders.insert(canonical);
    // Hidden and system entries are listed so that a folder arrives complete, and sorting by name
    // keeps the order the same from one run to the next.
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // The recursion uses the absolute path, not the canonical one, so a file behind a link
        // keeps a path below the dropped folder. _dropItemsToFiles() builds its relative names
        // from that.
        collectFiles(entry.absoluteFilePath(), files, visitedFolders);
    }
}

}  // namespace

// --- Messages --------------------------------------------------------------------------

void TransferDashboard::sendMessage() { _sendMessage(); }

// Copies selection, text and kind before the first wait, so choosing another conversation
// meanwhile cannot redirect the message. A group wins if both are set. QCoro tasks start at once
// and run on when the Task is dropped, which sendMessage() relies on.
QCoro::Task<void> TransferDashboard::_sendMessage() {
    const std::optional<RemoteDevice> device = _selectedDevice;
    const std::optional<GroupConversation> group = _selectedGroup;
    const QString text = m_messageText.trimmed();
    if ((!device && !group) || text.isEmpty()) {
        co_return;
    }
    QPointer<TransferDashboard> self(this);
    // The lambda reaches the controller through this pointer, so it needs the dashboard only for
    // clearing the text.
    TransferAppController *controller = &m_controller;
    const MessageKind kind = _messageKind;
    QCoro::Task<void> sending = _runBusyAction(&TransferDashboard::_sendingMessage, &TransferDashboard::_messageError,
                                               [self, controller, device, group, text, kind]() -> QCoro::Task<void> {
                                                   if (group) {
                                                       co_await controller->sendGroupMessage(text, *group, kind);
                                                   } else {
                                                       co_await controller->sendMessage(text, *device, kind);
                                                   }
                                                   // Reached only if sending did not throw, so the text
                                                   // of a failed message stays in the input. The
                                                   // pointer is null if the dashboard was destroyed
                                                   // during the wait.
                                                   if (self) {
                                                       self->setMessageText(QString());
                                                   }
                                               });
    co_await std::move(sending);
}

void TransferDashboard::sendSticker(const QString &sticker) { _sendSticker(sticker); }

QCoro::Task<void> TransferDashboard::_sendSticker(QString sticker) {
    const std::optional<RemoteDevice> device = _selectedDevice;
    const std::optional<GroupConversation> group = _selectedGroup;
    if (!device && !group) {
        co_return;
    }
    TransferAppController *controller = &m_controller;
    // Stickers share the busy flag and the error field of text messages. Nothing of the dashboard
    // is touched after the send, so no QPointer is needed here.
    QCoro::Task<void> sending = _runBusyAction(&TransferDashboard::_sendingMessage, &TransferDashboard::_messageError,
                                               [controller, device, group, sticker]() -> QCoro::Task<void> {
                                                   if (group) {
                                                       co_await controller->sendGroupSticker(*group, sticker);
                                                   } else {
                                                       co_await controller->sendSticker(*device, sticker);
                                                   }
                                               });
    co_await std::move(sending);
}

// --- Drag and drop ---------------------------------------------------------------------

void TransferDashboard::dragEntered() {
    // Rebuilds only on a real change, so repeated enter events cost nothing.
    if (!_dragging) {
        _dragging = true;
        _rebuild();
    }
}

void TransferDashboard::dragExited() {
    if (_dragging) {
        _dragging = false;
        _rebuild();
    }
}

void TransferDashboard::dropFiles(const QList<QUrl> &items) { _sendDroppedFiles(items); }

// Flattens a drop into one list. A loose file carries no placement, while a file from a folder
// carries its path below that folder: /tmp/pics with sub/a.png in it gives "pics/sub/a.png".
QList<TransferDashboard::FileToSend> TransferDashboard::_dropItemsToFiles(const QList<QUrl> &items) {
    QList<FileToSend> files;
    QSet<QString> visitedFolders;
    for (const QUrl &item : items) {
        // An item that is not a local file becomes an empty path, which collectFiles() turns into
        // an empty list. It then takes the loose-file branch below and adds nothing.
        const QString path = item.isLocalFile() ? item.toLocalFile() : QString();
        QStringList found;
        collectFiles(path, found, visitedFolders);
        const QFileInfo info(path);
        if (!info.isDir()) {
            for (const QString &file : std::as_const(found)) {
                files.append({file, std::nullopt});
            }
            continue;
        }
        const QDir root(info.absoluteFilePath());
        // The root of a file system has no directory name. Without the substitute the placement
        // would begin with a slash.
        const QString name = root.dirName().isEmpty() ? QStringLiteral("folder") : root.dirName();
        // Made once per dropped folder, outside the file loop: its files share the id, and two
        // folders of the same name in one drop stay apart.
        const QString batchId = randomHex(12);
        for (const QString &file : std::as_const(found)) {
            files.append({file, FolderPlacement{name + QLatin1Char('/') + root.relativeFilePath(file), batchId}});
        }
    }
    return files;
}

QCoro::Task<void> TransferDashboard::_sendDroppedFiles(QList<QUrl> items) {
    // Reset before the checks, so the drag display also ends when the drop is turned down.
    _dragging = false;
    _rebuild();
    if (!_selectedDevice && !_selectedGroup) {
        _showSnackBar(strings().selectDeviceBeforeDrop());
        co_return;
    }
    // Tested before the folders are walked, so a drop during a running file action costs no disk
    // work.
    if (_sendingFile) {
        co_return;
    }
    const QList<FileToSend> files = _dropItemsToFiles(items);
    if (files.isEmpty()) {
        _showSnackBar(strings().noDroppedFiles());
        co_return;
    }
    QPointer<TransferDashboard> self(this);
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    QCoro::Task<void> sending =
        _runFileAction([self, files](SendTarget target) { return self->_sendFiles(std::move(target), files); });
    co_await std::move(sending);
}

QCoro::Task<void> TransferDashboard::_sendFiles(SendTarget target, QList<FileToSend> files) {
    // The sending goes on if the screen goes away.
    TransferAppController *controller = &m_controller;
    // Files go out one after another in list order. An exception leaves the loop: if the second of
    // three fails, the first has been sent and the third is not tried.
    for (const FileToSend &file : files) {
        if (target.group) {
            co_await controller->sendGroupFile(file.path, *target.group, file.placement);
        } else if (target.device) {
            co_await controller->sendFile(*target.device, file.path, std::nullopt, file.placement);
        }
    }
}

// --- File-type actions -----------------------------------------------------------------

QCoro::Task<void> TransferDashboard::_runFileAction(std::function<QCoro::Task<void>(SendTarget)> body) {
    // Fixes the recipient before the body opens a dialog or an editor, so a later change of
    // selection has no effect. At least one of the two is set from here on, which lets a body
    // dereference target.device whenever target.group is empty.
    const SendTarget target{_selectedDevice, _selectedGroup};
    if (!target.device && !target.group) {
        co_return;
    }
    // The body is captured by value. If it is a coroutine lambda, its captures live in that copy
    // and not in the coroutine, so the copy has to outlive the task it returns.
    QCoro::Task<void> running = _runBusyAction(&TransferDashboard::_sendingFile, &TransferDashboard::_fileError,
                                               [body, target] { return body(target); });
    co_await std::move(running);
}

void TransferDashboard::sendFile() { _sendFile(); }
void TransferDashboard::resumeTransfer(const QString &transferId) { _resumeTransfer(transferId); }

// Bypasses _runFileAction() because resuming needs no selected conversation, yet uses the same
// busy flag and error field as the file actions.
QCoro::Task<void> TransferDashboard::_resumeTransfer(QString transferId) {
    TransferAppController *controller = &m_controller;
    QCoro::Task<void> running =
        _runBusyAction(&TransferDashboard::_sendingFile, &TransferDashboard::_fileError,
                       [controller, transferId] { return controller->resumeTransfer(transferId); });
    co_await std::move(running);
}
void TransferDashboard::sendFolder() { _sendFolder(); }
void TransferDashboard::sendImage() { _sendImage(); }
void TransferDashboard::takePhoto() { _takePhoto(); }
void TransferDashboard::sendVideo() { _sendVideo(); }
void TransferDashboard::sendScreenshot() { _sendScreenshot(); }

QCoro::Task<void> TransferDashboard::_sendFile() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<FileChooser> chooser = m_services.fileChooser;
    // The lambda holds the chooser by shared pointer, so an open dialog keeps its chooser even if
    // the dashboard is destroyed.
    return _runFileAction([self, chooser](SendTarget target) -> QCoro::Task<void> {
        const QList<FileTypeGroup> anyType;
        QCoro::Task<QStringList> choosing = chooser->openFiles(self->_dialogContext(), anyType);
        const QStringList files = co_await std::move(choosing);
        QList<FileToSend> loose;
        for (const QString &file : files) {
            loose.append({file, std::nullopt});
        }
        // Checked after the dialog: the dashboard may be gone by now, and an empty choice ends the
        // action without a message.
        if (self && !loose.isEmpty()) {
            co_await self->_sendFiles(target, loose);
        }
    });
}

QCoro::Task<void> TransferDashboard::_sendFolder() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<FileChooser> chooser = m_services.fileChooser;
    return _runFileAction([self, chooser](SendTarget target) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> choosing = chooser->openFolder(self->_dialogContext());
        const std::optional<QString> folder = co_await std::move(choosing);
        // No chosen folder ends the action silently, whereas a chosen folder without files is
        // reported below.
        if (!self || !folder) {
            co_return;
        }
        // Goes through the same function as a drop, so a chosen folder gets the same relative
        // names and batch id as a dropped one.
        const QList<FileToSend> files = _dropItemsToFiles({QUrl::fromLocalFile(*folder)});
        if (files.isEmpty()) {
            self->_showSnackBar(self->strings().noDroppedFiles());
            co_return;
        }
        co_await self->_sendFiles(target, files);
    });
}

QCoro::Task<void> TransferDashboard::_sendImage() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<FileChooser> chooser = m_services.fileChooser;
    return _runFileAction([self, chooser](SendTarget target) -> QCoro::Task<void> {
        const QList<FileTypeGroup> typeGroups{imagesTypeGroup()};
        QCoro::Task<QStringList> choosing = chooser->openFiles(self->_dialogContext(), typeGroups);
        const QStringList files = co_await std::move(choosing);
        // One editor after the other, each image sent before the next one opens.
        for (const QString &file : files) {
            // _annotateAndSendImage() has to be called on a live dashboard, and each round may
            // have outlasted it. An editor closed without a result skips only its own image; a
            // failed send ends the loop.
            if (!self) {
                break;
            }
            QCoro::Task<void> sending = self->_annotateAndSendImage(target, file, QString());
            co_await std::move(sending);
        }
    });
}

QCoro::Task<void> TransferDashboard::_takePhoto() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<ImagePicker> picker = _imagePicker;
    return _runFileAction([self, picker](SendTarget target) -> QCoro::Task<void> {
        const std::optional<QString> photo = co_await picker->takePhoto();
        if (photo && self) {
            QCoro::Task<void> sending = self->_annotateAndSendImage(target, *photo, QString());
            co_await std::move(sending);
        }
    });
}

QCoro::Task<void> TransferDashboard::_sendVideo() {
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<FileChooser> chooser = m_services.fileChooser;
    TransferAppController *controller = &m_controller;
    return _runFileAction([self, chooser, controller](SendTarget target) -> QCoro::Task<void> {
        const QList<FileTypeGroup> typeGroups{videoTypeGroup()};
        QCoro::Task<QStringList> choosing = chooser->openFiles(self->_dialogContext(), typeGroups);
        const QStringList files = co_await std::move(choosing);
        // No check of the dashboard is needed after the dialog, as the loop uses only the
        // controller and the target.
        for (const QString &file : files) {
            if (target.group) {
                co_await controller->sendGroupVideo(file, *target.group);
            } else {
                co_await controller->sendVideo(*target.device, file);
            }
        }
    });
}

QCoro::Task<void> TransferDashboard::_annotateAndSendImage(SendTarget target, QString file, QString title) {
    // Called only while the dashboard exists; after the editor nothing here touches it again.
    const std::shared_ptr<ImageAnnotator> annotator = m_services.imageAnnotator;
    TransferAppController *controller = &m_controller;
    // Whatever is needed from the dashboard is passed in before the wait. Afterwards the file
    // named by the result is sent, which need not be the one that was opened.
    QCoro::Task<std::optional<AnnotatedImageResult>> annotating =
        annotator->annotate(_dialogContext(), file, title, strings());
    const std::optional<AnnotatedImageResult> result = co_await std::move(annotating);
    if (!result) {
        co_return;
    }
    if (target.group) {
        co_await controller->sendGroupImage(result->file, *target.group, result->note);
    } else if (target.device) {
        co_await controller->sendImage(*target.device, result->file, result->note);
    }
}

// --- Screen capture --------------------------------------------------------------------

QCoro::Task<void> TransferDashboard::_sendScreenshot() {
    QPointer<TransferDashboard> self(this);
    return _runFileAction([self](SendTarget target) -> QCoro::Task<void> {
        // ScreenshotCancelled does not derive from std::exception, so it is caught here by its own
        // type. A TavvelError from a failed capture passes through to the caller.
        try {
            const QString file = co_await self->_captureScreen();
            if (self) {
                const QString title = self->strings().sendScreenshot();
                co_await self->_annotateAndSendImage(target, file, title);
            }
        } catch (const ScreenshotCancelled &) {
            // The user cancelled, or there was no picture: nothing to say.
        }
    });
}

// Returns the path only for a capture that left a file with content. A result of failed becomes a
// TavvelError with a message, and the other outcomes become ScreenshotCancelled.
QCoro::Task<QString> TransferDashboard::_captureScreen() {
    // Read before the wait: the dashboard may be gone when the capture ends.
    const QString failedText = strings().screenshotFailed();
    const std::shared_ptr<ScreenCapturer> capturer = m_services.screenCapturer;
    const QString path =
        newTemporaryFilePath(QStringLiteral("tavvel_screenshot_"), QStringLiteral("screen-"), QStringLiteral(".png"));
    ScreenCaptureResult result = ScreenCaptureResult::failed;
    try {
        result = co_await capturer->capture(path);
        if (result == ScreenCaptureResult::captured) {
            co_return _validatedScreenshot(path);
        }
    } catch (...) {
        // Also covers the ScreenshotCancelled that _validatedScreenshot() throws for an empty
        // file, so that file and its folder go before the exception travels on.
        removeUnusedTemporaryFolder(path);
        throw;
    }
    removeUnusedTemporaryFolder(path);
    if (result == ScreenCaptureResult::failed) {
        throw TavvelError(failedText);
    }
    throw ScreenshotCancelled{};
}

QString TransferDashboard::_validatedScreenshot(const QString &path) {
    const QFileInfo info(path);
    // A capturer may report success and still leave no file or an empty one; both count as
    // cancelled.
    if (!info.isFile() || info.size() == 0) {
        throw ScreenshotCancelled{};
    }
    return path;
}

// --- Voice messages --------------------------------------------------------------------

void TransferDashboard::startVoiceRecording() { _startVoiceRecording(); }
void TransferDashboard::stopVoiceRecordingAndSend() { _stopVoiceRecordingAndSend(); }
void TransferDashboard::cancelVoiceRecording() { _cancelVoiceRecording(); }

// Recording moves from idle through starting to recording. While m_voiceStarting is set, stop and
// cancel only leave a note in m_voiceReleaseWhileStarting, which is acted on here once the
// recorder runs.
QCoro::Task<void> TransferDashboard::_startVoiceRecording() {
    if (!hasConversation() || _sendingFile || _recording || m_voiceStarting) {
        co_return;
    }
    m_voiceStarting = true;
    // Clears a note left by an earlier start that failed before reading it; otherwise this
    // recording would be dropped at once.
    m_voiceReleaseWhileStarting = VoiceRelease::none;
    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<AudioRecorder> recorder = _recorder;
    bool permitted = false;
    bool started = false;
    QString path;
    std::optional<QString> failure;
    try {
        permitted = co_await recorder->hasPermission();
        if (permitted) {
            path =
                newTemporaryFilePath(QStringLiteral("tavvel_voice_"), QStringLiteral("voice-"), QStringLiteral(".m4a"));
            QCoro::Task<void> starting = recorder->start(voiceRecordingSettings(), path);
            co_await std::move(starting);
            started = true;
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Has to precede every use of a member after the waits. A recorder that did start is stopped,
    // since no dashboard is left to do it.
    if (!self) {
        if (started) {
            co_await discardRecording(recorder, path);
        }
        co_return;
    }
    m_voiceStarting = false;
    // permitted is also false when hasPermission() threw, and that error takes precedence over the
    // general permission message.
    if (!permitted && !failure) {
        failure = strings().microphonePermissionDenied();
    }
    if (failure) {
        _fileError = failure;
        _rebuild();
        co_return;
    }
    // Let go of before it even ran: the press was too short to be a message.
    const VoiceRelease release = std::exchange(m_voiceReleaseWhileStarting, VoiceRelease::none);
    if (release != VoiceRelease::none) {
        if (release == VoiceRelease::send) {
            _showSnackBar(strings().voiceTooShort());
        }
        co_await discardRecording(recorder, path);
        co_return;
    }
    // The clock starts only now, so the time spent on permission and start-up does not count
    // towards the length of the message.
    _recording = true;
    _recordingStartedAt = DateTime::now();
    _recordingPath = path;
    _fileError.reset();
    _rebuild();
}

QCoro::Task<void> TransferDashboard::_stopVoiceRecordingAndSend() {
    if (!_recording) {
        if (m_voiceStarting) {
            m_voiceReleaseWhileStarting = VoiceRelease::send;
        }
        co_return;
    }
    const DateTime startedAt = _recordingStartedAt.value_or(DateTime::now());
    const std::optional<QString> rememberedPath = _recordingPath;
    // The state is reset before the first wait, so a second release or a cancel arriving meanwhile
    // finds no recording and does nothing.
    _recording = false;
    _recordingStartedAt.reset();
    _recordingPath.reset();
    _rebuild();

    QPointer<TransferDashboard> self(this);
    const std::shared_ptr<AudioRecorder> recorder = _recorder;
    std::optional<QString> failure;
    try {
        std::optional<QString> file = co_await recorder->stop();
        // The recorder may return no path; the one given to start() is used then.
        if (!file) {
            file = rememberedPath;
        }
        if (file && self) {
            const qint64 length = DateTime::now().microsecondsSinceEpoch() - startedAt.microsecondsSinceEpoch();
            if (length < kShortestVoiceMicroseconds) {
                self->_showSnackBar(self->strings().voiceTooShort());
                // Removed explicitly, because the helper below deletes only empty files and would
                // otherwise leave a short recording and its folder behind.
                if (QFileInfo(*file).isFile()) {
                    QFile::remove(*file);
                }
                removeUnusedTemporaryFolder(*file);
            } else {
                co_await self->_sendRecordedAudio(*file);
            }
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    // Errors of stop() arise outside _runFileAction(), so they are put into _fileError here by
    // hand.
    if (failure && self) {
        _fileError = failure;
        _rebuild();
    }
}

QCoro::Task<void> TransferDashboard::_sendRecordedAudio(QString file) {
    TransferAppController *controller = &m_controller;
    return _runFileAction([controller, file](SendTarget target) -> QCoro::Task<void> {
        if (target.group) {
            co_await controller->sendGroupAudio(file, *target.group);
        } else {
            co_await controller->sendAudio(*target.device, file);
        }
    });
}

QCoro::Task<void> TransferDashboard::_cancelVoiceRecording() {
    // During start-up there is nothing to stop yet, so the wish is noted for
    // _startVoiceRecording(), which discards without the "too short" message.
    if (!_recording) {
        if (m_voiceStarting) {
            m_voiceReleaseWhileStarting = VoiceRelease::discard;
        }
        co_return;
    }
    const QString path = _recordingPath.value_or(QString());
    _recording = false;
    _recordingStartedAt.reset();
    _recordingPath.reset();
    _rebuild();
    // The recorder is passed as a shared pointer and the path by value, so the clean-up can finish
    // without the dashboard.
    co_await discardRecording(_recorder, path);
}
}  // namespace tavvel
