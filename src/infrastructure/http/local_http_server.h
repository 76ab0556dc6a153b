#pragma once
// The HTTP interface every copy serves on the local network: who it is, chat messages, file
// offers that wait for the user's decision, and the uploads that follow an accepted offer.

#include "domain/device_identity.h"
#include "domain/event_channels.h"
#include "domain/file_transfer_task.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/json.h"
#include "domain/remote_device.h"
#include "infrastructure/http/http_server_connection.h"
#include "infrastructure/storage/peer_credentials.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tavvel {

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    LocalHttpServer(DeviceIdentity identity, IncomingMessageChannel *messages, RemoteDeviceChannel *devices,
                    QString receiveDirectory, FileTransferTaskChannel *transfers, QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Listens on every IPv4 interface at a port the system picks; throws SocketError when
    // that fails.
    QCoro::Task<void> start();
    // Takes in no new connections (connecting is refused) and no new requests: a connection
    // kept open between requests is closed, a request being handled is answered.
    void stopListening();
    // The bound port; 0 until start() has completed and after stopListening().
    int port() const;

    // Serves TLS beside plain HTTP on the same port from now on, proving this device with
    // `credentials` and asking each client for its certificate. Throws StateError when they
    // cannot be used.
    void setCredentials(const PeerCredentials &credentials);
    bool servesTls() const { return m_tls != nullptr; }

    // What this device holds of a sender's key: the key it pinned for the sender's id, and
    // whether the sender proved that key over TLS before (then it must always do so).
    struct PinnedSenderKey {
        QString publicKey;
        bool tls = false;
    };
    using PinnedKeyLookup = std::function<std::optional<PinnedSenderKey>(const QString &deviceId)>;
    void setPinnedKeyLookup(PinnedKeyLookup lookup) { m_pinnedKeys = std::move(lookup); }
    // The record this device keeps of a transfer, by task id: an offer that asks to resume a
    // reception that broke is answered from it.
    using TransferLookup = std::function<std::optional<FileTransferTask>(const QString &taskId)>;
    void setTransferLookup(TransferLookup lookup) { m_transferLookup = std::move(lookup); }
    // Refuses messages, offers and uploads that do not come over TLS.
    void setEncryptedOnly(bool encryptedOnly) { m_encryptedOnly = encryptedOnly; }

    DeviceIdentity identity() const { return m_identity; }
    void setIdentity(DeviceIdentity identity) { m_identity = std::move(identity); }
    QString receiveDirectory() const { return m_receiveDirectory; }

    // The user's decision on a waiting offer; ignored when no such offer waits. A task id
    // belongs to one sender at a time (see _handleTransferOffer), so it names one offer.
    void acceptTransfer(const QString &taskId);
    void rejectTransfer(const QString &taskId);
    // Whether an offer still waits for the user's decision: false once it was decided, by the
    // user or by this server itself (media it accepts unasked), or when there is no such offer.
    bool awaitsDecision(const QString &taskId) const;
    // Whether any offer still holds a place or a file name here: waiting, accepted or uploading.
    bool holdsOffers() const;

    // A JSON body may decode to at most this many UTF-16 code units.
    static constexpr qint64 kMaxJsonBodyCharacters = 65536;
    // Time the user has to decide on an offer.
    static constexpr std::chrono::milliseconds kOfferDecisionWindow{120000};
    // Connections the system queues for this server until it takes them in.
    static constexpr int kListenBacklog = 1024;
    // Connections held open at once from one address, and in total; the total also stays
    // within half the descriptor limit. Beyond either, the idle connection that has waited
    // longest for its client is closed, or, when none is idle, the new one is answered 503.
    static constexpr int kMaxConnectionsPerAddress = 64;
    static constexpr int kMaxConnections = 1024;
    // How long a connection must have sent nothing to count as idle.
    static constexpr std::chrono::milliseconds kIdleBeforeEviction{1000};
    // Uploads one address may stream at once; one more is answered 429.
    static constexpr int kMaxUploadsPerAddress = 8;
    // After its grace period an upload must have averaged this rate since it began. Real
    // networks are hundreds of times faster; a trickle that only keeps a descriptor busy is not.
    static constexpr qint64 kUploadMinimumBytesPerSecond = 1024;
    static constexpr std::chrono::milliseconds kUploadGracePeriod{30000};

    // Time an accepted offer's upload has to begin; after it the registration is dropped.
    static constexpr std::chrono::milliseconds kAcceptedUploadWindow{300000};

    // Offers that hold a place here: waiting for a decision, or accepted with no upload begun.
    // Each costs memory and a reserved name, so one sender (by its device id) gets a few, one
    // address (which may claim any number of device ids) some more, and everyone together a
    // bounded number; beyond them an offer is refused with 409.
    static constexpr int kMaxOffersPerSender = 8;
    static constexpr int kMaxOffersPerAddress = 32;
    static constexpr int kMaxOffers = 256;
    // Media are accepted without asking only up to this size: photos, voice clips and some
    // minutes of phone video. A larger file waits for the user like any other, so a peer
    // cannot fill the disk unasked.
    static constexpr qint64 kMaxAutoAcceptedMediaBytes = qint64(256) << 20;
    // Media are accepted without asking only while the receive folder's file system keeps
    // this much free after every accepted upload (the smaller of 1 GiB and 5 % of its size).
    static constexpr qint64 kFreeSpaceReserveBytes = qint64(1) << 30;
    static constexpr int kFreeSpaceReservePercent = 5;

    struct Timings {
        std::chrono::milliseconds offerDecisionWindow = kOfferDecisionWindow;
        std::chrono::milliseconds acceptedUploadWindow = kAcceptedUploadWindow;
        HttpServerTimings connection;
        std::chrono::milliseconds uploadGracePeriod = kUploadGracePeriod;
        qint64 uploadMinimumBytesPerSecond = kUploadMinimumBytesPerSecond;
    };
    // Tests shorten the waits; the product always runs with the defaults.
    void setTimingsForTesting(const Timings &timings) { m_timings = timings; }

    struct OfferLimits {
        int perSender = kMaxOffersPerSender;
        int perAddress = kMaxOffersPerAddress;
        int total = kMaxOffers;
        qint64 autoAcceptedMediaBytes = kMaxAutoAcceptedMediaBytes;
        // Empty: the rule above.
        std::optional<qint64> freeSpaceReserveBytes;
    };
    void setOfferLimitsForTesting(const OfferLimits &limits) { m_offerLimits = limits; }
    // Whether the receive folder's disk keeps its free-space reserve after `size` more bytes, on
    // top of what accepted uploads announced: an offer nobody looks at is accepted only then.
    bool leavesFreeSpaceReserve(qint64 size) const;

private:
    enum class FileOfferDecision { accept, reject };
    // An offer is the sender's: its device id and its task id. The address it came from is
    // kept with it, and only that address may upload.
    struct OfferKey {
        QString sender;
        QString taskId;
        bool operator==(const OfferKey &) const = default;
        friend size_t qHash(const OfferKey &key, size_t seed = 0) { return qHashMulti(seed, key.sender, key.taskId); }
    };
    class PendingFileOffer;
    struct Resumption;
    struct AcceptedUpload;
    class FileUpload;
    friend class FileUpload;
    struct OfferTally;
    class OfferPlace;

    void _acceptConnections();
    void _admit(QTcpSocket *socket);
    void _admitDescriptor(qintptr descriptor);
    void _forgetConnection(HttpServerConnection *connection);
    bool _dropLongestWaiting(const QHostAddress *address, bool idleOnly);
    void _acceptFailed();
    bool _refuseOnReserve();
    void _resumeAccepting();
    QCoro::Task<void> _handleRequest(std::shared_ptr<HttpExchange> exchange);
    QCoro::Task<void> _handleMessage(std::shared_ptr<HttpExchange> exchange);
    QCoro::Task<void> _handleTransferOffer(std::shared_ptr<HttpExchange> exchange);
    void _handleFileUpload(std::shared_ptr<HttpExchange> exchange, const QString &taskId);
    QCoro::Task<Json> _readJsonBody(std::shared_ptr<HttpExchange> exchange);
    std::optional<GroupConversation> _readGroup(const Json &body) const;
    std::optional<RemoteDevice> _readSenderDevice(const Json &sender, const Json &body) const;
    void _emitSenderDevice(const Json &sender, const Json &body, bool verified);
    // Why the request may not speak for the sender it names (a 403), or nothing; `verified`
    // tells whether the connection proved the sender's key.
    std::optional<QString> _senderRefusal(const HttpExchange &exchange, const Json &sender, bool &verified) const;
    void _decide(const QString &taskId, FileOfferDecision decision);
    // The interrupted reception an offer continues, with what of it is here; nothing when the
    // offer does not ask to resume, or there is nothing it could resume.
    QCoro::Task<std::optional<Resumption>> _resumptionFor(FileTransferTask offered);
    // A free name for `name` in `folder` (created when missing).
    QString _uniqueDestinationFile(const QString &folder, const QString &name) const;
    // Where an accepted file goes: the receive folder, or with a placement the folder of its batch
    // (the sent folder's name, or the next free one once per batch) and its sub-folders.
    QString _destinationFor(const QString &fileName, const std::optional<FolderPlacement> &placement,
                            const QString &senderKey);
    QString _batchFolder(const QString &senderKey, const QString &batchId, const QString &name);
    // Gives an accepted upload the next free destination, because something appeared at its own.
    void _moveDestination(const std::shared_ptr<AcceptedUpload> &upload);
    // True when another sender, or the same sender from another address, holds `taskId`.
    bool _isTaskIdHeldByAnother(const OfferKey &key, const QHostAddress &from) const;
    bool _isTaken(const QString &path) const;
    void _finishUpload(const std::shared_ptr<AcceptedUpload> &upload);
    // The key a destination is kept under in m_takenDestinations (folded where file names
    // ignore case).
    static QString _destinationKey(const QString &path);
    // True when media of `size` bytes may be accepted without asking.
    bool _mayAcceptUnasked(qint64 size) const;
    void _registerUpload(const OfferKey &key, const std::shared_ptr<AcceptedUpload> &upload);
    void _expireUpload(const OfferKey &key, const std::weak_ptr<AcceptedUpload> &upload);
    void _dropUpload(const OfferKey &key, const std::shared_ptr<AcceptedUpload> &upload);
    void _releaseUpload(const std::shared_ptr<AcceptedUpload> &upload);

    DeviceIdentity m_identity;
    QPointer<IncomingMessageChannel> m_messages;
    QPointer<RemoteDeviceChannel> m_devices;
    QString m_receiveDirectory;
    QPointer<FileTransferTaskChannel> m_transfers;
    QTcpServer *m_server = nullptr;
    std::shared_ptr<const TlsServerContext> m_tls;
    PinnedKeyLookup m_pinnedKeys;
    TransferLookup m_transferLookup;
    bool m_encryptedOnly = false;
    Timings m_timings;
    OfferLimits m_offerLimits;
    QHash<OfferKey, std::shared_ptr<PendingFileOffer>> _pendingOffers;
    QHash<OfferKey, std::shared_ptr<AcceptedUpload>> _acceptedUploads;

    // Open connections with their client's address, and how many each address holds.
    QHash<HttpServerConnection *, QHostAddress> m_connections;
    QHash<QHostAddress, int> m_connectionsPerAddress;
    // The folder each batch of a folder sending was given (by sender, batch and folder name), the
    // oldest forgotten first beyond a bound.
    QHash<QString, QString> m_batchFolders;
    QList<QString> m_batchFolderOrder;
    int m_maxConnections = kMaxConnections;
    QHash<QHostAddress, int> m_uploadsPerAddress;
    // A descriptor kept open to be given up when the table is full, so a waiting connection
    // can still be taken off the queue; -1 when none is held.
    int m_reserveDescriptor = -1;
    QTimer *m_acceptRetry = nullptr;

    // Destinations promised to accepted uploads, so choosing a name never scans them all. A
    // name whose partial file exists (a reception under way or interrupted) is taken as well.
    QSet<QString> m_takenDestinations;
    // Bytes announced by the accepted uploads, which the disk must still take.
    qint64 m_announcedBytes = 0;
    std::shared_ptr<OfferTally> m_offerTally;
};

}  // namespace tavvel
