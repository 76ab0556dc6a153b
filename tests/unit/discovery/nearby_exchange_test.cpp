// The nearby exchange over a scripted native side: what it advertises, which failures it
// swallows, and which received payloads become devices. Also the network readiness answer.

#include "coro_test.h"

#include "domain/connection_payload.h"
#include "domain/errors.h"
#include "infrastructure/discovery/ble_nearby_discovery_service.h"
#include "infrastructure/discovery/nearby_connection_exchange.h"
#include "infrastructure/discovery/platform_channel.h"
#include "infrastructure/discovery/platform_network_preparation.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using namespace std::chrono_literals;
using Kind = PlatformChannelError::Kind;

// Arguments are kept as they were passed, so a test can look into the argument map long after the
// call has finished.
struct Call {
    QString method;
    QVariant arguments;
};

// The native side of a method channel as a script: records calls, fails where told.
class ScriptedMethodChannel final : public PlatformMethodChannel {
public:
    // One fixed name serves both users of this class, the exchange and the network preparation,
    // since neither test reads it.
    QString name() const override { return QStringLiteral("tavvel/ble_exchange"); }
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments) override {
        // The call is recorded before the failure check, so a call scripted to fail still shows up
        // in the list.
        calls->append(Call{method, arguments});
        if (failures->contains(method)) {
            // Because the body contains co_return, this is a coroutine and the exception is stored
            // in the task. The caller meets it when awaiting the result, not at the call itself.
            throw PlatformChannelError(failures->value(method), QStringLiteral("scripted failure"));
        }
        co_return QVariant();
    }
    // Shared, so a test can copy the pointer and go on reading the calls after the channel itself
    // has been moved into its owner.
    std::shared_ptr<QList<Call>> calls = std::make_shared<QList<Call>>();
    // Maps a method name to the kind of error it raises. A method that is not in the map succeeds
    // with an empty QVariant. Tests may replace the contents between runs.
    std::shared_ptr<QHash<QString, Kind>> failures = std::make_shared<QHash<QString, Kind>>();
};

class ScriptedEventChannel final : public PlatformEventChannel {
public:
    QString name() const override { return QStringLiteral("tavvel/ble_exchange/events"); }
    void listen() override { ++listens; }
    // Emits directly, so slots on the same thread with a default connection have run by the time
    // this returns. LookupsOverlapAndOutliveTheService counts on that.
    void send(const QVariant &value) { Q_EMIT received(value); }
    int listens = 0;
};

// Gives equal values on every call, so tests can call it again for their expected side. No avatar
// is set here, which is why the first test expects the default emoji in the offer.
DeviceIdentity localIdentity() {
    DeviceIdentity identity;
    identity.id = QStringLiteral("00112233445566778899aabbccddeeff");
    identity.name = QStringLiteral("Mac office");
    identity.platform = QStringLiteral("macos");
    identity.publicKey = QString(64, QLatin1Char('a'));
    return identity;
}

RemoteDevice fetchedDevice(const QString &id) {
    // Host and port are fixed whatever endpoint was asked for, so only the id can be varied,
    // through LookupScript::answerId.
    RemoteDevice device;
    device.id = id;
    device.name = QStringLiteral("Fetched");
    device.platform = QStringLiteral("linux");
    device.host = QStringLiteral("192.168.1.8");
    device.port = 45123;
    return device;
}

// Shared between the test and the look-ups still waiting. The test changes it between events, and
// the endpoints pile up in the order they were asked for.
struct LookupScript {
    QStringList endpoints;
    bool fail = false;
    QString answerId = QStringLiteral("fetched-peer");
};

// Answers after a real wait, so look-ups are asynchronous as over the network.
QCoro::Task<RemoteDevice> scriptedLookup(std::shared_ptr<LookupScript> script, QString endpoint) {
    // Noted before the first suspension. A QCoro task runs at once up to that point, so the
    // endpoint is visible as soon as the look-up has been called.
    script->endpoints.append(endpoint);
    QTimer delay;
    delay.setSingleShot(true);
    delay.start(20ms);
    co_await delay;
    // Read after the wait, not before it, so a test must leave the flag alone until the look-up it
    // was set for has ended.
    if (script->fail) {
        throw SocketError(QStringLiteral("Connection refused"));
    }
    co_return fetchedDevice(script->answerId);
}

class NearbyExchange : public ::testing::Test {
protected:
    NearbyExchange() {
        auto methodChannel = std::make_unique<ScriptedMethodChannel>();
        auto eventChannel = std::make_unique<ScriptedEventChannel>();
        // The raw pointers have to be taken before the moves below empty the unique_ptrs. They are
        // usable only while the exchange keeps its channels.
        methods = methodChannel.get();
        events = eventChannel.get();
        exchange = std::make_unique<PlatformBleConnectionExchange>(std::move(methodChannel), std::move(eventChannel));
        service = makeService();
    }
    // Every service made here shares the one exchange and the one script, and reports into the
    // same published list. The look-up lambda holds its own reference to the script, so the script
    // lives on while a copy of the lambda does.
    std::unique_ptr<BleNearbyDiscoveryService> makeService() {
        auto made = std::make_unique<BleNearbyDiscoveryService>(
            exchange.get(), localIdentity(), QStringLiteral("192.168.1.5:40000"),
            [script = lookup](QString endpoint) { return scriptedLookup(script, std::move(endpoint)); });
        // There is no context object, so this connection ends only with the sender. The fixture
        // must therefore outlive the service.
        QObject::connect(made->devices(), &RemoteDeviceChannel::published,
                         [this](const RemoteDevice &device) { published.append(device); });
        return made;
    }
    QStringList methodNames() const {
        QStringList names;
        for (const Call &call : *methods->calls) {
            names.append(call.method);
        }
        return names;
    }
    QString lastAdvertisedPayload() const {
        // Searched from the end because a scan usually follows the advertisement, so the last call
        // is often not the one wanted.
        for (auto it = methods->calls->crbegin(); it != methods->calls->crend(); ++it) {
            if (it->method == QStringLiteral("startAdvertising")) {
                const QVariantMap arguments = it->arguments.toMap();
                // An EXPECT rather than an ASSERT, since ASSERT returns without a value and cannot
                // be used in a function that returns a string.
                EXPECT_EQ(arguments.keys(), QStringList{QStringLiteral("payload")});
                return arguments.value(QStringLiteral("payload")).toString();
            }
        }
        return QString();
    }
    // Reads the payload with the same decoder a receiving device would use. If nothing has been
    // advertised the payload is empty and so is the result.
    std::optional<ConnectionOffer> lastAdvertisedOffer() const {
        return ConnectionPayload::decodeOffer(lastAdvertisedPayload());
    }

    ScriptedMethodChannel *methods;
    ScriptedEventChannel *events;
    std::unique_ptr<PlatformBleConnectionExchange> exchange;
    std::shared_ptr<LookupScript> lookup = std::make_shared<LookupScript>();
    QList<RemoteDevice> published;
    // Declared last so that it is destroyed first: it was given a plain pointer to the exchange,
    // and its devices channel writes into the published list.
    std::unique_ptr<BleNearbyDiscoveryService> service;
};

TEST_F(NearbyExchange, StartAdvertisesTheLocalOfferThenScansOnce) {
    test::runCoro(service->refresh());
    EXPECT_TRUE(methods->calls->isEmpty()) << "refresh before start must not reach the radio";

    test::runCoro(service->start());
    // The second start must add nothing: two calls and one listen are expected below, not four and
    // two.
    test::runCoro(service->start());
    EXPECT_EQ(methodNames(), (QStringList{QStringLiteral("startAdvertising"), QStringLiteral("startScanning")}));
    EXPECT_EQ(events->listens, 1);
    const auto offer = lastAdvertisedOffer();
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->endpoint, QStringLiteral("192.168.1.5:40000"));
    EXPECT_EQ(offer->deviceId, localIdentity().id);
    EXPECT_EQ(offer->deviceName, QStringLiteral("Mac office"));
    EXPECT_EQ(offer->platform, QStringLiteral("macos"));
    EXPECT_EQ(offer->publicKey, localIdentity().publicKey);
    EXPECT_EQ(offer->avatarEmoji, QStringLiteral("👤"));
    EXPECT_FALSE(offer->room.has_value());

    test::runCoro(service->refresh());
    // A refresh repeats both steps, so the two calls from start become four, again ending with the
    // scan.
    EXPECT_EQ(methodNames().size(), 4);
    EXPECT_EQ(methodNames().last(), QStringLiteral("startScanning"));
}

TEST_F(NearbyExchange, TheAdvertisedOfferAnnouncesTlsOnlyWhenSet) {
    test::runCoro(service->start());
    const QString plain = lastAdvertisedPayload();
    EXPECT_FALSE(plain.contains(QStringLiteral("tls"))) << plain.toStdString();
    EXPECT_FALSE(lastAdvertisedOffer()->tls);

    // The setter alone is not expected to advertise. The refresh that follows sends the new
    // payload.
    service->setOffersTls(true);
    test::runCoro(service->refresh());
    // Comparing the whole text shows that the rest of the payload stays the same byte for byte and
    // that the pair comes last.
    EXPECT_EQ(lastAdvertisedPayload(), plain + QStringLiteral("&tls=1"));
    // The endpoint names no scheme and would give http by itself, so https can only come from the
    // announcement.
    EXPECT_EQ(lastAdvertisedOffer()->toRemoteDevice()->scheme, QStringLiteral("https"));
}

TEST_F(NearbyExchange, UpdateIdentityReadvertisesOnlyOnceStarted) {
    const DeviceIdentity renamed = localIdentity().copyWith(QStringLiteral("Studio"), QStringLiteral("🐱"));
    // Before start the new identity must not cause any native call.
    test::runCoro(service->updateIdentity(renamed, QStringLiteral("10.0.0.7:41000")));
    EXPECT_TRUE(methods->calls->isEmpty());

    test::runCoro(service->start());
    const DeviceIdentity again = renamed.copyWith(QStringLiteral("Studio 2"), QStringLiteral("🐱"));
    test::runCoro(service->updateIdentity(again, QStringLiteral("10.0.0.8:42000")));
    // Only the advertisement is repeated. A scan after it, as in refresh, would make startScanning
    // the last name.
    EXPECT_EQ(methodNames().last(), QStringLiteral("startAdvertising"));
    const auto offer = lastAdvertisedOffer();
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->deviceName, QStringLiteral("Studio 2"));
    EXPECT_EQ(offer->endpoint, QStringLiteral("10.0.0.8:42000"));
    EXPECT_EQ(offer->avatarEmoji, QStringLiteral("🐱"));

    // Passing no endpoint withdraws the earlier one instead of keeping it, so deviceId follows
    // directly after the version in the code.
    test::runCoro(service->updateIdentity(again, std::nullopt));
    const QString withoutEndpoint = lastAdvertisedPayload();
    EXPECT_TRUE(withoutEndpoint.startsWith(QStringLiteral("tavvel://connect?v=2&deviceId=")))
        << withoutEndpoint.toStdString();
    EXPECT_FALSE(withoutEndpoint.contains(QStringLiteral("endpoint")));
}

// The noHandler and platformError kinds are absorbed whichever of the two steps raises them, while
// the kind other travels through start to its caller.
TEST_F(NearbyExchange, MissingOrFailingNativeSideIsIgnoredOtherFailuresAreNot) {
    struct Case {
        const char *what;
        QHash<QString, Kind> failures;
        bool startFails;
    };
    const Case cases[] = {
        {"no handler for either", {{"startAdvertising", Kind::noHandler}, {"startScanning", Kind::noHandler}}, false},
        {"platform error while advertising", {{"startAdvertising", Kind::platformError}}, false},
        {"platform error while scanning", {{"startScanning", Kind::platformError}}, false},
        {"other failure", {{"startScanning", Kind::other}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        *methods->failures = c.failures;
        // Each case needs a fresh service because a second start on the same one does nothing. The
        // new service is built before the assignment destroys the old one, so for a moment both
        // use the exchange.
        service = makeService();
        if (c.startFails) {
            EXPECT_THROW(test::runCoro(service->start()), PlatformChannelError);
        } else {
            EXPECT_NO_THROW(test::runCoro(service->start()));
            EXPECT_NO_THROW(test::runCoro(service->refresh()));
        }
    }
}

TEST_F(NearbyExchange, PayloadsBecomeDevices) {
    const QString own = ConnectionPayload::encodeLocalOffer(QStringLiteral("192.168.1.5:40000"), localIdentity());
    // The peer keeps the local key and platform and differs in id and name, so the complete-offer
    // case also shows that an equal key does not make an offer our own.
    DeviceIdentity peer = localIdentity();
    peer.id = QStringLiteral("ffeeddccbbaa99887766554433221100");
    peer.name = QStringLiteral("Peer");
    const QString complete = ConnectionPayload::encodeLocalOffer(QStringLiteral("192.168.1.9:45000"), peer);
    // Without a platform and a public key this offer cannot become a device by itself. The
    // published id is then the one from the look-up, not the id named in the offer.
    ConnectionOffer keyless;
    keyless.endpoint = QStringLiteral("192.168.1.8:45123");
    keyless.deviceId = peer.id;
    keyless.deviceName = peer.name;

    struct Case {
        const char *what;
        QVariant event;
        bool lookupFails;
        // An empty list is a demand too: the event must be settled without asking the network.
        QStringList expectedLookups;
        QString publishedId;  // empty: nothing published
        QString publishedHost = QString();
    };
    // The last row holds a byte array that QVariant could convert into a valid endpoint text, so
    // it fixes that the stored type decides, not whether a conversion would work. The room row
    // decodes to an offer, but one with no address to look up.
    const Case cases[] = {
        {"own offer", own, false, {}, {}},
        {"complete offer, no contact", complete, false, {}, peer.id, QStringLiteral("192.168.1.9")},
        {"bare endpoint",
         QStringLiteral("192.168.1.8:45123"),
         false,
         {QStringLiteral("192.168.1.8:45123")},
         QStringLiteral("fetched-peer"),
         QStringLiteral("192.168.1.8")},
        {"endpoint code",
         ConnectionPayload::encodeEndpoint(QStringLiteral("192.168.1.8:45123")),
         false,
         {QStringLiteral("192.168.1.8:45123")},
         QStringLiteral("fetched-peer"),
         QStringLiteral("192.168.1.8")},
        {"incomplete offer is looked up",
         ConnectionPayload::encodeOffer(keyless),
         false,
         {QStringLiteral("192.168.1.8:45123")},
         QStringLiteral("fetched-peer"),
         QStringLiteral("192.168.1.8")},
        {"unreachable endpoint", QStringLiteral("192.168.1.8:45123"), true, {QStringLiteral("192.168.1.8:45123")}, {}},
        {"room without endpoint", QStringLiteral("tavvel://connect?roomServer=http%3A%2F%2Fr&roomId=7"), false, {}, {}},
        {"not an offer", QStringLiteral("hello world"), false, {}, {}},
        {"not a text", QVariant(42), false, {}, {}},
        {"bytes, not a text", QVariant(QByteArray("192.168.1.8:45123")), false, {}, {}},
    };
    test::runCoro(service->start());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The service is kept across all cases, so leftovers must be cleared. The same fetched
        // peer comes up in three cases and must be published each time.
        published.clear();
        lookup->endpoints.clear();
        lookup->fail = c.lookupFails;
        events->send(c.event);
        if (c.publishedId.isEmpty()) {
            // To show that nothing comes, the wait must outlast a look-up: 100 ms against the
            // scripted 20 ms.
            test::spinFor(100ms);
            EXPECT_TRUE(published.isEmpty());
        } else {
            // ASSERT leaves the test here on a timeout, so first() below is never called on an
            // empty list.
            ASSERT_TRUE(test::waitUntil([&] { return !published.isEmpty(); }));
            EXPECT_EQ(published.size(), 1);
            EXPECT_EQ(published.first().id, c.publishedId);
            EXPECT_EQ(published.first().host, c.publishedHost);
            EXPECT_FALSE(published.first().discovered);
        }
        EXPECT_EQ(lookup->endpoints, c.expectedLookups);
    }
}

TEST_F(NearbyExchange, LookupsOverlapAndOutliveTheService) {
    test::runCoro(service->start());
    events->send(QStringLiteral("192.168.1.8:45123"));
    events->send(QStringLiteral("192.168.1.9:45123"));
    // Holds without spinning the event loop, because each send runs its look-up as far as the
    // timer before returning.
    EXPECT_EQ(lookup->endpoints.size(), 2) << "the second look-up starts before the first ends";
    ASSERT_TRUE(test::waitUntil([&] { return published.size() == 2; }));

    // A look-up still running when the service goes away publishes nothing and harms nothing.
    published.clear();
    events->send(QStringLiteral("192.168.1.10:45123"));
    // The look-up is suspended in its 20 ms wait at this point. The spin that follows gives it
    // time to resume with the service already gone.
    service.reset();
    test::spinFor(100ms);
    EXPECT_TRUE(published.isEmpty());
}

TEST_F(NearbyExchange, LookupOfOwnServerIsNotAPeer) {
    // A bare address does not say whose it is, so our own server can be recognised only by the id
    // in its answer.
    lookup->answerId = localIdentity().id;
    test::runCoro(service->start());
    events->send(QStringLiteral("192.168.1.5:40000"));
    // Makes sure the look-up really took place. Without this, an ignored event would pass the
    // check for an empty list as well.
    ASSERT_TRUE(test::waitUntil([&] { return !lookup->endpoints.isEmpty(); }));
    test::spinFor(100ms);
    EXPECT_TRUE(published.isEmpty());
}

TEST(NearbyExchangeOnDesktop, WithoutNativeHandlersStartsQuietly) {
    // Built with its own default channels instead of scripted ones.
    PlatformBleConnectionExchange exchange;
    try {
        // Called directly, the exchange passes the noHandler error on. Swallowing it is left to
        // the service, as the calls to start and refresh below show.
        test::runCoro(exchange.startScanning());
        FAIL() << "the host channel has no native side here";
    } catch (const PlatformChannelError &error) {
        EXPECT_EQ(error.kind(), Kind::noHandler);
    }
    // The lambda contains no co_ keyword, so it is an ordinary function that would throw as soon
    // as it was called, without producing a task.
    BleNearbyDiscoveryService service(&exchange, localIdentity(), QStringLiteral("192.168.1.5:40000"),
                                      [](QString) -> QCoro::Task<RemoteDevice> { throw SocketError(QString()); });
    int published = 0;
    QObject::connect(service.devices(), &RemoteDeviceChannel::published, [&] { ++published; });
    EXPECT_NO_THROW(test::runCoro(service.start()));
    EXPECT_NO_THROW(test::runCoro(service.refresh()));
    test::spinFor(100ms);  // the event channel's "no handler" error arrives and is ignored
    EXPECT_EQ(published, 0);
}

TEST(NetworkPreparation, ReadyAtOnceWithoutNativeCall) {
    auto channel = std::make_unique<ScriptedMethodChannel>();
    // Copied before the move, because the channel pointer is null afterwards and the call list
    // could not be reached through it.
    const auto calls = channel->calls;
    PlatformNetworkPreparation preparation(std::move(channel));
    const PlatformNetworkReadiness readiness = test::runCoro(preparation.prepare());
    EXPECT_TRUE(readiness.ready);
    EXPECT_EQ(readiness.message, QStringLiteral("Local network ready."));
    EXPECT_TRUE(calls->isEmpty());
    // The default constructor, without a scripted channel, must give the same answer.
    EXPECT_TRUE(test::runCoro(PlatformNetworkPreparation().prepare()).ready);
}

}  // namespace
}  // namespace tavvel
