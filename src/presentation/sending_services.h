#pragma once
// The platform services behind the dashboard's sending actions: the file chooser, the camera,
// the microphone, screen capture, the process runner and the annotation editor. Each is a small
// interface so that tests can put fakes in place; the system versions live in sending_services.cpp.

#include "presentation/image_annotation_editor.h"
#include "presentation/transfer_strings.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QQuickItem;

namespace tavvel {

// A named set of file types the chooser offers, in every form a platform may ask for.
struct FileTypeGroup {
    QString label;
    QStringList extensions;
    QStringList mimeTypes;
    QStringList uniformTypeIdentifiers;
    QStringList webWildCards;

    // "Label (*.ext1 *.ext2)", the form Qt's dialogs take.
    QString nameFilter() const;
    bool operator==(const FileTypeGroup &) const = default;
};

const FileTypeGroup &imagesTypeGroup();
const FileTypeGroup &videoTypeGroup();

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Lets the user choose any number of existing files, limited to `typeGroups` unless it is
    // empty; the chosen paths in the chooser's order, none when the user cancelled.
    // `context` is an item of the window the chooser belongs to.
    virtual QCoro::Task<QStringList> openFiles(QQuickItem *context, QList<FileTypeGroup> typeGroups) = 0;
    // Lets the user choose one existing folder; nothing when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> openFolder(QQuickItem *context) = 0;
};

class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // One photo from the camera (the rear one preferred, full metadata, no size or quality
    // limit); nothing when the user took none. Throws where no camera is offered.
    virtual QCoro::Task<std::optional<QString>> takePhoto() = 0;
};

// How voice messages are recorded.
struct VoiceRecordingSettings {
    QString encoder = QStringLiteral("aacLc");  // AAC-LC in an MPEG-4 audio (.m4a) file
    int bitRate = 64000;
    int sampleRate = 44100;
    int channelCount = 1;
    bool autoGain = false;
    bool echoCancel = false;
    bool noiseSuppress = false;
    bool pauseOnInterruption = true;
    bool operator==(const VoiceRecordingSettings &) const = default;
};

class AudioRecorder {
public:
    virtual ~AudioRecorder() = default;
    // Whether the microphone may be used (the platform may ask the user).
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Completes once the recording runs, writing to `path`; throws when it cannot start.
    virtual QCoro::Task<void> start(VoiceRecordingSettings settings, QString path) = 0;
    // Ends the recording; the written file, or nothing when none is known.
    virtual QCoro::Task<std::optional<QString>> stop() = 0;
    // Ends the recording and discards what was written.
    virtual QCoro::Task<void> cancel() = 0;
};

// Runs a system command without a terminal.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // The command's exit code once it ended; throws when it cannot be started.
    virtual QCoro::Task<int> run(QString program, QStringList arguments) = 0;
};

enum class ScreenCaptureResult {
    captured,   // something was written to the path (the caller still checks it)
    cancelled,  // the user cancelled, or the command gave up: end silently
    failed,     // the platform refused to capture (for example a missing permission)
};

class ScreenCapturer {
public:
    virtual ~ScreenCapturer() = default;
    // Lets the user capture the screen into the PNG file `path`.
    virtual QCoro::Task<ScreenCaptureResult> capture(QString path) = 0;
};

// "screencapture -x -i PATH": silent, the user picks a region or window; any exit code other
// than 0 (Escape included) counts as cancelled.
class CommandScreenCapturer final : public ScreenCapturer {
public:
    explicit CommandScreenCapturer(std::shared_ptr<ProcessRunner> runner);
    QCoro::Task<ScreenCaptureResult> capture(QString path) override;

private:
    std::shared_ptr<ProcessRunner> m_runner;
};

// The desktop's screenshot portal where one answers on the session bus (interactive, so the user
// may pick a region or cancel), else a grab of the whole primary screen.
class DesktopScreenCapturer final : public ScreenCapturer {
public:
    explicit DesktopScreenCapturer(bool usePortal = true)
        : m_usePortal(usePortal) {}
    QCoro::Task<ScreenCaptureResult> capture(QString path) override;

private:
    bool m_usePortal;
};

class ImageAnnotator {
public:
    virtual ~ImageAnnotator() = default;
    // Opens the annotation editor on `file`; the annotated picture and its note, or nothing when
    // the user closed the editor.
    virtual QCoro::Task<std::optional<AnnotatedImageResult>> annotate(QQuickItem *context, QString file,
                                                                      QString initialNote, TransferStrings strings) = 0;
};

// The system versions.
std::shared_ptr<FileChooser> systemFileChooser();
std::shared_ptr<ImagePicker> systemImagePicker();
std::shared_ptr<AudioRecorder> systemAudioRecorder();
std::shared_ptr<ProcessRunner> systemProcessRunner();
std::shared_ptr<ScreenCapturer> systemScreenCapturer();  // the command on macOS, the desktop's way elsewhere
std::shared_ptr<ImageAnnotator> systemImageAnnotator();

// A new folder "<prefix>…" in the system temporary folder (kept after use) and in it the path
// "<stem><ms since 1970 UTC><suffix>". Throws FileSystemError when the folder cannot be made.
QString newTemporaryFilePath(const QString &folderPrefix, const QString &stem, const QString &suffix);

}  // namespace tavvel
