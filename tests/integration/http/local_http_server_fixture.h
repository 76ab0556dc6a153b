#pragma once
// A real LocalHttpServer on loopback with recorded events, and a raw client socket that writes
// HTTP by hand, so tests control every byte and every pause.

#include "coro_test.h"
#include "temp_dirs.h"

#include "domain/event_channels.h"
#include "domain/json.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/storage/peer_credentials.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <QDir>
#include <QDirIterator>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tavvel::test {

using namespace std::chrono_literals;

struct RawResponse {
    int status = 0;
    QByteArray body;
    std::map<std::string, std::string> headers;  // lower-case names

    Json json() const { return parseJson(body); }
    std::string header(const std::string &name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// One client connection that sends raw bytes and reads answers while the event loop runs.
class RawConnection {
public:
    // `from`: the local address to connect from (any address of 127.0.0.0/8 on Linux).
    explicit RawConnection(int port, const QHostAddress &from = QHostAddress()) {
        if (!from.isNull()) {
            EXPECT_TRUE(m_socket.bind(from)) << from.toString().toStdString();
        }
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        EXPECT_TRUE(waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const QByteArray &bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next answer (interim 100 answers included), or nothing when none came in time.
    // `toHead`: the answer to a HEAD request, which has no body whatever it announces.
    std::optional<RawResponse> read(std::chrono::milliseconds limit = 10s, bool toHead = false) {
        namespace http = boost::beast::http;
        std::optional<RawResponse> result;
        waitUntil(
            [&] {
                m_buffer += m_socket.readAll();
                if (m_buffer.isEmpty()) {
                    return false;
                }
                http::response_parser<http::string_body> parser;
                parser.eager(true);
                parser.skip(toHead);
                parser.body_limit(boost::none);
                boost::beast::error_code ec;
                const std::size_t used =
                    parser.put(boost::asio::buffer(m_buffer.constData(), std::size_t(m_buffer.size())), ec);
                if (ec || !parser.is_done()) {
                    return false;
                }
                m_buffer.remove(0, qsizetype(used));
                RawResponse response;
                response.status = int(parser.get().result_int());
                response.body = QByteArray::fromStdString(parser.get().body());
                for (const auto &field : parser.get()) {
                    std::string name(field.name_string());
                    for (char &c : name) {
                        c = char(std::tolower(static_cast<unsigned char>(c)));
                    }
                    response.headers[name] = std::string(field.value());
                }
                result = response;
                return true;
            },
            limit);
        return result;
    }

    // Whether the server closed the connection within `limit`.
    bool waitClosed(std::chrono::milliseconds limit = 10s) {
        return waitUntil(
            [this] {
                m_buffer += m_socket.readAll();
                return m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            limit);
    }

    // Goes on over TLS 1.3, presenting `client` as its certificate (none: no certificate) and
    // checking nothing of the server's; false when the handshake failed.
    bool startTls(const PeerCredentials *client) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(QSsl::TlsV1_3OrLater);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (client) {
            configuration.setLocalCertificate(QSslCertificate(client->certificatePem, QSsl::Pem));
            configuration.setPrivateKey(QSslKey(client->privateKeyPem, QSsl::Ec, QSsl::Pem));
        }
        m_socket.setSslConfiguration(configuration);
        m_socket.startClientEncryption();
        return waitUntil([this] {
                   return m_socket.isEncrypted() || m_socket.state() == QAbstractSocket::UnconnectedState;
               }) &&
               m_socket.isEncrypted();
    }
    // The publicKey of the certificate the server presented over TLS.
    QString serverKey() const { return publicKeyOfCertificate(m_socket.peerCertificate().toPem()); }

    void close() { m_socket.abort(); }
    QTcpSocket &socket() { return m_socket; }

private:
    QSslSocket m_socket;
    QByteArray m_buffer;
};

// "METHOD target HTTP/1.1" with a Host, a Content-Length for `body`, extra header lines.
inline QByteArray rawRequest(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                             const QByteArray &extraHeaders = {}) {
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.isEmpty() || method == "POST" || method == "PUT") {
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return request + extraHeaders + "\r\n" + body;
}

inline QByteArray compact(const Json &value) { return toCompactJson(value); }

class LocalHttpServerTest : public ::testing::Test {
protected:
    LocalHttpServerTest() {
        identity = DeviceIdentity::create();
        receiveDirectory = QDir(temp.path()).filePath(QStringLiteral("received"));
        QObject::connect(&messages, &IncomingMessageChannel::published,
                         [this](const IncomingMessage &message) { publishedMessages.push_back(message); });
        QObject::connect(&devices, &RemoteDeviceChannel::published,
                         [this](const RemoteDevice &device) { publishedDevices.push_back(device); });
        QObject::connect(&transfers, &FileTransferTaskChannel::published,
                         [this](const FileTransferTask &task) { publishedTransfers.push_back(task); });
        server = std::make_unique<LocalHttpServer>(identity, &messages, &devices, receiveDirectory, &transfers);
        LocalHttpServer::Timings timings;
        timings.offerDecisionWindow = 60s;
        server->setTimingsForTesting(timings);
        runCoro(server->start());
    }

    int port() const { return server->port(); }

    // One request on a fresh connection.
    RawResponse call(const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                     const QByteArray &extraHeaders = {}, const QHostAddress &from = QHostAddress()) {
        RawConnection connection(port(), from);
        connection.send(rawRequest(method, target, body, extraHeaders));
        auto response = connection.read();
        EXPECT_TRUE(response.has_value()) << method.toStdString() << ' ' << target.toStdString();
        return response.value_or(RawResponse{});
    }

    // A sender object as a peer writes it.
    static Json peer(const QString &id = QStringLiteral("peer-id")) {
        return Json{{"id", toStdString(id)},
                    {"name", "Peer"},
                    {"platform", "linux"},
                    {"publicKey", "key"},
                    {"createdAt", "2024-01-01T00:00:00.000"},
                    {"avatarEmoji", "🐱"}};
    }

    static Json offer(const QString &taskId, const QString &fileName, qint64 size,
                      std::optional<QString> messageType = std::nullopt,
                      const QString &senderId = QStringLiteral("peer-id")) {
        Json body{{"sender", peer(senderId)},
                  {"senderEndpoint", "127.0.0.1:4000"},
                  {"taskId", toStdString(taskId)},
                  {"fileName", toStdString(fileName)},
                  {"size", size}};
        if (messageType) {
            body["messageType"] = toStdString(*messageType);
        }
        body["sentAt"] = "2024-01-01T00:00:00";
        return body;
    }

    // Offers a file that is accepted at once (as chat media are) and returns the answer.
    RawResponse offerAccepted(const QString &taskId, const QString &fileName, qint64 size) {
        return call("POST", "/transfer/offer", compact(offer(taskId, fileName, size, QStringLiteral("image"))));
    }

    RawResponse upload(const QByteArray &taskIdInPath, const QByteArray &bytes,
                       const QHostAddress &from = QHostAddress()) {
        return call("PUT", "/transfer/upload/" + taskIdInPath, bytes, "Content-Type: application/octet-stream\r\n",
                    from);
    }

    QString stored(const QString &name) const { return QDir(receiveDirectory).absoluteFilePath(name); }
    // Where a reception into `name` is written until it is complete.
    QString partial(const QString &name) const { return stored(QStringLiteral(".tavvel-partial/") + name); }

    // Every file below the temporary folder, relative to it.
    QStringList allFiles() const { return temp.files(); }

    std::vector<FileTransferTask> transfersOf(const QString &taskId) const {
        std::vector<FileTransferTask> result;
        for (const auto &task : publishedTransfers) {
            if (task.id == taskId) {
                result.push_back(task);
            }
        }
        return result;
    }

    TempDir temp;
    QString receiveDirectory;
    DeviceIdentity identity;
    IncomingMessageChannel messages;
    RemoteDeviceChannel devices;
    FileTransferTaskChannel transfers;
    std::vector<IncomingMessage> publishedMessages;
    std::vector<RemoteDevice> publishedDevices;
    std::vector<FileTransferTask> publishedTransfers;
    std::unique_ptr<LocalHttpServer> server;
};

}  // namespace tavvel::test
