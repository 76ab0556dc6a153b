#pragma once
// The one owner of the application state: it starts the local services, merges what they
// report, keeps and stores the history, and carries out every user operation.

#include "domain/connection_payload.h"
#include "domain/date_time.h"
#include "domain/device_identity.h"
#include "domain/event_channels.h"
#include "domain/file_transfer_task.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/key_fingerprint.h"
#include "domain/remote_device.h"
#include "domain/throttle.h"
#include "infrastructure/discovery/platform_network_preparation.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/app_settings_store.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

class QTimer;

namespace tavvel {

class BleNearbyDiscoveryService;
class FileAppSettingsStore;
class FileDeviceIdentityStore;
class FilePeerKeyStore;
class FileTransferHistoryStore;
class LocalHttpServer;
class MdnsDiscoveryService;
class PlatformBleConnectionExchange;

// The product runs with the defaults; tests shorten the limits, keep discovery off and
// replace the platform look-ups that a test cannot control.
struct TransferAppControllerOptions {
    std::chrono::milliseconds startupStepTimeout{std::chrono::seconds(8)};
    std::chrono::milliseconds addressStepTimeout{std::chrono::seconds(3)};
    std::chrono::milliseconds addressLookupTimeout{std::chrono::seconds(2)};
    std::chrono::milliseconds discoveryStartTimeout{std::chrono::seconds(5)};
    std::chrono::milliseconds pruneInterval{std::chrono::seconds(5)};
    // While a history file cannot be saved, its save is tried again this often.
    std::chrono::milliseconds historySaveRetryInterval{std::chrono::seconds(10)};
    // How long calls to peers may wait; see TransferClientLimits.
    TransferClientLimits clientLimits;
    // Off: neither LAN discovery nor the nearby exchange is started.
    bool discoveryEnabled = true;
    // Off: LAN discovery only listens and asks; it never announces this copy, so a passing
    // listener leaves no device behind on the other peers.
    bool announce = true;
    // Off: the history is kept in memory only and its files are never written (a short-lived
    // copy beside a running one that owns them).
    bool savesHistory = true;
    // The port told to peers as this copy's own; empty: the local server's. A short-lived copy
    // that speaks for a running one with the same identity gives that one's port, so peers
    // keep reaching the copy that stays.
    std::optional<int> advertisedPort;
    // Off: plain HTTP only; no TLS is served, announced or asked for (a copy that behaves as a
    // peer without keys: tests and benchmarks).
    bool tls = true;
    // On: plain peers are refused for this run, whatever the stored setting says.
    bool encryptedOnly = false;
    // Empty: resolveReceiveDirectory().
    std::function<QCoro::Task<QString>()> receiveDirectory;
    // Empty: MdnsDiscoveryService::preferredIpv4Address().
    std::function<QCoro::Task<QString>()> preferredAddress;
    // Empty: PlatformNetworkPreparation::prepare().
    std::function<QCoro::Task<PlatformNetworkReadiness>()> prepareNetwork;
};

// What this copy holds of a device's key, as the screens and the headless peer show it.
struct DeviceKeyState {
    bool encrypted = false;       // reached over TLS
    bool verified = false;        // its key was proven over TLS
    bool verifiedByUser = false;  // the key came from the user's code, or the user compared the safety number
    bool trusted = false;
    bool autoAcceptOffers = false;
    // Another key was seen for it: it is not used until the user accepts or blocks that key.
    bool keyChanged = false;
    // The keys behind the texts below, kept as they are so that only what is shown gets formatted
    // (a device list asks for every device's state on every redraw): the pinned key (empty
    // without one), the one seen since (while keyChanged), and ours.
    QString publicKey;
    QString pendingKey;
    QString ownKey;

    QString fingerprint() const { return keyFingerprint(publicKey); }  // empty without a key
    QString pendingFingerprint() const { return keyFingerprint(pendingKey); }
    // Of our key and theirs: the same on both screens.
    QString safetyNumber() const { return tavvel::safetyNumber(ownKey, publicKey); }

    bool operator==(const DeviceKeyState &) const = default;
};

class TransferAppController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY changed)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString localEndpointText READ localEndpointText NOTIFY changed)
    Q_PROPERTY(QString roomServerUrl READ roomServerUrl NOTIFY changed)
    Q_PROPERTY(bool canCreateRemoteRoom READ canCreateRemoteRoom NOTIFY changed)
    Q_PROPERTY(QString historyWarning READ historyWarning NOTIFY changed)
    Q_PROPERTY(QString historySaveError READ historySaveError NOTIFY changed)

public:
    using Options = TransferAppControllerOptions;

    using ListenerId = quint64;

    // Bounds on what peers can make this copy hold. A full device table drops the device heard
    // longest ago; one address names at most a few devices (several copies on one host).
    static constexpr int kDeviceTableLimit = 1024;
    static constexpr int kDevicesPerAddressLimit = 16;
    // A peer's message makes a new group only while fewer groups than this are held and it
    // names at most kGroupMemberLimit members; otherwise it arrives as a direct message. A group
    // never grows past kGroupMemberLimit members.
    static constexpr int kPeerGroupLimit = 256;
    static constexpr int kGroupMemberLimit = 64;
    // Device reports can come in floods: listeners hear of the first few in a window at once,
    // and of the rest together when the window ends, so at most ten times a second and still
    // steadily while a flood lasts.
    static constexpr int kDeviceNotifyBurst = 2;
    static constexpr std::chrono::milliseconds kDeviceNotifyWindow{200};

    TransferAppController(std::shared_ptr<FileTransferHistoryStore> historyStore,
                          std::shared_ptr<FileDeviceIdentityStore> identityStore,
                          std::shared_ptr<FileAppSettingsStore> settingsStore, Options options = Options(),
                          QObject *parent = nullptr);
    ~TransferAppController() override;

    // Runs the startup sequence; never fails, every failure ends up in `status`.
    QCoro::Task<void> start();

    // Read-only views.
    QList<RemoteDevice> devices() const;  // most recently seen first
    // Changes whenever devices() may have changed, so a watcher compares the list only then.
    quint64 devicesRevision() const { return m_devicesRevision; }
    QList<GroupConversation> groups() const;                                 // most recently updated first
    QList<IncomingMessage> messages() const { return m_messageHistory; }     // newest first
    QList<FileTransferTask> transfers() const { return m_transferHistory; }  // newest first
    std::optional<int> localPort() const;
    // The folder received files go to while online; empty before.
    QString receiveFolder() const;
    std::optional<QString> localEndpoint() const;
    QString roomServerUrl() const;
    bool canCreateRemoteRoom() const { return !roomServerUrl().isEmpty(); }
    std::optional<QString> localConnectionPayload() const;
    bool isStarting() const { return m_isStarting; }
    bool isOnline() const { return m_isOnline; }
    // Whether the history load has ended: what arrives from then on is new.
    bool historyLoadHasEnded() const { return m_historyLoadHasEnded; }
    std::optional<QString> status() const { return m_status; }
    std::optional<DeviceIdentity> identity() const { return m_identity; }
    std::optional<QString> hostAddress() const { return m_hostAddress; }
    // LAN discovery: not started (off, or before the start reached it), starting, running, or
    // failed with discoveryFailure() saying why.
    enum class DiscoveryState { off, starting, running, failed };
    DiscoveryState discoveryState() const { return m_discoveryState; }
    std::optional<QString> discoveryFailure() const { return m_discoveryFailure; }
    AppSettings settings() const { return m_settings; }
    // The same views as plain text for QML; empty when there is none.
    QString statusText() const { return m_status.value_or(QString()); }
    QString localEndpointText() const { return localEndpoint().value_or(QString()); }
    // Why history files could not be loaded at start and where they were kept; stays until
    // the user dismisses it. Empty when there is none.
    QString historyWarning() const { return m_historyWarning; }
    Q_INVOKABLE void dismissHistoryWarning();
    // Why the history is not being saved, while any history file fails to save; empty once
    // every file saved again.
    QString historySaveError() const;

    // Listeners are called once, synchronously, after every change (as is `changed`).
    ListenerId addListener(std::function<void()> listener);
    void removeListener(ListenerId id);

    // Messaging and files.
    QCoro::Task<void> sendMessage(QString content, RemoteDevice device, MessageKind kind = MessageKind::text);
    QCoro::Task<void> sendSticker(RemoteDevice device, QString sticker);
    // With `placement`, the file is one of a folder's and the receiver keeps the folder's structure.
    QCoro::Task<void> sendFile(RemoteDevice device, QString file, std::optional<GroupConversation> group = std::nullopt,
                               std::optional<FolderPlacement> placement = std::nullopt);
    QCoro::Task<void> sendImage(RemoteDevice device, QString file, QString imageNote);
    QCoro::Task<void> sendAudio(RemoteDevice device, QString file);
    QCoro::Task<void> sendVideo(RemoteDevice device, QString file);
    QCoro::Task<void> sendGroupMessage(QString content, GroupConversation group, MessageKind kind = MessageKind::text);
    QCoro::Task<void> sendGroupSticker(GroupConversation group, QString sticker);
    QCoro::Task<void> sendGroupFile(QString file, GroupConversation group,
                                    std::optional<FolderPlacement> placement = std::nullopt);
    QCoro::Task<void> sendGroupImage(QString file, GroupConversation group, QString imageNote);
    QCoro::Task<void> sendGroupAudio(QString file, GroupConversation group);
    QCoro::Task<void> sendGroupVideo(QString file, GroupConversation group);
    // Sends again a file whose sending broke, under the same record: a receiver that still holds
    // the start of it takes only the rest. Throws when the transfer cannot be resumed.
    QCoro::Task<void> resumeTransfer(QString id);
    // Whether resumeTransfer() takes this transfer: a failed send whose file is still here, to a
    // device that is known.
    bool canResume(const QString &id) const;
    // An offer proven to come from its sender as part of a folder decides the whole folder: the
    // folder's other offers, waiting now or coming later, are accepted or rejected the same way.
    void acceptTransfer(const QString &id);
    void rejectTransfer(const QString &id);
    // The answer given for the folder `task` is part of (true: accepted); nothing while none was.
    std::optional<bool> folderDecisionFor(const FileTransferTask &task) const;
    // Whether an incoming offer still waits for the user: false once the local server decided
    // it, including media it accepted by itself.
    bool awaitsDecision(const QString &id) const;
    void updateMessageImageNote(const QString &imageNote, const QString &messageId);

    // Groups, connections and profile.
    QCoro::Task<GroupConversation> createGroup(QList<RemoteDevice> devices, QString name);
    // Forgets the group and its messages; false when there is no such group. A member who
    // writes to the group again brings it back, as a new conversation.
    bool deleteGroup(const QString &groupId);
    // Once `abandoned` is set (the user gave up waiting), a late answer admits no device.
    QCoro::Task<RemoteDevice> connectManually(QString input, std::shared_ptr<const bool> abandoned = nullptr);
    QCoro::Task<QString> createRemoteConnectionPayload();
    QCoro::Task<void> updateProfile(QString avatarEmoji, QString name);
    QCoro::Task<void> updateRoomServerUrl(QString url);
    QCoro::Task<void> refreshNearbyDevices();

    // Keys and trust.
    DeviceKeyState deviceKeyState(const QString &deviceId) const;
    // This copy's own key, as people read it; empty before the identity is loaded.
    QString keyFingerprint() const;
    // Whether plain peers are refused (the stored setting, or this run's option).
    bool encryptedOnly() const;
    void setEncryptedOnly(bool encryptedOnly);
    // Whether this copy serves, announces and asks for TLS.
    bool servesTls() const { return _tlsOn(); }
    // The user's decision on a changed key; false when the device has none waiting.
    bool acceptNewKey(const QString &deviceId);
    bool blockNewKey(const QString &deviceId);
    // False for a device without a pinned key; auto-acceptance needs trust and a proven key.
    bool setDeviceTrusted(const QString &deviceId, bool trusted);
    bool setAutoAcceptOffers(const QString &deviceId, bool autoAccept);
    // The user compared the safety number with the other screen.
    bool markKeyVerified(const QString &deviceId);

Q_SIGNALS:
    void changed();
    // One transfer record was added or changed (before `changed`), and records were removed
    // (dismissed, or dropped from the bounded history): a watcher of thousands of transfers
    // follows these instead of comparing the whole history on every change.
    void transferRecorded(const tavvel::FileTransferTask &task);
    void transfersRemoved(const QList<tavvel::FileTransferTask> &tasks);
    // An offer was decided by the answer given for its folder (acceptTransfer), not asked about.
    void offerDecidedByFolder(const tavvel::FileTransferTask &offer, bool accepted);
    // The start has read the history files (or given up on them): from here on, new messages
    // and transfers are events, not history. The server starts after this.
    void historyLoadEnded();

private:
    friend class TransferAppControllerTestAccess;

    void _notify();

    // Startup: start() runs the steps of _startSteps() in order (see StartStep).
    struct StartRun;
    struct StartStep;
    static std::span<const StartStep> _startSteps();
    QCoro::Task<void> _runStartupStep(StartStep step, std::shared_ptr<StartRun> run);
    QCoro::Task<void> _loadSettingsStep(std::shared_ptr<StartRun> run);
    QCoro::Task<void> _loadHistoryStep(std::shared_ptr<StartRun> run);
    QCoro::Task<void> _prepareNetworkStep(std::shared_ptr<StartRun> run);
    bool _takeNetworkReadiness(StartRun &run);
    QCoro::Task<void> _loadIdentityStep(std::shared_ptr<StartRun> run);
    bool _takeIdentity(StartRun &run);
    QCoro::Task<void> _openReceiveFolderStep(std::shared_ptr<StartRun> run);
    bool _takeReceiveFolder(StartRun &run);
    QCoro::Task<void> _startServerStep(std::shared_ptr<StartRun> run);
    QCoro::Task<void> _resolveAddressStep(std::shared_ptr<StartRun> run);
    void _goOnline(StartRun &run);
    QCoro::Task<QString> _resolveStartupHostAddress();
    QCoro::Task<PlatformNetworkReadiness> _prepareNetwork();
    QCoro::Task<QString> _receiveDirectory();
    void _startDiscoveryServices(const QString &address);
    QCoro::Task<void> _startDiscovery(MdnsDiscoveryService *discovery, QString address);

    // Record keeping.
    void _rememberDevice(const RemoteDevice &device);
    void _storeDevice(const RemoteDevice &device);

    // Keys.
    bool _tlsOn() const;
    // Takes a device report in unless its key says otherwise; `fromUserCode`: the user's own code.
    void _admitDevice(RemoteDevice device, bool fromUserCode);
    QCoro::Task<void> _confirmMovedAddress(RemoteDevice reported);
    // The device as it must be reached: its pinned key, over TLS once proven or while its key
    // changed.
    RemoteDevice _deviceForSending(RemoteDevice device) const;
    // A send the user aimed at this one device is refused at once while its key changed (a group
    // send goes on, and that member's part fails).
    void _refuseChangedKey(const RemoteDevice &device) const;
    void _keyProvenBySending(const RemoteDevice &device);
    void _acceptIfTrusted(const FileTransferTask &task);
    void _decideOffer(const QString &id, bool accept);
    void _decideOneOffer(const QString &id, bool accept);
    // A new offer of a folder the user decided already goes the same way.
    void _applyFolderDecision(const FileTransferTask &task);
    bool _mayDecideUnasked(const FileTransferTask &task, bool accept) const;
    void _applyEncryptedOnly();
    void _savePeerKeys();
    bool _keyRecordChanged(bool changed);
    void _forgetDevice(const QString &id);
    bool _acceptsNewGroup(const GroupConversation &group) const;
    // `members` as a message from `senderId` may set them in `group`.
    QList<GroupMember> _membersChangedBy(const GroupConversation &group, const QString &senderId,
                                         QList<GroupMember> members) const;
    void _dropExcessGroups();
    void _rememberMessage(const IncomingMessage &message);
    void _rememberTransfer(const FileTransferTask &task);
    void _rememberGroup(const GroupConversation &group, bool shouldNotify = true);
    void _saveMessages();
    void _saveTransfers();
    // A transfer's progress reports come many times a second; saving each would flush the
    // history to disk as often and slow the transfer itself. Progress alone is therefore
    // saved at most once per this interval; any other change is saved at once, with the
    // latest progress of every transfer in it.
    static constexpr std::chrono::milliseconds kProgressSaveInterval{250};
    void _saveGroups();
    void _pruneOfflineDevices();
    // `abandoned` set: the startup step gave up waiting, so what is read arrives too late
    // and is dropped.
    QCoro::Task<void> _loadSettings(std::shared_ptr<const bool> abandoned = nullptr);
    QCoro::Task<void> _loadHistory(std::shared_ptr<const bool> abandoned = nullptr);
    static FileTransferTask _restoreTransfer(const FileTransferTask &task);
    // The one bound on the transfer history, in memory and in the file: the oldest finished
    // transfers go beyond the limit (and are returned); transfers under way always stay.
    static QList<FileTransferTask> _boundTransferHistory(QList<FileTransferTask> &transfers);
    void _saveOutcomeChanged();
    void _retryFailedSaves();

    // Sending.
    DeviceIdentity _requireIdentity() const;
    QCoro::Task<bool> _sendFileTo(RemoteDevice device, QString file, std::optional<GroupConversation> group,
                                  std::optional<MessageKind> messageKind, QString imageNote,
                                  std::optional<FolderPlacement> placement = std::nullopt,
                                  std::optional<FileTransferTask> resuming = std::nullopt);
    // The record of the transfer with this id, if any.
    std::optional<FileTransferTask> _transfer(const QString &id) const;
    // Whether a record with this id is in the history, and keeping that count in step with a
    // record that came (+1) or was cut off the end of the bounded history (-1).
    bool _knowsTransfer(const QString &id) const;
    void _countTransferId(const QString &id, int change);
    // A failed send whose file is still here as it was, to a device that is known.
    bool _canResume(const FileTransferTask &task) const;
    // The failed send of `file` to `deviceId` that sending it again would resume, if any.
    std::optional<FileTransferTask> _resumableSend(const QString &deviceId, const QString &file) const;
    // Keep m_newestSends in step with a record that came or left (`oldest`: cut off the end of
    // the bounded history).
    void _indexNewSend(const FileTransferTask &task);
    void _unindexSend(const FileTransferTask &task, bool oldest);
    QCoro::Task<void> _sendInlineMedia(RemoteDevice device, QString file, MessageKind kind, QString imageNote);
    QCoro::Task<void> _sendGroupInlineMedia(QString file, GroupConversation group, MessageKind kind, QString imageNote);
    QList<RemoteDevice> _recipientDevicesFor(const GroupConversation &group) const;
    GroupConversation _freshGroup(const GroupConversation &group) const;
    void _dismissTransfer(const QString &id);
    static QString _fileName(const QString &file);
    void _recordOutboundMessage(const QString &deviceId, const QString &deviceName, MessageKind kind,
                                const QString &content, const std::optional<GroupConversation> &group,
                                const QString &imageNote);

    // Connections.
    GroupMember _localGroupMember() const;
    QCoro::Task<std::optional<RemoteDevice>> _tryFetchIdentity(QString endpoint, std::optional<QString> pinnedKey);
    QCoro::Task<RemoteDevice> _joinRemoteRoom(RemoteConnectionRoom room);

    const Options m_options;
    std::shared_ptr<FileDeviceIdentityStore> m_identityStore;
    std::shared_ptr<FileTransferHistoryStore> m_historyStore;
    std::shared_ptr<FileAppSettingsStore> m_settingsStore;
    std::shared_ptr<FilePeerKeyStore> m_peerKeys;
    // Devices whose newly announced address is being asked to prove their key.
    QSet<QString> m_addressProbes;
    std::unique_ptr<PlatformNetworkPreparation> m_networkPreparation;
    std::shared_ptr<TransferClient> m_client;
    std::unique_ptr<PlatformBleConnectionExchange> m_bleExchange;

    QHash<QString, RemoteDevice> m_knownDevices;  // by id
    quint64 m_devicesRevision = 0;
    QHash<QString, int> m_devicesPerHost;
    // The known devices the user did not connect to, heard longest ago first: the next to
    // make room in a full table.
    std::set<std::pair<DateTime, QString>> m_evictionOrder;
    // Devices the user connected to (address, code, room): kept however long they are silent.
    QSet<QString> m_connectedDeviceIds;
    QList<GroupConversation> m_knownGroups;  // one per id
    QList<IncomingMessage> m_messageHistory;
    QList<FileTransferTask> m_transferHistory;
    QSet<QString> m_dismissedTransferIds;
    // The newest send of each file to each device (groups aside), by device id and path: a
    // batch of thousands of files looks up each one without scanning the whole history. Built
    // on first use, kept in step as records come, dropped when a removal may uncover an older one.
    mutable QHash<QString, QString> m_newestSends;
    mutable bool m_newestSendsKnown = false;
    // How many records of the history carry each id: a new record is recognised without reading
    // the whole list. Built on first use, kept in step as records come and are cut off, dropped
    // on any other removal.
    mutable QHash<QString, int> m_transferIdCounts;
    mutable bool m_transferIdsKnown = false;
    // The user's decisions for whole folders (true: accepted), by FileTransferTask::folderDecisionKey;
    // the oldest are forgotten first.
    QHash<QString, bool> m_folderDecisions;
    QList<QString> m_folderDecisionOrder;

    // What one start creates: the event channels and the server that publishes on them.
    struct StartedServices {
        std::unique_ptr<IncomingMessageChannel> messageChannel;
        std::unique_ptr<FileTransferTaskChannel> transferChannel;
        std::unique_ptr<RemoteDeviceChannel> deviceChannel;
        std::unique_ptr<LocalHttpServer> server;
        ~StartedServices();
    };
    // What one start has gathered so far. A step's work that is still running after its time
    // limit writes here unseen: the start no longer reads it.
    struct StartRun {
        std::shared_ptr<bool> abandoned = std::make_shared<bool>(false);  // set when the start ends
        std::unique_ptr<StartedServices> services;
        PlatformNetworkReadiness readiness;
        DeviceIdentity identity;
        std::optional<QString> peerKeysFailure;
        QString receiveDirectory;
        QString address;
    };
    // One step of the start: the status line it shows, its time limit, the work that limit
    // bounds and, once the work ended in time, what the controller takes from it (false: the
    // start ends there, without failing).
    struct StartStep {
        QStringView label;
        std::chrono::milliseconds TransferAppControllerOptions::*timeLimit;
        QCoro::Task<void> (TransferAppController::*work)(std::shared_ptr<StartRun> run);
        bool (TransferAppController::*take)(StartRun &run);
    };
    std::unique_ptr<StartedServices> m_services;  // set once a start succeeded
    // Left behind by failed starts; they keep running until the program ends.
    std::vector<std::unique_ptr<StartedServices>> m_abandonedServices;
    LocalHttpServer *m_server = nullptr;
    std::unique_ptr<MdnsDiscoveryService> m_discovery;
    std::unique_ptr<BleNearbyDiscoveryService> m_nearby;
    QTimer *m_pruneTimer = nullptr;
    QTimer *m_progressSaveTimer = nullptr;
    QTimer *m_saveRetryTimer = nullptr;

    std::optional<DeviceIdentity> m_identity;
    bool m_isStarting = false;
    bool m_isOnline = false;
    bool m_historyLoaded = false;
    bool m_historyLoadHasEnded = false;
    bool m_settingsLoaded = false;
    std::optional<QString> m_status;
    QString m_historyWarning;
    QString m_shownSaveError;  // what listeners last heard historySaveError to be
    std::optional<QString> m_hostAddress;
    DiscoveryState m_discoveryState = DiscoveryState::off;
    std::optional<QString> m_discoveryFailure;
    AppSettings m_settings;

    // How the saves of one history file stand.
    struct FileSaves {
        bool queued = false;  // a save is waiting already, so further changes need no request of their own
        // What the file holds is not known (its load has not ended, or it could not be read
        // nor moved aside): saving would replace it, so nothing is written.
        bool held = false;
        std::optional<QString> failure;  // why the latest save failed; none once one succeeded
    };
    // What a waiting save reads when its write starts: the controller's collections, or
    // once the controller is gone, their final state.
    struct SaveSources {
        TransferAppController *controller = nullptr;
        QList<IncomingMessage> finalMessages;
        QList<FileTransferTask> finalTransfers;
        QList<GroupConversation> finalGroups;
        FileSaves messages;
        FileSaves transfers;
        FileSaves groups;
    };
    std::shared_ptr<SaveSources> m_saveSources;
    Throttle m_deviceNotifications;
    // Starts `save` unless one is waiting already; never fails: the outcome is kept in `file`.
    static QCoro::Task<void> _saveWhenReady(std::shared_ptr<SaveSources> sources, FileSaves SaveSources::*file,
                                            QString fileName, std::function<QCoro::Task<void>()> save);

    std::map<ListenerId, std::function<void()>> _listeners;
    ListenerId m_nextListenerId = 1;
};

}  // namespace tavvel
