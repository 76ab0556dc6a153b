#include "infrastructure/http/http_server_connection.h"

#include "domain/errors.h"
#include "infrastructure/http/tls_server_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace tavvel {

namespace beasthttp = boost::beast::http;

namespace {

// Requests and JSON bodies are small; uploads read up to 1 MiB per socket read, so each
// read writes one large block to the file and yields one progress event.
constexpr qint64 kSmallReadBuffer = 64 * 1024;
constexpr qint64 kUploadReadBuffer = 1024 * 1024;

QByteArray statusLine(int status) {
    const auto reason = beasthttp::obsolete_reason(beasthttp::int_to_status(unsigned(status)));
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + QByteArray(reason.data(), qsizetype(reason.size()));
}

// The first byte of every TLS connection: a handshake record.
constexpr char kTlsHandshakeRecord = 0x16;

// An answer with a JSON body; `connection` is the Connection header's value, if any.
// `offersTls` tells a client reading a plain answer that this server speaks TLS as well.
QByteArray responseBytes(int status, const Json &body, const char *connection, bool withBody, bool offersTls = false) {
    const QByteArray payload = toCompactJson(body);
    QByteArray bytes = statusLine(status);
    bytes += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
    bytes += QByteArray::number(payload.size());
    if (connection) {
        bytes += "\r\nConnection: ";
        bytes += connection;
    }
    if (offersTls) {
        bytes += "\r\nTavvel-TLS: 1";
    }
    bytes += "\r\n\r\n";
    if (withBody) {
        bytes += payload;
    }
    return bytes;
}

}  // namespace

HttpExchange::HttpExchange(HttpServerConnection *connection, HttpRequestHead head)
    : m_connection(connection),
      m_head(std::move(head)),
      m_peerAddress(connection->peerAddress()),
      m_encrypted(connection->encrypted()),
      m_peerKey(connection->peerKey()) {}

void HttpExchange::receiveBody(std::shared_ptr<HttpBodySink> sink) {
    if (!m_connection) {
        sink->ended(std::make_exception_ptr(SocketError(QStringLiteral("The client closed the connection."))));
        return;
    }
    m_connection->attachSink(this, std::move(sink));
}

void HttpExchange::respond(int status, const Json &body) {
    if (m_responded) {
        return;
    }
    m_responded = true;
    if (m_connection) {
        m_connection->sendResponse(this, status, body);
    }
}

HttpServerConnection::HttpServerConnection(QTcpSocket *socket, Dispatcher dispatcher, HttpServerTimings timings,
                                           std::shared_ptr<const TlsServerContext> tls, QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_peerAddress(socket->peerAddress()),
      m_tls(std::move(tls)),
      m_dispatcher(std::move(dispatcher)),
      m_timings(timings) {
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSmallReadBuffer);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpServerConnection::handleTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpServerConnection::processInput);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpServerConnection::handleDisconnect);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_state == State::closing && m_socket->bytesToWrite() == 0) {
            shutdownWrite();
        }
    });
    if (!m_tls) {
        m_state = State::head;
    }
    m_parser = std::make_unique<HttpRequestParser>(kHeadLimit);
    m_timer.start(m_timings.headTimeout);
    // Data may have arrived before the signals were connected.
    QMetaObject::invokeMethod(this, &HttpServerConnection::processInput, Qt::QueuedConnection);
}

HttpServerConnection::~HttpServerConnection() = default;

void HttpServerConnection::attachSink(HttpExchange *exchange, std::shared_ptr<HttpBodySink> sink) {
    if (exchange != m_exchange.get() || m_sink) {
        sink->ended(std::make_exception_ptr(StateError(QStringLiteral("The request body was already taken."))));
        return;
    }
    m_sink = std::move(sink);
    m_sinkEnded = false;
    if (m_gone && !m_bodyComplete) {
        endSink(std::make_exception_ptr(SocketError(QStringLiteral("The client closed the connection."))));
        return;
    }
    if (!m_bodyComplete) {
        m_socket->setReadBufferSize(kUploadReadBuffer);
        m_timer.start(m_timings.bodyIdleTimeout);
        if (m_exchange->head().expectContinue && !m_continueSent && !m_responded) {
            m_continueSent = true;
            writeRaw("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    processInput();
}

void HttpServerConnection::sendResponse(HttpExchange *exchange, int status, const Json &body) {
    if (exchange != m_exchange.get() || m_responded) {
        return;
    }
    m_responded = true;
    // The connection can carry another request only when this one was read to its end.
    m_keepAlive = m_keepAlive && m_exchange->head().keepAlive && m_bodyComplete && !m_gone;
    const char *connection = !m_keepAlive ? "close" : m_exchange->head().version < 11 ? "keep-alive" : nullptr;
    // An answer to HEAD never carries a body.
    writeRaw(responseBytes(status, body, connection, m_exchange->head().method != "HEAD", m_tls && !m_encrypted));
    processInput();
}

void HttpServerConnection::writeRaw(const QByteArray &bytes) {
    if (m_gone || m_socket->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    if (m_tlsSession) {
        m_tlsSession->write(bytes);
    } else {
        m_socket->write(bytes);
    }
    m_socket->flush();
}

void HttpServerConnection::processInput() {
    if (m_processing) {
        m_processAgain = true;
        return;
    }
    m_processing = true;
    do {
        m_processAgain = false;
        while (step()) {
        }
    } while (m_processAgain);
    m_processing = false;
}

bool HttpServerConnection::step() {
    switch (m_state) {
    case State::opening: return stepOpening();
    case State::handshake: return stepHandshake();
    case State::head: return stepHead();
    case State::body: return stepBody();
    case State::closing:
        m_input.clear();
        m_inputPos = 0;
        if (m_socket->bytesAvailable() > 0) {
            m_socket->skip(m_socket->bytesAvailable());
        }
        return false;
    }
    return false;
}

// Makes sure unparsed input is at hand. When the parser asked for more, the remainder is
// joined with the next read, so the parser always sees one contiguous buffer. The remainder
// is small (a request head and a body's chunk framing are bounded), so moving it costs little.
bool HttpServerConnection::fillInput() {
    if (m_tlsSession) {
        if (m_inputPos >= m_input.size()) {
            m_input.clear();
        } else {
            m_input.remove(0, m_inputPos);
        }
        m_inputPos = 0;
        const bool got = m_tlsSession->read(m_input) > 0;
        if (m_tlsSession->failed() && !got) {
            // The client closed the session or broke it: nothing more comes on this connection.
            m_socket->abort();
        }
        return got;
    }
    const qint64 available = m_socket->bytesAvailable();
    if (m_inputPos < m_input.size()) {
        if (available <= 0) {
            return false;
        }
        m_input.remove(0, m_inputPos);
        m_inputPos = 0;
        m_input.append(m_socket->read(available));
        return true;
    }
    if (available <= 0) {
        return false;
    }
    // A read of everything Qt buffered usually hands over its block without copying.
    m_input = m_socket->read(available);
    m_inputPos = 0;
    return !m_input.isEmpty();
}

bool HttpServerConnection::stepOpening() {
    char first = 0;
    if (m_socket->bytesAvailable() < 1 || m_socket->peek(&first, 1) != 1) {
        return false;
    }
    if (first != kTlsHandshakeRecord) {
        m_state = State::head;
        return true;
    }
    // Only peeked: the handshake reads the byte again.
    m_tlsSession = std::make_unique<TlsServerSession>(*m_tls, m_socket);
    m_state = State::handshake;
    return true;
}

bool HttpServerConnection::stepHandshake() {
    const TlsServerSession::Handshake progress = m_tlsSession->handshake();
    m_socket->flush();
    switch (progress) {
    case TlsServerSession::Handshake::waiting: return false;
    case TlsServerSession::Handshake::failed:
        // Not a client of ours, or one that does not trust this key: there is nobody to answer.
        m_socket->abort();
        return false;
    case TlsServerSession::Handshake::done: break;
    }
    m_encrypted = true;
    m_peerKey = m_tlsSession->peerKey();
    m_state = State::head;
    return true;
}

bool HttpServerConnection::hasUnreadInput() const {
    return m_socket->bytesAvailable() > 0 || (m_tlsSession && m_tlsSession->hasBuffered());
}

bool HttpServerConnection::stepHead() {
    if (m_inputPos >= m_input.size() && !fillInput()) {
        return false;
    }
    boost::system::error_code ec;
    const std::size_t used = m_parser->put(
        boost::asio::const_buffer(m_input.constData() + m_inputPos, std::size_t(m_input.size() - m_inputPos)), ec);
    m_inputPos += qsizetype(used);
    if (ec == beasthttp::error::need_more) {
        return fillInput();
    }
    if (ec) {
        // The client speaks no HTTP we understand: answer once and hang up.
        const bool tooLarge = ec == beasthttp::error::header_limit;
        m_exchange = std::make_shared<HttpExchange>(this, HttpRequestHead{});
        m_state = State::body;
        m_bodyAbandoned = true;
        m_keepAlive = false;
        m_exchange->respond(tooLarge ? 431 : 400,
                            Json{{"error", tooLarge ? "request_header_too_large" : "bad_request"}});
        return true;
    }
    if (!m_parser->is_header_done()) {
        return fillInput();
    }
    m_timer.stop();
    m_lastProgress = std::chrono::steady_clock::now();
    m_state = State::body;
    m_bodyComplete = m_parser->is_done();
    m_parser->eager(true);
    m_exchange = std::make_shared<HttpExchange>(this, m_parser->head());
    m_parser->setBodyCallback([this](std::string_view data) {
        m_bodyProgressed = true;
        return m_sink->write(data);
    });
    m_dispatcher(m_exchange);
    return true;
}

bool HttpServerConnection::stepBody() {
    if (m_sink && !m_sinkEnded && m_bodyComplete) {
        endSink(nullptr);
        return true;
    }
    if (m_responded) {
        if (m_sink && !m_sinkEnded) {
            m_bodyAbandoned = true;
            endSink(
                std::make_exception_ptr(StateError(QStringLiteral("The request was answered before its body ended."))));
        }
        if (m_keepAlive && m_bodyComplete) {
            startNextRequest();
        } else {
            beginClosing();
        }
        return true;
    }
    if (!m_sink || m_sinkEnded || m_bodyComplete || m_gone) {
        return false;  // waiting for the handler
    }
    if (m_inputPos >= m_input.size() && !fillInput()) {
        return false;
    }
    boost::system::error_code ec;
    m_bodyProgressed = false;
    const std::size_t used = m_parser->put(
        boost::asio::const_buffer(m_input.constData() + m_inputPos, std::size_t(m_input.size() - m_inputPos)), ec);
    m_inputPos += qsizetype(used);
    if (m_bodyProgressed) {
        // Only body bytes count as progress: framing that never ends must not keep the
        // connection open.
        m_lastProgress = std::chrono::steady_clock::now();
        m_timer.start(m_timings.bodyIdleTimeout);
    }
    if (used > 0) {
        m_sink->readDone();
    }
    if (ec == HttpRequestParser::bodyRefused()) {
        m_bodyAbandoned = true;
        endSink(std::make_exception_ptr(FormatError(QStringLiteral("Request body refused."))));
        return true;
    }
    if (ec == beasthttp::error::need_more) {
        if (m_input.size() - m_inputPos > kChunkFramingLimit) {
            failFraming();
            return true;
        }
        return fillInput();
    }
    if (ec) {
        m_bodyAbandoned = true;
        endSink(std::make_exception_ptr(
            FormatError(QStringLiteral("Malformed request body: %1").arg(QString::fromStdString(ec.message())))));
        return true;
    }
    if (m_parser->is_done()) {
        m_bodyComplete = true;
        m_timer.stop();
    }
    if (m_inputPos >= m_input.size()) {
        // Hand the block back before the next read allocates one.
        m_input = QByteArray();
        m_inputPos = 0;
    }
    return true;
}

// The unparsed rest of a chunked body has outgrown its limit: either a chunk-size line (with
// its extensions) that does not end, or the trailer section after the last chunk.
void HttpServerConnection::failFraming() {
    const std::string_view rest(m_input.constData() + m_inputPos, std::size_t(m_input.size() - m_inputPos));
    // The CRLF that ends the previous chunk's data comes first; after it, a complete line
    // means the last chunk's size has been read and its trailers are what keeps growing.
    const std::size_t lineStart = rest.substr(0, 2) == "\r\n" ? 2 : 0;
    const bool inTrailers = rest.find("\r\n", lineStart) != std::string_view::npos;
    const QString text = inTrailers ? QStringLiteral("The request's trailer section is too large.")
                                    : QStringLiteral("A chunk-size line of the request body is too long.");
    m_bodyAbandoned = true;
    m_keepAlive = false;
    m_exchange->respond(inTrailers ? 431 : 400, Json{{"error", toStdString(text)}});
    endSink(std::make_exception_ptr(FormatError(text)));
}

bool HttpServerConnection::isWaitingForClient() const {
    switch (m_state) {
    case State::opening:
    case State::handshake:
    case State::head:
    case State::closing: return true;
    case State::body: return m_sink && !m_sinkEnded && !m_bodyComplete && !m_responded;
    }
    return false;
}

bool HttpServerConnection::isIdle(std::chrono::milliseconds quiet) const {
    if (!isWaitingForClient() || hasUnreadInput()) {
        return false;
    }
#ifdef Q_OS_UNIX
    const qintptr descriptor = m_socket->socketDescriptor();
    char byte;
    const ssize_t peeked = descriptor >= 0 ? ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
    if (peeked == 0) {
        return true;  // the client has hung up already
    }
    if (peeked > 0) {
        return false;  // input is on its way in
    }
#endif
    return std::chrono::steady_clock::now() - m_lastProgress >= quiet;
}

void HttpServerConnection::drop() {
    if (m_gone) {
        return;
    }
    m_gone = true;  // nothing more is written
    if (m_state == State::body && m_sink && !m_sinkEnded && !m_bodyComplete) {
        m_bodyAbandoned = true;
        endSink(
            std::make_exception_ptr(SocketError(QStringLiteral("The connection was closed to make room for others."))));
    }
    m_timer.stop();
    m_socket->abort();
    deleteLater();
}

void HttpServerConnection::takeNoMoreRequests() {
    m_keepAlive = false;
    // Between requests (or before the first is complete) nothing is owed to the client.
    if (!m_gone && m_state != State::body && m_state != State::closing && !m_exchange) {
        drop();
    }
}

void HttpServerConnection::refuse(QTcpSocket *socket, int status, const QString &text) {
    socket->write(responseBytes(status, Json{{"error", toStdString(text)}}, "close", true));
    socket->flush();
    socket->abort();
    socket->deleteLater();
}

void HttpServerConnection::endSink(std::exception_ptr error) {
    m_sinkEnded = true;
    const std::shared_ptr<HttpBodySink> sink = m_sink;
    sink->ended(std::move(error));
}

void HttpServerConnection::startNextRequest() {
    m_state = State::head;
    m_parser = std::make_unique<HttpRequestParser>(kHeadLimit);
    m_exchange.reset();
    m_sink.reset();
    m_sinkEnded = false;
    m_bodyComplete = false;
    m_bodyAbandoned = false;
    m_responded = false;
    m_continueSent = false;
    m_socket->setReadBufferSize(kSmallReadBuffer);
    if (m_gone) {
        return;
    }
    m_timer.start(m_timings.headTimeout);
}

void HttpServerConnection::beginClosing() {
    m_state = State::closing;
    m_lastProgress = std::chrono::steady_clock::now();
    m_input.clear();
    m_inputPos = 0;
    m_parser.reset();
    m_sink.reset();
    if (m_gone) {
        return;
    }
    m_timer.start(m_timings.lingerTimeout);
    if (m_socket->bytesToWrite() == 0) {
        shutdownWrite();
    }
}

void HttpServerConnection::shutdownWrite() {
#ifdef Q_OS_UNIX
    // Closing only our sending side lets the client read the answer while its unread body
    // is still arriving; a full close would reset the connection and lose the answer.
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor >= 0) {
        ::shutdown(int(descriptor), SHUT_WR);
    }
#else
    m_socket->disconnectFromHost();
#endif
}

void HttpServerConnection::handleDisconnect() {
    if (m_gone) {
        return;
    }
    // Bytes that arrived before the close still count.
    processInput();
    m_gone = true;
    m_timer.stop();
    if (m_state == State::body && m_sink && !m_sinkEnded) {
        m_bodyAbandoned = true;
        endSink(std::make_exception_ptr(
            SocketError(QStringLiteral("The connection closed before the request body was complete."))));
    }
    deleteLater();
}

void HttpServerConnection::handleTimeout() {
    if (m_state == State::body && m_sink && !m_sinkEnded && !m_bodyComplete) {
        m_bodyAbandoned = true;
        endSink(std::make_exception_ptr(TimeoutError(QStringLiteral("No request data arrived for %1 seconds.")
                                                         .arg(m_timings.bodyIdleTimeout.count() / 1000.0))));
        processInput();
        return;
    }
    if (m_state == State::head && m_parser && !m_parser->got_some() && m_inputPos >= m_input.size() &&
        !hasUnreadInput()) {
        // An idle connection between requests ends politely.
        m_socket->disconnectFromHost();
        return;
    }
    // A silent client, an unfinished request head, or the end of lingering.
    m_gone = true;
    m_socket->abort();
    deleteLater();
}

}  // namespace tavvel
