#pragma once
// A loopback HTTP server for tests that answers each request from a handler and records what
// it received, so client behaviour can be checked against answers a real peer rarely gives.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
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

namespace tavvel::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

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

struct CannedReply {
    int status = 200;
    QByteArray body = R"({"status":"ok"})";
    QByteArray contentType = "application/json";
    bool neverAnswer = false;              // keep the request open
    bool hangUp = false;                   // close the connection without an answer
    QByteArray raw;                        // when set, sent as is instead of an HTTP answer
    std::chrono::milliseconds delay{0};    // answer after this long
    std::chrono::milliseconds trickle{0};  // send the answer one byte per this interval
};

class CannedHttpServer {
public:
    using Handler = std::function<CannedReply(const RecordedRequest &)>;

    // Port 0 picks a free port; listening() tells whether a chosen one could be taken.
    explicit CannedHttpServer(quint16 port = 0) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
        const bool listening = m_server.listen(QHostAddress::LocalHost, port);
        if (port == 0) {
            EXPECT_TRUE(listening);
        }
    }

    bool listening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    QList<RecordedRequest> requests;
    QList<QByteArray> connectionStarts;  // the first bytes each connection sent
    int connectionsAccepted = 0;
    int connectionsClosedByClient = 0;

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        boost::beast::http::request_parser<boost::beast::http::string_body> parser;
        QByteArray pending;
        bool sawBytes = false;
    };

    void accept() {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++connectionsAccepted;
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            connection->parser.eager(true);
            connection->parser.body_limit(64 * 1024 * 1024);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { read(*connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                ++connectionsClosedByClient;
                socket->deleteLater();
            });
        }
    }

    void read(Connection &connection) {
        QByteArray bytes = connection.socket->readAll();
        if (!connection.sawBytes) {
            connection.sawBytes = true;
            connectionStarts.append(bytes.left(16));
        }
        connection.pending += bytes;
        while (!connection.pending.isEmpty() && !connection.parser.is_done()) {
            boost::system::error_code error;
            const auto used = connection.parser.put(
                boost::asio::buffer(connection.pending.constData(), std::size_t(connection.pending.size())), error);
            connection.pending.remove(0, qsizetype(used));
            if (error == boost::beast::http::error::need_more) {
                break;
            }
            if (error) {
                connection.socket->abort();
                return;
            }
        }
        if (!connection.parser.is_done()) {
            return;
        }
        const auto &message = connection.parser.get();
        RecordedRequest request;
        request.method = QByteArray(message.method_string().data(), qsizetype(message.method_string().size()));
        request.target = QByteArray(message.target().data(), qsizetype(message.target().size()));
        for (const auto &field : message) {
            request.headers.append({QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                                    QByteArray(field.value().data(), qsizetype(field.value().size()))});
        }
        request.body = QByteArray(message.body().data(), qsizetype(message.body().size()));
        requests.append(request);
        const CannedReply reply = m_handler ? m_handler(request) : CannedReply{};
        if (reply.neverAnswer) {
            return;
        }
        if (reply.delay.count() > 0) {
            QTimer::singleShot(reply.delay, connection.socket,
                               [socket = connection.socket, reply] { answer(socket, reply); });
            return;
        }
        answer(connection.socket, reply);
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
        text += "Connection: keep-alive\r\n\r\n";
        text += reply.body;
        if (reply.trickle.count() > 0) {
            trickle(socket, text, reply.trickle);
            return;
        }
        socket->write(text);
    }

    static void trickle(QPointer<QTcpSocket> socket, QByteArray rest, std::chrono::milliseconds interval) {
        if (!socket || rest.isEmpty()) {
            return;
        }
        socket->write(rest.left(1));
        QTimer::singleShot(interval, socket,
                           [socket, rest = rest.mid(1), interval] { trickle(socket, rest, interval); });
    }

    QTcpServer m_server;
    Handler m_handler;
};

}  // namespace tavvel::test
