#include "infrastructure/http/http_client.h"

#include "domain/endpoint.h"
#include "domain/errors.h"
#include "domain/key_fingerprint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

#include <curl/curl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#if defined(__linux__)
#include <linux/tcp.h>  // tcp_info with its byte counters
#else
#include <netinet/tcp.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <unordered_map>

namespace tavvel {

namespace {
// The largest upload buffer libcurl accepts; big chunks keep loopback uploads at line rate.
constexpr long kUploadBufferSize = 2 * 1024 * 1024;
constexpr long kSmallestUploadBufferSize = 16 * 1024;  // libcurl's own lower bound
// Keep-alive probes after 10 s of quiet, every 5 s, three unanswered ones end the connection:
// a peer that vanished without closing (power lost, network gone) is noticed within ~25 s.
constexpr long kKeepAliveIdleSeconds = 10;
constexpr long kKeepAliveIntervalSeconds = 5;
constexpr int kKeepAliveProbes = 3;
}  // namespace

namespace detail {

struct CurlTransfer {
    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    HttpClientRequest request;
    QFile file;
    qint64 readFromFile = 0;
    QByteArray responseBody;
    QList<QPair<QByteArray, QByteArray>> responseHeaders;
    // The certificate an unpinned TLS call was presented (a pinned call needs none: its key is the pin).
    QByteArray serverCertificatePem;
    bool responseTooLarge = false;
    std::exception_ptr callbackError;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool done = false;
    bool abandoned = false;
    // The idle limit passed without a byte moving.
    bool idleTimedOut = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    std::coroutine_handle<> waiter;
    // Time since bytes last moved: the connection became readable or writable, or the kernel's
    // byte counters grew (an upload drains from its buffers long before it becomes writable).
    QElapsedTimer sinceActivity;
    std::unique_ptr<QTimer> idleTimer;
    curl_socket_t socket = CURL_SOCKET_BAD;
    qint64 bytesMoved = -1;

    void noteActivity() { sinceActivity.restart(); }

    ~CurlTransfer() {
        if (headerList) {
            curl_slist_free_all(headerList);
        }
    }
};

// Bytes the peer acknowledged plus bytes received on a connection, or -1 where the system does
// not tell; the sum grows whenever anything moves either way.
inline qint64 bytesMovedOn(curl_socket_t fd) {
#if defined(__linux__)
    if (fd == CURL_SOCKET_BAD) {
        return -1;
    }
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return -1;
    }
    return static_cast<qint64>(info.tcpi_bytes_acked + info.tcpi_bytes_received);
#else
    Q_UNUSED(fd);
    return -1;
#endif
}

// The server's own certificate (PEM) from a call's certificate information; empty when the
// connection was reused and no certificate was exchanged.
inline QByteArray presentedCertificate(CURL *easy) {
    curl_certinfo *info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) {
        return {};
    }
    for (const curl_slist *field = info->certinfo[0]; field; field = field->next) {
        if (std::strncmp(field->data, "Cert:", 5) == 0) {
            return QByteArray(field->data + 5);
        }
    }
    return {};
}

// Drives every easy handle of this thread through one multi handle on Qt's event loop.
class CurlMulti : public QObject {
public:
    static CurlMulti &instance() {
        static QPointer<CurlMulti> current;
        if (!current) {
            current = new CurlMulti(QCoreApplication::instance());
        }
        return *current;
    }

    ~CurlMulti() override {
        for (auto &[easy, transfer] : m_transfers) {
            curl_multi_remove_handle(m_multi, easy);
            curl_easy_cleanup(easy);
            transfer->easy = nullptr;
        }
        m_transfers.clear();
        for (auto &[fd, watch] : m_sockets) {
            delete watch.read;
            delete watch.write;
        }
        m_sockets.clear();
        curl_multi_cleanup(m_multi);
    }

    void add(const std::shared_ptr<CurlTransfer> &transfer) {
        m_transfers.emplace(transfer->easy, transfer);
        const CURLMcode code = curl_multi_add_handle(m_multi, transfer->easy);
        if (code != CURLM_OK) {
            m_transfers.erase(transfer->easy);
            curl_easy_cleanup(transfer->easy);
            transfer->easy = nullptr;
            throw SocketError(QString::fromUtf8(curl_multi_strerror(code)));
        }
        transfer->sinceActivity.start();
        if (const auto limit = transfer->request.idleTimeout) {
            // Looks four times per limit, so a silent call ends at most a quarter late.
            transfer->idleTimer = std::make_unique<QTimer>();
            connect(transfer->idleTimer.get(), &QTimer::timeout, this,
                    [this, weak = std::weak_ptr<CurlTransfer>(transfer)] {
                        if (auto current = weak.lock()) {
                            _checkIdle(current);
                        }
                    });
            transfer->idleTimer->start(std::max(*limit / 4, std::chrono::milliseconds(1)));
        }
    }

    // The call that owns `transfer` is going away: drop its connection now, or, when libcurl
    // is on the stack (a callback destroyed it), as soon as libcurl returns.
    void abandon(const std::shared_ptr<CurlTransfer> &transfer) {
        transfer->waiter = {};
        if (transfer->done || transfer->abandoned) {
            return;
        }
        transfer->abandoned = true;
        if (m_depth == 0) {
            _release(transfer);
        }
    }

    int activeCount() const { return static_cast<int>(m_transfers.size()); }

private:
    // Ends the call once nothing moved for its idle limit. Inside a callback (a nested loop)
    // libcurl is on the stack, so the next look does it.
    void _checkIdle(const std::shared_ptr<CurlTransfer> &transfer) {
        if (transfer->done || !transfer->easy) {
            return;
        }
        const qint64 moved = bytesMovedOn(transfer->socket);
        if (moved != transfer->bytesMoved) {
            transfer->bytesMoved = moved;
            transfer->noteActivity();
        }
        if (transfer->sinceActivity.elapsed() < transfer->request.idleTimeout->count() || m_depth > 0) {
            return;
        }
        transfer->idleTimedOut = true;
        transfer->result = CURLE_OPERATION_TIMEDOUT;
        _release(transfer);
    }

    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        CURL *easy = nullptr;
    };

    explicit CurlMulti(QObject *parent)
        : QObject(parent) {
        static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
        Q_UNUSED(initialised);
        m_multi = curl_multi_init();
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::_socketCallback);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::_timerCallback);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, long(kMaxKeptHttpConnections));
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { _socketAction(CURL_SOCKET_TIMEOUT, 0); });
    }

    static int _socketCallback(CURL *easy, curl_socket_t fd, int what, void *userp, void *) {
        static_cast<CurlMulti *>(userp)->_watch(fd, what, easy);
        return 0;
    }

    static int _timerCallback(CURLM *, long timeoutMs, void *userp) {
        auto *self = static_cast<CurlMulti *>(userp);
        if (timeoutMs < 0) {
            self->m_timer.stop();
        } else {
            // Never act from inside libcurl: even a zero time-out goes through the loop.
            self->m_timer.start(static_cast<int>(timeoutMs));
        }
        return 0;
    }

    void _watch(curl_socket_t fd, int what, CURL *easy) {
        if (what == CURL_POLL_REMOVE) {
            auto found = m_sockets.find(fd);
            if (const auto transfer = m_transfers.find(easy);
                transfer != m_transfers.end() && transfer->second->socket == fd) {
                transfer->second->socket = CURL_SOCKET_BAD;  // the number may soon be another socket's
            }
            if (found != m_sockets.end()) {
                _dispose(found->second.read);
                _dispose(found->second.write);
                m_sockets.erase(found);
            }
            return;
        }
        Watch &watch = m_sockets[fd];
        watch.easy = easy;
        if (const auto transfer = m_transfers.find(easy); transfer != m_transfers.end()) {
            transfer->second->socket = fd;
        }
        const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        _arm(watch.read, fd, QSocketNotifier::Read, wantRead, CURL_CSELECT_IN);
        _arm(watch.write, fd, QSocketNotifier::Write, wantWrite, CURL_CSELECT_OUT);
    }

    void _arm(QSocketNotifier *&notifier, curl_socket_t fd, QSocketNotifier::Type type, bool wanted, int event) {
        if (!wanted) {
            if (notifier) {
                notifier->setEnabled(false);
            }
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(fd, type, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, fd, event] { _socketAction(fd, event); });
        }
        notifier->setEnabled(true);
    }

    // A notifier may be removed while its own signal is being delivered.
    static void _dispose(QSocketNotifier *notifier) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }

    void _socketAction(curl_socket_t fd, int event) {
        if (fd != CURL_SOCKET_TIMEOUT) {
            const auto watch = m_sockets.find(fd);
            const auto transfer = watch != m_sockets.end() ? m_transfers.find(watch->second.easy) : m_transfers.end();
            if (transfer != m_transfers.end()) {
                transfer->second->noteActivity();
            }
        }
        int running = 0;
        ++m_depth;
        curl_multi_socket_action(m_multi, fd, event, &running);
        --m_depth;
        _collectFinished();
    }

    void _collectFinished() {
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            auto found = m_transfers.find(message->easy_handle);
            if (found == m_transfers.end()) {
                continue;
            }
            std::shared_ptr<CurlTransfer> transfer = found->second;
            transfer->result = message->data.result;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->status);
            if (transfer->request.tls && transfer->request.tls->pinnedPublicKey.isEmpty()) {
                transfer->serverCertificatePem = presentedCertificate(transfer->easy);
            }
            _release(transfer);
        }
        // Calls destroyed from inside a callback are released now that libcurl returned.
        std::vector<std::shared_ptr<CurlTransfer>> abandoned;
        for (auto &[easy, transfer] : m_transfers) {
            if (transfer->abandoned) {
                abandoned.push_back(transfer);
            }
        }
        for (auto &transfer : abandoned) {
            _release(transfer);
        }
    }

    // Ends the transfer: closes its connection and file and wakes its waiter on the next turn.
    void _release(const std::shared_ptr<CurlTransfer> &transfer) {
        if (!transfer->easy) {
            return;
        }
        CURL *easy = transfer->easy;
        transfer->easy = nullptr;
        m_transfers.erase(easy);
        curl_multi_remove_handle(m_multi, easy);
        curl_easy_cleanup(easy);
        transfer->file.close();
        if (transfer->idleTimer) {
            transfer->idleTimer->stop();
        }
        transfer->done = true;
        if (transfer->waiter) {
            QMetaObject::invokeMethod(
                this,
                [transfer] {
                    if (auto waiter = std::exchange(transfer->waiter, {})) {
                        waiter.resume();
                    }
                },
                Qt::QueuedConnection);
        }
    }

    CURLM *m_multi = nullptr;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, Watch> m_sockets;
    std::unordered_map<CURL *, std::shared_ptr<CurlTransfer>> m_transfers;
    int m_depth = 0;
};

}  // namespace detail

namespace {

using detail::CurlTransfer;

int seekCallback(void *userdata, curl_off_t offset, int origin) {
    auto *transfer = static_cast<CurlTransfer *>(userdata);
    if (origin != SEEK_SET || offset < 0 || offset > transfer->request.uploadSize ||
        !transfer->file.seek(transfer->request.uploadOffset + offset)) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    transfer->readFromFile = offset;
    return CURL_SEEKFUNC_OK;
}

size_t readCallback(char *buffer, size_t size, size_t count, void *userdata) {
    auto *transfer = static_cast<CurlTransfer *>(userdata);
    if (transfer->abandoned) {
        return CURL_READFUNC_ABORT;
    }
    const qint64 remaining = transfer->request.uploadSize - transfer->readFromFile;
    if (remaining <= 0) {
        return 0;
    }
    const qint64 wanted = std::min<qint64>(static_cast<qint64>(size * count), remaining);
    const qint64 got = transfer->file.read(buffer, wanted);
    if (got <= 0) {
        // The length was announced already; a shorter body would end the upload as a lie.
        transfer->callbackError = std::make_exception_ptr(
            FileSystemError(got < 0 ? QStringLiteral("Cannot read the file: ") + transfer->file.errorString()
                                    : QStringLiteral("The file became shorter while it was being sent."),
                            transfer->request.uploadFilePath));
        return CURL_READFUNC_ABORT;
    }
    transfer->readFromFile += got;
    if (transfer->request.onUploadProgress) {
        try {
            transfer->request.onUploadProgress(transfer->readFromFile);
        } catch (...) {
            transfer->callbackError = std::current_exception();
            return CURL_READFUNC_ABORT;
        }
        if (transfer->abandoned) {
            return CURL_READFUNC_ABORT;
        }
    }
    return static_cast<size_t>(got);
}

size_t writeCallback(char *data, size_t size, size_t count, void *userdata) {
    auto *transfer = static_cast<CurlTransfer *>(userdata);
    const qint64 length = static_cast<qint64>(size * count);
    if (transfer->abandoned) {
        return 0;
    }
    if (transfer->responseBody.size() + length > transfer->request.maxResponseBytes) {
        transfer->responseTooLarge = true;
        return 0;
    }
    transfer->responseBody.append(data, length);
    return static_cast<size_t>(length);
}

// Keeps the header fields of the last answer (an interim answer's fields are dropped with it).
size_t headerCallback(char *data, size_t size, size_t count, void *userdata) {
    auto *transfer = static_cast<CurlTransfer *>(userdata);
    const size_t length = size * count;
    const QByteArray line = QByteArray::fromRawData(data, qsizetype(length));
    if (line.startsWith("HTTP/")) {
        transfer->responseHeaders.clear();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        transfer->responseHeaders.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return length;
}

// libcurl's form of a pin: "sha256//" and the base64 of the digest.
QByteArray curlPin(const QString &publicKey) {
    if (!isPeerPublicKey(publicKey)) {
        throw FormatError(QStringLiteral("A pinned key must be 64 lowercase hexadecimal digits."));
    }
    return "sha256//" + QByteArray::fromHex(publicKey.toLatin1()).toBase64();
}

void setBlob(CURL *easy, CURLoption option, const QByteArray &bytes) {
    curl_blob blob{const_cast<char *>(bytes.constData()), size_t(bytes.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, option, &blob);
}

// "host:port" of the peer a call went to, as error texts name it.
QString peerAddress(const QUrl &url) { return Endpoint{url.scheme(), url.host(), url.port()}.hostAndPort(); }

int socketOptionCallback(void *, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        const int probes = kKeepAliveProbes;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

void setOption(CURL *easy, CURLoption option, auto value) { curl_easy_setopt(easy, option, value); }

[[noreturn]] void throwFailure(const CurlTransfer &transfer) {
    const QString url = transfer.request.url.toString();
    if (transfer.idleTimedOut) {
        throw TimeoutError(
            QStringLiteral("%1 %2 timed out: nothing was received or sent for %3.")
                .arg(QString::fromLatin1(transfer.request.method), url, durationText(*transfer.request.idleTimeout)));
    }
    if (transfer.callbackError) {
        std::rethrow_exception(transfer.callbackError);
    }
    QString message = QString::fromUtf8(transfer.errorBuffer).trimmed();
    if (message.isEmpty()) {
        message = QString::fromUtf8(curl_easy_strerror(transfer.result));
    }
    if (transfer.request.tls) {
        // Both end the handshake before the request leaves.
        if (transfer.result == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
            throw PeerSecurityError(
                PeerSecurityError::Reason::differentKey,
                QStringLiteral("The device at %1 presented a different key than the one it is known by; "
                               "nothing was sent.")
                    .arg(peerAddress(transfer.request.url)));
        }
        if (transfer.result == CURLE_SSL_CONNECT_ERROR) {
            throw PeerSecurityError(PeerSecurityError::Reason::notEncrypted,
                                    QStringLiteral("The device at %1 did not answer over an encrypted connection; it "
                                                   "is known to use one, so nothing was sent.")
                                        .arg(peerAddress(transfer.request.url)));
        }
    }
    switch (transfer.result) {
    case CURLE_WRITE_ERROR:
        if (transfer.responseTooLarge) {
            throw FormatError(QStringLiteral("The answer from %1 is too large.").arg(url));
        }
        throw SocketError(message);
    case CURLE_URL_MALFORMAT: throw FormatError(message);
    case CURLE_OPERATION_TIMEDOUT:
        // Only the connection phase has a time limit.
        throw SocketError(QStringLiteral("Connection timed out: ") + message);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: throw SocketError(message);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        // The peer answered, but not with HTTP that can be read.
        throw HttpError(message, static_cast<int>(transfer.status), url);
    default: throw TavvelError(message);
    }
}

}  // namespace

HttpClientCall::HttpClientCall(HttpClientRequest request)
    : m_transfer(std::make_shared<CurlTransfer>()) {
    CurlTransfer &t = *m_transfer;
    t.request = std::move(request);
    QByteArray pin;
    if (const auto &tls = t.request.tls) {
        if (t.request.url.scheme() != QLatin1String("https")) {
            throw StateError(QStringLiteral("TLS settings need an https URL: ") + t.request.url.toString());
        }
        if (!tls->pinnedPublicKey.isEmpty()) {
            pin = curlPin(tls->pinnedPublicKey);
        }
    }
    const bool streamed = !t.request.uploadFilePath.isEmpty();
    if (streamed) {
        t.file.setFileName(t.request.uploadFilePath);
        if (!t.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            throw FileSystemError(QStringLiteral("Cannot open the file: ") + t.file.errorString(),
                                  t.request.uploadFilePath);
        }
        if (t.request.uploadOffset > 0 && !t.file.seek(t.request.uploadOffset)) {
            throw FileSystemError(QStringLiteral("Cannot read the file: ") + t.file.errorString(),
                                  t.request.uploadFilePath);
        }
    }

    auto &multi = detail::CurlMulti::instance();
    t.easy = curl_easy_init();
    if (!t.easy) {
        throw SocketError(QStringLiteral("Cannot create an HTTP client."));
    }
    CURL *easy = t.easy;
    const QByteArray url = t.request.url.toEncoded();
    setOption(easy, CURLOPT_URL, url.constData());
    setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(easy, CURLOPT_PROXY, "");  // peers are addressed directly
    setOption(easy, CURLOPT_NOSIGNAL, 1L);
    if (const auto &tls = t.request.tls) {
        // No certificate authority vouches for a peer: the pin is the check, and without one the
        // answer reports the presented key (from the certificate information) for the caller to check.
        setOption(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_3));
        setOption(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        setOption(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        // Every new connection makes a full handshake, so its certificate is always presented.
        setOption(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        if (!pin.isEmpty()) {
            setOption(easy, CURLOPT_PINNEDPUBLICKEY, pin.constData());
        } else {
            setOption(easy, CURLOPT_CERTINFO, 1L);
        }
        if (tls->credentials) {
            setBlob(easy, CURLOPT_SSLCERT_BLOB, tls->credentials->certificatePem);
            setOption(easy, CURLOPT_SSLCERTTYPE, "PEM");
            setBlob(easy, CURLOPT_SSLKEY_BLOB, tls->credentials->privateKeyPem);
            setOption(easy, CURLOPT_SSLKEYTYPE, "PEM");
        }
    }
    if (!t.request.keepConnection || (t.request.tls && pin.isEmpty())) {
        // A fresh connection per call, closed when the call ends.
        setOption(easy, CURLOPT_FRESH_CONNECT, 1L);
        setOption(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    setOption(easy, CURLOPT_PRIVATE, &t);
    setOption(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    setOption(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    setOption(easy, CURLOPT_WRITEDATA, &t);
    setOption(easy, CURLOPT_HEADERFUNCTION, &headerCallback);
    setOption(easy, CURLOPT_HEADERDATA, &t);
    if (t.request.connectTimeout) {
        setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.request.connectTimeout->count()));
    }
    setOption(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    setOption(easy, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    setOption(easy, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    setOption(easy, CURLOPT_SOCKOPTFUNCTION, &socketOptionCallback);

    const QByteArray &method = t.request.method;
    if (streamed) {
        setOption(easy, CURLOPT_UPLOAD, 1L);
        setOption(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.request.uploadSize));
        setOption(easy, CURLOPT_READFUNCTION, &readCallback);
        setOption(easy, CURLOPT_READDATA, &t);
        // A kept connection that the peer closed meanwhile is retried on a fresh one, from the start.
        setOption(easy, CURLOPT_SEEKFUNCTION, &seekCallback);
        setOption(easy, CURLOPT_SEEKDATA, &t);
        // No larger than the body: a buffer of 2 MiB for each small file costs more than sending it.
        setOption(easy, CURLOPT_UPLOAD_BUFFERSIZE,
                  long(std::clamp<qint64>(t.request.uploadSize, kSmallestUploadBufferSize, kUploadBufferSize)));
        if (method != "PUT") {
            setOption(easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    } else if (method == "GET" && t.request.body.isEmpty()) {
        setOption(easy, CURLOPT_HTTPGET, 1L);
    } else {
        setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
        setOption(easy, CURLOPT_COPYPOSTFIELDS, t.request.body.constData());
        if (method != "POST") {
            setOption(easy, CURLOPT_CUSTOMREQUEST, method.constData());
        }
    }

    // No "Expect: 100-continue" round trip before a body.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    for (const auto &[name, value] : t.request.headers) {
        t.headerList = curl_slist_append(t.headerList, (name + ": " + value).constData());
    }
    setOption(easy, CURLOPT_HTTPHEADER, t.headerList);

    multi.add(m_transfer);
}

HttpClientCall::~HttpClientCall() {
    if (m_transfer) {
        detail::CurlMulti::instance().abandon(m_transfer);
    }
}

bool HttpClientCall::finished() const { return m_transfer->done; }

bool HttpClientCall::Awaiter::await_ready() const noexcept { return call->m_transfer->done; }

void HttpClientCall::Awaiter::await_suspend(std::coroutine_handle<> waiter) { call->m_transfer->waiter = waiter; }

HttpClientResponse HttpClientCall::Awaiter::await_resume() {
    const CurlTransfer &t = *call->m_transfer;
    if (t.callbackError || t.result != CURLE_OK) {
        throwFailure(t);
    }
    HttpClientResponse response;
    response.status = static_cast<int>(t.status);
    response.body = t.responseBody;
    response.headers = t.responseHeaders;
    if (t.request.tls) {
        // A pinned call reached the holder of the pin, or failed.
        const QString &pinned = t.request.tls->pinnedPublicKey;
        response.serverPublicKey = pinned.isEmpty() ? publicKeyOfCertificate(t.serverCertificatePem) : pinned;
    }
    return response;
}

std::optional<QByteArray> HttpClientResponse::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QCoro::Task<HttpClientResponse> performHttpRequest(HttpClientRequest request) {
    HttpClientCall call(std::move(request));
    co_return co_await call.response();
}

QString decodeUtf8Strict(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatError(QStringLiteral("The answer is not valid UTF-8."));
    }
    return text;
}

int activeHttpCallCount() { return detail::CurlMulti::instance().activeCount(); }

}  // namespace tavvel
