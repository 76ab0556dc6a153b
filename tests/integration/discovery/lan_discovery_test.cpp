// LAN discovery between real sockets in private network namespaces: peers find each other,
// share ports on one host, answer within a second but not every question, and cope with
// ports held by other programs.

#include "coro_test.h"
#include "network_namespaces.h"

#include "domain/errors.h"
#include "domain/json.h"
#include "domain/random_hex.h"
#include "infrastructure/discovery/mdns_codec.h"
#include "infrastructure/discovery/mdns_discovery_service.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <thread>

namespace tavvel {
namespace {

using namespace std::chrono_literals;
using test::ScopedNamespace;

// Long enough that no timer fires during a test: whatever arrives was sent at once.
const MdnsDiscoveryTimings kNoTimers{1h, 1h};
// The limit passed to waitUntil for things expected to happen. Tests that judge speed measure it
// with their own QElapsedTimer, so raising this does not loosen them.
const auto kWait = 20s;

// The id is random on each call, so tests tell devices apart by id even when several share a name
// or one is renamed.
DeviceIdentity makeIdentity(const QString &name) {
    DeviceIdentity identity;
    identity.id = randomHex(16);
    identity.name = name;
    identity.platform = QStringLiteral("linux");
    identity.publicKey = randomHex(32);
    identity.avatarEmoji = QStringLiteral("🦊");
    return identity;
}

// A running service and every device it published.
struct Peer {
    // The listener is connected before start, so a device published while the service starts is
    // recorded too. It captures `this`, so a Peer has to stay at the address where it was
    // constructed; the tests hold it by unique_ptr.
    Peer(const QString &ns, const QString &name, int port, const QString &address, MdnsDiscoveryTimings timings)
        : service(makeIdentity(name), port, timings) {
        QObject::connect(service.devices(), &RemoteDeviceChannel::published,
                         [this](const RemoteDevice &device) { seen.append(device); });
        // A Linux socket stays in the network namespace that its thread was in when it was
        // created. Only start has to run inside; the sockets it opens keep working after the scope
        // ends.
        ScopedNamespace inside(ns);
        test::runCoro(service.start(address));
    }
    // Every host `id` was published with, in order.
    QStringList hostsOf(const QString &id) const {
        // Repeated publications are kept, so the size of the list is also the number of times `id`
        // was published. Tests wait for that size first and then turn the list into a set to see
        // which addresses occurred.
        QStringList hosts;
        for (const RemoteDevice &device : seen) {
            if (device.id == id) {
                hosts.append(device.host);
            }
        }
        return hosts;
    }
    std::optional<RemoteDevice> lastSeen(const QString &id) const {
        // Searching from the back finds the newest publication, so a device that moved or was
        // renamed is returned in its latest state. A device that was never published gives
        // nullopt.
        for (auto it = seen.crbegin(); it != seen.crend(); ++it) {
            if (it->id == id) {
                return *it;
            }
        }
        return std::nullopt;
    }
    QString id() const { return service.identity().id; }

    MdnsDiscoveryService service;
    QList<RemoteDevice> seen;
};

// Plain sockets beside a peer: hear both channels and send arbitrary datagrams.
struct Observer {
    // Built on the test's thread, whose event loop then fills the two lists: nothing is heard
    // while a test runs without spinning. The lambdas capture `this`, so an Observer must not be
    // moved.
    explicit Observer(const QString &name)
        : ns(name) {
        ScopedNamespace inside(ns);
        // An observer often sits in the same namespace as a Peer that uses the same two ports.
        // Without sharing, whichever binds second would fail.
        const auto share = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        // The chain stops at the first failure and keeps the order QUdpSocket needs: a socket must
        // be bound before it can join a multicast group. The broadcast socket needs no group.
        if (!mdns.bind(QHostAddress::AnyIPv4, MdnsDiscoveryService::mdnsPort, share) ||
            !mdns.joinMulticastGroup(QHostAddress(QStringLiteral("224.0.0.251"))) ||
            !broadcast.bind(QHostAddress::AnyIPv4, MdnsDiscoveryService::broadcastPort, share)) {
            throw std::runtime_error("observer sockets could not be opened");
        }
        QObject::connect(&mdns, &QUdpSocket::readyRead, [this] { drain(mdns, mdnsHeard); });
        QObject::connect(&broadcast, &QUdpSocket::readyRead, [this] { drain(broadcast, broadcastHeard); });
    }
    static void drain(QUdpSocket &socket, QList<QNetworkDatagram> &into) {
        // QUdpSocket does not emit readyRead again while a datagram is left unread, so the loop
        // has to empty the queue each time.
        while (socket.hasPendingDatagrams()) {
            into.append(socket.receiveDatagram());
        }
    }
    // Forgets only what has already been drained. A datagram still waiting in a socket's queue is
    // added afterwards, when the event loop runs again.
    void clear() {
        mdnsHeard.clear();
        broadcastHeard.clear();
    }
    void sendMdns(const QByteArray &bytes) {
        // Multicast is looped back to the sending host by default, so the observer also hears what
        // it sends here. The counting methods below have to tell its packets from the peer's.
        mdns.writeDatagram(bytes, QHostAddress(QStringLiteral("224.0.0.251")), MdnsDiscoveryService::mdnsPort);
    }
    void sendBroadcast(const QByteArray &bytes) {
        broadcast.writeDatagram(bytes, QHostAddress::Broadcast, MdnsDiscoveryService::broadcastPort);
    }
    // A broadcast that leaves from one of this host's addresses (a socket bound to it).
    void sendBroadcastFrom(const QString &source, const QByteArray &bytes) {
        // The first use of a source leaves an empty pointer in the map, which the block below
        // fills. Later calls find the socket there and send from the same address and port.
        auto &socket = senders[source];
        if (!socket) {
            // The source address exists only inside the observer's namespace, so the bind has to
            // happen there. Binding to it fixes the sender address, which the system would
            // otherwise choose for itself.
            ScopedNamespace inside(ns);
            socket = std::make_unique<QUdpSocket>();
            if (!socket->bind(QHostAddress(source), 0)) {
                throw std::runtime_error("no socket on " + source.toStdString());
            }
        }
        socket->writeDatagram(bytes, QHostAddress::Broadcast, MdnsDiscoveryService::broadcastPort);
    }
    // The addresses that datagrams naming `id` came from, on either channel.
    QSet<QString> sourcesOf(const QString &id) const {
        // These are the addresses in the IP headers, not those written inside the packets;
        // mdnsHostsOf gives the latter. Converting through toIPv4Address makes an IPv4-mapped IPv6
        // sender and a plain IPv4 one yield the same string.
        QSet<QString> sources;
        for (const QNetworkDatagram &datagram : mdnsHeard) {
            const auto device = MdnsCodec::decodeDeviceAnnouncement(datagram.data(), QString(), DateTime::now());
            if (device && device->id == id) {
                sources.insert(QHostAddress(datagram.senderAddress().toIPv4Address()).toString());
            }
        }
        for (const QNetworkDatagram &datagram : broadcastHeard) {
            // A plain byte search for the id, with no JSON parsing, so broken datagrams on the
            // broadcast port simply do not match.
            if (datagram.data().contains(id.toUtf8())) {
                sources.insert(QHostAddress(datagram.senderAddress().toIPv4Address()).toString());
            }
        }
        return sources;
    }
    // An mDNS answer describing `id` under `name` was heard.
    bool heardMdnsAnswer(const QString &id, const QString &name) const { return mdnsAnswersOf(id, name) > 0; }
    // Both id and name must match, so after a rename the answers that still carry the old name are
    // not counted under the new one.
    int mdnsAnswersOf(const QString &id, const QString &name) const {
        int count = 0;
        for (const QNetworkDatagram &datagram : mdnsHeard) {
            const auto device = MdnsCodec::decodeDeviceAnnouncement(datagram.data(), QString(), DateTime::now());
            if (device && device->id == id && device->name == name) {
                ++count;
            }
        }
        return count;
    }
    // The address each mDNS answer describing `id` named, in order (what a reader of the
    // answer alone connects to).
    QStringList mdnsHostsOf(const QString &id) const {
        // Repeats stay in arrival order. ACopyFollowsItsHostsAddress depends on this: it reads the
        // first and the last entry and counts the entries after a clear.
        QStringList hosts;
        for (const QNetworkDatagram &datagram : mdnsHeard) {
            const auto device = MdnsCodec::decodeDeviceAnnouncement(datagram.data(), QString(), DateTime::now());
            if (device && device->id == id) {
                hosts.append(device->host);
            }
        }
        return hosts;
    }
    // Filtering by sender is needed because the observer hears its own questions as well; without
    // it they would count as the peer's.
    int mdnsQueriesFrom(const QString &address) const {
        int count = 0;
        for (const QNetworkDatagram &datagram : mdnsHeard) {
            if (MdnsCodec::isPtrQueryForService(datagram.data()) && datagram.senderAddress().toString() == address) {
                ++count;
            }
        }
        return count;
    }
    int broadcastsOf(const QString &id, const QString &name) const {
        int count = 0;
        for (const QNetworkDatagram &datagram : broadcastHeard) {
            // The parse is guarded for each datagram, so one that is not a JSON object is skipped
            // and the count goes on with the next. A missing id or name reads as an empty string
            // and does not match.
            try {
                const Json object = parseJsonObject(datagram.data());
                if (object.value("id", "") == toStdString(id) && object.value("name", "") == toStdString(name)) {
                    ++count;
                }
            } catch (const FormatError &) {
                // our own garbage, heard back
            }
        }
        return count;
    }

    QString ns;
    QUdpSocket mdns;
    QUdpSocket broadcast;
    std::map<QString, std::unique_ptr<QUdpSocket>> senders;  // by source address
    QList<QNetworkDatagram> mdnsHeard;
    QList<QNetworkDatagram> broadcastHeard;
};

// Holds a UDP port the way another program might, with or without address reuse.
struct PortHolder {
    // The bind covers the port on every address of the namespace, because the zeroed sockaddr_in
    // leaves sin_addr at INADDR_ANY. Ports are counted per namespace, so peers in the other one
    // are not affected.
    PortHolder(const QString &ns, quint16 port, bool reuseAddress) {
        ScopedNamespace inside(ns);
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // The option has to be set before bind. On Linux two UDP sockets can share a port through
        // SO_REUSEADDR only if both of them set it, so leaving it out here shuts out a service
        // that would share.
        if (reuseAddress) {
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            throw std::runtime_error("port holder could not bind");
        }
    }
    // Closing frees the port for the next case. In PortsHeldByOtherPrograms the holder is declared
    // before the peer, so it outlives the peer and the port stays held throughout the case.
    ~PortHolder() { ::close(fd); }
    int fd = -1;
};

// The discovery probe as a separate process inside a namespace, fed commands on stdin.
struct ProbeProcess {
    // Starting is asynchronous: the constructor returns before the probe has printed anything, so
    // callers wait on `lines`. The probe writes one JSON object per line.
    ProbeProcess(const QString &ns, const QString &id, const QString &name, int port, const QString &address,
                 const QStringList &options = {}) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            buffer += process.readAllStandardOutput();
            qsizetype end;
            // Output arrives in chunks that need not end at a line break. One and a half lines add
            // one entry to `lines`, and the half stays in `buffer` until its newline comes.
            while ((end = buffer.indexOf('\n')) >= 0) {
                lines.append(parseJsonObject(buffer.left(end)));
                buffer.remove(0, end + 1);
            }
        });
        // `ip netns exec` enters the namespace and then runs the probe with the same standard
        // streams, so what is written to `process` reaches the probe and its output comes back
        // here.
        const QStringList arguments{QStringLiteral("netns"),
                                    QStringLiteral("exec"),
                                    ns,
                                    QStringLiteral(TAVVEL_DISCOVERY_PROBE_PATH),
                                    QStringLiteral("--id"),
                                    id,
                                    QStringLiteral("--name"),
                                    name,
                                    QStringLiteral("--port"),
                                    QString::number(port),
                                    QStringLiteral("--address"),
                                    address};
        process.start(QStringLiteral("ip"), arguments + options);
    }
    ~ProbeProcess() {
        // Asks the probe to leave by itself and kills it only after ten seconds. Waiting in both
        // cases means the process has ended, and let go of its ports, before the next case or the
        // removal of the namespaces.
        process.write("quit\n");
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Searches everything printed so far, so a match may be old. To see a rename, ask for the new
    // name; the old one goes on matching.
    bool hasSeen(const QString &id, const QString &name) const {
        for (const Json &line : lines) {
            // The event is tested first because other events need not carry a device, and
            // operator[] on a const Json must not be given a missing key.
            if (line.value("event", "") == "device" && line["device"].value("id", "") == toStdString(id) &&
                line["device"].value("name", "") == toStdString(name)) {
                return true;
            }
        }
        return false;
    }
    bool announcedAddress(const QString &address) const {
        return std::any_of(lines.begin(), lines.end(), [&](const Json &line) {
            return line.value("event", "") == "address" && line.value("address", "") == toStdString(address);
        });
    }
    bool started() const {
        return std::any_of(lines.begin(), lines.end(),
                           [](const Json &line) { return line.value("event", "") == "started"; });
    }

    QProcess process;
    QByteArray buffer;
    QList<Json> lines;
};

// Each test gets a new pair of namespaces, so ports, addresses and stray packets do not carry over
// from one test to the next. Tests that change addresses change them in that pair alone.
class LanDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but googletest still calls TearDown,
        // where resetting an empty pointer does nothing.
        const QString reason = test::NetworkNamespaces::unavailableReason();
        if (!reason.isEmpty()) {
            GTEST_SKIP() << "LAN discovery runs only inside private network namespaces: " << reason.toStdString();
        }
        // The check above can pass and the creation still be refused, so Unavailable is turned
        // into a skip as well. Any other exception is not caught here and fails the test.
        try {
            net = std::make_unique<test::NetworkNamespaces>();
        } catch (const test::NetworkNamespaces::Unavailable &error) {
            GTEST_SKIP() << "LAN discovery runs only inside private network namespaces, and this system "
                            "refused to create one: "
                         << error.what();
        }
    }
    // Peers and sockets go before the namespaces they live in.
    void TearDown() override { net.reset(); }

    // Stays null when SetUp skips. Test bodies may use it without a check because they run only
    // after it was created.
    std::unique_ptr<test::NetworkNamespaces> net;
};

TEST_F(LanDiscovery, PeersInTwoNamespacesFindEachOther) {
    // The two ports differ, so the checks below also show that each side publishes the other's
    // port and not its own.
    auto a = std::make_unique<Peer>(net->a, QStringLiteral("Alpha"), 4001, net->addressA, MdnsDiscoveryTimings{});
    auto b = std::make_unique<Peer>(net->b, QStringLiteral("Beta"), 4002, net->addressB, MdnsDiscoveryTimings{});
    // ASSERT, because the lines below dereference lastSeen in both directions.
    ASSERT_TRUE(test::waitUntil([&] { return a->lastSeen(b->id()) && b->lastSeen(a->id()); }, kWait));

    const RemoteDevice alpha = *b->lastSeen(a->id());
    EXPECT_EQ(alpha.name, QStringLiteral("Alpha"));
    EXPECT_EQ(alpha.platform, QStringLiteral("linux"));
    EXPECT_EQ(alpha.host, net->addressA);
    EXPECT_EQ(alpha.port, 4001);
    EXPECT_EQ(alpha.publicKey, a->service.identity().publicKey);
    EXPECT_EQ(alpha.avatarEmoji, QStringLiteral("🦊"));
    EXPECT_TRUE(alpha.discovered);
    EXPECT_EQ(a->lastSeen(b->id())->host, net->addressB);
    EXPECT_EQ(a->lastSeen(b->id())->port, 4002);
    // Each hears its own packets too; none of them may come out as a peer.
    EXPECT_FALSE(a->lastSeen(a->id()));
    EXPECT_FALSE(b->lastSeen(b->id()));
}

TEST_F(LanDiscovery, TwoCopiesOnOneHostShareThePorts) {
    auto first = std::make_unique<Peer>(net->a, QStringLiteral("First"), 4001, net->addressA, kNoTimers);
    auto second = std::make_unique<Peer>(net->a, QStringLiteral("Second"), 4002, net->addressA, kNoTimers);
    // A service also starts without its broadcast socket and can then be found over mDNS alone, so
    // finding each other would not prove that both ports are shared. This checks the second port
    // directly.
    EXPECT_TRUE(first->service.hasBroadcastSocket());
    EXPECT_TRUE(second->service.hasBroadcastSocket());
    ASSERT_TRUE(test::waitUntil([&] { return first->lastSeen(second->id()) && second->lastSeen(first->id()); }, kWait));
    EXPECT_EQ(first->lastSeen(second->id())->port, 4002);
    EXPECT_EQ(second->lastSeen(first->id())->port, 4001);
    EXPECT_EQ(second->lastSeen(first->id())->host, net->addressA);
}

TEST_F(LanDiscovery, TwoProcessesOnOneHostFindEachOtherAndSeeRenames) {
    const QString firstId = randomHex(16);
    const QString secondId = randomHex(16);
    // Separate processes share the ports as two running copies would; two Peers in the test above
    // share one process and one event loop.
    ProbeProcess first(net->a, firstId, QStringLiteral("First"), 4001, net->addressA);
    ProbeProcess second(net->a, secondId, QStringLiteral("Second"), 4002, net->addressA);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return first.hasSeen(secondId, QStringLiteral("Second")) &&
                   second.hasSeen(firstId, QStringLiteral("First"));
        },
        kWait))
        << "first: " << first.lines.size() << " lines, second: " << second.lines.size() << " lines";
    EXPECT_TRUE(first.started() && second.started());

    // The name runs to the end of the line, so it may contain spaces. The id stays the same, which
    // is how the second probe's new entry is tied to the first probe.
    first.process.write("rename First renamed\n");
    EXPECT_TRUE(test::waitUntil([&] { return second.hasSeen(firstId, QStringLiteral("First renamed")); }, kWait));
}

// A copy that chose its own address follows the host's interfaces: after a new lease, or once a
// real address replaces the loopback fallback, its answers name the new address, and only it.
TEST_F(LanDiscovery, ACopyFollowsItsHostsAddress) {
    const QString leased = QStringLiteral("10.77.0.9");
    struct Case {
        const char *name;
        QString startAddress;
        bool moves;  // the namespace's interface moves to `leased` once the copy is heard
        QString finalAddress;
    };
    for (const Case &c : {Case{"new lease", net->addressA, true, leased},
                          Case{"loopback fallback", QStringLiteral("127.0.0.1"), false, net->addressA}}) {
        SCOPED_TRACE(c.name);
        Observer observer(net->b);
        auto watcher = std::make_unique<Peer>(net->b, QStringLiteral("Watcher"), 4009, net->addressB, kNoTimers);
        // A new id for each case keeps packets of the previous probe from satisfying this one's
        // waits.
        const QString id = randomHex(16);
        ProbeProcess probe(net->a, id, QStringLiteral("Roamer"), 4001, c.startAddress,
                           {QStringLiteral("--follow-interfaces")});
        ASSERT_TRUE(test::waitUntil([&] { return !observer.mdnsHostsOf(id).isEmpty(); }, kWait));
        // Only the moving case checks the first address. In the fallback case the copy may already
        // have replaced the loopback address by its first answer, so nothing is claimed about it.
        if (c.moves) {
            ASSERT_EQ(observer.mdnsHostsOf(id).constFirst(), c.startAddress);
            test::NetworkNamespaces::replaceAddress(net->a, net->addressA, leased);
        }
        // constLast needs a list that is not empty, which the ASSERT above has made sure of;
        // nothing clears the observer in between.
        ASSERT_TRUE(test::waitUntil([&] { return observer.mdnsHostsOf(id).constLast() == c.finalAddress; }, kWait))
            << observer.mdnsHostsOf(id).join(QLatin1Char(' ')).toStdString();
        // Settled: the next answers name the same address, and so does the peer that hears them.
        observer.clear();
        ASSERT_TRUE(test::waitUntil([&] { return observer.mdnsHostsOf(id).size() >= 2; }, kWait));
        // The expected list is as long as the one heard and holds only finalAddress, so a single
        // answer with another address fails. No events run between the calls, so both see the same
        // answers.
        EXPECT_EQ(observer.mdnsHostsOf(id), QStringList(observer.mdnsHostsOf(id).size(), c.finalAddress));
        EXPECT_TRUE(test::waitUntil([&] { return watcher->lastSeen(id)->host == c.finalAddress; }, kWait));
        EXPECT_TRUE(probe.announcedAddress(c.finalAddress));
        // The next case expects addressA on the interface, so the move has to be undone.
        if (c.moves) {
            test::NetworkNamespaces::replaceAddress(net->a, leased, net->addressA);
        }
    }
}

TEST_F(LanDiscovery, LateJoinerIsAnsweredWithoutWaitingForTimers) {
    auto early = std::make_unique<Peer>(net->a, QStringLiteral("Early"), 4001, net->addressA, kNoTimers);
    // Without this pause the late peer could catch the early one's start-up packets, and the test
    // would pass with no question answered.
    test::spinFor(200ms);  // the early peer's start-up packets are gone by now
    auto late = std::make_unique<Peer>(net->b, QStringLiteral("Late"), 4002, net->addressB, kNoTimers);
    // The late peer's question is answered at once; its own start announcement reaches the early one.
    EXPECT_TRUE(test::waitUntil([&] { return late->lastSeen(early->id()) && early->lastSeen(late->id()); }, kWait));
}

TEST_F(LanDiscovery, AThousandQuestionsGetAHandfulOfAnswers) {
    Observer observer(net->b);
    auto peer = std::make_unique<Peer>(net->a, QStringLiteral("Desk"), 4001, net->addressA, kNoTimers);
    const QString id = peer->id();
    ASSERT_TRUE(test::waitUntil([&] { return observer.heardMdnsAnswer(id, QStringLiteral("Desk")); }, kWait));
    observer.clear();
    // Paced so that the peer's receive queue takes every one of them.
    QElapsedTimer asking;
    asking.start();
    // Every twentieth question is followed by a 2 ms pause, so there are 50 pauses and the whole
    // run takes at least about 100 ms.
    for (int i = 0; i < 1000; ++i) {
        observer.sendMdns(MdnsCodec::buildPtrQuery());
        if (i % 20 == 19) {
            test::spinFor(2ms);
        }
    }
    // Taken before the pause below, so the limit on answers grows only with the time spent asking.
    const qint64 askedFor = asking.elapsed();
    // Longer than the one second for which an answer may be held back, so the last one is counted
    // as well.
    test::spinFor(1500ms);
    const int answers = observer.mdnsAnswersOf(id, QStringLiteral("Desk"));
    EXPECT_GE(answers, 1) << "the questions were not answered at all";
    // One answer per second while they came, and the one that was held back.
    EXPECT_LE(answers, 3 + int(askedFor / 1000)) << "asked for " << askedFor << " ms";
}

TEST_F(LanDiscovery, OwnQuestionsAreNotAnswered) {
    Observer observer(net->b);
    // Questions go out every 150 ms and announcements practically never, so an mDNS answer heard
    // later must be a reply to a question.
    auto peer =
        std::make_unique<Peer>(net->a, QStringLiteral("Desk"), 4001, net->addressA, MdnsDiscoveryTimings{150ms, 1h});
    const QString id = peer->id();
    ASSERT_TRUE(test::waitUntil([&] { return observer.heardMdnsAnswer(id, QStringLiteral("Desk")); }, kWait));
    test::spinFor(1100ms);  // past a held-back answer to the first question
    observer.clear();
    test::spinFor(2500ms);
    // At 150 ms about 16 questions fit into 2500 ms; half of that leaves room for a slow machine.
    // This also keeps the zero below from passing merely because the peer had fallen silent.
    EXPECT_GE(observer.mdnsQueriesFrom(net->addressA), 8);
    EXPECT_EQ(observer.mdnsAnswersOf(id, QStringLiteral("Desk")), 0) << "the peer answered its own questions";

    // A question from elsewhere on the same host is still answered.
    Observer neighbour(net->a);
    neighbour.sendMdns(MdnsCodec::buildPtrQuery());
    EXPECT_TRUE(test::waitUntil([&] { return observer.heardMdnsAnswer(id, QStringLiteral("Desk")); }, kWait));
}

TEST_F(LanDiscovery, PeersFindEachOtherWithinASecondWhileQuestionsPourIn) {
    auto early = std::make_unique<Peer>(net->a, QStringLiteral("Early"), 4001, net->addressA, kNoTimers);
    Observer observer(net->b);
    QTimer asking;
    QObject::connect(&asking, &QTimer::timeout, [&] { observer.sendMdns(MdnsCodec::buildPtrQuery()); });
    // Fifty questions a second, sent from the test's event loop, so they keep coming while spinFor
    // and waitUntil run it.
    asking.start(20ms);
    test::spinFor(1500ms);  // the early peer's answers are held back to one a second by now

    QElapsedTimer found;
    // The clock starts before the late peer is built, so its start-up counts too. The limit of
    // 1500 ms leaves room for an answer held back by up to a second.
    found.start();
    auto late = std::make_unique<Peer>(net->b, QStringLiteral("Late"), 4002, net->addressB, kNoTimers);
    ASSERT_TRUE(test::waitUntil([&] { return late->lastSeen(early->id()) && early->lastSeen(late->id()); }, kWait));
    EXPECT_LT(found.elapsed(), 1500) << "discovery took that long";
}

TEST_F(LanDiscovery, AFloodIsReadInSlicesSoOtherWorkGoesOn) {
    auto peer = std::make_unique<Peer>(net->a, QStringLiteral("Desk"), 4001, net->addressA, kNoTimers);
    // A listener that takes its time with every device, as a busy screen would.
    int heard = 0;
    int sinceTick = 0;
    int mostBetweenTicks = 0;
    // Counts publications twice: `heard` for the whole test, `sinceTick` only since the tick
    // socket last had its turn. The 2 ms of busy waiting hold up the event loop so that datagrams
    // pile up.
    QObject::connect(peer->service.devices(), &RemoteDeviceChannel::published, [&] {
        ++heard;
        ++sinceTick;
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 2) {
        }
    });
    // Other work waiting on the same event loop: a socket that always has something to read.
    constexpr quint16 kTickPort = 45990;
    QUdpSocket ticks;
    {
        // Bound inside the peer's namespace, because the ticks are sent to the same address as the
        // flood.
        ScopedNamespace inside(net->a);
        ASSERT_TRUE(ticks.bind(QHostAddress::AnyIPv4, kTickPort));
    }
    // Taking all waiting ticks at once makes this one turn of other work, however many had
    // gathered. `sinceTick` is then the number of devices handled since the previous turn, and the
    // largest such number is kept.
    QObject::connect(&ticks, &QUdpSocket::readyRead, [&] {
        while (ticks.hasPendingDatagrams()) {
            ticks.receiveDatagram();
        }
        mostBetweenTicks = std::max(mostBetweenTicks, sinceTick);
        sinceTick = 0;
    });
    // Another thread keeps both receive queues full.
    std::atomic<bool> sent{false};
    std::unique_ptr<std::thread> sender;
    {
        ScopedNamespace inside(net->b);  // the thread is made in, and stays in, this namespace
        // A new thread inherits the network namespace of the thread that makes it. `target` is
        // copied, but the rest is captured by reference, so the thread has to be joined before
        // those locals go away.
        sender = std::make_unique<std::thread>([&, target = net->addressA] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            ::inet_pton(AF_INET, target.toLatin1().constData(), &to.sin_addr);
            sockaddr_in tick = to;
            to.sin_port = htons(MdnsDiscoveryService::broadcastPort);
            tick.sin_port = htons(kTickPort);
            // 2000 datagrams at least 1 ms apart take two seconds or more. At 2 ms each the
            // listener handles about 1000 in that time, so a backlog builds up. Each carries its
            // own id, flood-0 to flood-1999.
            for (int i = 0; fd >= 0 && i < 2000; ++i) {
                const QByteArray datagram =
                    QStringLiteral(R"({"protocol":"tavvel","kind":"announcement","id":"flood-%1","name":"F",)"
                                   R"("platform":"linux","port":4000})")
                        .arg(i)
                        .toUtf8();
                ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to);
                // One tick after every five datagrams, 400 in all, so the tick socket nearly
                // always has something to read when the event loop looks at it.
                if (i % 5 == 4) {
                    ::sendto(fd, "t", 1, 0, reinterpret_cast<sockaddr *>(&tick), sizeof tick);
                }
                std::this_thread::sleep_for(1ms);  // twice as fast as the listener takes them
            }
            if (fd >= 0) {
                ::close(fd);
            }
            // Set even when no socket could be opened and the loop never ran, so the wait below
            // ends early and the check on `heard` reports the failure.
            sent = true;
        });
    }
    // The flood is read while this wait runs the event loop. The result is not needed, since join
    // waits for the thread in either case.
    test::waitUntil([&] { return sent.load(); }, kWait);
    sender->join();
    // What the receive queue still holds is read at the listener's pace, which a loaded machine
    // (or an instrumented build) slows: wait for it rather than for a fixed time.
    test::waitUntil([&] { return heard > 3 * MdnsDiscoveryService::datagramsPerEvent; }, kWait);
    // Guards the next check: if only a few datagrams had arrived, the largest slice would be small
    // whatever the service did.
    EXPECT_GT(heard, 3 * MdnsDiscoveryService::datagramsPerEvent) << "the flood hardly arrived";
    // A service that read until its queue was empty would publish the whole backlog between two
    // ticks and go past this limit.
    EXPECT_LE(mostBetweenTicks, MdnsDiscoveryService::datagramsPerEvent)
        << "one socket event read " << mostBetweenTicks << " datagrams while other work waited";
}

TEST_F(LanDiscovery, QueriesRefreshAndRenameSendAtOnceOnBothChannels) {
    Observer observer(net->b);
    auto peer = std::make_unique<Peer>(net->a, QStringLiteral("Desk"), 4001, net->addressA, kNoTimers);
    const QString id = peer->id();
    ASSERT_TRUE(test::waitUntil([&] { return observer.heardMdnsAnswer(id, QStringLiteral("Desk")); }, kWait))
        << "the start announcement was not heard";

    // Foreign and broken datagrams are skipped one by one; a question after them is answered.
    observer.clear();
    // The length is given because the literal contains zero bytes, and a QByteArray made from the
    // pointer alone would end at the first. Eight header bytes and the seven letters make 15.
    observer.sendMdns(QByteArray("\x00\x00\x84\x00\x00\x00\x00\x05garbage", 15));
    observer.sendBroadcast(QByteArray(R"({"protocol":"tavvel","kind":"announcement","port":"x"})"));
    observer.sendBroadcast(QByteArray("\xff\xfe not json"));
    observer.sendMdns(MdnsCodec::buildPtrQuery());
    // The question went out over mDNS only and no timer fires, yet an answer is expected on both
    // channels.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return observer.heardMdnsAnswer(id, QStringLiteral("Desk")) &&
                   observer.broadcastsOf(id, QStringLiteral("Desk")) > 0;
        },
        kWait));
    // Neither the broken datagrams nor the peer's own packets, which it can hear as well, may have
    // been published as a device.
    EXPECT_TRUE(peer->seen.isEmpty());

    observer.clear();
    // The id does not change, so the new name alone separates the packets sent after this call
    // from earlier ones.
    peer->service.updateIdentity(
        peer->service.identity().copyWith(QStringLiteral("Desk renamed"), QStringLiteral("🐱")));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return observer.heardMdnsAnswer(id, QStringLiteral("Desk renamed")) &&
                   observer.broadcastsOf(id, QStringLiteral("Desk renamed")) > 0;
        },
        kWait));

    observer.clear();
    // A refresh has to both ask and announce: a question over mDNS and the device's own data by
    // broadcast.
    peer->service.refresh();
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return observer.mdnsQueriesFrom(net->addressA) > 0 &&
                   observer.broadcastsOf(id, QStringLiteral("Desk renamed")) > 0;
        },
        kWait));
}

// A copy whose server speaks TLS says so on both channels from its next announcement on; before
// that, and for a copy without TLS, the packets are the plain ones.
TEST_F(LanDiscovery, ATlsCopyAnnouncesItOnBothChannels) {
    Observer observer(net->b);
    auto peer = std::make_unique<Peer>(net->a, QStringLiteral("Desk"), 4001, net->addressA, kNoTimers);
    const QString id = peer->id();
    // Collects the distinct values heard on each channel, so one packet that differs from the
    // others shows up as a second element and fails the comparison.
    const auto schemes = [&] {
        QSet<QString> mdns;
        QSet<QString> broadcast;
        for (const QNetworkDatagram &datagram : observer.mdnsHeard) {
            const auto device = MdnsCodec::decodeDeviceAnnouncement(datagram.data(), QString(), DateTime::now());
            if (device && device->id == id) {
                mdns.insert(device->scheme);
            }
        }
        for (const QNetworkDatagram &datagram : observer.broadcastHeard) {
            try {
                const Json object = parseJsonObject(datagram.data());
                if (object.value("id", "") == toStdString(id)) {
                    // A missing field is recorded as `absent`, since the plain packet must not
                    // contain it at all. dump keeps the JSON type visible: the boolean gives true,
                    // while a string would come out in quotes.
                    broadcast.insert(object.contains("tls") ? QString::fromStdString(object["tls"].dump())
                                                            : QStringLiteral("absent"));
                }
            } catch (const FormatError &) {
                // not an announcement
            }
        }
        return std::make_pair(mdns, broadcast);
    };
    ASSERT_TRUE(test::waitUntil([&] { return !schemes().first.isEmpty() && !schemes().second.isEmpty(); }, kWait));
    EXPECT_EQ(schemes(),
              std::make_pair(QSet<QString>{QStringLiteral("http")}, QSet<QString>{QStringLiteral("absent")}));

    // The plain packets heard so far have to be dropped first, or `http` and `absent` would stay
    // in the sets and the last check could not hold.
    observer.clear();
    peer->service.setAnnouncesTls(true);
    peer->service.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return !schemes().first.isEmpty() && !schemes().second.isEmpty(); }, kWait));
    EXPECT_EQ(schemes(), std::make_pair(QSet<QString>{QStringLiteral("https")}, QSet<QString>{QStringLiteral("true")}));
}

TEST_F(LanDiscovery, TimersKeepQueryingAndAnnouncing) {
    Observer observer(net->b);
    auto peer =
        std::make_unique<Peer>(net->a, QStringLiteral("Desk"), 4001, net->addressA, MdnsDiscoveryTimings{200ms, 100ms});
    // Asking for three of each means that repeats are needed, which the 200 ms question and 100 ms
    // announcement intervals supply.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return observer.mdnsQueriesFrom(net->addressA) >= 3 &&
                   observer.broadcastsOf(peer->id(), QStringLiteral("Desk")) >= 3;
        },
        kWait));
}

TEST_F(LanDiscovery, PortsHeldByOtherPrograms) {
    struct Case {
        const char *what;
        quint16 port;
        bool reuseAddress;
        bool starts;
        bool broadcastSocket;
    };
    // The two ports are not equal in weight. Without 5353 the service does not start at all;
    // without 45124 it starts, has no broadcast socket and must still be found. Sharing 5353 with
    // a willing program costs nothing.
    const Case cases[] = {
        {"responder sharing 5353", MdnsDiscoveryService::mdnsPort, true, true, true},
        {"program holding 5353 alone", MdnsDiscoveryService::mdnsPort, false, false, false},
        {"program holding 45124 alone", MdnsDiscoveryService::broadcastPort, false, true, false},
    };
    auto watcher = std::make_unique<Peer>(net->b, QStringLiteral("Watcher"), 4009, net->addressB, kNoTimers);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PortHolder holder(net->a, c.port, c.reuseAddress);
        // The service is built directly here, so that the expected SocketError is tied to start
        // itself. Leaving the loop body through continue still releases the held port.
        if (!c.starts) {
            MdnsDiscoveryService service(makeIdentity(QStringLiteral("Blocked")), 4001, kNoTimers);
            ScopedNamespace inside(net->a);
            EXPECT_THROW(test::runCoro(service.start(net->addressA)), SocketError);
            continue;
        }
        auto peer = std::make_unique<Peer>(net->a, QStringLiteral("Held"), 4001, net->addressA, kNoTimers);
        EXPECT_EQ(peer->service.hasBroadcastSocket(), c.broadcastSocket);
        // In the last case there is no broadcast socket, so being seen by the watcher shows that
        // mDNS alone is enough.
        EXPECT_TRUE(test::waitUntil([&] { return watcher->lastSeen(peer->id()).has_value(); }, kWait));
    }
}

// A broadcast announcement as any copy writes it.
QByteArray announcement(const DeviceIdentity &identity, int port) {
    // The two-argument arg fills %1 and %2 in one pass and the second call then fills %3. The
    // values are not escaped for JSON, so names passed in must not contain quotes, backslashes or
    // place markers such as %1.
    return QStringLiteral(R"({"protocol":"tavvel","kind":"announcement","id":"%1","name":"%2","platform":"linux",)"
                          R"("avatarEmoji":"🦊","publicKey":"","version":1,"port":%3})")
        .arg(identity.id, identity.name)
        .arg(port)
        .toUtf8();
}

TEST_F(LanDiscovery, EveryPacketLeavesFromTheAnnouncedAddressAndPeersKeepIt) {
    // The announced address is the interface's second one; the system would send from its first.
    const QString second = QStringLiteral("10.77.0.3");
    // Has to come before the peer is built, because the peer starts on this address.
    test::NetworkNamespaces::addAddress(net->a, second);
    Observer observer(net->b);
    auto watcher = std::make_unique<Peer>(net->b, QStringLiteral("Watcher"), 4002, net->addressB, kNoTimers);
    auto peer = std::make_unique<Peer>(net->a, QStringLiteral("Desk"), 4001, second, MdnsDiscoveryTimings{1h, 100ms});
    // With an announcement every 100 ms, twelve publications take about a second, so the checks
    // cover repeated packets and not just the first.
    ASSERT_TRUE(test::waitUntil([&] { return watcher->hostsOf(peer->id()).size() >= 12; }, kWait));
    const QStringList hosts = watcher->hostsOf(peer->id());
    EXPECT_EQ(QSet<QString>(hosts.begin(), hosts.end()), QSet<QString>{second}) << hosts.join(u' ').toStdString();
    // The watcher's view could be right although packets left from the wrong address, so the
    // senders are compared as well.
    EXPECT_EQ(observer.sourcesOf(peer->id()), QSet<QString>{second})
        << QStringList(observer.sourcesOf(peer->id()).values()).join(u' ').toStdString();
    // The set of senders does not tell the channels apart. These two checks make sure that both
    // were in use.
    EXPECT_GT(observer.mdnsAnswersOf(peer->id(), QStringLiteral("Desk")), 0);
    EXPECT_GT(observer.broadcastsOf(peer->id(), QStringLiteral("Desk")), 0);
}

TEST_F(LanDiscovery, APeerIsKeptAtTheAddressItsPacketsComeFrom) {
    // A copy that writes into its address record what it chose at start hears its packets
    // leave from the address the system picks; the one that reached us is the one to keep.
    const struct {
        const char *what;
        const char *addressRecord;
    } cases[] = {
        {"loopback fallback", "127.0.0.1"},
        {"another interface's address", "10.77.0.3"},
        {"a lease no longer held", "192.168.9.9"},
    };
    test::NetworkNamespaces::addAddress(net->a, QStringLiteral("10.77.0.3"));
    auto watcher = std::make_unique<Peer>(net->b, QStringLiteral("Watcher"), 4002, net->addressB, kNoTimers);
    Observer sender(net->a);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceIdentity identity = makeIdentity(QStringLiteral("Spec"));
        // A well-formed answer whose address record differs from the address it is sent from,
        // which is what the watcher has to decide between.
        const QByteArray answer = MdnsCodec::buildServiceResponse(
            MdnsServiceAnnouncement{identity, 4100, QHostAddress(QString::fromLatin1(c.addressRecord))});
        // Four rounds on two channels give eight packets, the number waited for below, so each of
        // them has to lead to a publication.
        for (int i = 0; i < 4; ++i) {
            sender.sendMdns(answer);
            sender.sendBroadcast(announcement(identity, 4100));
            test::spinFor(20ms);
        }
        ASSERT_TRUE(test::waitUntil([&] { return watcher->hostsOf(identity.id).size() >= 8; }, kWait))
            << watcher->hostsOf(identity.id).size();
        const QStringList hosts = watcher->hostsOf(identity.id);
        EXPECT_EQ(QSet<QString>(hosts.begin(), hosts.end()), QSet<QString>{net->addressA})
            << hosts.join(u' ').toStdString();
        // The port does come from the packet's content: the datagrams themselves leave from the
        // discovery ports, not from 4100.
        EXPECT_EQ(watcher->lastSeen(identity.id)->port, 4100);
    }
}

TEST_F(LanDiscovery, APeerHeardOnTwoAddressesStaysOnOneUntilItFallsSilent) {
    const QString second = QStringLiteral("10.77.0.3");
    test::NetworkNamespaces::addAddress(net->a, second);
    // The third timing, 1500 ms, is how long the address in use must be silent before the peer may
    // move to another.
    auto watcher = std::make_unique<Peer>(net->b, QStringLiteral("Watcher"), 4002, net->addressB,
                                          MdnsDiscoveryTimings{1h, 1h, 1500ms});
    Observer sender(net->a);
    const DeviceIdentity identity = makeIdentity(QStringLiteral("Two homes"));
    const QByteArray packet = announcement(identity, 4100);
    // The two addresses take turns 50 ms apart, so the first is heard about every 100 ms and never
    // comes near the silence limit.
    for (int i = 0; i < 10; ++i) {
        sender.sendBroadcastFrom(net->addressA, packet);
        test::spinFor(50ms);
        sender.sendBroadcastFrom(second, packet);
        test::spinFor(50ms);
    }
    // All twenty packets must be published, including the ten from the second address; those have
    // to appear under the first one.
    ASSERT_TRUE(test::waitUntil([&] { return watcher->hostsOf(identity.id).size() >= 20; }, kWait))
        << watcher->hostsOf(identity.id).size();
    const QStringList whileBothAnswer = watcher->hostsOf(identity.id);
    EXPECT_EQ(QSet<QString>(whileBothAnswer.begin(), whileBothAnswer.end()), QSet<QString>{net->addressA})
        << whileBothAnswer.join(u' ').toStdString();

    // The first address falls silent (a new lease); the peer moves once it has been silent long enough.
    QElapsedTimer silent;
    silent.start();
    bool moved = false;
    // The second address keeps sending because the test sees a move only through a new
    // publication. The ten-second limit ends the loop if the move never comes.
    while (!moved && silent.elapsed() < 10000) {
        sender.sendBroadcastFrom(second, packet);
        test::spinFor(100ms);
        moved = watcher->lastSeen(identity.id)->host == second;
    }
    EXPECT_TRUE(moved);
    // The first address last sent about 100 ms before the clock was started, so a silence of 1500
    // ms shows here as roughly 1400.
    EXPECT_GE(silent.elapsed(), 1400) << "moved before the first address fell silent";
    // Removes the publications made before the move, so the final set shows only where the peer is
    // kept from now on: it must not go back to the first address.
    watcher->seen.clear();
    for (int i = 0; i < 3; ++i) {
        sender.sendBroadcastFrom(second, packet);
        test::spinFor(50ms);
    }
    ASSERT_TRUE(test::waitUntil([&] { return watcher->hostsOf(identity.id).size() >= 3; }, kWait));
    const QStringList afterwards = watcher->hostsOf(identity.id);
    EXPECT_EQ(QSet<QString>(afterwards.begin(), afterwards.end()), QSet<QString>{second});
}

}  // namespace
}  // namespace tavvel
