#pragma once
// A loopback HTTP server for tests that answers each request from a handler and records what
// it received, so client behaviour can be checked against answers a real peer rarely gives.
// Given credentials it serves HTTPS instead (TLS 1.3, asking the client for its certificate),
// and optionally plain HTTP on the same port, the first byte of a connection deciding.

#include "infrastructure/storage/peer_credentials.h"
#include <QByteArray>

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavvel::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool encrypted = false;  // came over TLS
    // Over TLS: the certificate the client presented (PEM), empty when it presented none.
    QByteArray clientCertificatePem;

    QByteArray header(const QByteArray &name) const {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
    bool hasHeader(const QByteArray &name) const {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    }
};

// Accepts connections as QSslSockets and hands each one over once it is readable in plain, or,
// when it starts with a TLS handshake record, once the handshake completed.
class TlsSwitchingServer : public QTcpServer {
public:
    TlsSwitchingServer(const PeerCredentials &credentials, bool plainToo)
        : m_plainToo(plainToo) {
        m_configuration = QSslConfiguration::defaultConfiguration();
        m_configuration.setLocalCertificate(QSslCertificate(credentials.certificatePem, QSsl::Pem));
        m_configuration.setPrivateKey(QSslKey(credentials.privateKeyPem, QSsl::Ec, QSsl::Pem));
        m_configuration.setProtocol(QSsl::TlsV1_3OrLater);
        m_configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    }

    int handshakesStarted = 0;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(m_configuration);
        auto decided = std::make_shared<QMetaObject::Connection>();
        *decided = connect(socket, &QSslSocket::readyRead, this, [this, socket, decided] {
            disconnect(*decided);
            char first = 0;
            if (socket->peek(&first, 1) != 1) {
                return;
            }
            if (first == 0x16) {  // a TLS handshake record
                ++handshakesStarted;
                connect(socket, &QSslSocket::encrypted, this, [this, socket] { handOver(socket); });
                connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
                socket->startServerEncryption();
            } else if (m_plainToo) {
                handOver(socket);
            } else {
                socket->abort();
            }
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void handOver(QSslSocket *socket) {
        socket->disconnect(this);
        addPendingConnection(socket);
        Q_EMIT newConnection();
    }

    QSslConfiguration m_configuration;
    bool m_plainToo;
};

struct CannedReply {
    int status = 200;
    QByteArray body = R"({"status":"ok"})";
    QByteArray contentType = "application/json";
    bool neverAnswer = false;                      // keep the request open
    bool hangUp = false;                           // close the connection without an answer
    QByteArray raw;                                // when set, sent as is instead of an HTTP answer
    std::chrono::milliseconds delay{0};            // answer after this long
    std::chrono::milliseconds trickle{0};          // send the answer one byte per this interval
    QList<QPair<QByteArray, QByteArray>> headers;  // sent after the usual ones
    bool closeAfterAnswer = false;                 // close a kept-alive connection once answered
};

class CannedHttpServer {
public:
    using Handler = std::function<CannedReply(const RecordedRequest &)>;

    // Port 0 picks a free port; listening() tells whether a chosen one could be taken.
    explicit CannedHttpServer(quint16 port = 0)
        : m_server(std::make_unique<QTcpServer>()) {
        listen(port);
    }

    // Serves HTTPS with this certificate and key, and with `plainToo` plain HTTP as well.
    explicit CannedHttpServer(const PeerCredentials &credentials, bool plainToo = false)
        : m_server(std::make_unique<TlsSwitchingServer>(credentials, plainToo)) {
        listen(0);
    }

    bool listening() const { return m_server->isListening(); }
    quint16 port() const { return m_server->serverPort(); }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QList<RecordedRequest> requests;
    QList<QByteArray> connectionStarts;  // the first bytes each connection sent
    int connectionsAccepted = 0;         // over TLS: once the handshake completed
    int connectionsClosedByClient = 0;
    int tlsHandshakesStarted() const {
        const auto *switching = dynamic_cast<const TlsSwitchingServer *>(m_server.get());
        return switching ? switching->handshakesStarted : 0;
    }
    // Sent, and the connection closed, when what a connection sends is not HTTP; empty: reset.
    QByteArray answerToNonHttp;

private:
    void listen(quint16 port) {
        QObject::connect(m_server.get(), &QTcpServer::newConnection, [this] { accept(); });
        const bool listening = m_server->listen(QHostAddress::LocalHost, port);
        if (port == 0) {
            EXPECT_TRUE(listening);
        }
    }

    struct Connection {
        QPointer<QTcpSocket> socket;
        bool encrypted = false;
        QByteArray clientCertificatePem;
        std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
        QByteArray pending;
        bool sawBytes = false;

        // A kept-alive connection reads each request with a parser of its own.
        void expectRequest() {
            parser.emplace();
            parser->eager(true);
            parser->body_limit(64 * 1024 * 1024);
        }
    };

    void accept() {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            ++connectionsAccepted;
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            if (const auto *secure = qobject_cast<QSslSocket *>(socket); secure && secure->isEncrypted()) {
                connection->encrypted = true;
                connection->clientCertificatePem = secure->peerCertificate().toPem();
            }
            connection->expectRequest();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { read(*connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                ++connectionsClosedByClient;
                socket->deleteLater();
            });
            if (socket->bytesAvailable() > 0) {
                read(*connection);
            }
        }
    }

    void read(Connection &connection) {
        QByteArray bytes = connection.socket->readAll();
        if (!connection.sawBytes) {
            connection.sawBytes = true;
            connectionStarts.append(bytes.left(16));
        }
        connection.pending += bytes;
        while (connection.socket && connection.parser && !connection.pending.isEmpty()) {
            if (!readRequest(connection)) {
                return;
            }
        }
    }

    // Parses what is pending; once a request is complete, records and answers it and returns true.
    bool readRequest(Connection &connection) {
        while (!connection.pending.isEmpty() && !connection.parser->is_done()) {
            boost::system::error_code error;
            const auto used = connection.parser->put(
                boost::asio::buffer(connection.pending.constData(), std::size_t(connection.pending.size())), error);
            connection.pending.remove(0, qsizetype(used));
            if (error == boost::beast::http::error::need_more) {
                break;
            }
            if (error) {
                if (answerToNonHttp.isEmpty()) {
                    connection.socket->abort();
                } else {
                    connection.socket->write(answerToNonHttp);
                    connection.socket->disconnectFromHost();
                }
                connection.parser.reset();
                return false;
            }
        }
        if (!connection.parser->is_done()) {
            return false;
        }
        const auto message = connection.parser->release();
        connection.expectRequest();
        RecordedRequest request;
        request.method = QByteArray(message.method_string().data(), qsizetype(message.method_string().size()));
        request.target = QByteArray(message.target().data(), qsizetype(message.target().size()));
        for (const auto &field : message) {
            request.headers.append({QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                                    QByteArray(field.value().data(), qsizetype(field.value().size()))});
        }
        request.body = QByteArray(message.body().data(), qsizetype(message.body().size()));
        request.encrypted = connection.encrypted;
        request.clientCertificatePem = connection.clientCertificatePem;
        requests.append(request);
        const CannedReply reply = m_handler ? m_handler(request) : CannedReply{};
        if (reply.neverAnswer) {
            connection.parser.reset();  // nothing more is read on this connection
            return false;
        }
        if (reply.delay.count() > 0) {
            QTimer::singleShot(reply.delay, connection.socket,
                               [socket = connection.socket, reply] { answer(socket, reply); });
            return true;
        }
        answer(connection.socket, reply);
        return true;
    }

    static void answer(QPointer<QTcpSocket> socket, const CannedReply &reply) {
        if (!socket) {
            return;
        }
        if (reply.hangUp) {
            socket->disconnectFromHost();
            return;
        }
        if (!reply.raw.isEmpty()) {
            socket->write(reply.raw);
            socket->disconnectFromHost();
            return;
        }
        // Keep-alive on purpose: the client must close the connection itself.
        QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status) + " Canned\r\n";
        text += "Content-Type: " + reply.contentType + "\r\n";
        text += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto &[name, value] : reply.headers) {
            text += name + ": " + value + "\r\n";
        }
        text += "Connection: keep-alive\r\n\r\n";
        text += reply.body;
        if (reply.trickle.count() > 0) {
            trickle(socket, text, reply.trickle);
            return;
        }
        socket->write(text);
        if (reply.closeAfterAnswer) {
            socket->disconnectFromHost();
        }
    }

    static void trickle(QPointer<QTcpSocket> socket, QByteArray rest, std::chrono::milliseconds interval) {
        if (!socket || rest.isEmpty()) {
            return;
        }
        socket->write(rest.left(1));
        QTimer::singleShot(interval, socket,
                           [socket, rest = rest.mid(1), interval] { trickle(socket, rest, interval); });
    }

    std::unique_ptr<QTcpServer> m_server;
    Handler m_handler;
};

}  // namespace tavvel::test
