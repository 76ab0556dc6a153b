#pragma once
// One accepted TCP connection of the local HTTP server: reads requests one after the other
// (keep-alive), streams each body to whoever handles the request, writes the answers, and
// closes connections that stay silent.

#include "domain/json.h"
#include "infrastructure/http/http_request_parser.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QTcpSocket;

namespace tavvel {

class TlsServerContext;
class TlsServerSession;

struct HttpServerTimings {
    // From the connection's start, or the end of the previous answer, to a complete request head.
    std::chrono::milliseconds headTimeout{30000};
    // Longest silence while a request body is being read.
    std::chrono::milliseconds bodyIdleTimeout{60000};
    // How long unread input is drained after an answer that ends the connection, so the
    // client sees the answer rather than a reset.
    std::chrono::milliseconds lingerTimeout{2000};
};

// Receives a request body as it arrives.
class HttpBodySink {
public:
    virtual ~HttpBodySink() = default;
    // The next body bytes; false refuses the rest of the body (the sink keeps its reason).
    virtual bool write(std::string_view data) = 0;
    // Called after the bytes of one socket read were written.
    virtual void readDone() {}
    // Called once when the body is over: `error` is null when it arrived whole; otherwise it
    // says why it stopped (closed, silent, malformed framing, or refused by write()).
    virtual void ended(std::exception_ptr error) = 0;
};

class HttpServerConnection;

// One request and its answer.
class HttpExchange {
public:
    HttpExchange(HttpServerConnection *connection, HttpRequestHead head);

    const HttpRequestHead &head() const { return m_head; }
    // Streams the body into `sink`; each body byte reaches it once, then ended() follows.
    void receiveBody(std::shared_ptr<HttpBodySink> sink);
    // Sends the answer; only the first call counts. Does nothing once the client is gone.
    void respond(int status, const Json &body);
    bool hasResponded() const { return m_responded; }
    // The address the request came from.
    const QHostAddress &peerAddress() const { return m_peerAddress; }
    // Whether the request came over TLS.
    bool encrypted() const { return m_encrypted; }
    // The key of the certificate the client presented over TLS (the form of a publicKey);
    // empty in plain or when it presented none.
    const QString &peerKey() const { return m_peerKey; }

private:
    QPointer<HttpServerConnection> m_connection;
    HttpRequestHead m_head;
    QHostAddress m_peerAddress;
    bool m_encrypted = false;
    QString m_peerKey;
    bool m_responded = false;
};

class HttpServerConnection : public QObject {
    Q_OBJECT
public:
    using Dispatcher = std::function<void(std::shared_ptr<HttpExchange>)>;

    // Takes ownership of `socket`. With `tls`, a connection whose first byte begins a TLS
    // handshake is served over TLS with that context, any other in plain, and plain answers
    // say that TLS is on offer.
    HttpServerConnection(QTcpSocket *socket, Dispatcher dispatcher, HttpServerTimings timings,
                         std::shared_ptr<const TlsServerContext> tls = nullptr, QObject *parent = nullptr);
    ~HttpServerConnection() override;

    // The largest request head accepted.
    static constexpr std::uint32_t kHeadLimit = 16 * 1024;
    // The most unparsed input a request body may leave waiting for its end: a chunk-size line
    // with its extensions, or the trailer section. Chunk data itself streams to the sink.
    static constexpr qsizetype kChunkFramingLimit = 8 * 1024;

    const QHostAddress &peerAddress() const { return m_peerAddress; }
    bool encrypted() const { return m_encrypted; }
    const QString &peerKey() const { return m_peerKey; }
    // Whether the connection waits for bytes from its client (a request head, a body that is
    // not complete, or the end of lingering) rather than for a handler's answer.
    bool isWaitingForClient() const;
    // Waiting for its client with nothing unread, and either hung up by it or without
    // progress for `quiet`: closing it loses nothing a well-behaved client is about to send.
    bool isIdle(std::chrono::milliseconds quiet) const;
    // When the client last made progress: its connection, its last complete head, or its
    // last body bytes.
    std::chrono::steady_clock::time_point lastProgress() const { return m_lastProgress; }
    // Hangs up at once, making room for another connection; a body being read ends as failed.
    void drop();
    // The server stops: a request being handled is answered and the connection then closes;
    // one waiting for its next request closes now.
    void takeNoMoreRequests();
    // Answers a connection that is not taken in (status and {"error": text}) and closes it at
    // once: what it would hold is what is short.
    static void refuse(QTcpSocket *socket, int status, const QString &text);

private:
    friend class HttpExchange;
    // `opening`: the first byte tells plain from TLS; `handshake`: TLS is being set up.
    enum class State { opening, handshake, head, body, closing };

    void attachSink(HttpExchange *exchange, std::shared_ptr<HttpBodySink> sink);
    void sendResponse(HttpExchange *exchange, int status, const Json &body);
    void processInput();
    bool step();
    bool stepHead();
    bool stepBody();
    void startNextRequest();
    void beginClosing();
    void endSink(std::exception_ptr error);
    void handleDisconnect();
    void handleTimeout();
    void shutdownWrite();
    bool fillInput();
    void writeRaw(const QByteArray &bytes);
    void failFraming();
    bool stepOpening();
    bool stepHandshake();
    bool hasUnreadInput() const;

    QTcpSocket *m_socket;
    QHostAddress m_peerAddress;
    std::shared_ptr<const TlsServerContext> m_tls;
    // Set once the first byte asked for TLS.
    std::unique_ptr<TlsServerSession> m_tlsSession;
    bool m_encrypted = false;
    QString m_peerKey;
    std::chrono::steady_clock::time_point m_lastProgress = std::chrono::steady_clock::now();
    Dispatcher m_dispatcher;
    HttpServerTimings m_timings;
    QTimer m_timer;

    State m_state = State::opening;
    std::unique_ptr<HttpRequestParser> m_parser;
    std::shared_ptr<HttpExchange> m_exchange;
    std::shared_ptr<HttpBodySink> m_sink;
    bool m_sinkEnded = false;
    bool m_bodyComplete = false;
    bool m_bodyAbandoned = false;
    bool m_responded = false;
    bool m_keepAlive = true;
    bool m_continueSent = false;
    bool m_gone = false;
    bool m_bodyProgressed = false;

    // Unparsed input: m_input from m_inputPos on.
    QByteArray m_input;
    qsizetype m_inputPos = 0;

    bool m_processing = false;
    bool m_processAgain = false;
};

}  // namespace tavvel
