#include "cli/room_server.h"

#include "domain/clock.h"
#include "domain/connection_payload.h"
#include "domain/errors.h"
#include "domain/random_hex.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextStream>
#include <QUrl>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <cstdio>

namespace tavvel {

namespace http = boost::beast::http;

namespace {

constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;

RoomServer::Reply errorReply(int status, const QString &text) {
    Json body = Json::object();
    body["error"] = jsonString(text);
    return {status, body};
}

// Compares keys without stopping at the first difference, so timing tells nothing about them.
bool sameKey(const QString &given, const QString &expected) {
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

QString utcIsoText(const DateTime &time) {
    return QDateTime::fromMSecsSinceEpoch(time.microsecondsSinceEpoch() / 1000, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The offer as stored and handed out: its known fields only, without the room it came through.
Json storedOffer(const Json &offerJson) {
    ConnectionOffer offer = ConnectionOffer::fromJson(offerJson);
    offer.room.reset();
    return offer.toJson();
}

QByteArray serialize(const RoomServer::Reply &reply) {
    const QByteArray payload = toCompactJson(reply.body);
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)));
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                          QByteArray(reason.data(), static_cast<qsizetype>(reason.size())) + "\r\n";
    response += "Content-Type: application/json; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += payload;
    return response;
}

// One client connection: reads one bounded request, answers it and closes.
class RoomConnection : public QObject {
public:
    RoomConnection(QTcpSocket *socket, RoomServer *server) : QObject(server), _socket(socket), _server(server) {
        socket->setParent(this);
        _parser.eager(true);
        _parser.header_limit(kMaxHeaderBytes);
        _parser.body_limit(RoomServer::kMaxBodyBytes);
        _deadline.setSingleShot(true);
        connect(&_deadline, &QTimer::timeout, this, [this] { _socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, &RoomConnection::_read);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, this, [this] {
            if (_socket->state() == QAbstractSocket::UnconnectedState) {
                deleteLater();
            }
        });
        _deadline.start(RoomServer::kRequestDeadlineMs);
    }

private:
    void _read() {
        if (_answered) {
            _socket->readAll();
            return;
        }
        _pending += _socket->readAll();
        while (!_pending.isEmpty() && !_parser.is_done()) {
            boost::system::error_code error;
            const std::size_t used =
                _parser.put(boost::asio::buffer(_pending.constData(), static_cast<std::size_t>(_pending.size())), error);
            _pending.remove(0, static_cast<qsizetype>(used));
            if (error == http::error::need_more) {
                break;
            }
            if (error == http::error::body_limit) {
                _answer(errorReply(413, QStringLiteral("Request body is too large.")));
                return;
            }
            if (error) {
                _answer(errorReply(400, QStringLiteral("bad_request")));
                return;
            }
        }
        // need_more without progress on a full header budget means the header is too long.
        if (!_parser.is_done() && _pending.size() > static_cast<qsizetype>(kMaxHeaderBytes)) {
            _answer(errorReply(400, QStringLiteral("bad_request")));
            return;
        }
        if (_parser.is_done()) {
            const auto &request = _parser.get();
            const auto method = request.method_string();
            const auto target = request.target();
            _answer(_server->handle(QString::fromLatin1(method.data(), static_cast<qsizetype>(method.size())),
                                    QString::fromLatin1(target.data(), static_cast<qsizetype>(target.size())),
                                    QByteArray(request.body().data(), static_cast<qsizetype>(request.body().size()))));
        }
    }

    void _answer(const RoomServer::Reply &reply) {
        _answered = true;
        _deadline.stop();
        _socket->write(serialize(reply));
        _socket->disconnectFromHost();
        // Give a slow reader a bounded time to take the answer.
        _deadline.start(RoomServer::kRequestDeadlineMs);
    }

    QTcpSocket *_socket;
    RoomServer *_server;
    http::request_parser<http::string_body> _parser;
    QByteArray _pending;
    QTimer _deadline;
    bool _answered = false;
};

}  // namespace

RoomServer::RoomServer(QObject *parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &RoomServer::_acceptConnections);
    _expiryTimer.setInterval(30 * 1000);
    connect(&_expiryTimer, &QTimer::timeout, this, &RoomServer::_dropExpiredRooms);
    _expiryTimer.start();
}

void RoomServer::listen(const QHostAddress &address, quint16 port) {
    if (!_server.listen(address, port)) {
        throw SocketError(_server.errorString());
    }
}

void RoomServer::_acceptConnections() {
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        if (_connections >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++_connections;
        auto *connection = new RoomConnection(socket, this);
        connect(connection, &QObject::destroyed, this, [this] { --_connections; });
    }
}

RoomServer::Reply RoomServer::handle(const QString &method, const QString &target, const QByteArray &body) {
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    if (method == QLatin1String("POST") && path == QLatin1String("/rooms")) {
        return _createRoom(body);
    }
    const QStringList segments = path.split(QLatin1Char('/'));
    // "", "rooms", id, "join"
    if (method == QLatin1String("POST") && segments.size() == 4 && segments[0].isEmpty() &&
        segments[1] == QLatin1String("rooms") && segments[3] == QLatin1String("join") && !segments[2].isEmpty()) {
        return _joinRoom(QUrl::fromPercentEncoding(segments[2].toUtf8()), body);
    }
    return errorReply(404, QStringLiteral("not_found"));
}

RoomServer::Reply RoomServer::_createRoom(const QByteArray &body) {
    Json offer;
    try {
        const Json request = parseJsonObject(body);
        const auto found = request.find("offer");
        if (found == request.end() || !found->is_object()) {
            return errorReply(400, QStringLiteral("offer_required"));
        }
        offer = storedOffer(*found);
    } catch (const TavvelError &error) {
        return errorReply(400, error.text());
    }
    _dropExpiredRooms();
    if (_rooms.size() >= kMaxRooms) {
        return errorReply(503, QStringLiteral("too_many_rooms"));
    }
    QString id;
    do {
        id = randomHex(8);
    } while (_rooms.contains(id));
    Room room;
    room.key = randomHex(16);
    room.expiresAt = DateTime::now().addSeconds(kRoomLifetimeSeconds);
    room.offers.push_back(std::move(offer));
    Json answer = Json::object();
    answer["roomId"] = jsonString(id);
    answer["roomKey"] = jsonString(room.key);
    answer["expiresAt"] = jsonString(utcIsoText(room.expiresAt));
    _rooms.insert(id, std::move(room));
    _creationOrder.push_back(id);
    return {200, answer};
}

RoomServer::Reply RoomServer::_joinRoom(const QString &roomId, const QByteArray &body) {
    Json request;
    Json offer;
    try {
        request = parseJsonObject(body);
        const auto found = request.find("offer");
        if (found == request.end() || !found->is_object()) {
            return errorReply(400, QStringLiteral("offer_required"));
        }
        offer = storedOffer(*found);
    } catch (const TavvelError &error) {
        return errorReply(400, error.text());
    }
    auto room = _rooms.find(roomId);
    if (room != _rooms.end() && room->expiresAt <= DateTime::now()) {
        _rooms.erase(room);
        room = _rooms.end();
    }
    if (room == _rooms.end()) {
        return errorReply(404, QStringLiteral("room_not_found"));
    }
    const auto key = request.find("roomKey");
    if (key == request.end() || !key->is_string() || !sameKey(toQString(key->get<std::string>()), room->key)) {
        return errorReply(403, QStringLiteral("forbidden"));
    }

    // A device that joins again replaces its earlier offer.
    std::vector<Json> &offers = room->offers;
    const auto deviceId = offer.find("deviceId");
    auto same = offers.end();
    if (deviceId != offer.end()) {
        same = std::find_if(offers.begin(), offers.end(), [&](const Json &stored) {
            const auto storedId = stored.find("deviceId");
            return storedId != stored.end() && *storedId == *deviceId;
        });
    }
    if (same != offers.end()) {
        *same = std::move(offer);
    } else if (static_cast<int>(offers.size()) >= kMaxPeersPerRoom) {
        return errorReply(409, QStringLiteral("room_full"));
    } else {
        offers.push_back(std::move(offer));
    }

    Json answer = Json::object();
    answer["peers"] = Json(offers);
    return {200, answer};
}

void RoomServer::_dropExpiredRooms() {
    const DateTime now = DateTime::now();
    while (!_creationOrder.empty()) {
        const auto room = _rooms.constFind(_creationOrder.front());
        if (room != _rooms.constEnd() && room->expiresAt > now) {
            break;
        }
        if (room != _rooms.constEnd()) {
            _rooms.erase(room);
        }
        _creationOrder.pop_front();
    }
}

int runRoomServerCommand(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs a room server through which Tavvel copies that cannot find each other meet."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("0.0.0.0"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QString::number(RoomServer::kDefaultPort));
    parser.addOption(hostOption);
    parser.addOption(portOption);
    QTextStream err(stderr);
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        err << "room-server: "
            << (parser.errorText().isEmpty() ? QStringLiteral("unexpected arguments") : parser.errorText()) << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        help.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), QStringLiteral("Usage: tavvel-cli room-server"));
        QTextStream(stdout) << help;
        return 0;
    }
    QHostAddress address;
    if (!address.setAddress(parser.value(hostOption))) {
        err << "room-server: not an IP address: " << parser.value(hostOption) << Qt::endl;
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "room-server: not a port number: " << parser.value(portOption) << Qt::endl;
        return 2;
    }

    RoomServer server;
    try {
        server.listen(address, static_cast<quint16>(port));
    } catch (const TavvelError &error) {
        err << "room-server: cannot listen on " << address.toString() << " port " << port << ": " << error.message()
            << Qt::endl;
        return 1;
    }
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    QTextStream out(stdout);
    out << "Room server listening on http://" << host << ':' << server.port() << Qt::endl;
    return QCoreApplication::exec();
}

}  // namespace tavvel
