#include "infrastructure/http/local_http_server.h"

#include "domain/endpoint.h"
#include "domain/errors.h"
#include "domain/received_file_name.h"
#include "infrastructure/http/http_log.h"
#include "infrastructure/http/open_file_limit.h"
#include "infrastructure/http/tls_server_session.h"
#include "infrastructure/storage/file_digest.h"
#include "infrastructure/storage/partial_receptions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <coroutine>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavvel {

namespace {

// Valid UTF-8 never spends more than three bytes on one UTF-16 code unit, so a body longer
// than this cannot decode to an acceptable text.
constexpr qint64 kMaxJsonBodyBytes = 3 * LocalHttpServer::kMaxJsonBodyCharacters;
// Bounds of a folder placement: deeper or longer ones are stored flat.
constexpr qsizetype kMaxRelativePathLength = 4096;
constexpr qsizetype kMaxBatchIdLength = 64;
constexpr qsizetype kMaxPlacementDepth = 64;
// Batches of folder sendings whose folder is remembered at once.
constexpr qsizetype kRememberedBatchFolders = 256;

QString tooLargeMessage() { return QStringLiteral("Request body is too large."); }

// A copy of `task` with the given fields changed.
FileTransferTask changed(const FileTransferTask &task, std::optional<qint64> transferredBytes,
                         std::optional<FileTransferStatus> status = std::nullopt,
                         std::optional<QString> localPath = std::nullopt,
                         std::optional<QString> errorMessage = std::nullopt, bool clearError = false) {
    FileTransferTask::Changes changes;
    changes.transferredBytes = transferredBytes;
    changes.status = status;
    changes.localPath = std::move(localPath);
    changes.errorMessage = std::move(errorMessage);
    changes.clearError = clearError;
    return task.copyWith(changes);
}

bool isMedia(MessageKind kind) {
    return kind == MessageKind::image || kind == MessageKind::audio || kind == MessageKind::video;
}

// Collects a JSON request body, refusing it as soon as it is certain to be too long or not
// UTF-8, so an oversized body is never held whole.
class JsonBodyCollector : public HttpBodySink {
public:
    bool write(std::string_view data) override {
        if (m_bytes.size() + qsizetype(data.size()) > kMaxJsonBodyBytes + 3) {
            m_refusal = std::make_exception_ptr(FormatError(tooLargeMessage()));
            return false;
        }
        m_bytes.append(data.data(), qsizetype(data.size()));
        const QString decoded = m_decoder.decode(QByteArrayView(data.data(), qsizetype(data.size())));
        m_characters += decoded.size();
        if (m_decoder.hasError()) {
            m_refusal = std::make_exception_ptr(FormatError(QStringLiteral("Request body is not valid UTF-8.")));
            return false;
        }
        if (m_characters > LocalHttpServer::kMaxJsonBodyCharacters) {
            m_refusal = std::make_exception_ptr(FormatError(tooLargeMessage()));
            return false;
        }
        return true;
    }

    void ended(std::exception_ptr error) override {
        m_error = m_refusal ? m_refusal : error;
        if (!m_error) {
            // A sequence cut off at the end only shows when the text is read as complete.
            QStringDecoder whole(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = whole.decode(m_bytes);
            if (whole.hasError()) {
                m_error = std::make_exception_ptr(FormatError(QStringLiteral("Request body is not valid UTF-8.")));
            }
        }
        m_done = true;
        if (m_waiter) {
            std::exchange(m_waiter, {}).resume();
        }
    }

    // Awaits the whole body; throws why it was refused or broke off.
    auto body() {
        struct Awaiter {
            JsonBodyCollector *collector;
            bool await_ready() const noexcept { return collector->m_done; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { collector->m_waiter = waiter; }
            QByteArray await_resume() {
                if (collector->m_error) {
                    std::rethrow_exception(collector->m_error);
                }
                return std::move(collector->m_bytes);
            }
        };
        return Awaiter{this};
    }

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QByteArray m_bytes;
    qint64 m_characters = 0;
    std::exception_ptr m_refusal;
    std::exception_ptr m_error;
    bool m_done = false;
    std::coroutine_handle<> m_waiter;
};

// "/a/b%2Fc" gives the decoded segments "a" and "b/c"; a target not starting with "/" gives
// nothing (an absolute URL is reduced to its path first).
std::optional<QList<QString>> pathSegments(QByteArray path) {
    if (const qsizetype scheme = path.indexOf("://"); scheme > 0 && !path.startsWith('/')) {
        const qsizetype slash = path.indexOf('/', scheme + 3);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    if (!path.startsWith('/')) {
        return std::nullopt;
    }
    QList<QString> segments;
    for (const QByteArray &raw : path.mid(1).split('/')) {
        segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(raw)));
    }
    return segments;
}

const Json *valueAt(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// "sender" as an object; absent counts as empty.
Json readSender(const Json &body) {
    const Json *sender = valueAt(body, "sender");
    if (!sender) {
        return Json::object();
    }
    requireObject(*sender, "\"sender\"");
    return *sender;
}

QString trimmedString(const Json &object, const char *key) {
    return optionalString(object, key).value_or(QString()).trimmed();
}

// A folder placement of the offer; nothing when absent or unusable (the file is then stored
// flat, as for a sender that does not know these keys).
std::optional<FolderPlacement> readPlacement(const Json &body) {
    const Json *path = valueAt(body, "relativePath");
    const Json *batch = valueAt(body, "batchId");
    if (!path || !batch || !path->is_string() || !batch->is_string()) {
        return std::nullopt;
    }
    FolderPlacement placement{toQString(path->get<std::string>()), toQString(batch->get<std::string>())};
    if (placement.relativePath.size() > kMaxRelativePathLength || placement.batchId.isEmpty() ||
        placement.batchId.size() > kMaxBatchIdLength) {
        return std::nullopt;
    }
    return placement;
}

// A JSON integer as it is; a text holding a decimal integer; anything else is unreadable (-1).
qint64 readOfferSize(const Json &body) {
    const Json *size = valueAt(body, "size");
    if (!size) {
        return -1;
    }
    if (size->is_number_unsigned()) {
        const auto value = size->get<std::uint64_t>();
        return value > std::uint64_t(std::numeric_limits<qint64>::max()) ? -1 : qint64(value);
    }
    if (size->is_number_integer()) {
        return size->get<std::int64_t>();
    }
    if (size->is_string()) {
        bool ok = false;
        const qint64 value = toQString(size->get<std::string>()).trimmed().toLongLong(&ok, 10);
        return ok ? value : -1;
    }
    return -1;
}

// Where an upload's body starts in its file, from its Content-Range "bytes FIRST-LAST/SIZE":
// nothing when the field is absent (the whole file), -1 when it is not a range that runs from
// FIRST to the end of a file of `size` bytes.
std::optional<qint64> uploadStart(const QByteArray &range, qint64 size) {
    if (range.isEmpty()) {
        return std::nullopt;
    }
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d{1,18})-(\\d{1,18})/(\\d{1,18})$"));
    const auto match = pattern.match(QString::fromLatin1(range));
    if (!match.hasMatch()) {
        return -1;
    }
    const qint64 first = match.captured(1).toLongLong();
    const qint64 last = match.captured(2).toLongLong();
    const qint64 total = match.captured(3).toLongLong();
    if (total != size || last != size - 1 || first > last) {
        return -1;
    }
    return first;
}

// A socket for an accepted connection; nothing, with the connection closed, when Qt cannot take it.
QTcpSocket *adoptConnection(qintptr descriptor, QObject *parent) {
    auto *socket = new QTcpSocket(parent);
    if (socket->setSocketDescriptor(descriptor)) {
        // Answers are small and go out as they are ready: none may wait for the previous one's
        // acknowledgement (Nagle), which would hold each answer of a kept-alive connection back.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return socket;
    }
#ifdef Q_OS_UNIX
    ::close(int(descriptor));
#endif
    delete socket;
    return nullptr;
}

class PeerTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        if (QTcpSocket *socket = adoptConnection(descriptor, this)) {
            addPendingConnection(socket);
        }
    }
};

#ifdef Q_OS_UNIX
// The next queued connection of a listening socket, as Qt would take it; -1 with errno set.
int acceptPending(int listener) {
    const int descriptor = ::accept(listener, nullptr, nullptr);
    if (descriptor >= 0) {
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
    return descriptor;
}
#endif

}  // namespace

// One offer waiting for the user. The first decision counts; the window's end rejects.
class LocalHttpServer::PendingFileOffer {
public:
    PendingFileOffer(std::chrono::milliseconds window, QHostAddress from)
        : from(std::move(from)) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(window);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { decide(FileOfferDecision::reject); });
    }

    bool isDecided() const { return m_decision.has_value(); }

    void decide(FileOfferDecision decision) {
        if (m_decision) {
            return;
        }
        m_decision = decision;
        m_timer.stop();
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) {
            // Resume from the event loop, never inside the caller of accept/reject.
            QMetaObject::invokeMethod(
                &m_timer, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    // The same sender offered again under this id: the newer offer counts, and this one ends
    // without a word to the user, whose record now belongs to the newer one.
    void supersede() {
        m_superseded = true;
        decide(FileOfferDecision::reject);
    }
    bool superseded() const { return m_superseded; }

    const QHostAddress from;

    // Awaits the decision; the window starts with the wait.
    auto decision() {
        struct Awaiter {
            PendingFileOffer *offer;
            bool await_ready() const noexcept { return offer->m_decision.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) {
                offer->m_waiter = waiter;
                offer->m_timer.start();
            }
            FileOfferDecision await_resume() const { return *offer->m_decision; }
        };
        return Awaiter{this};
    }

private:
    std::optional<FileOfferDecision> m_decision;
    bool m_superseded = false;
    std::coroutine_handle<> m_waiter;
    QTimer m_timer;
};

// How many offers hold a place, per sender and in all.
struct LocalHttpServer::OfferTally {
    QHash<QString, int> bySender;
    QHash<QString, int> byAddress;
    int total = 0;
};

// One offer's place in the tally, given back when the offer stops holding one: when it is
// rejected, when its upload begins, or when its registration is dropped.
class LocalHttpServer::OfferPlace {
public:
    OfferPlace(std::shared_ptr<OfferTally> tally, QString sender, QString address)
        : m_tally(std::move(tally)),
          m_sender(std::move(sender)),
          m_address(std::move(address)) {
        ++m_tally->bySender[m_sender];
        ++m_tally->byAddress[m_address];
        ++m_tally->total;
    }
    OfferPlace(const OfferPlace &) = delete;
    OfferPlace &operator=(const OfferPlace &) = delete;
    ~OfferPlace() {
        for (auto [counts, key] :
             {std::pair{&m_tally->bySender, &m_sender}, std::pair{&m_tally->byAddress, &m_address}}) {
            const auto held = counts->find(*key);
            if (--*held == 0) {
                counts->erase(held);
            }
        }
        --m_tally->total;
    }

private:
    std::shared_ptr<OfferTally> m_tally;
    QString m_sender;
    QString m_address;
};

// An interrupted reception an offer goes on with: its destination, and the partial file's
// length and digest.
struct LocalHttpServer::Resumption {
    QString destination;
    qint64 offset = 0;
    std::shared_ptr<Sha256> prefix;  // of the partial file's `offset` bytes, to go on with
};

struct LocalHttpServer::AcceptedUpload {
    OfferKey key;
    QHostAddress from;      // where the offer came from, the only address that may upload
    QString offerKey;       // the key the offering connection proved; uploads must prove it too
    FileTransferTask task;  // status transferring, localPath the destination
    QString file;           // the destination; written as its partial file until complete
    MessageKind messageType = MessageKind::text;
    QString imageNote;
    std::optional<GroupConversation> group;
    QString sha256;                        // the whole file's digest as the sender gave it, or empty
    std::optional<Resumption> resumption;  // the interrupted reception this one goes on with
    bool receiving = false;                // an upload is being written into `file`
    std::unique_ptr<OfferPlace> place;     // held until the upload begins
    // Ends the registration when no upload has begun in time. Deleted later: it may be the
    // timer whose timeout drops the registration.
    struct DeleteLater {
        void operator()(QObject *object) const { object->deleteLater(); }
    };
    std::unique_ptr<QTimer, DeleteLater> expiry;
};

// Writes an upload's body into its destination's partial file as it arrives, and gives the
// file its name once complete. It counts as one of its sender's uploads until it ends, and ends
// as failed when it falls below the minimum rate.
class LocalHttpServer::FileUpload : public HttpBodySink, public std::enable_shared_from_this<FileUpload> {
public:
    // `file` already holds the first `start` bytes; `digest`, when the sender gave one, is the
    // running digest of those.
    FileUpload(LocalHttpServer *server, std::shared_ptr<AcceptedUpload> upload, std::shared_ptr<HttpExchange> exchange,
               std::unique_ptr<QFile> file, qint64 start, std::shared_ptr<Sha256> digest)
        : m_server(server),
          m_upload(std::move(upload)),
          m_exchange(std::move(exchange)),
          m_file(std::move(file)),
          m_partial(partialFileFor(m_upload->file)),
          m_digest(std::move(digest)),
          m_latest(m_upload->task),
          m_received(start),
          m_sender(m_exchange->peerAddress()),
          m_grace(server->m_timings.uploadGracePeriod),
          m_minimumRate(std::max<qint64>(1, server->m_timings.uploadMinimumBytesPerSecond)) {
        ++m_server->m_uploadsPerAddress[m_sender];
        m_started.start();
        m_paceCheck.setSingleShot(true);
        QObject::connect(&m_paceCheck, &QTimer::timeout, &m_paceCheck, [this] {
            const auto keep = shared_from_this();  // failing ends the request, which lets go of this sink
            checkPace();
        });
        schedulePaceCheck();
    }

    ~FileUpload() override { releaseSlot(); }

    bool write(std::string_view data) override {
        const qint64 room = m_upload->task.totalBytes - m_received;
        const qint64 length = qint64(data.size());
        m_received += length;
        const qint64 wanted = std::min(room, length);
        // A short write is no failure yet (a disk that fills up takes what fits); writing the
        // rest brings out the system's reason, such as "No space left on device".
        for (qint64 written = 0; written < wanted;) {
            const qint64 step = m_file->write(data.data() + written, wanted - written);
            if (step <= 0) {
                m_failure = FileSystemError(
                    QStringLiteral("Cannot write the received file: %1").arg(m_file->errorString()), m_upload->file);
                m_writeFailed = true;
                return false;
            }
            written += step;
        }
        if (m_digest) {
            m_digest->add(data.data(), wanted);
        }
        if (length > room) {
            // Not a byte beyond the announced size is written.
            m_failure = sizeMismatch();
            return false;
        }
        m_progressed = true;
        return true;
    }

    void readDone() override {
        if (!m_progressed || m_failure) {
            return;
        }
        m_progressed = false;
        m_latest = changed(m_latest, m_received);
        if (m_server && m_server->m_transfers) {
            m_server->m_transfers->publish(m_latest);
        }
    }

    void ended(std::exception_ptr error) override {
        if (m_finished) {
            return;  // already failed for being too slow
        }
        m_finished = true;
        m_paceCheck.stop();
        releaseSlot();
        m_file->close();
        if (!m_server) {
            return;
        }
        if (m_failure) {
            fail(m_failure->text());
            return;
        }
        if (error) {
            fail(errorText(error));
            return;
        }
        if (m_file->error() != QFileDevice::NoError) {
            m_writeFailed = true;
            fail(FileSystemError(QStringLiteral("Cannot write the received file: %1").arg(m_file->errorString()),
                                 m_upload->file)
                     .text());
            return;
        }
        if (m_received != m_upload->task.totalBytes) {
            fail(sizeMismatch().text());
            return;
        }
        if (m_digest && m_digest->hexSoFar() != m_upload->sha256.toLatin1()) {
            m_writeFailed = true;  // not kept: resuming would build on bytes that are wrong
            fail(FileSystemError(QStringLiteral("The received file does not match the sender's file (their SHA-256 "
                                                "digests differ); it was not kept."),
                                 m_upload->file)
                     .text());
            return;
        }
        if (const QString refusal = giveFinalName(); !refusal.isEmpty()) {
            fail(refusal);
            return;
        }
        LocalHttpServer *server = m_server;
        server->_dropUpload(m_upload->key, m_upload);
        if (server->m_transfers) {
            server->m_transfers->publish(changed(m_latest, m_received, FileTransferStatus::completed, m_upload->file));
        }
        if (isMedia(m_upload->messageType) && server->m_messages) {
            IncomingMessage message;
            message.id = IncomingMessage::newId();
            message.deviceId = m_upload->task.deviceId;
            message.deviceName = m_upload->task.deviceName;
            message.kind = m_upload->messageType;
            message.content = m_upload->file;
            message.receivedAt = DateTime::now();
            message.isOutbound = false;
            if (m_upload->group) {
                message.groupId = m_upload->group->id;
                message.groupName = m_upload->group->name;
                message.groupMembers = m_upload->group->members;
            }
            message.imageNote = m_upload->imageNote;
            server->m_messages->publish(message);
        }
        m_exchange->respond(200, Json{{"status", "ok"}, {"path", toStdString(m_upload->file)}});
    }

private:
    // Moves the complete partial file to its destination, or to the next free name when a file
    // appeared there meanwhile; the text of the failure otherwise.
    QString giveFinalName() {
        constexpr int kAttempts = 100;
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            QString error;
            switch (moveWithoutReplacing(m_partial, m_upload->file, &error)) {
            case MoveOutcome::moved: removeEmptyPartialFolder(); return QString();
            case MoveOutcome::failed:
                return FileSystemError(QStringLiteral("Cannot give the received file its name: %1").arg(error),
                                       m_upload->file)
                    .text();
            case MoveOutcome::taken: try { m_server->_moveDestination(m_upload);
                } catch (const TavvelError &failure) {
                    return failure.text();
                }
                break;
            }
        }
        return FileSystemError(QStringLiteral("Cannot find a free name for the received file."), m_upload->file).text();
    }

    // A folder's files leave no folder of partial files behind in it once the last one is in.
    // The receive folder's own stays: another copy sharing the receive folder may be about to use it.
    void removeEmptyPartialFolder() const {
        const QString folder = QFileInfo(m_partial).absolutePath();
        if (QFileInfo(QFileInfo(folder).absolutePath()) != QFileInfo(m_server->m_receiveDirectory)) {
            QDir().rmdir(folder);
        }
    }

    // The bytes due after `elapsedMs`: none in the grace period, then the minimum rate
    // averaged over the whole time. So no upload lasts beyond its deadline, the longer of the
    // grace period and its announced size at the minimum rate.
    qint64 bytesDueAt(qint64 elapsedMs) const {
        if (elapsedMs < qint64(m_grace.count())) {
            return 0;
        }
        return std::min(m_upload->task.totalBytes, elapsedMs * m_minimumRate / 1000);
    }

    // Checks again when the bytes received so far stop being enough.
    void schedulePaceCheck() {
        if (m_received >= m_upload->task.totalBytes) {
            return;  // everything is in; the end follows
        }
        const qint64 nextShortfallMs = std::max<qint64>(m_grace.count(), (m_received + 1) * 1000 / m_minimumRate + 1);
        // A timer's interval is an int of milliseconds; far checks are simply taken in steps.
        const qint64 waitMs = std::clamp<qint64>(nextShortfallMs - m_started.elapsed(), 1, 3600 * 1000);
        m_paceCheck.start(int(waitMs));
    }

    void checkPace() {
        if (m_finished || !m_server) {
            return;
        }
        const qint64 elapsedMs = m_started.elapsed();
        if (m_received >= bytesDueAt(elapsedMs)) {
            schedulePaceCheck();
            return;
        }
        m_finished = true;
        releaseSlot();
        m_file->close();
        fail(TimeoutError(QStringLiteral("The upload is too slow: %1 bytes arrived in %2 seconds, and at least %3 "
                                         "bytes per second are needed.")
                              .arg(m_received)
                              .arg(elapsedMs / 1000.0, 0, 'f', 1)
                              .arg(m_minimumRate))
                 .text());
    }

    void releaseSlot() {
        if (m_slotReleased) {
            return;
        }
        m_slotReleased = true;
        if (m_server) {
            auto it = m_server->m_uploadsPerAddress.find(m_sender);
            if (it != m_server->m_uploadsPerAddress.end() && --it.value() <= 0) {
                m_server->m_uploadsPerAddress.erase(it);
            }
        }
    }

    FileSystemError sizeMismatch() const {
        return FileSystemError(
            QStringLiteral("Expected %1 bytes but received %2 bytes.").arg(m_upload->task.totalBytes).arg(m_received),
            m_upload->file);
    }

    // What was received stays in the partial file, where the reception could resume, unless
    // nothing was written or the disk refused more: then the space is given back.
    void fail(const QString &text) {
        m_file->close();
        if (m_writeFailed || QFileInfo(m_partial).size() == 0) {
            if (!QFile::remove(m_partial) && QFile::exists(m_partial)) {
                qCWarning(lcHttp) << "A failed reception's partial file could not be removed:" << m_partial;
            }
        }
        m_server->_dropUpload(m_upload->key, m_upload);
        if (m_server->m_transfers) {
            m_server->m_transfers->publish(
                changed(m_latest, m_received, FileTransferStatus::failed, std::nullopt, text));
        }
        m_exchange->respond(500, Json{{"error", toStdString(text)}});
    }

    QPointer<LocalHttpServer> m_server;
    std::shared_ptr<AcceptedUpload> m_upload;
    std::shared_ptr<HttpExchange> m_exchange;
    std::unique_ptr<QFile> m_file;
    QString m_partial;
    std::shared_ptr<Sha256> m_digest;
    bool m_writeFailed = false;
    FileTransferTask m_latest;
    qint64 m_received = 0;
    bool m_progressed = false;
    std::optional<FileSystemError> m_failure;
    QHostAddress m_sender;
    std::chrono::milliseconds m_grace;
    qint64 m_minimumRate;
    QElapsedTimer m_started;
    QTimer m_paceCheck;
    bool m_finished = false;
    bool m_slotReleased = false;
};

LocalHttpServer::LocalHttpServer(DeviceIdentity identity, IncomingMessageChannel *messages,
                                 RemoteDeviceChannel *devices, QString receiveDirectory,
                                 FileTransferTaskChannel *transfers, QObject *parent)
    : QObject(parent),
      m_identity(std::move(identity)),
      m_messages(messages),
      m_devices(devices),
      m_receiveDirectory(std::move(receiveDirectory)),
      m_transfers(transfers),
      m_offerTally(std::make_shared<OfferTally>()) {}

LocalHttpServer::~LocalHttpServer() {
    // Waiting offers end as rejections; their tasks see the server gone and stop there.
    for (const auto &offer : std::as_const(_pendingOffers)) {
        offer->decide(FileOfferDecision::reject);
    }
#ifdef Q_OS_UNIX
    if (m_reserveDescriptor >= 0) {
        ::close(m_reserveDescriptor);
    }
#endif
}

QCoro::Task<void> LocalHttpServer::start() {
    if (m_server && m_server->isListening()) {
        co_return;
    }
    if (!m_server) {
        auto *server = new PeerTcpServer(this);
        m_server = server;
        // A group send or many senders at once open connections in bursts, while this loop
        // may be busy writing files. Qt's default queue of 50 would drop the rest of a burst,
        // and a dropped connection is retried only after a second, then three: past the
        // senders' connection time-out.
        m_server->setListenBacklogSize(kListenBacklog);
        connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::_acceptConnections);
        connect(m_server, &QTcpServer::acceptError, this, [this] { _acceptFailed(); });
        m_acceptRetry = new QTimer(this);
        m_acceptRetry->setSingleShot(true);
        m_acceptRetry->setInterval(std::chrono::milliseconds(100));
        connect(m_acceptRetry, &QTimer::timeout, this, &LocalHttpServer::_resumeAccepting);
    }
    if (!m_server->listen(QHostAddress::AnyIPv4, 0)) {
        throw SocketError(QStringLiteral("Cannot listen for HTTP requests: %1").arg(m_server->errorString()));
    }
    // Half the descriptors stay free for what connections bring along (an upload's file) and
    // for the rest of the application.
    const std::int64_t descriptors = openFileLimit();
    m_maxConnections =
        descriptors < 0 ? kMaxConnections : int(std::clamp<std::int64_t>((descriptors - 64) / 2, 8, kMaxConnections));
#ifdef Q_OS_UNIX
    if (m_reserveDescriptor < 0) {
        m_reserveDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
#endif
    co_return;
}

void LocalHttpServer::setCredentials(const PeerCredentials &credentials) {
    m_tls = std::make_shared<const TlsServerContext>(credentials);
}

void LocalHttpServer::stopListening() {
    if (m_acceptRetry) {
        m_acceptRetry->stop();
    }
    if (m_server) {
        m_server->close();
    }
    // Clients keep connections open between calls: those must not go on bringing requests in.
    const QList<HttpServerConnection *> connections = m_connections.keys();
    for (HttpServerConnection *connection : connections) {
        connection->takeNoMoreRequests();
    }
}

int LocalHttpServer::port() const { return m_server && m_server->isListening() ? int(m_server->serverPort()) : 0; }

void LocalHttpServer::_acceptConnections() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        _admit(socket);
    }
}

void LocalHttpServer::_admit(QTcpSocket *socket) {
    const QHostAddress address = socket->peerAddress();
    if ((m_connectionsPerAddress.value(address) >= kMaxConnectionsPerAddress && !_dropLongestWaiting(&address, true)) ||
        (m_connections.size() >= m_maxConnections && !_dropLongestWaiting(nullptr, true))) {
        HttpServerConnection::refuse(socket, 503, QStringLiteral("Too many connections; try again later."));
        return;
    }
    auto *connection = new HttpServerConnection(
        socket,
        [this](std::shared_ptr<HttpExchange> exchange) {
            // Each request runs as its own task; it keeps itself alive until it ends.
            auto task = _handleRequest(std::move(exchange));
            Q_UNUSED(task);
        },
        m_timings.connection, m_tls, this);
    m_connections.insert(connection, address);
    ++m_connectionsPerAddress[address];
    connect(connection, &QObject::destroyed, this, [this, connection] { _forgetConnection(connection); });
}

void LocalHttpServer::_forgetConnection(HttpServerConnection *connection) {
    const auto it = m_connections.find(connection);
    if (it == m_connections.end()) {
        return;
    }
    const auto count = m_connectionsPerAddress.find(it.value());
    if (count != m_connectionsPerAddress.end() && --count.value() <= 0) {
        m_connectionsPerAddress.erase(count);
    }
    m_connections.erase(it);
}

// Closes the connection (of `address`, or of anyone) that has waited longest for its client,
// only an idle one when `idleOnly`; false when there is none.
bool LocalHttpServer::_dropLongestWaiting(const QHostAddress *address, bool idleOnly) {
    HttpServerConnection *longest = nullptr;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        HttpServerConnection *connection = it.key();
        if ((address && it.value() != *address) ||
            !(idleOnly ? connection->isIdle(kIdleBeforeEviction) : connection->isWaitingForClient())) {
            continue;
        }
        if (!longest || connection->lastProgress() < longest->lastProgress()) {
            longest = connection;
        }
    }
    if (!longest) {
        return false;
    }
    _forgetConnection(longest);
    longest->drop();
    return true;
}

// Qt stops accepting for good after any failure but "try again", and once one failure has
// happened it reports every later "try again" as that same failure. So the queue is emptied
// here, by accepting directly, which also tells the real cause; accepting always resumes.
void LocalHttpServer::_acceptFailed() {
    if (!m_server->isListening()) {
        return;  // stopped meanwhile
    }
#ifdef Q_OS_UNIX
    const int listener = int(m_server->socketDescriptor());
    for (;;) {
        const int descriptor = acceptPending(listener);
        if (descriptor >= 0) {
            _admitDescriptor(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;  // a client that gave up while queued
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_server->resumeAccepting();
            return;
        }
        // Out of descriptors: close the client that has waited longest (an idle one first),
        // or else take the next one in on the reserve descriptor and refuse it, so the queue
        // keeps moving.
        if ((errno == EMFILE || errno == ENFILE) &&
            (_dropLongestWaiting(nullptr, true) || _dropLongestWaiting(nullptr, false) || _refuseOnReserve())) {
            continue;
        }
        break;
    }
#endif
    // Anything else is tried again shortly, never in a busy loop.
    m_acceptRetry->start();
}

void LocalHttpServer::_admitDescriptor(qintptr descriptor) {
    if (QTcpSocket *socket = adoptConnection(descriptor, this)) {
        _admit(socket);
    }
}

bool LocalHttpServer::_refuseOnReserve() {
#ifdef Q_OS_UNIX
    if (m_reserveDescriptor < 0) {
        return false;
    }
    ::close(m_reserveDescriptor);
    m_reserveDescriptor = -1;
    const int descriptor = acceptPending(int(m_server->socketDescriptor()));
    if (descriptor >= 0) {
        auto *socket = new QTcpSocket(this);
        if (socket->setSocketDescriptor(descriptor)) {
            HttpServerConnection::refuse(socket, 503, QStringLiteral("Too many connections; try again later."));
        } else {
            ::close(descriptor);
            delete socket;
        }
    }
    m_reserveDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return descriptor >= 0;
#else
    return false;
#endif
}

void LocalHttpServer::_resumeAccepting() {
#ifdef Q_OS_UNIX
    if (m_reserveDescriptor < 0) {
        m_reserveDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
#endif
    // Whatever queued meanwhile is taken in the same way.
    _acceptFailed();
}

QCoro::Task<void> LocalHttpServer::_handleRequest(std::shared_ptr<HttpExchange> exchange) {
    try {
        const QByteArray &method = exchange->head().method;
        const auto segments = pathSegments(exchange->head().path());
        const auto isPath = [&](std::initializer_list<const char *> expected) {
            if (!segments || segments->size() != qsizetype(expected.size())) {
                return false;
            }
            qsizetype index = 0;
            for (const char *segment : expected) {
                if ((*segments)[index++] != QLatin1String(segment)) {
                    return false;
                }
            }
            return true;
        };
        if (method == "GET" && isPath({"identity"})) {
            exchange->respond(200, m_identity.toJson());
        } else if (method == "POST" && isPath({"message"})) {
            co_await _handleMessage(exchange);
        } else if (method == "POST" && isPath({"transfer", "offer"})) {
            co_await _handleTransferOffer(exchange);
        } else if (method == "PUT" && segments && segments->size() == 3 &&
                   (*segments)[0] == QLatin1String("transfer") && (*segments)[1] == QLatin1String("upload")) {
            _handleFileUpload(exchange, (*segments)[2]);
        } else {
            exchange->respond(404, Json{{"error", "not_found"}});
        }
    } catch (const TavvelError &error) {
        exchange->respond(400, Json{{"error", toStdString(error.text())}});
    } catch (const std::exception &error) {
        exchange->respond(400, Json{{"error", "Error: " + std::string(error.what())}});
    }
}

QCoro::Task<Json> LocalHttpServer::_readJsonBody(std::shared_ptr<HttpExchange> exchange) {
    const auto length = exchange->head().contentLength;
    if (length && *length > std::uint64_t(kMaxJsonBodyBytes)) {
        // Certain before a byte of the body is read.
        throw FormatError(tooLargeMessage());
    }
    auto collector = std::make_shared<JsonBodyCollector>();
    exchange->receiveBody(collector);
    const QByteArray bytes = co_await collector->body();
    co_return parseJsonObject(bytes);
}

std::optional<GroupConversation> LocalHttpServer::_readGroup(const Json &body) const {
    const Json *group = valueAt(body, "group");
    if (!group) {
        return std::nullopt;
    }
    requireObject(*group, "\"group\"");
    return GroupConversation::fromJson(*group);
}

std::optional<RemoteDevice> LocalHttpServer::_readSenderDevice(const Json &sender, const Json &body) const {
    const Json *endpointValue = valueAt(body, "senderEndpoint");
    const QString endpointText = endpointValue && endpointValue->is_string()
                                     ? toQString(endpointValue->get<std::string>()).trimmed()
                                     : QString();
    if (endpointText.isEmpty()) {
        return std::nullopt;
    }
    const auto id = optionalString(sender, "id");
    const auto name = optionalString(sender, "name");
    const auto platform = optionalString(sender, "platform");
    const auto publicKey = optionalString(sender, "publicKey");
    if (!id || id->trimmed().isEmpty() || id->trimmed() == m_identity.id || !name || name->trimmed().isEmpty() ||
        !platform || platform->trimmed().isEmpty() || !publicKey) {
        return std::nullopt;
    }
    const auto endpoint = tryParseEndpoint(endpointText);
    if (!endpoint) {
        return std::nullopt;
    }
    RemoteDevice device;
    device.id = id->trimmed();
    device.name = name->trimmed();
    device.platform = platform->trimmed();
    device.host = endpoint->host;
    device.port = endpoint->port;
    device.publicKey = publicKey->trimmed();
    device.lastSeenAt = DateTime::now();
    device.avatarEmoji = optionalString(sender, "avatarEmoji").value_or(kDefaultAvatarEmoji);
    device.scheme = endpoint->scheme;
    device.discovered = false;
    return device;
}

void LocalHttpServer::_emitSenderDevice(const Json &sender, const Json &body, bool verified) {
    if (auto device = _readSenderDevice(sender, body); device && m_devices) {
        if (verified) {
            // It proved its key over TLS, so it is reached over TLS as well.
            device->verified = true;
            device->scheme = QStringLiteral("https");
        }
        m_devices->publish(*device);
    }
}

std::optional<QString> LocalHttpServer::_senderRefusal(const HttpExchange &exchange, const Json &sender,
                                                       bool &verified) const {
    const QString id = optionalString(sender, "id").value_or(QString()).trimmed();
    const QString claimedKey = optionalString(sender, "publicKey").value_or(QString()).trimmed();
    const bool proven = exchange.encrypted() && !exchange.peerKey().isEmpty();
    verified = proven && claimedKey == exchange.peerKey();
    if (proven && !verified) {
        return QStringLiteral("The sender's publicKey is not the key of the certificate it presented.");
    }
    const auto pinned = m_pinnedKeys && !id.isEmpty() ? m_pinnedKeys(id) : std::nullopt;
    if (pinned && pinned->publicKey != claimedKey) {
        return QStringLiteral("This device is known here by another key; its new key must be accepted first.");
    }
    if (pinned && pinned->tls && !verified) {
        return QStringLiteral("This device is known to prove its key over TLS; a request without that proof "
                              "cannot speak for it.");
    }
    if (m_encryptedOnly && !exchange.encrypted()) {
        return QStringLiteral("This device accepts encrypted connections only.");
    }
    return std::nullopt;
}

QCoro::Task<void> LocalHttpServer::_handleMessage(std::shared_ptr<HttpExchange> exchange) {
    QPointer<LocalHttpServer> self(this);
    const Json body = co_await _readJsonBody(exchange);
    if (!self) {
        co_return;
    }
    const Json sender = readSender(body);
    const QString content = trimmedString(body, "content");
    const auto group = _readGroup(body);
    bool verified = false;
    if (const auto refusal = _senderRefusal(*exchange, sender, verified)) {
        exchange->respond(403, Json{{"error", toStdString(*refusal)}});
        co_return;
    }
    _emitSenderDevice(sender, body, verified);
    if (content.isEmpty()) {
        exchange->respond(400, Json{{"error", "content_required"}});
        co_return;
    }
    IncomingMessage message;
    message.id = IncomingMessage::newId();
    message.deviceId = optionalString(sender, "id").value_or(QStringLiteral("unknown"));
    message.deviceName = optionalString(sender, "name").value_or(QStringLiteral("Unknown device"));
    message.kind = parseMessageKind(optionalString(body, "type").value_or(QStringLiteral("text")));
    message.content = content;
    message.receivedAt = DateTime::now();
    message.isOutbound = false;
    if (group) {
        message.groupId = group->id;
        message.groupName = group->name;
        message.groupMembers = group->members;
    }
    message.imageNote = QString();
    message.verified = verified;
    if (m_messages) {
        m_messages->publish(message);
    }
    exchange->respond(200, Json{{"status", "ok"}});
}

QCoro::Task<void> LocalHttpServer::_handleTransferOffer(std::shared_ptr<HttpExchange> exchange) {
    QPointer<LocalHttpServer> self(this);
    const Json body = co_await _readJsonBody(exchange);
    if (!self) {
        co_return;
    }
    const Json sender = readSender(body);
    bool verified = false;
    if (const auto refusal = _senderRefusal(*exchange, sender, verified)) {
        exchange->respond(403, Json{{"error", toStdString(*refusal)}});
        co_return;
    }
    _emitSenderDevice(sender, body, verified);

    const QString taskId = trimmedString(body, "taskId");
    const QString fileName = trimmedString(body, "fileName");
    const MessageKind messageType =
        parseMessageKind(optionalString(body, "messageType").value_or(QStringLiteral("text")));
    std::optional<QString> imageNote = optionalString(body, "imageNote");
    if (imageNote) {
        imageNote = imageNote->trimmed();
    }
    const auto group = _readGroup(body);
    const std::optional<FolderPlacement> placement = readPlacement(body);
    const qint64 size = readOfferSize(body);
    if (taskId.isEmpty() || fileName.isEmpty() || size < 0) {
        exchange->respond(400, Json{{"error", "invalid_transfer_offer"}});
        co_return;
    }

    FileTransferTask offered;
    offered.id = taskId;
    offered.direction = FileTransferDirection::receive;
    offered.deviceId = optionalString(sender, "id").value_or(QStringLiteral("unknown"));
    offered.deviceName = optionalString(sender, "name").value_or(QStringLiteral("Unknown device"));
    offered.fileName = receivedFileName(fileName);
    offered.totalBytes = size;
    offered.transferredBytes = 0;
    offered.status = FileTransferStatus::awaitingDecision;
    offered.createdAt = DateTime::now();
    if (group) {
        offered.groupId = group->id;
        offered.groupName = group->name;
    }
    offered.verified = verified;
    offered.placement = placement;
    // A sender that gives the file's digest may be resuming a reception that broke here.
    const QString sha256 = trimmedString(body, "sha256");
    const bool givesDigest = isSha256Hex(sha256);
    std::optional<Resumption> resumption;
    if (givesDigest) {
        auto finding = _resumptionFor(offered);
        resumption = co_await std::move(finding);
        if (!self) {
            co_return;
        }
    }

    const QString senderKey = offered.deviceId.trimmed();
    const OfferKey key{senderKey, taskId};
    const QHostAddress from = exchange->peerAddress();
    const char *refusal = nullptr;
    if (_isTaskIdHeldByAnother(key, from)) {
        // Records are known by their task id: a second sender under the same id would take over
        // the first one's record, its decision and its upload.
        refusal = "Another offer with this task id is waiting here.";
    } else if (m_offerTally->bySender.value(senderKey) >= m_offerLimits.perSender) {
        refusal = "Too many offers from this device are waiting here. Send again once they are answered.";
    } else if (m_offerTally->byAddress.value(from.toString()) >= m_offerLimits.perAddress) {
        refusal = "Too many offers from this address are waiting here. Send again once they are answered.";
    } else if (m_offerTally->total >= m_offerLimits.total) {
        refusal = "Too many offers are waiting here. Send again later.";
    }
    if (refusal) {
        // A plain sender reads only the status: a rejection.
        exchange->respond(409, Json{{"status", "rejected"}, {"error", refusal}});
        co_return;
    }
    auto place = std::make_unique<OfferPlace>(m_offerTally, senderKey, from.toString());
    auto pending = std::make_shared<PendingFileOffer>(m_timings.offerDecisionWindow, from);
    if (const auto earlier = _pendingOffers.value(key)) {
        earlier->supersede();
    }
    _pendingOffers.insert(key, pending);
    // Decided before anyone hears of the offer, so that whoever does can ask whether it waits.
    // A resumed reception was accepted by the user already, when it began.
    if ((isMedia(messageType) && _mayAcceptUnasked(size)) || resumption) {
        pending->decide(FileOfferDecision::accept);
    }
    if (m_transfers) {
        m_transfers->publish(offered);
    }
    const FileOfferDecision decision = co_await pending->decision();
    if (!self) {
        co_return;
    }
    if (_pendingOffers.value(key) == pending) {
        _pendingOffers.remove(key);
    }
    if (pending->superseded()) {
        exchange->respond(409, Json{{"status", "rejected"}});
        co_return;
    }
    if (decision == FileOfferDecision::reject) {
        if (m_transfers) {
            m_transfers->publish(changed(offered, std::nullopt, FileTransferStatus::rejected));
        }
        exchange->respond(409, Json{{"status", "rejected"}});
        co_return;
    }

    QString destination;
    try {
        destination = resumption ? resumption->destination : _destinationFor(offered.fileName, placement, senderKey);
    } catch (const TavvelError &error) {
        // The user accepted: the record must not keep waiting for a decision.
        if (m_transfers) {
            m_transfers->publish(
                changed(offered, std::nullopt, FileTransferStatus::failed, std::nullopt, error.text()));
        }
        exchange->respond(400, Json{{"error", toStdString(error.text())}});
        co_return;
    }
    auto upload = std::make_shared<AcceptedUpload>();
    upload->key = key;
    upload->from = from;
    upload->offerKey = verified ? exchange->peerKey() : QString();
    upload->task = changed(offered, std::nullopt, FileTransferStatus::transferring, destination);
    upload->file = destination;
    upload->messageType = messageType;
    upload->imageNote = imageNote.value_or(QString());
    upload->group = group;
    upload->place = std::move(place);
    upload->sha256 = givesDigest ? sha256 : QString();
    upload->resumption = resumption;
    _registerUpload(key, upload);
    const QByteArray uploadUrl = "/transfer/upload/" + QUrl::toPercentEncoding(taskId, "!'()*");
    Json accepted{{"status", "accepted"}, {"uploadUrl", uploadUrl.toStdString()}};
    if (resumption && resumption->offset > 0) {
        // Where the upload may start, and what is here up to there, for the sender to check.
        accepted["resumeOffset"] = resumption->offset;
        accepted["resumeSha256"] = resumption->prefix->hexSoFar().toStdString();
    }
    exchange->respond(200, accepted);
}

QCoro::Task<std::optional<LocalHttpServer::Resumption>> LocalHttpServer::_resumptionFor(FileTransferTask offered) {
    const std::optional<FileTransferTask> kept =
        m_transferLookup ? m_transferLookup(offered.id) : std::optional<FileTransferTask>();
    // The same reception: from the same sender (proven again if it was proven then), of the same
    // file, broken, with its partial file still here.
    if (!kept || kept->direction != FileTransferDirection::receive || kept->status != FileTransferStatus::failed ||
        kept->deviceId != offered.deviceId || kept->fileName != offered.fileName ||
        kept->totalBytes != offered.totalBytes || !kept->localPath || (kept->verified && !offered.verified)) {
        co_return std::nullopt;
    }
    const QString top = QDir::cleanPath(QDir(m_receiveDirectory).absolutePath());
    const QString destination = QDir::cleanPath(QFileInfo(*kept->localPath).absoluteFilePath());
    const QFileInfo partial(partialFileFor(destination));
    if (!destination.startsWith(top + QLatin1Char('/')) || !partial.isFile() || partial.isSymLink() ||
        partial.size() > offered.totalBytes) {
        co_return std::nullopt;
    }
    const qint64 offset = partial.size();
    QPointer<LocalHttpServer> self(this);
    auto hashing = hashFilePrefix(partial.absoluteFilePath(), offset);
    std::shared_ptr<Sha256> prefix = co_await std::move(hashing);
    if (!self || !prefix) {
        co_return std::nullopt;
    }
    co_return Resumption{destination, offset, std::move(prefix)};
}

void LocalHttpServer::acceptTransfer(const QString &taskId) { _decide(taskId, FileOfferDecision::accept); }

void LocalHttpServer::rejectTransfer(const QString &taskId) { _decide(taskId, FileOfferDecision::reject); }

bool LocalHttpServer::awaitsDecision(const QString &taskId) const {
    for (auto it = _pendingOffers.cbegin(); it != _pendingOffers.cend(); ++it) {
        if (it.key().taskId == taskId && !it.value()->isDecided()) {
            return true;
        }
    }
    return false;
}

bool LocalHttpServer::holdsOffers() const { return m_offerTally->total > 0 || !m_takenDestinations.isEmpty(); }

void LocalHttpServer::_decide(const QString &taskId, FileOfferDecision decision) {
    for (auto it = _pendingOffers.cbegin(); it != _pendingOffers.cend(); ++it) {
        if (it.key().taskId == taskId) {
            it.value()->decide(decision);
        }
    }
}

bool LocalHttpServer::_isTaskIdHeldByAnother(const OfferKey &key, const QHostAddress &from) const {
    for (auto it = _pendingOffers.cbegin(); it != _pendingOffers.cend(); ++it) {
        if (it.key().taskId == key.taskId && (it.key() != key || it.value()->from != from)) {
            return true;
        }
    }
    for (auto it = _acceptedUploads.cbegin(); it != _acceptedUploads.cend(); ++it) {
        if (it.key().taskId == key.taskId && (it.key() != key || it.value()->from != from)) {
            return true;
        }
    }
    return false;
}

void LocalHttpServer::_handleFileUpload(std::shared_ptr<HttpExchange> exchange, const QString &taskId) {
    // The upload names only the task id: the offer is the one made under it from this address.
    // An upload already being written is not waiting for bytes: a second writer would corrupt
    // the file.
    std::shared_ptr<AcceptedUpload> upload;
    for (auto it = _acceptedUploads.cbegin(); it != _acceptedUploads.cend(); ++it) {
        if (it.key().taskId == taskId && it.value()->from == exchange->peerAddress() && !it.value()->receiving) {
            upload = it.value();
            break;
        }
    }
    if (!upload) {
        exchange->respond(404, Json{{"error", "unknown_transfer"}});
        return;
    }
    // An offer proven over TLS takes its bytes only from a connection that proves the same key.
    if ((!upload->offerKey.isEmpty() && exchange->peerKey() != upload->offerKey) ||
        (m_encryptedOnly && !exchange->encrypted())) {
        exchange->respond(403, Json{{"error", "This upload must come over TLS from the device that offered it."}});
        return;
    }
    if (m_uploadsPerAddress.value(exchange->peerAddress()) >= kMaxUploadsPerAddress) {
        // The offer stays accepted: the sender may try again once one of its uploads ended.
        exchange->respond(429, Json{{"error", "Too many uploads from this address at once; try again later."}});
        return;
    }
    // A resumed reception goes on in the partial file it left, from where the upload says it
    // starts: where the file stopped, or at the beginning when the sender sends it whole.
    qint64 start = 0;
    if (upload->resumption) {
        const std::optional<qint64> from = uploadStart(exchange->head().contentRange, upload->task.totalBytes);
        if (from && *from != upload->resumption->offset) {
            exchange->respond(416, Json{{"error", "The upload does not continue the file where it stopped here."}});
            return;
        }
        start = from.value_or(0);
    }
    upload->receiving = true;
    upload->place.reset();
    if (m_transfers) {
        m_transfers->publish(
            changed(upload->task, start, FileTransferStatus::transferring, std::nullopt, std::nullopt, true));
    }
    // Nothing else on disk is ever changed: the partial file is the one this reception left when
    // it resumes, else it is created new, and when anything is in its way the upload takes the
    // next free name.
    std::unique_ptr<QFile> file;
    QString failure;
    if (upload->resumption) {
        QString error;
        file = openForResuming(partialFileFor(upload->file), start, &error);
        if (!file) {
            failure =
                FileSystemError(QStringLiteral("Cannot open the received file: %1").arg(error), upload->file).text();
        }
    }
    try {
        constexpr int kAttempts = 100;
        for (int attempt = 0; !file && failure.isEmpty() && !upload->resumption; ++attempt) {
            const QString partial = partialFileFor(upload->file);
            const QString folder = QFileInfo(partial).absolutePath();
            if (!QDir().mkpath(folder)) {
                failure = FileSystemError(QStringLiteral("Cannot create the receive folder."), folder).text();
                break;
            }
            bool taken = false;
            QString error;
            file = createExclusively(partial, &taken, &error);
            if (file) {
                break;
            }
            if (!taken || attempt + 1 == kAttempts) {
                failure = FileSystemError(QStringLiteral("Cannot open the received file: %1").arg(error), upload->file)
                              .text();
                break;
            }
            _moveDestination(upload);
        }
    } catch (const TavvelError &error) {
        failure = error.text();
    }
    if (!failure.isEmpty()) {
        _dropUpload(upload->key, upload);
        if (m_transfers) {
            m_transfers->publish(changed(upload->task, 0, FileTransferStatus::failed, std::nullopt, failure));
        }
        exchange->respond(500, Json{{"error", toStdString(failure)}});
        return;
    }
    std::shared_ptr<Sha256> digest;
    if (!upload->sha256.isEmpty()) {
        digest = start > 0 ? upload->resumption->prefix : std::make_shared<Sha256>();
    }
    exchange->receiveBody(std::make_shared<FileUpload>(this, upload, exchange, std::move(file), start, digest));
}

void LocalHttpServer::_moveDestination(const std::shared_ptr<AcceptedUpload> &upload) {
    const QString next = _uniqueDestinationFile(QFileInfo(upload->file).absolutePath(), upload->task.fileName);
    // The reservation moves along, if this upload still holds one.
    const bool reserved = m_takenDestinations.remove(_destinationKey(upload->file));
    upload->file = next;
    upload->task = changed(upload->task, std::nullopt, std::nullopt, next);
    if (reserved) {
        m_takenDestinations.insert(_destinationKey(next));
    }
}

void LocalHttpServer::_registerUpload(const OfferKey &key, const std::shared_ptr<AcceptedUpload> &upload) {
    if (const auto replaced = _acceptedUploads.value(key)) {
        _releaseUpload(replaced);
    }
    _acceptedUploads.insert(key, upload);
    m_takenDestinations.insert(_destinationKey(upload->file));
    m_announcedBytes += upload->task.totalBytes;
    upload->expiry.reset(new QTimer);
    upload->expiry->setSingleShot(true);
    connect(upload->expiry.get(), &QTimer::timeout, this,
            [this, key, weak = std::weak_ptr<AcceptedUpload>(upload)] { _expireUpload(key, weak); });
    upload->expiry->start(m_timings.acceptedUploadWindow);
}

void LocalHttpServer::_expireUpload(const OfferKey &key, const std::weak_ptr<AcceptedUpload> &registered) {
    const auto upload = registered.lock();
    if (!upload || upload->receiving || _acceptedUploads.value(key) != upload) {
        return;
    }
    // A sender that never uploads must not keep the place, the name and the disk space.
    _dropUpload(key, upload);
    if (m_transfers) {
        FileTransferTask expired = upload->task;
        expired.status = FileTransferStatus::failed;
        expired.localPath.reset();
        expired.errorMessage =
            QStringLiteral("The offer was accepted, but the sender did not start the upload in time.");
        m_transfers->publish(expired);
    }
}

void LocalHttpServer::_dropUpload(const OfferKey &key, const std::shared_ptr<AcceptedUpload> &upload) {
    // A newer offer with the same id may have replaced this registration; that one stays.
    if (_acceptedUploads.value(key) == upload) {
        _acceptedUploads.remove(key);
        _releaseUpload(upload);
    }
}

void LocalHttpServer::_releaseUpload(const std::shared_ptr<AcceptedUpload> &upload) {
    m_takenDestinations.remove(_destinationKey(upload->file));
    m_announcedBytes -= upload->task.totalBytes;
    upload->place.reset();
    if (upload->expiry) {
        upload->expiry->stop();
    }
}

bool LocalHttpServer::_mayAcceptUnasked(qint64 size) const {
    return size <= m_offerLimits.autoAcceptedMediaBytes && leavesFreeSpaceReserve(size);
}

bool LocalHttpServer::leavesFreeSpaceReserve(qint64 size) const {
    // The receive folder may not exist yet; its nearest existing parent is on the same disk.
    QFileInfo folder(QDir(m_receiveDirectory).absolutePath());
    while (!folder.exists() && !folder.isRoot()) {
        folder = QFileInfo(folder.absolutePath());
    }
    const QStorageInfo storage(folder.absoluteFilePath());
    if (!storage.isValid() || !storage.isReady()) {
        return false;
    }
    const qint64 reserve = m_offerLimits.freeSpaceReserveBytes.value_or(
        std::min(kFreeSpaceReserveBytes, storage.bytesTotal() / 100 * kFreeSpaceReservePercent));
    return storage.bytesAvailable() - m_announcedBytes - size >= reserve;
}

QString LocalHttpServer::_destinationKey(const QString &path) {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
    return path.toCaseFolded();
#else
    return path;
#endif
}

bool LocalHttpServer::_isTaken(const QString &path) const {
    // A destination promised to an accepted upload is taken even before its file exists.
    if (m_takenDestinations.contains(_destinationKey(path))) {
        return true;
    }
    const QFileInfo info(path);
    const QFileInfo partial(partialFileFor(path));
    return info.exists() || info.isSymLink() || partial.exists() || partial.isSymLink();
}

QString LocalHttpServer::_uniqueDestinationFile(const QString &folderPath, const QString &name) const {
    const QDir folder(folderPath);
    if (!QDir().mkpath(folder.absolutePath())) {
        throw FileSystemError(QStringLiteral("Cannot create the receive folder."), folder.absolutePath());
    }
    const QString safe = receivedFileName(name);
    const QString first = folder.absoluteFilePath(safe);
    if (!_isTaken(first)) {
        return first;
    }
    for (int n = 1;; ++n) {
        const QString candidate = folder.absoluteFilePath(numberedFileName(safe, n));
        if (!_isTaken(candidate)) {
            return candidate;
        }
    }
}

QString LocalHttpServer::_batchFolder(const QString &senderKey, const QString &batchId, const QString &name) {
    const QString key = senderKey + QLatin1Char('\n') + batchId + QLatin1Char('\n') + name;
    if (const auto chosen = m_batchFolders.constFind(key); chosen != m_batchFolders.cend()) {
        return *chosen;
    }
    const QDir receive(m_receiveDirectory);
    QString chosen = name;
    for (int n = 1; _isTaken(receive.absoluteFilePath(chosen)); ++n) {
        chosen = numberedFileName(name, n);
    }
    if (m_batchFolderOrder.size() >= kRememberedBatchFolders) {
        m_batchFolders.remove(m_batchFolderOrder.takeFirst());
    }
    m_batchFolders.insert(key, chosen);
    m_batchFolderOrder.append(key);
    return chosen;
}

QString LocalHttpServer::_destinationFor(const QString &fileName, const std::optional<FolderPlacement> &placement,
                                         const QString &senderKey) {
    QStringList folders;
    if (placement) {
        folders = placement->relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!folders.isEmpty()) {
            folders.removeLast();  // the file's own name, which the offer names too
        }
    }
    if (folders.isEmpty() || folders.size() > kMaxPlacementDepth) {
        return _uniqueDestinationFile(m_receiveDirectory, fileName);
    }
    // Every segment is made safe like a file name: no separators, no "." or "..", nothing that
    // leads out of the receive folder, and never the folder of partial files.
    for (QString &segment : folders) {
        segment = receivedFileName(segment);
        if (segment == QLatin1String(kPartialFolderName)) {
            segment.prepend(QLatin1Char('_'));
        }
    }
    folders.first() = _batchFolder(senderKey, placement->batchId, folders.first());
    const QString folder = QDir(m_receiveDirectory).absoluteFilePath(folders.join(QLatin1Char('/')));
    const QString inside = QDir(m_receiveDirectory).relativeFilePath(folder);
    if (inside.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(inside)) {
        throw FileSystemError(QStringLiteral("The offered folder lies outside the receive folder."), folder);
    }
    return _uniqueDestinationFile(folder, fileName);
}

}  // namespace tavvel
