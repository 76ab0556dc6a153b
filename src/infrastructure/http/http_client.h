#pragma once
// Outgoing HTTP/1.1 (and HTTPS) on Qt's event loop: libcurl's multi interface driven by socket
// notifiers and one timer, awaited from coroutines. Every call uses its own easy handle and its
// own connection, which is closed when the call ends, also when the awaiting coroutine goes away;
// only a finished pinned TLS call may leave its connection open for the next call to that peer.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include "infrastructure/storage/peer_credentials.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace tavvel {

// TLS between peers: no certificate authority; the server's key is checked against a pin.
struct HttpClientTls {
    // The publicKey (64 lowercase hex digits, the SHA-256 of the SubjectPublicKeyInfo) the server's
    // certificate must have (anything else is a FormatError before connecting); empty: any key,
    // and the answer tells which one was presented.
    QString pinnedPublicKey;
    // Presented as our client certificate when set.
    std::optional<PeerCredentials> credentials;
};

struct HttpClientRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A small body sent from memory; ignored when uploadFilePath is set.
    QByteArray body;
    // A body streamed from this file: exactly uploadSize bytes from uploadOffset on, read chunk
    // by chunk.
    QString uploadFilePath;
    qint64 uploadOffset = 0;
    qint64 uploadSize = 0;
    // Called after every chunk read from the upload file with the running total of body bytes read.
    std::function<void(qint64)> onUploadProgress;
    // Without a value the library's default applies.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // The call fails with a TimeoutError once no byte has moved either way for this long
    // (a peer that went silent or vanished); without a value it waits as long as the peer takes.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // Answers are small JSON documents; anything longer is refused rather than buffered.
    qint64 maxResponseBytes = 1024 * 1024;
    // For a peer's https URL (a StateError with any other): TLS 1.3, the server's key pinned or
    // reported. An https URL without it is checked against the system's certificate authorities.
    std::optional<HttpClientTls> tls;
    // A call that ends normally leaves its connection open, and takes an open one to the same peer
    // (over TLS: with the same pin and certificate), so calls in a row cost one connection set-up
    // and one handshake. Ignored for TLS without a pin: its server key is read from a fresh handshake.
    bool keepConnection = false;
};

struct HttpClientResponse {
    int status = 0;
    QByteArray body;
    // The final answer's header fields in the order received.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Over TLS, the publicKey of the certificate the server presented (the pin when one was set).
    QString serverPublicKey;

    // The value of the first field with this name (case-insensitive), or nothing.
    std::optional<QByteArray> header(const QByteArray &name) const;
};

namespace detail {
struct CurlTransfer;
}

// One outgoing HTTP call. Construction starts it; co_await response() yields the answer or throws a
// SocketError (unreachable, refused, broken), a PeerSecurityError (over TLS: the server presented
// another key than the pin, or no TLS handshake completed), TimeoutError (silent for the idle limit), HttpError
// with status 0 (the peer's answer is not HTTP), FormatError (answer too large), FileSystemError
// (upload file unreadable) or whatever onUploadProgress threw. Destroying it before it finished
// drops the connection at once. Connections use TCP keep-alive, so a peer that vanished without
// closing is noticed even while the call is allowed to wait long.
class HttpClientCall {
public:
    explicit HttpClientCall(HttpClientRequest request);
    ~HttpClientCall();
    HttpClientCall(const HttpClientCall &) = delete;
    HttpClientCall &operator=(const HttpClientCall &) = delete;

    bool finished() const;

    struct Awaiter {
        HttpClientCall *call;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        HttpClientResponse await_resume();
    };
    Awaiter response() { return Awaiter{this}; }

private:
    std::shared_ptr<detail::CurlTransfer> m_transfer;
};

// Performs one call.
QCoro::Task<HttpClientResponse> performHttpRequest(HttpClientRequest request);

// The answer's body as text; malformed UTF-8 raises a FormatError.
QString decodeUtf8Strict(const QByteArray &bytes);

// The number of calls in progress (each holds one easy handle and at most one connection).
int activeHttpCallCount();

// At most this many connections stay open between calls; the longest unused one closes first.
inline constexpr int kMaxKeptHttpConnections = 8;

}  // namespace tavvel
