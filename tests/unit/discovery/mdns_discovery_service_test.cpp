// The broadcast announcement format, the choice of the announced address, and what the
// service does before it is started. Socket behaviour is covered by the namespace tests.

#include "infrastructure/discovery/mdns_discovery_service.h"

#include <gtest/gtest.h>

namespace tavvel {

// Passes straight to the service's static helpers, so the datagram format and the private-range
// rule are tested without a socket or a running service. `encode` and `decode` are opposites: one
// turns an identity, a port and the TLS choice into a JSON datagram, the other turns a datagram,
// its sender's address and the time of arrival into a device, or nothing if it is not a valid
// announcement.
struct MdnsDiscoveryServiceProbe {
    static QByteArray encode(const DeviceIdentity &identity, int port, bool tls = false) {
        return MdnsDiscoveryService::_encodeBroadcastAnnouncement(identity, port, tls);
    }
    static std::optional<RemoteDevice> decode(const QByteArray &datagram, const QString &source, const DateTime &at) {
        return MdnsDiscoveryService::_decodeBroadcastAnnouncement(datagram, source, at);
    }
    static bool isPrivate(const char *address) {
        return MdnsDiscoveryService::_isPrivateIpv4(QHostAddress(QString::fromLatin1(address)));
    }
};

namespace {

// One microsecond past a full second, so a time cut to milliseconds would not compare equal.
const DateTime kHeardAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'001);

// The identity the announcement tests write, under `name`.
DeviceIdentity announcedIdentity(const QString &name) {
    DeviceIdentity identity;
    identity.id = QStringLiteral("0a1b");
    identity.name = name;
    identity.platform = QStringLiteral("linux");
    identity.publicKey = QStringLiteral("pk");
    identity.avatarEmoji = QStringLiteral("🦊");
    return identity;
}

TEST(BroadcastAnnouncement, WritesKeysInOrder) {
    // The quotes in the name show that the value is escaped. The result is compared as text and
    // not as parsed JSON, so the key order, the missing spaces and the emoji written as plain
    // UTF-8 all count.
    const DeviceIdentity identity = announcedIdentity(QStringLiteral("Desk \"1\""));
    EXPECT_EQ(QString::fromUtf8(MdnsDiscoveryServiceProbe::encode(identity, 45123)),
              QStringLiteral(R"({"protocol":"tavvel","kind":"announcement","id":"0a1b","name":"Desk \"1\"",)"
                             R"("platform":"linux","avatarEmoji":"🦊","publicKey":"pk","version":1,"port":45123})"));
}

// With TLS one key follows the others; without it the announcement is exactly the plain one.
// Only JSON true announces TLS; any other value of "tls", like any unknown key, is ignored.
TEST(BroadcastAnnouncement, TlsIsOneKeyAfterTheOthersAndOnlyTrueCounts) {
    const DeviceIdentity identity = announcedIdentity(QStringLiteral("Desk"));
    // The closing brace is left off so that the TLS key can be added: the plain form needs only
    // "}", the encrypted one `,"tls":true}`.
    const QString plain = QStringLiteral(R"({"protocol":"tavvel","kind":"announcement","id":"0a1b","name":"Desk",)"
                                         R"("platform":"linux","avatarEmoji":"🦊","publicKey":"pk","version":1,)"
                                         R"("port":45123)");
    EXPECT_EQ(QString::fromUtf8(MdnsDiscoveryServiceProbe::encode(identity, 45123, false)), plain + u'}');
    EXPECT_EQ(QString::fromUtf8(MdnsDiscoveryServiceProbe::encode(identity, 45123, true)),
              plain + QStringLiteral(R"(,"tls":true})"));

    // Also left open, as each row adds its text and the loop adds the brace. The text of a row
    // must therefore start with a comma or be empty.
    const QByteArray start = R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos",)"
                             R"("publicKey":"pk","port":45200)";
    // Only a top-level "tls" counts, so one inside the "future" object changes nothing. The text
    // "true" and the number 1 are not converted.
    const struct {
        QByteArray extra;
        const char *scheme;
    } cases[] = {
        {"", "http"},
        {R"(,"tls":true)", "https"},
        {R"(,"tls":false)", "http"},
        {R"(,"tls":"true")", "http"},
        {R"(,"tls":1)", "http"},
        {R"(,"tls":null)", "http"},
        {R"(,"tls":[true])", "http"},
        {R"(,"tls":{"on":true},"future":"x")", "http"},
        {R"(,"future":{"tls":true})", "http"},
    };
    for (const auto &c : cases) {
        const auto device =
            MdnsDiscoveryServiceProbe::decode(start + c.extra + '}', QStringLiteral("10.1.1.1"), kHeardAt);
        // A "tls" value of the wrong type must still give a device with the plain scheme. That
        // differs from a wrong type in "avatarEmoji", which rejects the whole announcement.
        ASSERT_TRUE(device.has_value()) << c.extra.constData();
        EXPECT_EQ(device->scheme, QString::fromLatin1(c.scheme)) << c.extra.constData();
        EXPECT_EQ(device->publicKey, QStringLiteral("pk"));
        EXPECT_EQ(device->port, 45200);
    }
    // Checks the two directions against each other: what `encode` writes with TLS must be read
    // back as an encrypted device with the same id.
    const auto round = MdnsDiscoveryServiceProbe::decode(MdnsDiscoveryServiceProbe::encode(identity, 45123, true),
                                                         QStringLiteral("10.1.1.1"), kHeardAt);
    ASSERT_TRUE(round.has_value());
    EXPECT_TRUE(round->encrypted());
    EXPECT_EQ(round->id, identity.id);
}

TEST(BroadcastAnnouncement, DecodesOnlyWellFormedAnnouncements) {
    struct Case {
        const char *what;
        QByteArray datagram;
        bool device;
        QString name = QString();
        int port = 45200;
        QString publicKey = QString();
        QString emoji = QStringLiteral("👤");
    };
    // The port must be a whole JSON number from 1 to 65535. Text and fractions are not converted,
    // and 110535 is there because its low 16 bits, 110535 - 65536 = 44999, would pass for a valid
    // port if the range were checked after narrowing. A null public key or emoji counts as absent,
    // but a number as the emoji rejects the datagram. The name may be empty and keeps its outer
    // spaces, while a missing platform is refused. Key order does not matter and unknown keys are
    // ignored.
    const Case cases[] = {
        {"minimal", R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":45200})",
         true},
        {"full, untrimmed, any key order",
         R"({"port":45200,"publicKey":"pk","avatarEmoji":"🐱","version":1,"platform":"macos","name":" Desk ","id":"x","kind":"announcement","protocol":"tavvel","extra":[1]})",
         true, QStringLiteral(" Desk "), 45200, QStringLiteral("pk"), QStringLiteral("🐱")},
        {"null optional values",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":45200,"publicKey":null,"avatarEmoji":null})",
         true},
        {"port as string",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":"45200"})", false},
        {"port as real",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":45200.5})", false},
        {"port beyond int",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":99999999999})",
         false},
        {"no port", R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos"})", false},
        {"lowest port", R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":1})",
         true, QString(), 1},
        {"highest port",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":65535})", true,
         QString(), 65535},
        {"port 0", R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":0})",
         false},
        {"negative port",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":-4000})", false},
        {"port past 65535",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":65536})", false},
        {"port of a wrapped 16 bits",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":110535})", false},
        {"other protocol",
         R"({"protocol":"other","kind":"announcement","id":"x","name":"","platform":"macos","port":1})", false},
        {"other kind", R"({"protocol":"tavvel","kind":"query","id":"x","name":"","platform":"macos","port":1})", false},
        {"no platform", R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","port":1})", false},
        {"id not a string",
         R"({"protocol":"tavvel","kind":"announcement","id":7,"name":"","platform":"macos","port":1})", false},
        {"emoji not a string",
         R"({"protocol":"tavvel","kind":"announcement","id":"x","name":"","platform":"macos","port":1,"avatarEmoji":5})",
         false},
        {"array", R"([{"protocol":"tavvel"}])", false},
        {"not JSON", "tavvel announcement", false},
        {"bad UTF-8",
         QByteArray(R"({"protocol":"tavvel","kind":"announcement","id":"x","name":")") + "\xff\xfe" +
             R"(","platform":"macos","port":1})",
         false},
        {"empty", QByteArray(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto device = MdnsDiscoveryServiceProbe::decode(c.datagram, QStringLiteral("192.168.1.20"), kHeardAt);
        // Comparing the presence first covers both directions: a refused valid datagram and an
        // accepted broken one fail here, and the fields below are read only from an existing
        // device.
        ASSERT_EQ(device.has_value(), c.device);
        if (!device) {
            continue;
        }
        EXPECT_EQ(device->id, QStringLiteral("x"));
        EXPECT_EQ(device->name, c.name);
        EXPECT_EQ(device->platform, QStringLiteral("macos"));
        // The announcement has no address of its own, so the host is the address the datagram came
        // from.
        EXPECT_EQ(device->host, QStringLiteral("192.168.1.20"));
        EXPECT_EQ(device->port, c.port);
        EXPECT_EQ(device->publicKey, c.publicKey);
        EXPECT_EQ(device->avatarEmoji, c.emoji);
        EXPECT_EQ(device->lastSeenAt, kHeardAt);
        // None of these datagrams has a "tls" key, so the scheme stays http.
        EXPECT_EQ(device->scheme, QStringLiteral("http"));
        EXPECT_TRUE(device->discovered);
    }
}

TEST(PreferredAddress, FollowsInterfaceAndRangeRules) {
    auto ip = [](const char *text) { return QHostAddress(QString::fromLatin1(text)); };
    // The interfaces are listed as the system would report them; their order, and the order of
    // addresses within each, decides between equals.
    struct Case {
        const char *what;
        QList<NetworkInterfaceAddresses> interfaces;
        QString expected;
    };
    const Case cases[] = {
        {"named private wins over earlier private",
         {{"utun3", {ip("10.8.0.2")}}, {"en0", {ip("192.168.1.5")}}},
         QStringLiteral("192.168.1.5")},
        {"only a tunnel", {{"utun3", {ip("10.8.0.2")}}}, QStringLiteral("10.8.0.2")},
        {"only public on en0", {{"en0", {ip("100.64.1.5")}}}, QStringLiteral("100.64.1.5")},
        {"nothing", {}, QStringLiteral("127.0.0.1")},
        {"loopback and link-local left out",
         {{"lo", {ip("127.0.0.1")}}, {"eth0", {ip("169.254.3.4")}}},
         QStringLiteral("127.0.0.1")},
        {"name compared in lower case",
         {{"tun0", {ip("10.0.0.9")}}, {"ETH1", {ip("172.20.0.3")}}},
         QStringLiteral("172.20.0.3")},
        {"preferred name with public address loses to private",
         {{"wlan0", {ip("8.8.4.4")}}, {"docker0", {ip("172.17.0.1")}}},
         QStringLiteral("172.17.0.1")},
        {"system order among equals",
         {{"bridge0", {ip("192.168.2.1"), ip("192.168.3.1")}}, {"ap1", {ip("10.1.1.1")}}},
         QStringLiteral("192.168.2.1")},
        {"IPv6 ignored",
         {{"en0", {ip("fe80::1"), ip("2001:db8::1")}}, {"x", {ip("9.9.9.9")}}},
         QStringLiteral("9.9.9.9")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MdnsDiscoveryService::preferredIpv4AddressFrom(c.interfaces), c.expected);
    }
}

TEST(PreferredAddress, PrivateRanges) {
    const std::pair<const char *, bool> cases[] = {
        {"10.0.0.1", true},     {"10.255.255.255", true}, {"11.0.0.1", false},        {"172.15.0.1", false},
        {"172.16.0.1", true},   {"172.31.255.255", true}, {"172.32.0.1", false},      {"192.168.0.1", true},
        {"192.169.0.1", false}, {"100.64.1.5", false},    {"::ffff:10.0.0.1", false},
    };
    for (const auto &[address, expected] : cases) {
        EXPECT_EQ(MdnsDiscoveryServiceProbe::isPrivate(address), expected) << address;
    }
}

TEST(MdnsDiscoveryServiceLifecycle, UpdateBeforeStartOnlyReplacesIdentity) {
    DeviceIdentity first;
    first.id = QStringLiteral("a");
    first.name = QStringLiteral("One");
    // The service is built but never started in this test, so both calls below run without
    // sockets.
    MdnsDiscoveryService service(first, 4000);
    DeviceIdentity second = first.copyWith(QStringLiteral("Two"), QStringLiteral("🐱"));
    service.refresh();  // no sockets yet: nothing to send, nothing to fail
    service.updateIdentity(second);
    // The new identity must be in place at once, so that a later start would have the new name and
    // emoji to announce.
    EXPECT_EQ(service.identity(), second);
    // Neither call may open the socket as a side effect.
    EXPECT_FALSE(service.hasBroadcastSocket());
}

}  // namespace
}  // namespace tavvel
