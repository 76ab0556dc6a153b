// A headless peer (`tavvel-cli serve` with LAN discovery) flooded with forged announcements of
// ten thousand devices from a thousand source addresses: it keeps answering who it is. The
// peer and the flood live in throw-away network namespaces joined by a veth pair.

#include "../../integration/cli/cli_process.h"
#include "../../integration/discovery/network_namespaces.h"
#include "../stress_support.h"

#include "infrastructure/discovery/mdns_discovery_service.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <atomic>
#include <cstring>

namespace tavvel::test {
namespace {

// Sends `count` broadcast-channel announcements, each of its own device id, to `target`'s
// announcement port; source addresses cycle through `sources` addresses of 10.77.128.0/17.
// Raw IP packets let one socket speak for many addresses.
class AnnouncementFlood {
public:
    AnnouncementFlood(const QString &target, int count, int sources, std::chrono::milliseconds duration)
        : m_thread([=, this] { run(target, count, sources, duration); }) {}
    ~AnnouncementFlood() { m_thread.join(); }

    bool done() const { return m_done; }
    int sent() const { return m_sent; }

private:
    void run(const QString &target, int count, int sources, std::chrono::milliseconds duration) {
        const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        ::inet_pton(AF_INET, target.toLatin1().constData(), &destination.sin_addr);
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; fd >= 0 && i < count; ++i) {
            const QByteArray payload =
                QStringLiteral(R"({"protocol":"tavvel","kind":"announcement","id":"forged-%1","name":"Ghost %1",)"
                               R"("platform":"linux","avatarEmoji":"👻","publicKey":"","version":1,"port":%2})")
                    .arg(i)
                    .arg(40000 + i % 1000)
                    .toUtf8();
            QByteArray packet(int(sizeof(iphdr) + sizeof(udphdr)), '\0');
            packet += payload;
            auto *ip = reinterpret_cast<iphdr *>(packet.data());
            ip->version = 4;
            ip->ihl = 5;
            ip->ttl = 1;
            ip->protocol = IPPROTO_UDP;
            ip->tot_len = htons(std::uint16_t(packet.size()));
            const int source = i % sources;
            ip->saddr =
                htonl((10u << 24) | (77u << 16) | ((128u + unsigned(source / 250)) << 8) | unsigned(source % 250 + 1));
            ip->daddr = destination.sin_addr.s_addr;
            auto *udp = reinterpret_cast<udphdr *>(packet.data() + sizeof(iphdr));
            udp->source = htons(MdnsDiscoveryService::broadcastPort);
            udp->dest = htons(MdnsDiscoveryService::broadcastPort);
            udp->len = htons(std::uint16_t(packet.size() - sizeof(iphdr)));
            // A zero UDP checksum means "none" over IPv4.
            if (::sendto(fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<sockaddr *>(&destination),
                         sizeof destination) > 0) {
                ++m_sent;
            }
            // Spread evenly over the duration, so the receiver's queue takes most of them.
            std::this_thread::sleep_until(started + duration * (i + 1) / count);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        m_done = true;
    }

    std::atomic<bool> m_done{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

TEST(DiscoveryFlood, ForgedDevicesDoNotStallThePeer) {
    if (const QString reason = NetworkNamespaces::unavailableReason(); !reason.isEmpty()) {
        GTEST_SKIP() << "the flood runs only inside private network namespaces: " << reason.toStdString();
    }
    std::unique_ptr<NetworkNamespaces> namespaces;
    try {
        namespaces = std::make_unique<NetworkNamespaces>();
    } catch (const NetworkNamespaces::Unavailable &error) {
        GTEST_SKIP() << "the flood runs only inside private network namespaces: " << error.what();
    }

    PeerFolders folders;
    QProcess serve;
    QByteArray output;
    QObject::connect(&serve, &QProcess::readyReadStandardOutput, [&] { output += serve.readAllStandardOutput(); });
    serve.start(QStringLiteral("ip"),
                QStringList{QStringLiteral("netns"), QStringLiteral("exec"), namespaces->a,
                            QStringLiteral(TAVVEL_CLI_PATH), QStringLiteral("serve"), QStringLiteral("--json"),
                            QStringLiteral("--accept"), QStringLiteral("none"), QStringLiteral("--name"),
                            QStringLiteral("Flooded")} +
                    folders.arguments());
    serve.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return output.contains('\n') || serve.state() == QProcess::NotRunning; }, 30s));
    const Json status = parseJsonObject(output.left(output.indexOf('\n')));
    ASSERT_TRUE(status.value("online", false)) << output.toStdString();
    const int port = status.at("port").get<int>();

    std::unique_ptr<IdentityProber> prober;
    {
        // A thread belongs to the namespace of the thread that made it.
        ScopedNamespace inside(namespaces->a);
        prober = std::make_unique<IdentityProber>(port, 50ms);
    }
    std::unique_ptr<AnnouncementFlood> flood;
    {
        ScopedNamespace inside(namespaces->b);
        flood = std::make_unique<AnnouncementFlood>(namespaces->addressA, 10000, 1000, 5s);
    }
    qint64 worstWait = 0;
    waitUntil(
        [&] {
            worstWait = std::max(worstWait, prober->oldestOutstandingMs());
            return flood->done();
        },
        60s);
    spinFor(1s);  // what is still queued
    prober->finish();
    flood.reset();

    EXPECT_GT(prober->answered(), 20);
    EXPECT_EQ(prober->failures(), 0);
    EXPECT_LT(std::max(double(worstWait), prober->percentileMs(1.0)), 1000.0)
        << "a normal request waited that long while the flood was read";
    ::kill(pid_t(serve.processId()), SIGTERM);  // ip exec's the command, so this is tavvel-cli
    EXPECT_TRUE(serve.waitForFinished(20000));
    // The flood did reach the peer: forged devices were listed.
    EXPECT_TRUE(output.contains("forged-")) << "the forged announcements never arrived";
}

}  // namespace
}  // namespace tavvel::test
