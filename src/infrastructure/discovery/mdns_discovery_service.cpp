#include "infrastructure/discovery/mdns_discovery_service.h"

#include "domain/errors.h"
#include "domain/json.h"
#include "infrastructure/discovery/mdns_codec.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

#include <cstdint>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavvel {

namespace {

const QHostAddress kGroup{QString::fromLatin1(MdnsDiscoveryService::multicastGroup)};
// Our own question comes back within this time or not at all.
constexpr qint64 kOwnQuestionEchoMs = 2000;

// Sender addresses of an IPv4 socket can still arrive in mapped form on some systems.
QString dottedSource(const QHostAddress &address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

#ifdef Q_OS_UNIX
enum class BindOutcome { bound, reusePortUnsupported, addressInUse, failed };

// Qt cannot set SO_REUSEPORT before binding, so the socket is made here and handed to Qt.
BindOutcome bindSharedUdp(quint16 port, bool reusePort, std::unique_ptr<QUdpSocket> &out, QString &error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return BindOutcome::failed;
    }
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return BindOutcome::failed;
    }
#ifdef SO_REUSEPORT
    if (reusePort && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
        error = QStringLiteral("reusePort: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return BindOutcome::reusePortUnsupported;
    }
#else
    if (reusePort) {
        ::close(fd);
        error = QStringLiteral("reusePort is not supported on this platform");
        return BindOutcome::reusePortUnsupported;
    }
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int code = errno;
        error = QString::fromLocal8Bit(std::strerror(code));
        ::close(fd);
        return code == EADDRINUSE ? BindOutcome::addressInUse : BindOutcome::failed;
    }
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::BoundState, QIODevice::ReadWrite)) {
        error = socket->errorString();
        ::close(fd);
        return BindOutcome::failed;
    }
    out = std::move(socket);
    return BindOutcome::bound;
}
#endif

#ifdef IP_PKTINFO
// One datagram with `from` as its source address; false when the system refuses it (an address
// this host no longer has). Qt's own sender address is not applied to sent datagrams here.
bool sendFrom(const QUdpSocket &socket, const QByteArray &bytes, const QHostAddress &from, const QHostAddress &to,
              quint16 port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(to.toIPv4Address());
    iovec data{const_cast<char *>(bytes.constData()), size_t(bytes.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &target;
    message.msg_namelen = sizeof target;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from.toIPv4Address());
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(int(socket.socketDescriptor()), &message, 0) >= 0;
}
#endif

QList<NetworkInterfaceAddresses> localIpv4Interfaces() {
    QList<NetworkInterfaceAddresses> listing;
    for (const QNetworkInterface &networkInterface : QNetworkInterface::allInterfaces()) {
        NetworkInterfaceAddresses entry{networkInterface.name(), {}};
        for (const QNetworkAddressEntry &addressEntry : networkInterface.addressEntries()) {
            if (addressEntry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                entry.addresses.append(addressEntry.ip());
            }
        }
        listing.append(entry);
    }
    return listing;
}

// The network namespace of the calling thread, 0 where the system does not say.
quint64 currentNamespaceId() {
#ifdef Q_OS_LINUX
    struct stat status {};
    if (::stat("/proc/thread-self/ns/net", &status) == 0) {
        return quint64(status.st_ino);
    }
#endif
    return 0;
}

}  // namespace

MdnsDiscoveryService::MdnsDiscoveryService(DeviceIdentity identity, int port, MdnsDiscoveryTimings timings,
                                           QObject *parent)
    : QObject(parent),
      m_identity(std::move(identity)),
      m_port(port),
      m_timings(timings),
      m_devices(new RemoteDeviceChannel(this)),
      m_answers(answerInterval, 1, [this] { _sendAnnouncement(); }) {
    m_clock.start();
}

MdnsDiscoveryService::~MdnsDiscoveryService() = default;

QCoro::Task<void> MdnsDiscoveryService::start(QString address) {
    if (m_mdnsSocket) {
        co_return;  // already running; sockets and timers live for the application's life
    }
    const QHostAddress parsed(address.trimmed());
    if (parsed.protocol() != QAbstractSocket::IPv4Protocol) {
        throw FormatError(QStringLiteral("Not an IPv4 address: ") + address);
    }
    m_announcedAddress = parsed;
    m_namespaceId = currentNamespaceId();
    for (const QHostAddress &local : QNetworkInterface::allAddresses()) {
        if (local.protocol() == QAbstractSocket::IPv4Protocol) {
            m_localAddresses.append(local);
        }
    }
    _bindMdnsSocket();
    _tryBindBroadcastSocket();
    _sendQuery();
    _sendAnnouncement();

    m_queryTimer = new QTimer(this);
    connect(m_queryTimer, &QTimer::timeout, this, &MdnsDiscoveryService::_sendQuery);
    m_queryTimer->start(m_timings.queryInterval);
    m_announcementTimer = new QTimer(this);
    connect(m_announcementTimer, &QTimer::timeout, this, &MdnsDiscoveryService::_sendTimedAnnouncement);
    m_announcementTimer->start(m_timings.announcementInterval);
    co_return;
}

void MdnsDiscoveryService::_bindMdnsSocket() {
    std::unique_ptr<QUdpSocket> socket;
    QString error;
#ifdef Q_OS_UNIX
    BindOutcome outcome = bindSharedUdp(mdnsPort, true, socket, error);
    // A holder that shares the address but not the port still lets us in without port reuse.
    if (outcome == BindOutcome::reusePortUnsupported || outcome == BindOutcome::addressInUse) {
        outcome = bindSharedUdp(mdnsPort, false, socket, error);
    }
    if (outcome != BindOutcome::bound) {
        throw SocketError(QStringLiteral("Failed to bind the mDNS socket to 0.0.0.0:%1: %2").arg(mdnsPort).arg(error));
    }
#else
    socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::AnyIPv4, mdnsPort,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        throw SocketError(QStringLiteral("Failed to bind the mDNS socket to 0.0.0.0:%1: %2")
                              .arg(mdnsPort)
                              .arg(socket->errorString()));
    }
#endif
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, multicastHopLimit);
    if (!socket->joinMulticastGroup(kGroup)) {
        throw SocketError(
            QStringLiteral("Failed to join the multicast group %1: %2").arg(kGroup.toString(), socket->errorString()));
    }
    connect(socket.get(), &QUdpSocket::readyRead, this, &MdnsDiscoveryService::_handleMdnsSocketEvent);
    m_mdnsSocket = std::move(socket);
}

void MdnsDiscoveryService::_tryBindBroadcastSocket() {
    auto socket = std::make_unique<QUdpSocket>();
    // Address reuse lets several copies on one host share the port; Qt also enables
    // sending to broadcast addresses on every UDP socket.
    if (!socket->bind(QHostAddress::AnyIPv4, broadcastPort,
                      QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        return;  // multicast alone still works
    }
    connect(socket.get(), &QUdpSocket::readyRead, this, &MdnsDiscoveryService::_handleBroadcastSocketEvent);
    m_broadcastSocket = std::move(socket);
}

void MdnsDiscoveryService::_send(const QByteArray &bytes) {
    if (m_mdnsSocket) {
        _writeFromAnnouncedAddress(m_mdnsSocket.get(), bytes, kGroup, mdnsPort);
    }
}

void MdnsDiscoveryService::_writeFromAnnouncedAddress(QUdpSocket *socket, const QByteArray &bytes,
                                                      const QHostAddress &to, quint16 port) {
    // With a source address, the system also sends multicast and limited broadcast out of
    // that address's interface. Loopback as the source would keep them on this host.
#ifdef IP_PKTINFO
    if (m_announcedAddress && !m_announcedAddress->isLoopback() &&
        sendFrom(*socket, bytes, *m_announcedAddress, to, port)) {
        return;
    }
#endif
    socket->writeDatagram(bytes, to, port);
}

void MdnsDiscoveryService::_sendQuery() {
    if (!m_mdnsSocket) {
        return;
    }
    _send(MdnsCodec::buildPtrQuery());
    m_ownQuestions.push_back(m_clock.elapsed());
}

void MdnsDiscoveryService::_sendAnnouncement() {
    if (!m_announcedAddress || m_listenOnly) {
        return;
    }
    MdnsServiceAnnouncement announcement{m_identity, m_port, *m_announcedAddress};
    announcement.tls = m_announcesTls;
    _send(MdnsCodec::buildServiceResponse(announcement));
    _sendBroadcastAnnouncement();
    // Whoever asked since hears this one.
    m_answers.ranNow();
}

void MdnsDiscoveryService::_sendTimedAnnouncement() {
    _followInterfaces();
    _sendAnnouncement();
}

void MdnsDiscoveryService::_followInterfaces() {
    // A thread in another namespace than the sockets' (tests hold peers in several) would
    // judge the address by the wrong interfaces.
    if (!m_followsInterfaces || !m_announcedAddress || currentNamespaceId() != m_namespaceId) {
        return;
    }
    const QList<NetworkInterfaceAddresses> listing = localIpv4Interfaces();
    QList<QHostAddress> local;
    for (const NetworkInterfaceAddresses &entry : listing) {
        local.append(entry.addresses);
    }
    if (local.contains(*m_announcedAddress) && !m_announcedAddress->isLoopback()) {
        return;  // still ours: a stable address is never traded for another
    }
    const QHostAddress chosen(preferredIpv4AddressFrom(listing));
    m_localAddresses = local;
    if (chosen == *m_announcedAddress) {
        return;
    }
    m_announcedAddress = chosen;
    Q_EMIT announcedAddressChanged(chosen.toString());
}

void MdnsDiscoveryService::_sendBroadcastAnnouncement() {
    if (!m_broadcastSocket) {
        return;
    }
    _writeFromAnnouncedAddress(m_broadcastSocket.get(),
                               _encodeBroadcastAnnouncement(m_identity, m_port, m_announcesTls),
                               QHostAddress::Broadcast, broadcastPort);
}

void MdnsDiscoveryService::refresh() {
    _sendQuery();
    _sendAnnouncement();
}

void MdnsDiscoveryService::updateIdentity(DeviceIdentity identity) {
    m_identity = std::move(identity);
    _sendAnnouncement();
}

void MdnsDiscoveryService::_handleMdnsSocketEvent() {
    _drain(m_mdnsSocket.get(), &MdnsDiscoveryService::_handleMdnsDatagram);
}

void MdnsDiscoveryService::_handleBroadcastSocketEvent() {
    _drain(m_broadcastSocket.get(), &MdnsDiscoveryService::_handleBroadcastDatagram);
}

void MdnsDiscoveryService::_drain(QUdpSocket *socket, void (MdnsDiscoveryService::*handle)(const QNetworkDatagram &)) {
    // What is left stays queued: reading a datagram re-arms the socket's read notification,
    // so the rest is read on a later turn of the event loop, after whatever else is waiting.
    QElapsedTimer spent;
    spent.start();
    for (int read = 0; socket && socket->hasPendingDatagrams() && read < datagramsPerEvent &&
                       spent.elapsed() < readBudgetPerEvent.count();
         ++read) {
        (this->*handle)(socket->receiveDatagram());
    }
}

void MdnsDiscoveryService::_handleMdnsDatagram(const QNetworkDatagram &datagram) {
    const QByteArray packet = datagram.data();
    if (MdnsCodec::isPtrQueryForService(packet)) {
        // An answer multicast within the last interval was heard by everyone listening; a
        // newcomer gets the next one, at most one interval later.
        if (m_announcedAddress && !_isOwnQuestion(datagram)) {
            m_answers.request();
        }
        return;
    }
    const QString source = dottedSource(datagram.senderAddress());
    std::optional<RemoteDevice> device = MdnsCodec::decodeDeviceAnnouncement(packet, source, DateTime::now());
    // The address record says what the peer chose when it started, which can be its loopback
    // fallback, another interface's address or a lease it no longer holds; the address the
    // answer came from is the one that reached us, and the one its broadcasts come from.
    if (device && !source.isEmpty()) {
        device->host = source;
    }
    _publish(std::move(device));
}

void MdnsDiscoveryService::_handleBroadcastDatagram(const QNetworkDatagram &datagram) {
    _publish(_decodeBroadcastAnnouncement(datagram.data(), dottedSource(datagram.senderAddress()), DateTime::now()));
}

bool MdnsDiscoveryService::_isOwnQuestion(const QNetworkDatagram &question) {
    const qint64 now = m_clock.elapsed();
    while (!m_ownQuestions.empty() && now - m_ownQuestions.front() > kOwnQuestionEchoMs) {
        m_ownQuestions.pop_front();
    }
    if (m_ownQuestions.empty() || question.senderPort() != mdnsPort) {
        return false;
    }
    bool isIpv4 = false;
    const QHostAddress sender(question.senderAddress().toIPv4Address(&isIpv4));
    if (!isIpv4 || !m_localAddresses.contains(sender)) {
        return false;
    }
    // Another copy on this host asks from the same address and port; counting our questions
    // leaves its ones to be answered.
    m_ownQuestions.pop_front();
    return true;
}

void MdnsDiscoveryService::_publish(std::optional<RemoteDevice> device) {
    // Our own announcements come back to us; they are not a peer. Nor is anything without a
    // port that could be reached (an SRV record's 0).
    if (!device || device->id == m_identity.id || device->port < 1 || device->port > 65535) {
        return;
    }
    device->host = _stableHost(*device);
    m_devices->publish(*device);
}

QString MdnsDiscoveryService::_stableHost(const RemoteDevice &device) {
    const qint64 now = m_clock.elapsed();
    const qint64 hold = m_timings.hostHoldTime.count();
    auto found = m_heardHosts.find(device.id);
    if (found != m_heardHosts.end()) {
        if (found->host == device.host || now - found->heardAtMs >= hold) {
            *found = HeardHost{device.host, now};
        }
        // Heard elsewhere while the current address still answers: it stays where it is.
        return found->host;
    }
    if (m_heardHosts.size() >= heardHostLimit) {
        m_heardHosts.removeIf([&](const auto &entry) { return now - entry.value().heardAtMs >= hold; });
    }
    if (m_heardHosts.size() < heardHostLimit) {
        m_heardHosts.insert(device.id, HeardHost{device.host, now});
    }
    return device.host;
}

QByteArray MdnsDiscoveryService::_encodeBroadcastAnnouncement(const DeviceIdentity &identity, int port, bool tls) {
    Json announcement = Json::object();
    announcement["protocol"] = "tavvel";
    announcement["kind"] = "announcement";
    announcement["id"] = toStdString(identity.id);
    announcement["name"] = toStdString(identity.name);
    announcement["platform"] = toStdString(identity.platform);
    announcement["avatarEmoji"] = toStdString(identity.avatarEmoji);
    announcement["publicKey"] = toStdString(identity.publicKey);
    announcement["version"] = 1;
    announcement["port"] = port;
    if (tls) {
        announcement["tls"] = true;
    }
    return toCompactJson(announcement);
}

std::optional<RemoteDevice> MdnsDiscoveryService::_decodeBroadcastAnnouncement(const QByteArray &datagram,
                                                                               const QString &sourceAddress,
                                                                               const DateTime &seenAt) {
    try {
        const Json object = parseJsonObject(datagram);
        if (optionalString(object, "protocol") != QStringLiteral("tavvel") ||
            optionalString(object, "kind") != QStringLiteral("announcement")) {
            return std::nullopt;
        }
        const auto port = object.find("port");
        if (port == object.end() || !port->is_number_integer()) {
            return std::nullopt;
        }
        // A TCP port, or no device: nothing could ever be sent to any other number.
        const bool inRange = port->is_number_unsigned()
                                 ? port->get<std::uint64_t>() - 1 < 65535u
                                 : port->get<std::int64_t>() >= 1 && port->get<std::int64_t>() <= 65535;
        if (!inRange) {
            return std::nullopt;
        }
        const int portValue = int(port->get<std::int64_t>());
        RemoteDevice device;
        device.id = requiredString(object, "id");
        device.name = requiredString(object, "name");
        device.platform = requiredString(object, "platform");
        device.host = sourceAddress;
        device.port = portValue;
        device.publicKey = optionalString(object, "publicKey").value_or(QString());
        device.lastSeenAt = seenAt;
        device.avatarEmoji = optionalString(object, "avatarEmoji").value_or(kDefaultAvatarEmoji);
        // Only JSON true announces TLS; any other value is ignored like an unknown key.
        const auto tls = object.find("tls");
        const bool encrypted = tls != object.end() && tls->is_boolean() && tls->get<bool>();
        device.scheme = encrypted ? QStringLiteral("https") : QStringLiteral("http");
        device.discovered = true;
        return device;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// ---- preferred address ----

bool MdnsDiscoveryService::_isPrivateIpv4(const QHostAddress &address) {
    bool isIpv4 = false;
    const quint32 value = address.toIPv4Address(&isIpv4);
    if (!isIpv4 || address.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    const quint32 first = value >> 24;
    const quint32 second = (value >> 16) & 0xff;
    return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168);
}

QString MdnsDiscoveryService::preferredIpv4AddressFrom(const QList<NetworkInterfaceAddresses> &interfaces) {
    QList<AddressCandidate> candidates;
    for (const NetworkInterfaceAddresses &entry : interfaces) {
        for (const QHostAddress &address : entry.addresses) {
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isLinkLocal()) {
                continue;
            }
            candidates.append(AddressCandidate{entry.name.toLower(), address});
        }
    }
    static const char *const preferredPrefixes[] = {"en", "eth", "wlan", "bridge", "ap"};
    auto isPreferredName = [](const QString &name) {
        for (const char *prefix : preferredPrefixes) {
            if (name.startsWith(QLatin1String(prefix))) {
                return true;
            }
        }
        return false;
    };
    for (const AddressCandidate &candidate : candidates) {
        if (isPreferredName(candidate.interfaceName) && _isPrivateIpv4(candidate.address)) {
            return candidate.address.toString();
        }
    }
    for (const AddressCandidate &candidate : candidates) {
        if (_isPrivateIpv4(candidate.address)) {
            return candidate.address.toString();
        }
    }
    if (!candidates.isEmpty()) {
        return candidates.first().address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

QCoro::Task<QString> MdnsDiscoveryService::preferredIpv4Address() {
    co_return preferredIpv4AddressFrom(localIpv4Interfaces());
}

}  // namespace tavvel
