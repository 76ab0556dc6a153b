#pragma once
// A small rendezvous service: one copy creates a room holding its connection offer, another
// joins the room with its key and receives the offers of everybody in it. Rooms live only in
// memory and expire ten minutes after they were created.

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
#include <vector>

namespace tavvel {

class RoomServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 45200;
    static constexpr qint64 kRoomLifetimeSeconds = 10 * 60;
    static constexpr int kMaxRooms = 10000;
    static constexpr int kMaxPeersPerRoom = 16;
    static constexpr qint64 kMaxBodyBytes = 64 * 1024;
    static constexpr int kMaxConnections = 256;
    // A client gets this long to send its whole request.
    static constexpr int kRequestDeadlineMs = 15000;

    struct Reply {
        int status = 200;
        Json body;
    };

    explicit RoomServer(QObject *parent = nullptr);

    // Throws a SocketError when the address cannot be bound.
    void listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return _server.serverPort(); }
    int roomCount() const { return static_cast<int>(_rooms.size()); }

    // Answers one parsed request; `target` is the request target as sent (path and query).
    Reply handle(const QString &method, const QString &target, const QByteArray &body);

private:
    struct Room {
        QString key;
        DateTime expiresAt;
        std::vector<Json> offers;
    };

    void _acceptConnections();
    Reply _createRoom(const QByteArray &body);
    Reply _joinRoom(const QString &roomId, const QByteArray &body);
    void _dropExpiredRooms();

    QTcpServer _server;
    QTimer _expiryTimer;
    QHash<QString, Room> _rooms;
    // Room ids in creation order; with one fixed lifetime that is also the order of expiry.
    std::deque<QString> _creationOrder;
    int _connections = 0;
};

// `tavvel-cli room-server [--host H] [--port P]`; `arguments` start with the command's name.
// Runs the event loop until the process is stopped.
int runRoomServerCommand(const QStringList &arguments);

}  // namespace tavvel
