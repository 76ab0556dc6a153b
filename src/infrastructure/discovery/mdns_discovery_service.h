#pragma once
// Finds copies on the local network without configuration: multicast DNS on
// 224.0.0.251:5353 plus a JSON announcement broadcast to 255.255.255.255:45124 for
// networks that filter multicast. Every peer heard on either is published on `devices`.

#include "domain/date_time.h"
#include "domain/device_identity.h"
#include "domain/event_channels.h"
#include "domain/remote_device.h"
#include "domain/throttle.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QNetworkDatagram;
class QTimer;
class QUdpSocket;

namespace tavvel {

struct MdnsDiscoveryTimings {
    std::chrono::milliseconds queryInterval{std::chrono::seconds(6)};
    std::chrono::milliseconds announcementInterval{std::chrono::seconds(3)};
    // A peer heard at a new address moves there only once its current address has been
    // silent this long: two missed announcements, well within the controller's silence limit.
    std::chrono::milliseconds hostHoldTime{std::chrono::seconds(8)};
};

// One network interface as listed by the host: its name and its IPv4 addresses.
struct NetworkInterfaceAddresses {
    QString name;
    QList<QHostAddress> addresses;
};

class MdnsDiscoveryService : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 mdnsPort = 5353;
    static constexpr quint16 broadcastPort = 45124;
    static constexpr const char *multicastGroup = "224.0.0.251";
    static constexpr int multicastHopLimit = 1;
    // Questions are answered at most this often (a late question waits for the rest of it);
    // the service's own questions, heard back, are not answered.
    static constexpr std::chrono::milliseconds answerInterval{1000};
    // One socket event reads at most this many datagrams, or for at most this long; the rest
    // waits for the next turn of the event loop, so a flood cannot hold everything else up.
    static constexpr int datagramsPerEvent = 64;
    static constexpr std::chrono::milliseconds readBudgetPerEvent{5};
    // Peers whose current address is remembered; past it, a flood of names is not.
    static constexpr int heardHostLimit = 4096;

    // Tests may shorten or stretch the intervals; the product uses the defaults.
    MdnsDiscoveryService(DeviceIdentity identity, int port, MdnsDiscoveryTimings timings = {},
                         QObject *parent = nullptr);
    ~MdnsDiscoveryService() override;

    // Peers seen on either channel; a broadcast stream, late listeners miss earlier events.
    RemoteDeviceChannel *devices() const { return m_devices; }

    // Opens the sockets and begins querying and announcing on `address` (dotted IPv4).
    // Throws SocketError when the mDNS socket cannot be opened.
    QCoro::Task<void> start(QString address);
    void refresh();
    void updateIdentity(DeviceIdentity identity);
    // Hears and asks for peers but never announces this copy, neither on its own nor in
    // answer to questions. Set before start().
    void setListenOnly(bool listenOnly) { m_listenOnly = listenOnly; }
    // Re-chooses the announced address by preferredIpv4AddressFrom's rule when it stops being
    // this host's (a new lease, an interface gone) or while it is the loopback fallback, checked
    // before every timed announcement. Off by default: a caller that names the address keeps it.
    void setFollowsInterfaces(bool follows) { m_followsInterfaces = follows; }
    // Announces on both channels that this copy's server speaks TLS, so that peers reach it over
    // https only. Off by default; the next announcement carries a change.
    void setAnnouncesTls(bool tls) { m_announcesTls = tls; }
    bool announcesTls() const { return m_announcesTls; }
    QString announcedAddress() const { return m_announcedAddress ? m_announcedAddress->toString() : QString(); }

    DeviceIdentity identity() const { return m_identity; }
    int port() const { return m_port; }
    bool hasBroadcastSocket() const { return m_broadcastSocket != nullptr; }

    // The IPv4 address this host announces and shows.
    static QCoro::Task<QString> preferredIpv4Address();
    // The rule behind it, over a listing of interfaces in the order the system gives them.
    static QString preferredIpv4AddressFrom(const QList<NetworkInterfaceAddresses> &interfaces);

Q_SIGNALS:
    // The announced address was re-chosen (see setFollowsInterfaces).
    void announcedAddressChanged(const QString &address);

private:
    friend struct MdnsDiscoveryServiceProbe;  // lets the tests check the announcement codec

    struct HeardHost {
        QString host;
        qint64 heardAtMs = 0;  // on m_clock
    };

    struct AddressCandidate {
        QString interfaceName;  // lower case
        QHostAddress address;
    };

    static bool _isPrivateIpv4(const QHostAddress &address);
    static QByteArray _encodeBroadcastAnnouncement(const DeviceIdentity &identity, int port, bool tls);
    static std::optional<RemoteDevice>
    _decodeBroadcastAnnouncement(const QByteArray &datagram, const QString &sourceAddress, const DateTime &seenAt);

    void _bindMdnsSocket();
    void _tryBindBroadcastSocket();
    void _send(const QByteArray &bytes);
    void _sendQuery();
    void _sendAnnouncement();
    void _sendTimedAnnouncement();
    void _followInterfaces();
    void _sendBroadcastAnnouncement();
    void _handleMdnsSocketEvent();
    void _handleBroadcastSocketEvent();
    void _handleMdnsDatagram(const QNetworkDatagram &datagram);
    void _handleBroadcastDatagram(const QNetworkDatagram &datagram);
    // Reads up to the per-event budget from `socket`; what is left is read on a later turn.
    void _drain(QUdpSocket *socket, void (MdnsDiscoveryService::*handle)(const QNetworkDatagram &));
    bool _isOwnQuestion(const QNetworkDatagram &question);
    void _publish(std::optional<RemoteDevice> device);
    // The host a peer heard at `device.host` is published with: its current one while that is
    // still heard, so that a peer on two addresses does not flip between them.
    QString _stableHost(const RemoteDevice &device);
    // Sends `bytes` from the announced address, so that every packet names one address as its
    // source and the mDNS answer's address record matches it; from the system's choice when
    // that address is loopback or no longer this host's.
    void _writeFromAnnouncedAddress(QUdpSocket *socket, const QByteArray &bytes, const QHostAddress &to, quint16 port);

    DeviceIdentity m_identity;
    const int m_port;
    bool m_listenOnly = false;
    bool m_followsInterfaces = false;
    bool m_announcesTls = false;
    // The network namespace the sockets were opened in (its inode; 0 where unknown): only
    // there do the host's interfaces say anything about the announced address.
    quint64 m_namespaceId = 0;
    const MdnsDiscoveryTimings m_timings;
    RemoteDeviceChannel *m_devices;
    std::unique_ptr<QUdpSocket> m_mdnsSocket;
    std::unique_ptr<QUdpSocket> m_broadcastSocket;
    std::optional<QHostAddress> m_announcedAddress;
    QTimer *m_queryTimer = nullptr;
    QTimer *m_announcementTimer = nullptr;
    Throttle m_answers;                 // answers to questions: at most one per answerInterval
    std::deque<qint64> m_ownQuestions;  // when each question of ours still to be heard back went out
    QList<QHostAddress> m_localAddresses;
    QHash<QString, HeardHost> m_heardHosts;  // by peer id
    QElapsedTimer m_clock;
};

}  // namespace tavvel
