#pragma once
// A small rendezvous service: one copy creates a room holding its connection offer, another
// joins the room with its key and receives the offers of everybody in it. Rooms live only in
// memory and expire ten minutes after they were created. It faces the open network, so every
// source address gets a share (rooms it may create, joins, open connections, wrong keys) and
// the memory that rooms take has a fixed budget: no one client can fill or exhaust it.

#include "domain/date_time.h"
#include "domain/json.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <optional>
#include <vector>

namespace tavvel {

class RoomServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 45200;
    static constexpr qint64 kRoomLifetimeSeconds = 10 * 60;
    static constexpr int kMaxRooms = 10000;
    static constexpr int kMaxPeersPerRoom = 16;
    // A request holds an identity and an offer of a few hundred bytes each.
    static constexpr qint64 kMaxBodyBytes = 4 * 1024;
    static constexpr int kMaxConnections = 256;
    // A client gets this long to send its whole request.
    static constexpr int kRequestDeadlineMs = 15000;

    // Shares of one source address (an IPv4 address; an IPv6 /64, what one host usually holds).
    // Creates and joins are counted over a sliding window as long as a room lives.
    static constexpr qint64 kAddressWindowSeconds = kRoomLifetimeSeconds;
    static constexpr int kRoomsPerAddress = 16;
    static constexpr int kJoinsPerAddress = 64;
    static constexpr int kConnectionsPerAddress = 8;
    // After this many joins with a wrong key or an unknown room, each further one shuts the
    // address out of joining for twice as long as the one before: 1 s, 2 s, 4 s ... up to
    // kMaxBackOffSeconds. The count is forgotten once a window passes without one.
    static constexpr int kWrongKeysBeforeBackOff = 5;
    static constexpr qint64 kMaxBackOffSeconds = 10 * 60;
    // What the stored rooms may take in all: their offers as stored plus a fixed share for
    // each room's own bookkeeping.
    static constexpr qint64 kMaxStoredBytes = 16 * 1024 * 1024;
    static constexpr qint64 kRoomOverheadBytes = 512;
    // Source addresses remembered at once; more are refused until some are forgotten.
    static constexpr int kMaxTrackedAddresses = 100000;

    struct Reply {
        int status = 200;
        Json body;
    };

    explicit RoomServer(QObject *parent = nullptr);

    // Throws a SocketError when the address cannot be bound.
    void listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    int roomCount() const { return static_cast<int>(m_rooms.size()); }
    // What the stored rooms take, as counted against kMaxStoredBytes.
    qint64 storedBytes() const { return m_storedBytes; }
    int openConnections() const { return m_connections; }

    // Answers one parsed request from `client`; `target` is the request target as sent (path
    // and query).
    Reply handle(const QHostAddress &client, const QString &method, const QString &target, const QByteArray &body);

private:
    struct StoredOffer {
        QString deviceId;
        // The key of the device's first offer in the room: a later offer for the same device id
        // replaces it only with the same key (or, like the first, none).
        std::optional<QString> publicKey;
        QByteArray json;  // compact, as handed out
    };
    struct Room {
        QString key;
        DateTime expiresAt;
        std::vector<StoredOffer> offers;
        qint64 bytes = 0;  // counted against the budget
    };
    // What one source address used lately; times in microseconds since the epoch.
    struct AddressUse {
        std::deque<qint64> creates;
        std::deque<qint64> joins;
        int connections = 0;
        int wrongKeys = 0;
        qint64 lastWrongKey = 0;
        qint64 shutOutUntil = 0;
    };

    // What a room keeps of an offer already in its stored form: its device id and key, and its text.
    static StoredOffer _keptOffer(const Json &offer);
    void _acceptConnections();
    Reply _createRoom(const QString &address, const QByteArray &body);
    Reply _joinRoom(const QString &address, const QString &roomId, const QByteArray &body);
    void _noteWrongKey(AddressUse &use, qint64 now);
    // The record of `address`, made when missing; nothing when too many are kept already.
    AddressUse *_use(const QString &address);
    void _dropRoom(const QString &id);
    void _dropExpiredRooms();
    void _forgetIdleAddresses();

    QTcpServer m_server;
    QTimer m_expiryTimer;
    QHash<QString, Room> m_rooms;
    // Room ids in creation order; with one fixed lifetime that is also the order of expiry.
    std::deque<QString> m_creationOrder;
    QHash<QString, AddressUse> m_addresses;
    qint64 m_storedBytes = 0;
    int m_connections = 0;
};

// `tavvel-cli room-server [--host H] [--port P]`; `arguments` start with the command's name.
// Runs the event loop until the process is stopped.
int runRoomServerCommand(const QStringList &arguments);

}  // namespace tavvel
