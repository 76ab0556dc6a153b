/*
 * Accepts TCP connections, reads one HTTP request from each and answers it in JSON, keeping rooms
 * in memory so that peers can swap connection offers. A RoomConnection collects and parses the
 * bytes, passes the request to RoomServer::handle and closes after the reply. handle routes to
 * creating or joining a room; both check the source address's record before they touch the rooms.
 * Room table, creation order and byte total must change together. Sockets and timers work through
 * one Qt event loop, and no lock guards this state.
 */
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
#include <optional>

namespace tavvel {

namespace http = boost::beast::http;

namespace {

// Serves twice: as the parser's own header limit and, in RoomConnection::_read, as the most
// unparsed input that may pile up.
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
    // Equal lengths are needed because the loop below indexes both arrays by one counter. Only the
    // contents are compared in full; a difference in length ends the comparison at once.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Collects each differing bit, so one mismatch anywhere leaves the result non-zero while
        // the loop still runs to the end.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// The offer as stored and handed out: its known fields only, without the room it came through.
Json storedOffer(const Json &offerJson) {
    // The round trip through ConnectionOffer is what filters the client's JSON: whatever fromJson
    // does not take up cannot reach the stored text or other peers.
    ConnectionOffer offer = ConnectionOffer::fromJson(offerJson);
    offer.room.reset();
    return offer.toJson();
}

// Reads a room request: its JSON object and the offer it carries, as stored. Gives the answer
// that refuses it when either is missing or malformed.
std::optional<RoomServer::Reply> readOfferRequest(const QByteArray &body, Json &request, Json &offer) {
    // A TavvelError from the parse or from the offer's conversion becomes a 400 carrying its text.
    // The output arguments may be half filled then, so callers use them only when nothing is
    // returned.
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
    return std::nullopt;
}

qint64 nowMicroseconds() { return DateTime::now().microsecondsSinceEpoch(); }

constexpr qint64 kMicrosecondsPerSecond = 1000000;
constexpr qint64 kWindowMicroseconds = RoomServer::kAddressWindowSeconds * kMicrosecondsPerSecond;

// Drops the times that left the window.
void forgetBefore(std::deque<qint64> &times, qint64 cutoff) {
    // Times are appended as they happen, so the oldest is in front and the loop can stop at the
    // first one still inside. A time exactly one window old is dropped, which matches the moment
    // that retryText announces.
    while (!times.empty() && times.front() <= cutoff) {
        times.pop_front();
    }
}

// "try again in 9 seconds" for a wait that ends at `until`.
QString retryText(qint64 until, qint64 now) {
    // Rounds up so that a client who waits as told is not early: 8,200,000 microseconds left give
    // (8,200,000 + 999,999) / 1,000,000 = 9 seconds. The lower bound of 1 avoids telling anyone to
    // wait zero seconds.
    const qint64 seconds = std::max<qint64>(1, (until - now + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond);
    return QStringLiteral("try again in %1.").arg(durationText(std::chrono::seconds(seconds)));
}

// The key under which a source address gets its share.
QString addressKey(const QHostAddress &address) {
    bool isIpv4 = false;
    // Also succeeds for an IPv4 address mapped into IPv6, so a client counts as the same source
    // whether it arrives on an IPv4 or a dual-stack socket.
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4) {
        return QHostAddress(ipv4).toString();
    }
    Q_IPV6ADDR ipv6 = address.toIPv6Address();
    // Clears the last 8 of the 16 bytes, which leaves the 64-bit prefix: hosts that differ only in
    // the lower half share one record.
    std::fill(std::begin(ipv6.c) + 8, std::end(ipv6.c), quint8(0));
    return QHostAddress(ipv6).toString() + QStringLiteral("/64");
}

RoomServer::Reply serverFull() { return errorReply(503, QStringLiteral("The room server is full; try again later.")); }

QByteArray serialize(const RoomServer::Reply &reply) {
    const QByteArray payload = toCompactJson(reply.body);
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)));
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                          QByteArray(reason.data(), static_cast<qsizetype>(reason.size())) + "\r\n";
    response += "Content-Type: application/json; charset=utf-8\r\n";
    // Counts the bytes of the encoded payload, not characters, so text outside ASCII does not cut
    // the body short.
    response += "Content-Length: " + QByteArray::number(payload.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += payload;
    return response;
}

// One client connection: reads one bounded request, answers it and closes.
class RoomConnection : public QObject {
public:
    RoomConnection(QTcpSocket *socket, RoomServer *server)
        : QObject(server),
          m_socket(socket),
          m_server(server),
          m_client(socket->peerAddress()) {
        // The connection owns the socket and the server owns the connection, so deleting the
        // connection is enough to release both the socket and its place in the counts.
        socket->setParent(this);
        // Lets one put call go on from the header into the body; without it the parser stops once
        // the header is complete.
        m_parser.eager(true);
        m_parser.header_limit(kMaxHeaderBytes);
        m_parser.body_limit(RoomServer::kMaxBodyBytes);
        m_deadline.setSingleShot(true);
        // Aborting a connected socket emits disconnected, which in turn schedules this object's
        // deletion.
        connect(&m_deadline, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, &RoomConnection::_read);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, this, [this] {
            // Covers errors that leave the socket closed. Errors in other states leave the cleanup
            // to the disconnected signal or the deadline, and a second deleteLater does no harm.
            if (m_socket->state() == QAbstractSocket::UnconnectedState) {
                deleteLater();
            }
        });
        // Started once for the whole request and not renewed by arriving data, so sending a byte
        // now and then does not keep a connection open.
        m_deadline.start(RoomServer::kRequestDeadlineMs);
    }

private:
    void _read() {
        // One connection gets one answer: later bytes are read and thrown away, so they neither
        // pile up in the socket nor reach the parser again.
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_pending += m_socket->readAll();
        while (!m_pending.isEmpty() && !m_parser.is_done()) {
            boost::system::error_code error;
            const std::size_t used = m_parser.put(
                boost::asio::buffer(m_pending.constData(), static_cast<std::size_t>(m_pending.size())), error);
            // Bytes the parser did not use stay at the front and are offered again together with
            // what the next read brings.
            m_pending.remove(0, static_cast<qsizetype>(used));
            // Not a failure: the request is merely incomplete, and the next readyRead continues
            // it.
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
        if (!m_parser.is_done() && m_pending.size() > static_cast<qsizetype>(kMaxHeaderBytes)) {
            _answer(errorReply(400, QStringLiteral("bad_request")));
            return;
        }
        // Reached with an unfinished request too, in which case nothing is answered yet and the
        // deadline keeps running.
        if (m_parser.is_done()) {
            const auto &request = m_parser.get();
            const auto method = request.method_string();
            const auto target = request.target();
            _answer(m_server->handle(m_client,
                                     QString::fromLatin1(method.data(), static_cast<qsizetype>(method.size())),
                                     QString::fromLatin1(target.data(), static_cast<qsizetype>(target.size())),
                                     QByteArray(request.body().data(), static_cast<qsizetype>(request.body().size()))));
        }
    }

    void _answer(const RoomServer::Reply &reply) {
        // Set before writing, so any further input goes to the discarding branch of _read and no
        // second reply can be written.
        m_answered = true;
        m_deadline.stop();
        m_socket->write(serialize(reply));
        // Closes only after the buffered reply has been written, unlike abort, which would throw
        // it away.
        m_socket->disconnectFromHost();
        // Give a slow reader a bounded time to take the answer.
        m_deadline.start(RoomServer::kRequestDeadlineMs);
    }

    QTcpSocket *m_socket;
    RoomServer *m_server;
    // Copied while the socket is connected, because the socket no longer reports its peer after a
    // disconnect.
    const QHostAddress m_client;
    http::request_parser<http::string_body> m_parser;
    QByteArray m_pending;
    QTimer m_deadline;
    bool m_answered = false;
};

}  // namespace

RoomServer::RoomServer(QObject *parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &RoomServer::_acceptConnections);
    m_expiryTimer.setInterval(30 * 1000);
    // The sweep bounds how long dead entries linger. Correctness does not depend on it, since
    // creating and joining check expiry and windows themselves.
    connect(&m_expiryTimer, &QTimer::timeout, this, [this] {
        _dropExpiredRooms();
        _forgetIdleAddresses();
    });
    m_expiryTimer.start();
}

void RoomServer::listen(const QHostAddress &address, quint16 port) {
    if (!m_server.listen(address, port)) {
        throw SocketError(m_server.errorString());
    }
}

void RoomServer::_acceptConnections() {
    // One newConnection signal can stand for several waiting sockets, so the queue is emptied each
    // time.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QString address = addressKey(socket->peerAddress());
        // The overall limit is tested first, so a full server makes no new address record. A null
        // result means refusal, whether the connections or the address table ran out.
        AddressUse *use = m_connections < kMaxConnections ? _use(address) : nullptr;
        if (use && use->connections >= kConnectionsPerAddress) {
            // Told why when the answer fits into the socket at once; never waited for.
            socket->write(serialize(
                errorReply(429, QStringLiteral("Too many open connections from this address; try again shortly."))));
            socket->flush();
            use = nullptr;
        }
        if (!use) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Both counters go up before the connection object exists and come down once when it is
        // destroyed, however it ended.
        ++m_connections;
        ++use->connections;
        auto *connection = new RoomConnection(socket, this);
        connect(connection, &QObject::destroyed, this, [this, address] {
            --m_connections;
            // Looks the record up again by its key, since a pointer kept from the accept would
            // dangle once the hash moves its entries.
            const auto found = m_addresses.find(address);
            if (found != m_addresses.end()) {
                --found->connections;
            }
        });
    }
}

RoomServer::AddressUse *RoomServer::_use(const QString &address) {
    // The returned pointer holds only until m_addresses next gains or loses an entry. Callers may
    // change m_rooms while they use it, but must not call _use for another address in between.
    auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        // Checked only for unknown addresses, so those already recorded keep being served while
        // the table is full.
        if (m_addresses.size() >= kMaxTrackedAddresses) {
            return nullptr;
        }
        found = m_addresses.insert(address, AddressUse());
    }
    return &*found;
}

RoomServer::Reply RoomServer::handle(const QHostAddress &client, const QString &method, const QString &target,
                                     const QByteArray &body) {
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    if (method == QLatin1String("POST") && path == QLatin1String("/rooms")) {
        return _createRoom(addressKey(client), body);
    }
    const QStringList segments = path.split(QLatin1Char('/'));
    // "", "rooms", id, "join"
    if (method == QLatin1String("POST") && segments.size() == 4 && segments[0].isEmpty() &&
        segments[1] == QLatin1String("rooms") && segments[3] == QLatin1String("join") && !segments[2].isEmpty()) {
        // Decoded after the split, so an encoded slash inside the id cannot add a path segment.
        return _joinRoom(addressKey(client), QUrl::fromPercentEncoding(segments[2].toUtf8()), body);
    }
    return errorReply(404, QStringLiteral("not_found"));
}

RoomServer::Reply RoomServer::_createRoom(const QString &address, const QByteArray &body) {
    Json request;
    Json offer;
    // A malformed request is turned away before it costs the address anything or creates a record
    // for it.
    if (const auto refusal = readOfferRequest(body, request, offer)) {
        return *refusal;
    }
    // Must come before the limits below, or rooms already expired would still count against the
    // room number and the byte budget.
    _dropExpiredRooms();
    AddressUse *use = _use(address);
    if (!use) {
        return serverFull();
    }
    const qint64 now = nowMicroseconds();
    forgetBefore(use->creates, now - kWindowMicroseconds);
    if (static_cast<int>(use->creates.size()) >= kRoomsPerAddress) {
        return errorReply(429, QStringLiteral("Too many rooms created from this address; ") +
                                   retryText(use->creates.front() + kWindowMicroseconds, now));
    }
    StoredOffer stored = _keptOffer(offer);
    // An offer of 300 bytes, for example, is charged as 512 + 300 = 812. The same figure is kept
    // in the room so that _dropRoom gives back exactly what was taken.
    const qint64 bytes = kRoomOverheadBytes + stored.json.size();
    if (m_rooms.size() >= kMaxRooms || m_storedBytes + bytes > kMaxStoredBytes) {
        return serverFull();
    }
    QString id;
    // Draws again on a collision, because inserting under an existing id would replace a live room
    // and upset the byte total.
    do {
        id = randomHex(8);
    } while (m_rooms.contains(id));
    Room room;
    room.key = randomHex(16);
    room.expiresAt = DateTime::now().addSeconds(kRoomLifetimeSeconds);
    room.offers.push_back(std::move(stored));
    room.bytes = bytes;
    Json answer = Json::object();
    answer["roomId"] = jsonString(id);
    answer["roomKey"] = jsonString(room.key);
    answer["expiresAt"] = jsonString(room.expiresAt.toUtcText());
    // The room is moved away here, so the answer had to take its key and expiry before this line.
    m_rooms.insert(id, std::move(room));
    m_creationOrder.push_back(id);
    m_storedBytes += bytes;
    // Recorded only on success; a refusal for a full server does not use up the address's share.
    use->creates.push_back(now);
    return {200, answer};
}

RoomServer::Reply RoomServer::_joinRoom(const QString &address, const QString &roomId, const QByteArray &body) {
    AddressUse *use = _use(address);
    if (!use) {
        return serverFull();
    }
    const qint64 now = nowMicroseconds();
    // Comes before the join is counted, so attempts during a shut-out neither use up joins nor
    // lengthen the wait.
    if (use->shutOutUntil > now) {
        return errorReply(429, QStringLiteral("Too many wrong room keys from this address; ") +
                                   retryText(use->shutOutUntil, now));
    }
    forgetBefore(use->joins, now - kWindowMicroseconds);
    if (static_cast<int>(use->joins.size()) >= kJoinsPerAddress) {
        return errorReply(429, QStringLiteral("Too many joins from this address; ") +
                                   retryText(use->joins.front() + kWindowMicroseconds, now));
    }
    // Counted before the body is even read: malformed requests, unknown rooms and wrong keys cost
    // a join just as a success does.
    use->joins.push_back(now);

    Json request;
    Json offer;
    if (const auto refusal = readOfferRequest(body, request, offer)) {
        return *refusal;
    }
    auto room = m_rooms.find(roomId);
    // A room past its expiry may still be in the table between sweeps and is treated as unknown.
    // Dropping it invalidates the iterator, hence the reset to end.
    if (room != m_rooms.end() && room->expiresAt <= DateTime::now()) {
        _dropRoom(roomId);
        room = m_rooms.end();
    }
    if (room == m_rooms.end()) {
        // An unknown room counts like a wrong key, so guessing ids runs into the same growing wait
        // as guessing keys.
        _noteWrongKey(*use, now);
        return errorReply(404, QStringLiteral("room_not_found"));
    }
    const auto key = request.find("roomKey");
    // A key that is missing or not a string gets the same answer, and the same mark against the
    // address, as one that does not match.
    if (key == request.end() || !key->is_string() || !sameKey(toQString(key->get<std::string>()), room->key)) {
        _noteWrongKey(*use, now);
        return errorReply(403, QStringLiteral("forbidden"));
    }

    // A device that joins again replaces its earlier offer, but only with the key it came with:
    // the room key alone must not let one device take another's place.
    StoredOffer stored = _keptOffer(offer);
    std::vector<StoredOffer> &offers = room->offers;
    auto same = offers.end();
    // Without this test, offers that carry no device id would all compare equal through their
    // empty string and replace one another; instead each is appended.
    if (offer.contains("deviceId")) {
        same = std::find_if(offers.begin(), offers.end(),
                            [&](const StoredOffer &known) { return known.deviceId == stored.deviceId; });
    }
    // Two absent keys compare equal, while an absent and a present one differ and are refused.
    if (same != offers.end() && same->publicKey != stored.publicKey) {
        return errorReply(409, QStringLiteral("Another device with this id is already in the room."));
    }
    // The limit applies to newcomers only, so a device already inside can renew its offer in a
    // full room.
    if (same == offers.end() && static_cast<int>(offers.size()) >= kMaxPeersPerRoom) {
        return errorReply(409, QStringLiteral("room_full"));
    }
    // Negative when a shorter offer replaces a longer one: 250 bytes for 300 give -50. Such a
    // change passes even with the budget used up, since only growth is tested.
    const qint64 added = stored.json.size() - (same != offers.end() ? same->json.size() : 0);
    if (added > 0 && m_storedBytes + added > kMaxStoredBytes) {
        return serverFull();
    }
    if (same != offers.end()) {
        *same = std::move(stored);
    } else {
        offers.push_back(std::move(stored));
    }
    room->bytes += added;
    m_storedBytes += added;

    // Built after the offer went in, so the list includes the joining device itself.
    Json peers = Json::array();
    for (const StoredOffer &known : offers) {
        peers.push_back(parseJson(known.json));
    }
    Json answer = Json::object();
    answer["peers"] = std::move(peers);
    return {200, answer};
}

RoomServer::StoredOffer RoomServer::_keptOffer(const Json &offer) {
    return {optionalString(offer, "deviceId").value_or(QString()), optionalString(offer, "publicKey"),
            toCompactJson(offer)};
}

void RoomServer::_noteWrongKey(AddressUse &use, qint64 now) {
    // Measured from the latest wrong key, not the first, so a slow but steady series keeps
    // counting up.
    if (now - use.lastWrongKey > kWindowMicroseconds) {
        use.wrongKeys = 0;
    }
    ++use.wrongKeys;
    use.lastWrongKey = now;
    const int beyond = use.wrongKeys - kWrongKeysBeforeBackOff;
    if (beyond >= 0) {
        // The fifth wrong key gives 1 << 0 = 1 second, the sixth 2, the fourteenth 512, and the
        // fifteenth would give 1024 but is held at 600. The test for 20 keeps the shift in range
        // however high the count goes.
        const qint64 seconds = beyond >= 20 ? kMaxBackOffSeconds : std::min(qint64(1) << beyond, kMaxBackOffSeconds);
        use.shutOutUntil = now + seconds * kMicrosecondsPerSecond;
    }
}

void RoomServer::_dropRoom(const QString &id) {
    // Does nothing for an unknown id. The id stays in m_creationOrder, where _dropExpiredRooms
    // discards it once it reaches the front.
    const auto room = m_rooms.constFind(id);
    if (room != m_rooms.constEnd()) {
        m_storedBytes -= room->bytes;
        m_rooms.erase(room);
    }
}

void RoomServer::_dropExpiredRooms() {
    const DateTime now = DateTime::now();
    while (!m_creationOrder.empty()) {
        const auto room = m_rooms.constFind(m_creationOrder.front());
        // Stops at the first room still alive, as those behind it expire later. An id whose room a
        // join already dropped does not stop the loop.
        if (room != m_rooms.constEnd() && room->expiresAt > now) {
            break;
        }
        // The id is passed by reference from the queue, so it may be popped only after the room is
        // gone.
        _dropRoom(m_creationOrder.front());
        m_creationOrder.pop_front();
    }
}

void RoomServer::_forgetIdleAddresses() {
    const qint64 now = nowMicroseconds();
    const qint64 cutoff = now - kWindowMicroseconds;
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        AddressUse &use = *it;
        forgetBefore(use.creates, cutoff);
        forgetBefore(use.joins, cutoff);
        // A record may go only when forgetting it changes no later decision. One with open
        // connections must stay, or their closing would find nothing to count down and a new
        // record would start at zero.
        const bool idle = use.creates.empty() && use.joins.empty() && use.connections == 0 && use.shutOutUntil <= now &&
                          use.lastWrongKey <= cutoff;
        it = idle ? m_addresses.erase(it) : std::next(it);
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
    // parse only reports problems, where process would end the program itself; that is why errors
    // and help are handled by hand below.
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        err << "room-server: "
            << (parser.errorText().isEmpty() ? QStringLiteral("unexpected arguments") : parser.errorText()) << Qt::endl;
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QString help = parser.helpText();
        help.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                     QStringLiteral("Usage: tavvel-cli room-server"));
        QTextStream(stdout) << help;
        return 0;
    }
    QHostAddress address;
    // Accepts literal IP addresses only; no host name is looked up.
    if (!address.setAddress(parser.value(hostOption))) {
        err << "room-server: not an IP address: " << parser.value(hostOption) << Qt::endl;
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // Zero passes and lets the system choose, which is why the line printed at the end asks the
    // server for its actual port.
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
    // An IPv6 address needs brackets in a URL, or its colons would run into the port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    QTextStream out(stdout);
    // Qt::endl flushes, so the line is visible before the event loop takes over.
    out << "Room server listening on http://" << host << ':' << server.port() << Qt::endl;
    return QCoreApplication::exec();
}

}  // namespace tavvel
