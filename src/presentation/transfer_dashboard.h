#pragma once
// The main screen's state: what is selected, the language, the phone tab, the busy flags
// and error texts of running actions. It reads everything else from the controller on every
// rebuild and hands QML properties, list models and "show X" signals; QML only draws.
// Properties come in concerns (language, local state, selection, layout, busy flags, errors...);
// each concern has one notify signal, emitted only when one of its values changed, so that a
// window resize does not re-evaluate the bindings of every text.

#include "application/time_limit.h"
#include "domain/date_time.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/remote_device.h"
#include "domain/throttle.h"
#include "presentation/dashboard_dialogs.h"
#include "presentation/platform_services.h"
#include "presentation/record_list_models.h"
#include "presentation/transfer_strings.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QQmlEngine;
class QJSEngine;
class QQuickItem;
class QTimer;

namespace tavvel {

class TransferAppController;

class TransferDashboard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Language.
    Q_PROPERTY(tavvel::TransferStrings strings READ strings NOTIFY languageChanged)
    Q_PROPERTY(QString language READ languageName WRITE setLanguageName NOTIFY languageChanged)

    // This copy's own state, as the controller reports it (some fallback texts follow the language).
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY localStateChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY localStateChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY localStateChanged)
    // History that could not be loaded (until dismissed) or cannot be saved (while it fails).
    Q_PROPERTY(QString historyWarning READ historyWarning NOTIFY localStateChanged)
    Q_PROPERTY(QString historySaveError READ historySaveError NOTIFY localStateChanged)
    Q_PROPERTY(QString localEndpoint READ localEndpointText NOTIFY localStateChanged)
    Q_PROPERTY(bool hasLocalEndpoint READ hasLocalEndpoint NOTIFY localStateChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY localStateChanged)
    Q_PROPERTY(QString avatarEmoji READ avatarEmoji NOTIFY localStateChanged)
    Q_PROPERTY(QString addressLine READ addressLine NOTIFY localStateChanged)
    // The technical text behind addressLine when that says a failure in plain words, else "".
    Q_PROPERTY(QString addressDetails READ addressDetails NOTIFY localStateChanged)
    // What the lists hold: a device to make a group with; the transfers shown.
    Q_PROPERTY(bool canCreateGroup READ canCreateGroup NOTIFY countsChanged)
    Q_PROPERTY(int transferCount READ transferCount NOTIFY countsChanged)
    // Messages and offers that arrived while their conversation was not open, over all
    // conversations; whether any offer awaits Accept or Reject.
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY countsChanged)
    Q_PROPERTY(bool hasPendingDecisions READ hasPendingDecisions NOTIFY countsChanged)

    Q_PROPERTY(tavvel::DeviceListModel *devices READ devices CONSTANT)
    Q_PROPERTY(tavvel::GroupListModel *groups READ groups CONSTANT)
    Q_PROPERTY(tavvel::MessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(tavvel::TransferListModel *transfers READ transfers CONSTANT)
    Q_PROPERTY(tavvel::TransferListModel *allTransfers READ allTransfers CONSTANT)

    // The open conversation; each is undefined in QML while absent.
    Q_PROPERTY(QVariant selectedDevice READ selectedDeviceValue NOTIFY selectionChanged)
    Q_PROPERTY(QVariant selectedGroup READ selectedGroupValue NOTIFY selectionChanged)
    Q_PROPERTY(QString conversationName READ conversationName NOTIFY selectionChanged)
    Q_PROPERTY(bool hasConversation READ hasConversation NOTIFY selectionChanged)
    Q_PROPERTY(int mobileTab READ mobileTab WRITE setMobileTab NOTIFY mobileTabChanged)

    // Keys: the open device's key state (undefined while no device is open; see
    // selectedDeviceKeysValue), our own key, whether plain peers are refused, and why nothing
    // can be sent to the open device ("" while it can).
    Q_PROPERTY(QVariant selectedDeviceKeys READ selectedDeviceKeysValue NOTIFY keysChanged)
    Q_PROPERTY(QString ownFingerprint READ ownFingerprint NOTIFY keysChanged)
    Q_PROPERTY(bool encryptedOnly READ encryptedOnly WRITE setEncryptedOnly NOTIFY keysChanged)
    Q_PROPERTY(QString sendBlockedReason READ sendBlockedReason NOTIFY keysChanged)

    // The desktop's own settings (DesktopSettings); the desktop app alone has them.
    Q_PROPERTY(bool hasDesktopSettings READ hasDesktopSettings CONSTANT)
    Q_PROPERTY(bool trayAvailable READ trayAvailable NOTIFY desktopSettingsChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY desktopSettingsChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY desktopSettingsChanged)
    Q_PROPERTY(
        bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY desktopSettingsChanged)

    // The width tests: QML reports the widths, the dashboard decides.
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(qreal bodyWidth READ bodyWidth WRITE setBodyWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool wideWindow READ wideWindow NOTIFY layoutChanged)
    Q_PROPERTY(bool wideBody READ wideBody NOTIFY layoutChanged)
    Q_PROPERTY(bool offerAddressActions READ offerAddressActions NOTIFY layoutChanged)

    // The kind of the next message; the busy flags of running actions; their error lines.
    Q_PROPERTY(QString messageKind READ messageKindName WRITE setMessageKindName NOTIFY messageKindChanged)
    Q_PROPERTY(bool sendingMessage READ sendingMessage NOTIFY busyChanged)
    Q_PROPERTY(bool sendingFile READ sendingFile NOTIFY busyChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY busyChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY busyChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY busyChanged)
    Q_PROPERTY(QString messageError READ messageError NOTIFY errorsChanged)
    Q_PROPERTY(QString fileError READ fileError NOTIFY errorsChanged)
    Q_PROPERTY(QString manualConnectError READ manualConnectError NOTIFY errorsChanged)

    // The two text fields' contents live here, so they survive layout switches.
    Q_PROPERTY(QString messageText READ messageText WRITE setMessageText NOTIFY messageTextChanged)
    Q_PROPERTY(
        QString manualEndpointText READ manualEndpointText WRITE setManualEndpointText NOTIFY manualEndpointTextChanged)

public:
    enum class MobileTab { Conversations, Files, Me };
    Q_ENUM(MobileTab)

    static constexpr qreal kWideLayoutWidth = 820;

    explicit TransferDashboard(TransferAppController &controller,
                               PlatformServices services = PlatformServices::system(),
                               TransferLanguage language = _initialLanguage(), QObject *parent = nullptr);
    ~TransferDashboard() override;

    // QML's access to the dashboard made for an engine (see attachToEngine).
    static TransferDashboard *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
    // Makes `dashboard` the TransferDashboard singleton of `engine`; call before loading QML.
    static void attachToEngine(QQmlEngine &engine, TransferDashboard *dashboard);

    TransferAppController &controller() const { return m_controller; }
    const PlatformServices &services() const { return m_services; }

    TransferStrings strings() const { return TransferStrings(_language); }
    TransferLanguage language() const { return _language; }
    void setLanguage(TransferLanguage language);
    QString languageName() const { return transferLanguageName(_language); }
    void setLanguageName(const QString &name);

    bool isOnline() const;
    bool isStarting() const;
    QString statusText() const;
    QString historyWarning() const;
    QString historySaveError() const;
    QString localEndpointText() const;
    bool hasLocalEndpoint() const { return !localEndpointText().isEmpty(); }
    QString displayName() const;
    QString avatarEmoji() const;
    QString addressLine() const;
    QString addressDetails() const;
    bool canCreateGroup() const { return m_devices->count() > 0; }
    int transferCount() const { return m_transfers->count(); }
    int unreadCount() const;
    bool hasPendingDecisions() const { return !m_badges.pending.isEmpty(); }

    DeviceListModel *devices() const { return m_devices; }
    GroupListModel *groups() const { return m_groups; }
    MessageListModel *messages() const { return m_messages; }
    TransferListModel *transfers() const { return m_transfers; }
    TransferListModel *allTransfers() const { return m_allTransfers; }

    const std::optional<RemoteDevice> &selectedDevice() const { return _selectedDevice; }
    const std::optional<GroupConversation> &selectedGroup() const { return _selectedGroup; }
    QVariant selectedDeviceValue() const;
    QVariant selectedGroupValue() const;
    QString conversationName() const;
    bool hasConversation() const { return _selectedDevice || _selectedGroup; }
    int mobileTab() const { return int(_mobileTab); }
    void setMobileTab(int tab);

    // One map with security (see deviceSecurity), securityLabel, securityHint, the fields of
    // DeviceKeyState, what to show (showSafetyNumber) and what the user may do now: canTrust,
    // canAutoAccept, canMarkVerified.
    QVariant selectedDeviceKeysValue() const;
    QString ownFingerprint() const;
    bool encryptedOnly() const;
    void setEncryptedOnly(bool encryptedOnly);
    QString sendBlockedReason() const;

    bool hasDesktopSettings() const { return m_services.desktopSettings != nullptr; }
    bool trayAvailable() const;
    bool closeToTray() const;
    void setCloseToTray(bool enabled);
    bool startAtLogin() const;
    void setStartAtLogin(bool enabled);
    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool enabled);

    qreal windowWidth() const { return m_windowWidth; }
    void setWindowWidth(qreal width);
    qreal bodyWidth() const { return m_bodyWidth; }
    void setBodyWidth(qreal width);
    bool wideWindow() const { return m_windowWidth >= kWideLayoutWidth; }
    bool wideBody() const { return m_bodyWidth >= kWideLayoutWidth; }
    bool offerAddressActions() const { return !wideWindow() && hasLocalEndpoint(); }

    MessageKind messageKind() const { return _messageKind; }
    QString messageKindName() const { return toText(_messageKind); }
    void setMessageKindName(const QString &kind);
    bool sendingMessage() const { return _sendingMessage; }
    bool sendingFile() const { return _sendingFile; }
    bool recording() const { return _recording; }
    bool connecting() const { return _connecting; }
    bool dragging() const { return _dragging; }
    QString messageError() const { return _messageError.value_or(QString()); }
    QString fileError() const { return _fileError.value_or(QString()); }
    QString manualConnectError() const { return _manualConnectError.value_or(QString()); }

    QString messageText() const { return m_messageText; }
    void setMessageText(const QString &text);
    QString manualEndpointText() const { return m_manualEndpointText; }
    void setManualEndpointText(const QString &text);
    // Where a paste left the field's cursor: after the pasted text.
    int manualEndpointCursor() const { return m_manualEndpointCursor; }

    // The icon shown for a device without an avatar emoji in the conversation headers.
    static QString _platformIcon(const QString &platform);
    // Items of the open conversation (or all of them with nothing open), in input order.
    QList<IncomingMessage> _visibleMessages(const QList<IncomingMessage> &list) const;
    QList<FileTransferTask> _visibleTransfers(const QList<FileTransferTask> &list) const;
    // A file to send, and for one found in a dropped folder its place there, so that the
    // receiver rebuilds the folder.
    struct FileToSend {
        QString path;
        std::optional<FolderPlacement> placement;
        bool operator==(const FileToSend &) const = default;
    };
    // The files that dropped items stand for: folders expanded depth first (each folder one
    // batch under its own name), missing files skipped.
    static QList<FileToSend> _dropItemsToFiles(const QList<QUrl> &items);

    // Awaitable forms of the actions, for callers that need to know when one has ended.
    QCoro::Task<void> _sendMessage();
    QCoro::Task<void> _sendSticker(QString sticker);
    QCoro::Task<void> _sendFile();
    QCoro::Task<void> _resumeTransfer(QString transferId);
    QCoro::Task<void> _sendFolder();
    QCoro::Task<void> _sendImage();
    QCoro::Task<void> _takePhoto();
    QCoro::Task<void> _sendVideo();
    QCoro::Task<void> _sendScreenshot();
    QCoro::Task<void> _startVoiceRecording();
    QCoro::Task<void> _stopVoiceRecordingAndSend();
    QCoro::Task<void> _cancelVoiceRecording();
    QCoro::Task<void> _sendDroppedFiles(QList<QUrl> items);
    // The voice recording under way: when it started and where it is written.
    const std::optional<DateTime> &recordingStartedAt() const { return _recordingStartedAt; }
    const std::optional<QString> &recordingPath() const { return _recordingPath; }
    // How voice messages are recorded, and the shortest one that is sent.
    static VoiceRecordingSettings voiceRecordingSettings() { return {}; }
    static constexpr qint64 kShortestVoiceMicroseconds = 700'000;
    QCoro::Task<void> _connectManually();
    // A manual connection gives up after this long: an address may accept the connection and
    // never answer. Tests shorten it.
    static constexpr std::chrono::milliseconds kManualConnectLimit{10'000};
    void _setManualConnectLimit(std::chrono::milliseconds limit) { m_manualConnectLimit = limit; }
    // The text shown for a failed manual connection, chosen by the kind of error.
    QString _manualConnectErrorText(const std::exception &error) const;
    // The screen's words for a peer that failed the key checks; none for any other error.
    std::optional<QString> _peerSecurityErrorText(const std::exception &error) const;
    // The local connection code (or, with a room server that answers, a room code) for the
    // QR dialog; the dialog is requested once the code is known.
    QCoro::Task<void> _showLocalQr(QString endpoint);

public Q_SLOTS:
    // Selection.
    void selectDevice(const QString &deviceId);
    void selectGroup(const QString &groupId);
    void leaveConversation();  // the phone layout's back button

    // Controller operations.
    void refreshNearbyDevices();
    void dismissHistoryWarning();
    void acceptTransfer(const QString &transferId);
    void rejectTransfer(const QString &transferId);
    // Sends a file whose sending failed again; it goes on from what the receiver holds.
    void resumeTransfer(const QString &transferId);
    void updateMessageImageNote(const QString &messageId, const QString &note);
    // After the user confirmed it; an open conversation with the group closes.
    void deleteGroup(const QString &groupId);
    // The user's decisions on a device's key and trust.
    void acceptNewKey(const QString &deviceId);
    void blockNewKey(const QString &deviceId);
    void setDeviceTrusted(const QString &deviceId, bool trusted);
    void setAutoAcceptOffers(const QString &deviceId, bool autoAccept);
    void markKeyVerified(const QString &deviceId);

    // Actions; each runs in the background and shows its outcome through the state.
    void sendMessage();
    void sendSticker(const QString &sticker);
    void sendFile();
    void sendFolder();
    void sendImage();
    void takePhoto();
    void sendVideo();
    void sendScreenshot();
    void startVoiceRecording();
    void stopVoiceRecordingAndSend();
    void cancelVoiceRecording();
    void copyLocalEndpoint();
    void copyEndpointFromDialog(const QString &endpoint);
    void connectManually();
    // Ends the running manual connection at once, without an error; its reply is ignored.
    void cancelManualConnection();
    void pasteManualEndpoint();
    void clearManualEndpoint();

    // Dialogs: the dashboard checks the guard and asks QML to open the dialog.
    void showManualConnectionDialog();
    void showLocalQr();
    void showSettingsDialog();
    void showCreateGroupDialog();
    void showFileHistoryDialog();
    // Every conversation's transfers: the rail's way to offers waiting elsewhere.
    void showAllFilesDialog();
    void showDeviceDetails();  // of the open device
    // Files handed over from outside: asks whom to send them to.
    void chooseRecipientFor(const QStringList &files);

    // The drop target over the body.
    void dragEntered();
    void dragExited();
    void dropFiles(const QList<QUrl> &items);

Q_SIGNALS:
    // One per concern of the properties above.
    void languageChanged();
    void localStateChanged();
    void countsChanged();
    void selectionChanged();
    void keysChanged();
    void mobileTabChanged();
    void layoutChanged();
    void messageKindChanged();
    void busyChanged();
    void errorsChanged();
    // The lists were read again from the controller.
    void rebuilt();
    void messageTextChanged();
    void manualEndpointTextChanged();
    // A transient notice at the bottom of the window.
    void noticeRequested(const QString &text);
    void manualConnectionDialogRequested();
    // A connect, paste or clear of the manual connection field has run to its end.
    void manualConnectionActionFinished();
    void manualEndpointCursorRequested(int position);
    void localQrRequested(const QString &endpoint, const QString &payload);
    // The dialog's state belongs to the dashboard until the dialog disposes of it.
    void settingsDialogRequested(tavvel::SettingsDialogState *dialog);
    void createGroupDialogRequested(tavvel::CreateGroupDialogState *dialog);
    void fileHistoryDialogRequested();
    void allFilesDialogRequested();
    void deviceDetailsRequested();
    void shareFilesDialogRequested(tavvel::ShareFilesDialogState *dialog);
    void desktopSettingsChanged();

private:
    friend class CreateGroupDialogState;

    // Reads the lists again from the controller, then announces what changed.
    void _rebuild();
    // Runs a key decision of the controller and shows its outcome at once.
    void _decideOnKey(bool decided);
    // The transfers as the screens list them: each folder received whole as one row.
    QList<FileTransferTask> _shownTransfers() const;
    // Takes note of incoming messages and offers not seen before; with `count`, those outside
    // the open conversation `open` add to its unread count. The open one's count is cleared.
    // `transfers` are as _shownTransfers() gives them.
    void _noteIncoming(bool count, const QString &open, const QList<FileTransferTask> &transfers);
    // Emits the notify signal of each concern whose values differ from those last announced.
    void _announce();
    // The controller changes in bursts (every discovery packet, every progress report of a
    // transfer, every offer of a flood), and a redraw re-reads every list and every binding
    // of the screens; they are therefore redrawn at most once per kRedrawInterval.
    static constexpr std::chrono::milliseconds kRedrawInterval{100};
    void _showSnackBar(const QString &text) { Q_EMIT noticeRequested(text); }
    // A desktop setting, false without the desktop's settings; a change that could not be saved
    // says so.
    bool _desktopSetting(bool (DesktopSettings::*read)() const) const;
    void _setDesktopSetting(bool (DesktopSettings::*write)(bool), bool enabled);
    void _copyLocalEndpoint(const QString &endpoint);
    // The conversation a file-type action sends to, read when the action starts.
    struct SendTarget {
        std::optional<RemoteDevice> device;
        std::optional<GroupConversation> group;
    };
    // The frame every action runs in: none starts while another with the same busy flag runs;
    // otherwise the flag is up and the error line empty while `body` runs, and the line shows
    // its failure afterwards, in the words of `describe` (errorText without one).
    QCoro::Task<void> _runBusyAction(bool TransferDashboard::*busy, std::optional<QString> TransferDashboard::*error,
                                     std::function<QCoro::Task<void>()> body,
                                     std::function<QString(const std::exception &)> describe = {});
    // Runs one file-type action in that frame, none without an open conversation.
    QCoro::Task<void> _runFileAction(std::function<QCoro::Task<void>(SendTarget)> body);
    QCoro::Task<void> _sendFiles(SendTarget target, QList<FileToSend> files);
    // Opens the image editor on `file` and sends what it returns.
    QCoro::Task<void> _annotateAndSendImage(SendTarget target, QString file, QString title);
    QCoro::Task<void> _sendRecordedAudio(QString file);
    QCoro::Task<QString> _captureScreen();
    static QString _validatedScreenshot(const QString &path);
    // The item that dialogs opened for this dashboard belong to: its window's content.
    QQuickItem *_dialogContext() const;
    QCoro::Task<void> _connectToEndpoint(QString text);
    // A group just created becomes the open conversation.
    void _openCreatedGroup(const GroupConversation &group);

    TransferAppController &m_controller;
    // The controller may be gone first (at exit or in a test); then there is no listener left to remove.
    QPointer<TransferAppController> m_controllerAlive;
    PlatformServices m_services;
    quint64 m_listenerId = 0;
    QPointer<QQmlEngine> m_engine;  // the engine showing this dashboard, once attached

    DeviceListModel *m_devices;
    GroupListModel *m_groups;
    MessageListModel *m_messages;
    TransferListModel *m_transfers;
    TransferListModel *m_allTransfers;
    Throttle m_controllerRedraw;

    std::vector<QVariantList> m_announced;  // per concern, the values its signal last announced
    qreal m_windowWidth = 0;
    qreal m_bodyWidth = 0;

    QString m_messageText;
    QString m_manualEndpointText;
    int m_manualEndpointCursor = 0;
    std::optional<RemoteDevice> _selectedDevice;
    std::optional<GroupConversation> _selectedGroup;
    MessageKind _messageKind = MessageKind::text;
    bool _sendingMessage = false;
    bool _sendingFile = false;
    bool _recording = false;
    bool _connecting = false;
    bool _dragging = false;
    TransferLanguage _language;
    MobileTab _mobileTab = MobileTab::Conversations;
    std::optional<QString> _messageError;
    std::optional<QString> _fileError;
    std::optional<QString> _manualConnectError;
    QString m_errorsTarget;
    // Unread counts and waiting offers per conversation; the incoming items already noted
    // ("m" or "t" and the id); whether new ones count (once the history is loaded).
    ConversationBadges m_badges;
    QSet<QString> m_noted;
    bool m_countingUnread = false;  // the conversation whose send errors are shown ("" for none)
    std::chrono::milliseconds m_manualConnectLimit = kManualConnectLimit;
    // Fired by cancelManualConnection to end the running attempt's wait.
    std::shared_ptr<SettledSignal> m_manualConnectCancel;
    bool m_manualConnectCancelled = false;

    std::shared_ptr<AudioRecorder> _recorder;
    std::shared_ptr<ImagePicker> _imagePicker;
    std::optional<DateTime> _recordingStartedAt;
    std::optional<QString> _recordingPath;
    // A recording whose start is still under way; released meanwhile, it is discarded once it runs.
    enum class VoiceRelease { none, send, discard };
    bool m_voiceStarting = false;
    VoiceRelease m_voiceReleaseWhileStarting = VoiceRelease::none;
};

}  // namespace tavvel
