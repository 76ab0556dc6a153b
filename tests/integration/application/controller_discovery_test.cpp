// Two controllers with LAN discovery on, each in its own network namespace joined by a veth
// pair, so that multicast and broadcast never reach the machine's real interfaces.

#include "../discovery/network_namespaces.h"
#include "controller_peer.h"
#include "domain/clock.h"

#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

class ControllerDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString reason = NetworkNamespaces::unavailableReason(); !reason.isEmpty()) {
            GTEST_SKIP() << reason.toStdString();
        }
        try {
            namespaces = std::make_unique<NetworkNamespaces>();
        } catch (const NetworkNamespaces::Unavailable &error) {
            GTEST_SKIP() << error.what();
        }
    }
    void TearDown() override { setClockForTesting({}); }

    // Made before and removed after everything a test opens in them.
    std::unique_ptr<NetworkNamespaces> namespaces;
};

TEST_F(ControllerDiscovery, FindsPeersOnTheNetworkAndDropsThemWhenTheyFallSilent) {
    DateTime now = DateTime::now();
    setClockForTesting([&now] { return now; });

    // The real address choice and the real discovery services; only the pruning tick is short.
    const auto withDiscovery = [](TransferAppController::Options &o) {
        o.discoveryEnabled = true;
        o.preferredAddress = {};
        o.pruneInterval = 100ms;
    };
    ControllerPeer a(withDiscovery);
    auto b = std::make_unique<ControllerPeer>(withDiscovery);
    {
        // Every socket of a start belongs to the namespace it was opened in.
        ScopedNamespace inside(namespaces->a);
        a.start();
    }
    {
        ScopedNamespace inside(namespaces->b);
        b->start();
    }
    EXPECT_EQ(a->localEndpoint(), namespaces->addressA + ":" + QString::number(*a->localPort()));
    EXPECT_EQ(a->statusText(), "Local network ready. Listening on port " + QString::number(*a->localPort()));

    const QString idB = (*b)->identity()->id;
    ASSERT_TRUE(waitUntil([&] { return deviceById(*a, idB).has_value(); }, 20s));
    const RemoteDevice seen = *deviceById(*a, idB);
    EXPECT_TRUE(seen.discovered);
    EXPECT_EQ(seen.host, namespaces->addressB);
    EXPECT_EQ(seen.port, *(*b)->localPort());
    EXPECT_FALSE(deviceById(*a, a->identity()->id).has_value());  // never itself

    // B goes away; once it has been silent for more than 15 seconds A drops it.
    b.reset();
    spinFor(200ms);
    now = now.addSeconds(16);
    EXPECT_TRUE(waitUntil([&] { return !deviceById(*a, idB).has_value(); }, 10s));
}

TEST_F(ControllerDiscovery, TheAddressItChoseFollowsANewLease) {
    const auto withDiscovery = [](TransferAppController::Options &o) {
        o.discoveryEnabled = true;
        o.preferredAddress = {};
    };
    // The whole test runs in A's namespace, so that A's controller judges A's interfaces.
    ScopedNamespace inside(namespaces->a);
    ControllerPeer a(withDiscovery);
    a.start();
    ControllerPeer b(withDiscovery);
    {
        ScopedNamespace other(namespaces->b);
        b.start();
    }
    const QString port = QString::number(*a->localPort());
    ASSERT_EQ(a->localEndpoint(), namespaces->addressA + ":" + port);
    const QString idA = a->identity()->id;
    ASSERT_TRUE(waitUntil([&] { return deviceById(*b, idA).has_value(); }, 20s));

    const QString leased = QStringLiteral("10.77.0.9");
    NetworkNamespaces::replaceAddress(namespaces->a, namespaces->addressA, leased);
    EXPECT_TRUE(waitUntil([&] { return a->localEndpoint() == leased + ":" + port; }, 20s))
        << a->localEndpoint().value_or(QString()).toStdString();
    EXPECT_TRUE(waitUntil([&] { return deviceById(*b, idA)->host == leased; }, 20s));
}

TEST_F(ControllerDiscovery, UnavailableDiscoveryIsReportedAndTheControllerStaysOnline) {
    ControllerPeer peer([](TransferAppController::Options &o) {
        o.discoveryEnabled = true;
        o.preferredAddress = {};
    });
    ScopedNamespace inside(namespaces->a);
    // Another program holds the mDNS port without sharing it.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 5353, QUdpSocket::DontShareAddress));
    peer.start();

    const QString prefix = QStringLiteral("Local service is online. Nearby discovery is unavailable: ");
    ASSERT_TRUE(waitUntil([&] { return peer->statusText().startsWith(prefix); }, 10s))
        << peer->statusText().toStdString();
    EXPECT_GT(peer->statusText().size(), prefix.size());
    EXPECT_TRUE(peer->isOnline());
    EXPECT_TRUE(peer->localEndpoint().has_value());
}

}  // namespace
}  // namespace tavvel::test
