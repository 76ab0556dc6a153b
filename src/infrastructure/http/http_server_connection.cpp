#include "infrastructure/http/http_server_connection.h"

#include "domain/errors.h"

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

// An answer with a JSON body; `connection` is the Connection header's value, if any.
QByteArray responseBytes(int status, const Json &body, const char *connection, bool withBody) {
    const QByteArray payload = toCompactJson(body);
    QByteArray bytes = statusLine(status);
    bytes += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
    bytes += QByteArray::number(payload.size());
    if (connection) {
        bytes += "\r\nConnection: ";
        bytes += connection;
    }
    bytes += "\r\n\r\n";
    if (withBody) {
        bytes += payload;
    }
    return bytes;
}

}  // namespace

HttpExchange::HttpExchange(HttpServerConnection *connection, HttpRequestHead head)
    : connection_(connection), head_(std::move(head)), peerAddress_(connection->peerAddress()) {}

void HttpExchange::receiveBody(std::shared_ptr<HttpBodySink> sink) {
    if (!connection_) {
        sink->ended(std::make_exception_ptr(SocketError(QStringLiteral("The client closed the connection."))));
        return;
    }
    connection_->attachSink(this, std::move(sink));
}

void HttpExchange::respond(int status, const Json &body) {
    if (responded_) {
        return;
    }
    responded_ = true;
    if (connection_) {
        connection_->sendResponse(this, status, body);
    }
}

HttpServerConnection::HttpServerConnection(QTcpSocket *socket, Dispatcher dispatcher, HttpServerTimings timings,
                                           QObject *parent)
    : QObject(parent), socket_(socket), peerAddress_(socket->peerAddress()), dispatcher_(std::move(dispatcher)),
      timings_(timings) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kSmallReadBuffer);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &HttpServerConnection::handleTimeout);
    connect(socket_, &QTcpSocket::readyRead, this, &HttpServerConnection::processInput);
    connect(socket_, &QTcpSocket::disconnected, this, &HttpServerConnection::handleDisconnect);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        if (state_ == State::closing && socket_->bytesToWrite() == 0) {
            shutdownWrite();
        }
    });
    parser_ = std::make_unique<HttpRequestParser>(kHeadLimit);
    timer_.start(timings_.headTimeout);
    // Data may have arrived before the signals were connected.
    QMetaObject::invokeMethod(this, &HttpServerConnection::processInput, Qt::QueuedConnection);
}

HttpServerConnection::~HttpServerConnection() = default;

void HttpServerConnection::attachSink(HttpExchange *exchange, std::shared_ptr<HttpBodySink> sink) {
    if (exchange != exchange_.get() || sink_) {
        sink->ended(std::make_exception_ptr(StateError(QStringLiteral("The request body was already taken."))));
        return;
    }
    sink_ = std::move(sink);
    sinkEnded_ = false;
    if (gone_ && !bodyComplete_) {
        endSink(std::make_exception_ptr(SocketError(QStringLiteral("The client closed the connection."))));
        return;
    }
    if (!bodyComplete_) {
        socket_->setReadBufferSize(kUploadReadBuffer);
        timer_.start(timings_.bodyIdleTimeout);
        if (exchange_->head().expectContinue && !continueSent_ && !responded_) {
            continueSent_ = true;
            writeRaw("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    processInput();
}

void HttpServerConnection::sendResponse(HttpExchange *exchange, int status, const Json &body) {
    if (exchange != exchange_.get() || responded_) {
        return;
    }
    responded_ = true;
    // The connection can carry another request only when this one was read to its end.
    keepAlive_ = keepAlive_ && exchange_->head().keepAlive && bodyComplete_ && !gone_;
    const char *connection = !keepAlive_ ? "close" : exchange_->head().version < 11 ? "keep-alive" : nullptr;
    // An answer to HEAD never carries a body.
    writeRaw(responseBytes(status, body, connection, exchange_->head().method != "HEAD"));
    processInput();
}

void HttpServerConnection::writeRaw(const QByteArray &bytes) {
    if (gone_ || socket_->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    socket_->write(bytes);
    socket_->flush();
}

void HttpServerConnection::processInput() {
    if (processing_) {
        processAgain_ = true;
        return;
    }
    processing_ = true;
    do {
        processAgain_ = false;
        while (step()) {
        }
    } while (processAgain_);
    processing_ = false;
}

bool HttpServerConnection::step() {
    switch (state_) {
    case State::head:
        return stepHead();
    case State::body:
        return stepBody();
    case State::closing:
        input_.clear();
        inputPos_ = 0;
        if (socket_->bytesAvailable() > 0) {
            socket_->skip(socket_->bytesAvailable());
        }
        return false;
    }
    return false;
}

// Makes sure unparsed input is at hand. When the parser asked for more, the remainder is
// joined with the next read, so the parser always sees one contiguous buffer. The remainder
// is small (a request head and a body's chunk framing are bounded), so moving it costs little.
bool HttpServerConnection::fillInput() {
    const qint64 available = socket_->bytesAvailable();
    if (inputPos_ < input_.size()) {
        if (available <= 0) {
            return false;
        }
        input_.remove(0, inputPos_);
        inputPos_ = 0;
        input_.append(socket_->read(available));
        return true;
    }
    if (available <= 0) {
        return false;
    }
    // A read of everything Qt buffered usually hands over its block without copying.
    input_ = socket_->read(available);
    inputPos_ = 0;
    return !input_.isEmpty();
}

bool HttpServerConnection::stepHead() {
    if (inputPos_ >= input_.size() && !fillInput()) {
        return false;
    }
    boost::system::error_code ec;
    const std::size_t used = parser_->put(
        boost::asio::const_buffer(input_.constData() + inputPos_, std::size_t(input_.size() - inputPos_)), ec);
    inputPos_ += qsizetype(used);
    if (ec == beasthttp::error::need_more) {
        return fillInput();
    }
    if (ec) {
        // The client speaks no HTTP we understand: answer once and hang up.
        const bool tooLarge = ec == beasthttp::error::header_limit;
        exchange_ = std::make_shared<HttpExchange>(this, HttpRequestHead{});
        state_ = State::body;
        bodyAbandoned_ = true;
        keepAlive_ = false;
        exchange_->respond(tooLarge ? 431 : 400,
                           Json{{"error", tooLarge ? "request_header_too_large" : "bad_request"}});
        return true;
    }
    if (!parser_->is_header_done()) {
        return fillInput();
    }
    timer_.stop();
    lastProgress_ = std::chrono::steady_clock::now();
    state_ = State::body;
    bodyComplete_ = parser_->is_done();
    parser_->eager(true);
    exchange_ = std::make_shared<HttpExchange>(this, parser_->head());
    parser_->setBodyCallback([this](std::string_view data) {
        bodyProgressed_ = true;
        return sink_->write(data);
    });
    dispatcher_(exchange_);
    return true;
}

bool HttpServerConnection::stepBody() {
    if (sink_ && !sinkEnded_ && bodyComplete_) {
        endSink(nullptr);
        return true;
    }
    if (responded_) {
        if (sink_ && !sinkEnded_) {
            bodyAbandoned_ = true;
            endSink(std::make_exception_ptr(StateError(QStringLiteral("The request was answered before its body ended."))));
        }
        if (keepAlive_ && bodyComplete_) {
            startNextRequest();
        } else {
            beginClosing();
        }
        return true;
    }
    if (!sink_ || sinkEnded_ || bodyComplete_ || gone_) {
        return false;  // waiting for the handler
    }
    if (inputPos_ >= input_.size() && !fillInput()) {
        return false;
    }
    boost::system::error_code ec;
    bodyProgressed_ = false;
    const std::size_t used = parser_->put(
        boost::asio::const_buffer(input_.constData() + inputPos_, std::size_t(input_.size() - inputPos_)), ec);
    inputPos_ += qsizetype(used);
    if (bodyProgressed_) {
        // Only body bytes count as progress: framing that never ends must not keep the
        // connection open.
        lastProgress_ = std::chrono::steady_clock::now();
        timer_.start(timings_.bodyIdleTimeout);
    }
    if (used > 0) {
        sink_->readDone();
    }
    if (ec == HttpRequestParser::bodyRefused()) {
        bodyAbandoned_ = true;
        endSink(std::make_exception_ptr(FormatError(QStringLiteral("Request body refused."))));
        return true;
    }
    if (ec == beasthttp::error::need_more) {
        if (input_.size() - inputPos_ > kChunkFramingLimit) {
            failFraming();
            return true;
        }
        return fillInput();
    }
    if (ec) {
        bodyAbandoned_ = true;
        endSink(std::make_exception_ptr(
            FormatError(QStringLiteral("Malformed request body: %1").arg(QString::fromStdString(ec.message())))));
        return true;
    }
    if (parser_->is_done()) {
        bodyComplete_ = true;
        timer_.stop();
    }
    if (inputPos_ >= input_.size()) {
        // Hand the block back before the next read allocates one.
        input_ = QByteArray();
        inputPos_ = 0;
    }
    return true;
}

// The unparsed rest of a chunked body has outgrown its limit: either a chunk-size line (with
// its extensions) that does not end, or the trailer section after the last chunk.
void HttpServerConnection::failFraming() {
    const std::string_view rest(input_.constData() + inputPos_, std::size_t(input_.size() - inputPos_));
    // The CRLF that ends the previous chunk's data comes first; after it, a complete line
    // means the last chunk's size has been read and its trailers are what keeps growing.
    const std::size_t lineStart = rest.substr(0, 2) == "\r\n" ? 2 : 0;
    const bool inTrailers = rest.find("\r\n", lineStart) != std::string_view::npos;
    const QString text = inTrailers ? QStringLiteral("The request's trailer section is too large.")
                                    : QStringLiteral("A chunk-size line of the request body is too long.");
    bodyAbandoned_ = true;
    keepAlive_ = false;
    exchange_->respond(inTrailers ? 431 : 400, Json{{"error", toStdString(text)}});
    endSink(std::make_exception_ptr(FormatError(text)));
}

bool HttpServerConnection::isWaitingForClient() const {
    switch (state_) {
    case State::head:
    case State::closing:
        return true;
    case State::body:
        return sink_ && !sinkEnded_ && !bodyComplete_ && !responded_;
    }
    return false;
}

bool HttpServerConnection::isIdle(std::chrono::milliseconds quiet) const {
    if (!isWaitingForClient() || socket_->bytesAvailable() > 0) {
        return false;
    }
#ifdef Q_OS_UNIX
    const qintptr descriptor = socket_->socketDescriptor();
    char byte;
    const ssize_t peeked = descriptor >= 0 ? ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) : -1;
    if (peeked == 0) {
        return true;  // the client has hung up already
    }
    if (peeked > 0) {
        return false;  // input is on its way in
    }
#endif
    return std::chrono::steady_clock::now() - lastProgress_ >= quiet;
}

void HttpServerConnection::drop() {
    if (gone_) {
        return;
    }
    gone_ = true;  // nothing more is written
    if (state_ == State::body && sink_ && !sinkEnded_ && !bodyComplete_) {
        bodyAbandoned_ = true;
        endSink(std::make_exception_ptr(
            SocketError(QStringLiteral("The connection was closed to make room for others."))));
    }
    timer_.stop();
    socket_->abort();
    deleteLater();
}

void HttpServerConnection::refuse(QTcpSocket *socket, int status, const QString &text) {
    socket->write(responseBytes(status, Json{{"error", toStdString(text)}}, "close", true));
    socket->flush();
    socket->abort();
    socket->deleteLater();
}

void HttpServerConnection::endSink(std::exception_ptr error) {
    sinkEnded_ = true;
    const std::shared_ptr<HttpBodySink> sink = sink_;
    sink->ended(std::move(error));
}

void HttpServerConnection::startNextRequest() {
    state_ = State::head;
    parser_ = std::make_unique<HttpRequestParser>(kHeadLimit);
    exchange_.reset();
    sink_.reset();
    sinkEnded_ = false;
    bodyComplete_ = false;
    bodyAbandoned_ = false;
    responded_ = false;
    continueSent_ = false;
    socket_->setReadBufferSize(kSmallReadBuffer);
    if (gone_) {
        return;
    }
    timer_.start(timings_.headTimeout);
}

void HttpServerConnection::beginClosing() {
    state_ = State::closing;
    lastProgress_ = std::chrono::steady_clock::now();
    input_.clear();
    inputPos_ = 0;
    parser_.reset();
    sink_.reset();
    if (gone_) {
        return;
    }
    timer_.start(timings_.lingerTimeout);
    if (socket_->bytesToWrite() == 0) {
        shutdownWrite();
    }
}

void HttpServerConnection::shutdownWrite() {
#ifdef Q_OS_UNIX
    // Closing only our sending side lets the client read the answer while its unread body
    // is still arriving; a full close would reset the connection and lose the answer.
    const qintptr descriptor = socket_->socketDescriptor();
    if (descriptor >= 0) {
        ::shutdown(int(descriptor), SHUT_WR);
    }
#else
    socket_->disconnectFromHost();
#endif
}

void HttpServerConnection::handleDisconnect() {
    if (gone_) {
        return;
    }
    // Bytes that arrived before the close still count.
    processInput();
    gone_ = true;
    timer_.stop();
    if (state_ == State::body && sink_ && !sinkEnded_) {
        bodyAbandoned_ = true;
        endSink(std::make_exception_ptr(
            SocketError(QStringLiteral("The connection closed before the request body was complete."))));
    }
    deleteLater();
}

void HttpServerConnection::handleTimeout() {
    if (state_ == State::body && sink_ && !sinkEnded_ && !bodyComplete_) {
        bodyAbandoned_ = true;
        endSink(std::make_exception_ptr(TimeoutError(
            QStringLiteral("No request data arrived for %1 seconds.").arg(timings_.bodyIdleTimeout.count() / 1000.0))));
        processInput();
        return;
    }
    if (state_ == State::head && parser_ && !parser_->got_some() && inputPos_ >= input_.size() &&
        socket_->bytesAvailable() == 0) {
        // An idle connection between requests ends politely.
        socket_->disconnectFromHost();
        return;
    }
    // A silent client, an unfinished request head, or the end of lingering.
    gone_ = true;
    socket_->abort();
    deleteLater();
}

}  // namespace tavvel
