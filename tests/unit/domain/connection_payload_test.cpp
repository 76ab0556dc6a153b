#include "domain/clock.h"
#include "domain/connection_payload.h"
#include "domain/endpoint.h"
#include "domain/errors.h"
#include "zone_guard.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace tavvel {

// Readable failure output.
void PrintTo(const ConnectionOffer &offer, std::ostream *out) { *out << offer.toJson().dump(); }

namespace {

// Has 64 hex digits and nothing that needs escaping, so it stands unchanged inside a code. It must
// stay above kPlainCode, which is built from it: within one file such globals are initialised in
// the order they are defined.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

DeviceIdentity officeMac() {
    // The values are matched to the fields by position, so reordering the fields of DeviceIdentity
    // would mix up the texts here without a compile error. The date does not appear in an offer.
    return DeviceIdentity{QStringLiteral("00112233445566778899aabbccddeeff"),
                          QStringLiteral("Mac office"),
                          QStringLiteral("macos"),
                          kKey,
                          DateTime::fromMicrosecondsSinceEpoch(0),
                          QStringLiteral("👤")};
}

// ---- Endpoint parsing ----

TEST(EndpointTest, ParsesAddressesWithAnExplicitPort) {
    // The rows fix what is normalised: outer blanks go, scheme and host become lower case, path
    // and query are dropped, and an IPv6 address loses its brackets. A missing scheme means http.
    // Ports 80 and 443 are accepted here because they are written out, not because they are the
    // usual ones.
    struct Case {
        const char *text, *scheme, *host;
        int port;
    } cases[] = {
        {"192.168.1.8:45123", "http", "192.168.1.8", 45123},
        {"  localhost:8080 ", "http", "localhost", 8080},
        {"10.0.0.5:80", "http", "10.0.0.5", 80},
        {"http://10.0.0.5:80/x?y=1", "http", "10.0.0.5", 80},
        {"https://peer.example:443", "https", "peer.example", 443},
        {"https://peer.example:8443/a", "https", "peer.example", 8443},
        {"HTTP://Peer.Example:81", "http", "peer.example", 81},
        {"[::1]:9000", "http", "::1", 9000},
    };
    for (const auto &c : cases) {
        const Endpoint endpoint = parseEndpoint(QString::fromUtf8(c.text));
        EXPECT_EQ(endpoint, (Endpoint{c.scheme, c.host, c.port})) << c.text;
    }
    // The brackets removed in parsing must come back, since in "::1:9000" nobody could tell where
    // the address ends and the port begins.
    EXPECT_EQ((Endpoint{"http", "::1", 9000}).hostAndPort(), QStringLiteral("[::1]:9000"));
    EXPECT_EQ((Endpoint{"http", "10.0.0.1", 9}).url(QStringLiteral("/identity")).toString(),
              QStringLiteral("http://10.0.0.1:9/identity"));
}

TEST(EndpointTest, RejectsTextWithoutHostOrPort) {
    const QString usage = QStringLiteral("Use the format IP:port, for example 192.168.1.8:45123.");
    struct Case {
        const char *text;
        QString message;  // empty: the URL parser's own message
    } cases[] = {
        {"", QStringLiteral("Enter an IP address and port.")},
        {"   ", QStringLiteral("Enter an IP address and port.")},
        {"192.168.1.8", usage},
        {"http://192.168.1.8/path", usage},
        {"https://peer.example", usage},
        {"file:///etc/passwd", usage},
        {"file://localhost:1/etc/passwd", usage},
        {"ws://host:7", usage},
        {"192.168.1.8:", usage},
        {"192.168.1.8:notaport", {}},
        {"192.168.1.8:70000", {}},
        {"http://[zz]:80", {}},
    };
    for (const auto &c : cases) {
        try {
            parseEndpoint(QString::fromUtf8(c.text));
            // Reached only if no exception was thrown. It marks the test as failed but lets the
            // loop go on, so one run reports every text wrongly accepted.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const FormatError &error) {
            if (!c.message.isEmpty()) {
                EXPECT_EQ(error.message(), c.message) << c.text;
            } else {
                // The wording is Qt's own and may change with its version, so only the presence of
                // a message is required.
                EXPECT_FALSE(error.message().isEmpty()) << c.text;
            }
        }
        // The variant without exceptions must refuse exactly the same texts, with an empty result.
        EXPECT_FALSE(tryParseEndpoint(QString::fromUtf8(c.text)).has_value()) << c.text;
    }
}

// ---- Codes ----

TEST(ConnectionPayloadTest, EncodesTheDocumentedExamplesByteForByte) {
    // The code for a bare endpoint carries no version pair, unlike the offer code below, which
    // begins with v=2.
    EXPECT_EQ(ConnectionPayload::encodeEndpoint(QStringLiteral("192.168.1.8:45123")),
              QStringLiteral("tavvel://connect?endpoint=192.168.1.8%3A45123"));
    // The order of the pairs is part of the expectation. A space becomes "+", a colon %3A, and the
    // emoji is escaped as its four UTF-8 bytes, F0 9F 91 A4.
    EXPECT_EQ(
        ConnectionPayload::encodeLocalOffer(QStringLiteral("192.168.1.8:45123"), officeMac()),
        QStringLiteral("tavvel://connect?v=2&endpoint=192.168.1.8%3A45123&deviceId=00112233445566778899aabbccddeeff"
                       "&deviceName=Mac+office&platform=macos&publicKey=") +
            kKey + QStringLiteral("&avatarEmoji=%F0%9F%91%A4"));
}

TEST(ConnectionPayloadTest, AnIdentitysOfferCarriesEveryFieldOfIt) {
    DeviceIdentity identity = officeMac();
    // Differs from the default avatar, so a forgotten field could not pass by falling back to the
    // default.
    identity.avatarEmoji = QStringLiteral("🦊");
    const RemoteConnectionRoom room{QStringLiteral("https://rooms.example/"), QStringLiteral("r1"), QStringLiteral("k"),
                                    std::nullopt};
    // Covers an endpoint alone, a room alone, and both together.
    struct Case {
        std::optional<QString> endpoint;
        std::optional<RemoteConnectionRoom> room;
    } cases[] = {
        {QStringLiteral("192.168.1.8:45123"), std::nullopt}, {std::nullopt, room}, {QStringLiteral("h:1"), room}};
    for (const Case &c : cases) {
        // Filled by position, in the order the fields are declared. The TLS flag is left out and
        // keeps its default of false.
        const ConnectionOffer expected{
            c.endpoint,          c.room, identity.id, identity.name, identity.platform, identity.publicKey,
            identity.avatarEmoji};
        EXPECT_EQ(ConnectionOffer::forIdentity(identity, c.endpoint, c.room), expected);
    }
    // Takes the same identity through the code as well, where the fox emoji has to survive
    // escaping.
    EXPECT_EQ(ConnectionPayload::decodeOffer(ConnectionPayload::encodeLocalOffer(QStringLiteral("h:1"), identity)),
              ConnectionOffer::forIdentity(identity, QStringLiteral("h:1")));
}

TEST(ConnectionPayloadTest, EncodesRoomsFlatAndEmptyValuesAsBareKeys) {
    ConnectionOffer offer;
    offer.endpoint = QStringLiteral("http://h:1");
    // The key consists largely of characters that mean something in a query. Unescaped, "&" and
    // "=" would split the pair and "+" would be read as a space, so "k&=+" has to become
    // k%26%3D%2B. The expiry has one odd microsecond and is written with six decimals.
    offer.room = RemoteConnectionRoom{QStringLiteral("https://rooms.example/api/"), QStringLiteral("r 1"),
                                      QStringLiteral("k&=+"), DateTime::fromMicrosecondsSinceEpoch(1709618828000001LL)};
    // Present but empty, which differs from an absent field: the encoder writes the bare key
    // "&deviceName" without an equals sign.
    offer.deviceName = QString();
    // Shows which punctuation passes through: "~", "_", "." and "-" stay as they are, while "*"
    // becomes %2A.
    offer.avatarEmoji = QStringLiteral("a~b_c.d-e*");
    EXPECT_EQ(ConnectionPayload::encodeOffer(offer),
              QStringLiteral(
                  "tavvel://connect?v=2&endpoint=http%3A%2F%2Fh%3A1&roomServer=https%3A%2F%2Frooms.example%2Fapi%2F"
                  "&roomId=r+1&roomKey=k%26%3D%2B&expiresAt=2024-03-05T06%3A07%3A08.000001Z"
                  "&deviceName&avatarEmoji=a~b_c.d-e%2A"));
    const auto decoded = ConnectionPayload::decodeOffer(ConnectionPayload::encodeOffer(offer));
    ASSERT_TRUE(decoded.has_value());
    // An empty name does not survive the trip, because a key without a value is read as absent.
    // That is why the two offers are not compared as a whole here.
    EXPECT_EQ(decoded->deviceName, std::nullopt);
    EXPECT_EQ(decoded->room, offer.room);
}

TEST(ConnectionPayloadTest, ARoomsExpiryMeansTheSameInstantInAnotherTimeZone) {
    const DateTime expiry = DateTime::fromMicrosecondsSinceEpoch(1709618828000000LL);  // 06:07:08 UTC
    ConnectionOffer offer;
    offer.endpoint = QStringLiteral("10.0.0.2:1");
    offer.room = RemoteConnectionRoom{QStringLiteral("https://r"), QStringLiteral("id"), std::nullopt, expiry};
    // Declared outside the block so that both texts outlive the Shanghai guard and are read under
    // the New York one.
    QString code;
    Json json;
    {
        // The same instant is 14:07:08 in Shanghai and 01:07:08 in New York. An expiry written or
        // read as local time would therefore be off by hours, and the literal 06:07:08 with its Z
        // would not match.
        const ZoneGuard shanghai("Asia/Shanghai");
        code = ConnectionPayload::encodeOffer(offer);
        json = offer.room->toJson();
    }
    const ZoneGuard newYork("America/New_York");
    // A whole number of milliseconds gets three decimals, even when they are zeros.
    EXPECT_TRUE(code.endsWith(QStringLiteral("&expiresAt=2024-03-05T06%3A07%3A08.000Z"))) << code.toStdString();
    EXPECT_EQ(json.at("expiresAt"), "2024-03-05T06:07:08.000Z");
    const auto decoded = ConnectionPayload::decodeOffer(code);
    ASSERT_TRUE(decoded.has_value() && decoded->room.has_value());
    EXPECT_EQ(decoded->room->expiresAt, expiry);
    EXPECT_EQ(RemoteConnectionRoom::fromJson(json).expiresAt, expiry);
}

// Returns an optional so that it can stand in the table beside std::nullopt. All other fields stay
// absent, so a comparison also fails if the decoder invents one of them.
std::optional<ConnectionOffer> endpointOnly(const char *endpoint) {
    ConnectionOffer offer;
    offer.endpoint = QString::fromUtf8(endpoint);
    return offer;
}

TEST(ConnectionPayloadTest, DecodesAddressesUrlsAndCodes) {
    ConnectionOffer roomOnly;
    // A room is enough for an offer even without an endpoint, provided that both its server and
    // its id are given and not blank.
    roomOnly.room =
        RemoteConnectionRoom{QStringLiteral("https://rooms.example"), QStringLiteral("r1"), std::nullopt, std::nullopt};
    ConnectionOffer named = *endpointOnly("10.0.0.1:5");
    named.deviceName = QStringLiteral("Mac office");
    ConnectionOffer withRoom = *endpointOnly("10.0.0.1:5");
    withRoom.room = RemoteConnectionRoom{QStringLiteral("s"), QStringLiteral("i"), QStringLiteral("k"),
                                         DateTime::parse(QStringLiteral("2024-03-05T06:07:08Z"))};

    struct Case {
        const char *text;
        std::optional<ConnectionOffer> expected;
    } cases[] = {
        {"192.168.1.8:45123", endpointOnly("192.168.1.8:45123")},
        {"  localhost:8080\n", endpointOnly("localhost:8080")},
        {"192.168.1.8", std::nullopt},
        {"hello world", std::nullopt},
        {"", std::nullopt},
        {"http://192.168.1.8:45123/some/path?q=1#f", endpointOnly("http://192.168.1.8:45123")},
        {"https://peer.example:8443", endpointOnly("https://peer.example:8443")},
        {"http://192.168.1.8:80/", endpointOnly("http://192.168.1.8:80")},
        {"http://[fe80::1]:9000/x", endpointOnly("http://[fe80::1]:9000")},
        {"http://192.168.1.8/path", std::nullopt},
        {"ftp://192.168.1.8:21", std::nullopt},
        {"tavvel://connect?v=2", std::nullopt},
        {"tavvel://connect", std::nullopt},
        {"tavvel://connect?roomServer=https%3A%2F%2Frooms.example&roomId=r1", roomOnly},
        {"tavvel://connect?roomServer=https%3A%2F%2Frooms.example&roomId=", std::nullopt},
        {"tavvel://connect?roomServer=https%3A%2F%2Frooms.example&roomId=+++", std::nullopt},
        {"tavvel://connect?endpoint=10.0.0.1%3A5&deviceName=Mac+office", named},
        {"tavvel://connect?endpoint=10.0.0.1%3A5&deviceName=+++", endpointOnly("10.0.0.1:5")},
        {"tavvel://connect?endpoint=10.0.0.1%3A5&deviceName", endpointOnly("10.0.0.1:5")},
        {"tavvel://connect?endpoint=%20%2010.0.0.1%3A5+&=x&&unknown=1", endpointOnly("10.0.0.1:5")},
        {"tavvel://connect?endpoint=1.1.1.1%3A1&endpoint=10.0.0.1%3A5", endpointOnly("10.0.0.1:5")},
        {"tavvel://?endpoint=10.0.0.1%3A5", endpointOnly("10.0.0.1:5")},
        {"TAVVEL://connect?endpoint=10.0.0.1%3A5#ignored&deviceName=x", endpointOnly("10.0.0.1:5")},
        {"tavvel://connect?endpoint=10.0.0.1:5&deviceName=Mac office", named},
        {"tavvel://connect?endpoint=10.0.0.1%3A5&roomServer=s&roomId=i&roomKey=k&expiresAt=2024-03-05T06%3A07%3A08Z",
         withRoom},
        {"tavvel://connect?endpoint=10.0.0.1%3A5&roomServer=s&roomId=i&roomKey=k&expiresAt=later",
         [&] {
             // An expiry that cannot be read costs only the expiry. The room with its key is still
             // accepted, as one without an end date.
             ConnectionOffer o = withRoom;
             o.room->expiresAt.reset();
             return std::optional(o);
         }()},
        {"tavvel://elsewhere/10.0.0.1:5?endpoint=10.0.0.1%3A5", std::nullopt},
        {"tavvel:10.0.0.1:5", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto decoded = ConnectionPayload::decodeOffer(QString::fromUtf8(c.text));
        EXPECT_EQ(decoded, c.expected) << c.text;
    }
    // Malformed escapes stay as written and broken UTF-8 becomes replacement characters.
    const auto malformed = ConnectionPayload::decodeOffer(QStringLiteral("tavvel://connect?endpoint=%ZZ%F0%9F+x%4"));
    // Decoding does not check that the endpoint can be parsed, so even this text yields an offer.
    // Refusing it is left to toRemoteDevice.
    ASSERT_TRUE(malformed.has_value());
    // %F0%9F is the start of a four-byte character that breaks off. How many replacement
    // characters that gives is left open, so the start and the end are checked instead of the
    // whole text.
    EXPECT_TRUE(malformed->endpoint->startsWith(QStringLiteral("%ZZ\uFFFD"))) << malformed->endpoint->toStdString();
    // The "+" has become a blank, while "%4" lacks its second digit and is left alone.
    EXPECT_TRUE(malformed->endpoint->endsWith(QStringLiteral(" x%4"))) << malformed->endpoint->toStdString();
}

TEST(ConnectionPayloadTest, EncodeThenDecodeGivesTheSameOffer) {
    // The values are chosen to strain the escaping: separators inside the room id, a plus and a
    // percent sign in the key, an umlaut, emoji outside the basic plane, one of them joined from
    // several code points, and an expiry with microseconds.
    ConnectionOffer full;
    full.endpoint = QStringLiteral("192.168.1.8:45123");
    full.room =
        RemoteConnectionRoom{QStringLiteral("https://rooms.example/v1"), QStringLiteral("room/1?&="),
                             QStringLiteral("key +%"), DateTime::fromMicrosecondsSinceEpoch(1709618828123456LL)};
    full.deviceId = QStringLiteral("00112233445566778899aabbccddeeff");
    full.deviceName = QStringLiteral("Büro Mac 😀 & co=1");
    full.platform = QStringLiteral("macos");
    full.publicKey = kKey;
    full.avatarEmoji = QStringLiteral("👩‍💻");

    ConnectionOffer roomOnly;
    roomOnly.room = RemoteConnectionRoom{QStringLiteral("s"), QStringLiteral("i"), std::nullopt, std::nullopt};
    ConnectionOffer endpointOnlyOffer;
    endpointOnlyOffer.endpoint = QStringLiteral("https://h:9");

    // Sparse offers go through as well, since an absent field must come back absent and not as
    // empty text.
    for (const ConnectionOffer &offer : {full, roomOnly, endpointOnlyOffer}) {
        const QString code = ConnectionPayload::encodeOffer(offer);
        EXPECT_TRUE(code.startsWith(QStringLiteral("tavvel://connect?v=2"))) << code.toStdString();
        EXPECT_EQ(ConnectionPayload::decodeOffer(code), offer) << code.toStdString();
    }

    // With neither an endpoint nor a room the encoder still writes a code, but the decoder refuses
    // it because it leads nowhere.
    ConnectionOffer nowhere;
    nowhere.deviceId = QStringLiteral("id");
    EXPECT_EQ(ConnectionPayload::decodeOffer(ConnectionPayload::encodeOffer(nowhere)), std::nullopt);
    EXPECT_EQ(ConnectionPayload::decodeOffer(
                  ConnectionPayload::encodeLocalOffer(QStringLiteral("192.168.1.8:45123"), officeMac()))
                  ->deviceName,
              QStringLiteral("Mac office"));
}

TEST(ConnectionPayloadTest, DecodingArbitraryTextNeverThrows) {
    // Pieces that steer the decoder into each of its branches, joined at random.
    const QStringList pieces = {"tavvel://",
                                "connect",
                                "?",
                                "&",
                                "=",
                                "%",
                                "%F",
                                "%FF",
                                "%C3",
                                "+",
                                ":",
                                "://",
                                "http",
                                "https",
                                "[",
                                "]",
                                "::1",
                                "80",
                                "99999",
                                "#",
                                " ",
                                "endpoint",
                                "roomId",
                                "roomServer",
                                "expiresAt",
                                "2024-01-01T00:00:00Z",
                                "\xF0\x9F\x91\xA4",
                                "\t",
                                "/",
                                "@",
                                "\\",
                                "\x01",
                                "é"};
    // The fixed seed gives the same 5000 texts on each run, so a failure can be repeated.
    QRandomGenerator random(12345);
    for (int i = 0; i < 5000; ++i) {
        QString text;
        // The upper bound is exclusive, so a text has 1 to 11 pieces.
        const int count = random.bounded(1, 12);
        for (int p = 0; p < count; ++p) {
            // Qt reads these literals as UTF-8, so the raw byte piece arrives as a whole emoji.
            // Broken UTF-8 reaches the decoder only through escapes such as %FF or a lone %C3.
            text += pieces[random.bounded(pieces.size())];
        }
        EXPECT_NO_THROW(ConnectionPayload::decodeOffer(text)) << text.toStdString();
        if (const auto offer = ConnectionPayload::decodeOffer(text)) {
            // Whatever the input, an offer that is returned must name an endpoint or a room.
            EXPECT_TRUE(offer->endpoint || offer->room) << text.toStdString();
            // The endpoint may be nonsense at this point, and the conversion has to answer with an
            // empty result instead of letting the parse error out.
            EXPECT_NO_THROW(offer->toRemoteDevice());
        }
    }
}

// ---- Offers ----

TEST(ConnectionOfferTest, ToRemoteDeviceNeedsACompleteOfferAndAReachableEndpoint) {
    const DateTime now = DateTime::fromMicrosecondsSinceEpoch(1709618828000000LL);
    // The device made from an offer is stamped with the current time. Holding the clock still
    // allows whole devices to be compared.
    setClockForTesting([now] { return now; });
    ConnectionOffer complete;
    complete.endpoint = QStringLiteral("https://10.0.0.2:8443/ignored");
    complete.deviceId = QStringLiteral("dev");
    // Name and key are empty but present, and that counts as complete. Only an absent field
    // prevents the conversion.
    complete.deviceName = QString();
    complete.platform = QStringLiteral("linux");
    complete.publicKey = QString();
    // The path after the port is gone, https comes from the endpoint itself, and the missing
    // avatar is replaced by the default one.
    EXPECT_EQ(complete.toRemoteDevice(),
              (RemoteDevice{"dev", "", "linux", "10.0.0.2", 8443, "", now, "👤", "https", false}));

    ConnectionOffer withAvatar = complete;
    withAvatar.avatarEmoji = QStringLiteral("🐙");
    withAvatar.endpoint = QStringLiteral("10.0.0.2:45123");
    // The same offer with a bare address gives http, and an avatar of its own is kept.
    EXPECT_EQ(withAvatar.toRemoteDevice(),
              (RemoteDevice{"dev", "", "linux", "10.0.0.2", 45123, "", now, "🐙", "http", false}));

    // Takes a pointer to a member, so each call clears one field in a copy and leaves the complete
    // offer intact for the next.
    const auto without = [&](auto field) {
        ConnectionOffer offer = complete;
        (offer.*field).reset();
        return offer.toRemoteDevice();
    };
    EXPECT_EQ(without(&ConnectionOffer::publicKey), std::nullopt);
    EXPECT_EQ(without(&ConnectionOffer::endpoint), std::nullopt);
    EXPECT_EQ(without(&ConnectionOffer::deviceId), std::nullopt);
    EXPECT_EQ(without(&ConnectionOffer::deviceName), std::nullopt);
    EXPECT_EQ(without(&ConnectionOffer::platform), std::nullopt);
    // An endpoint that is present but has no port gives an empty result too, not an exception.
    ConnectionOffer noPort = complete;
    noPort.endpoint = QStringLiteral("10.0.0.2");
    EXPECT_EQ(noPort.toRemoteDevice(), std::nullopt);
    // Removes the fixed clock, which would otherwise stay in force for later tests. An ASSERT
    // added above could return before this line, so the checks in this test are all EXPECTs.
    setClockForTesting({});
}

TEST(ConnectionOfferTest, JsonFormsWriteOnlyPresentKeysInOrder) {
    ConnectionOffer offer;
    offer.endpoint = QStringLiteral("10.0.0.2:1");
    offer.room = RemoteConnectionRoom{QStringLiteral("https://r"), QStringLiteral("id"), std::nullopt,
                                      DateTime::fromMicrosecondsSinceEpoch(1709618828000000LL)};
    offer.deviceId = QStringLiteral("d");
    // JSON keeps the empty text as "", where the code form writes a bare key and loses it. This
    // offer can therefore be compared as a whole after the round trip.
    offer.publicKey = QString();
    const Json json = offer.toJson();
    // Compared as text because the order of the keys matters: serverUrl comes before id, which
    // sorting by name would reverse.
    EXPECT_EQ(QString::fromStdString(json.dump()),
              QStringLiteral(R"({"endpoint":"10.0.0.2:1","room":{"serverUrl":"https://r","id":"id",)"
                             R"("expiresAt":"2024-03-05T06:07:08.000Z"},"deviceId":"d","publicKey":""})"));
    EXPECT_EQ(ConnectionOffer::fromJson(json), offer);
    EXPECT_EQ(QString::fromStdString(ConnectionOffer{}.toJson().dump()), QStringLiteral("{}"));
}

TEST(ConnectionOfferTest, JsonReadingToleratesOnlyWhatIsOptional) {
    const auto room = [](const char *text) { return RemoteConnectionRoom::fromJson(Json::parse(text)); };
    EXPECT_EQ(
        room(R"({"serverUrl":"s","id":"i","key":"k","expiresAt":"2024-03-05T06:07:08Z"})"),
        (RemoteConnectionRoom{"s", "i", QStringLiteral("k"), DateTime::parse(QStringLiteral("2024-03-05T06:07:08Z"))}));
    // A date that is text but unreadable is dropped, while a date that is not text at all, such as
    // the 3 below, is an error.
    EXPECT_EQ(room(R"({"serverUrl":"s","id":"i","expiresAt":"whenever"})").expiresAt, std::nullopt);
    // An explicit null is read like a missing key.
    EXPECT_EQ(room(R"({"serverUrl":"s","id":"i","key":null})").key, std::nullopt);
    // Server and id are required, and each value must be text. A room that is itself a string is
    // refused as well.
    for (const char *bad :
         {R"({"id":"i"})", R"({"serverUrl":"s"})", R"({"serverUrl":1,"id":"i"})",
          R"({"serverUrl":"s","id":"i","key":2})", R"({"serverUrl":"s","id":"i","expiresAt":3})", R"("room")"}) {
        EXPECT_THROW(room(bad), FormatError) << bad;
    }

    const auto offer = [](const char *text) { return ConnectionOffer::fromJson(Json::parse(text)); };
    // A room that is no object is passed over and the other fields are still read. Once it is an
    // object it has to be valid: one without a serverUrl makes the whole offer fail, as in the
    // list below.
    EXPECT_EQ(offer(R"({"room":"not an object","deviceId":"d"})").room, std::nullopt);
    EXPECT_EQ(offer(R"({"room":[1],"endpoint":null})"), ConnectionOffer{});
    for (const char *bad : {R"({"endpoint":5})", R"({"deviceName":true})", R"({"avatarEmoji":{}})",
                            R"({"room":{"id":"no server"}})", R"([])"}) {
        EXPECT_THROW(offer(bad), FormatError) << bad;
    }
}

// ---- TLS announcement ----

const QString kPlainCode =
    QStringLiteral("tavvel://connect?v=2&endpoint=192.168.1.8%3A45123&deviceId=00112233445566778899aabbccddeeff"
                   "&deviceName=Mac+office&platform=macos&publicKey=") +
    kKey + QStringLiteral("&avatarEmoji=%F0%9F%91%A4");

// The scheme of the device a code or offer JSON text gives; empty when it gives none.
QString schemeOfCode(const QString &code) {
    // Either step may come back empty: the text may be no code, or the offer may be incomplete.
    // The result is then a null string, which equals neither "http" nor "https" and so fails a
    // comparison with either.
    const auto offer = ConnectionPayload::decodeOffer(code);
    const auto device = offer ? offer->toRemoteDevice() : std::nullopt;
    return device ? device->scheme : QString();
}

QString schemeOfJson(const char *text) {
    // Malformed offers throw from fromJson and are not turned into an empty scheme, so a wrong
    // type that is meant to be tolerated must really get through.
    const auto device = ConnectionOffer::fromJson(Json::parse(text)).toRemoteDevice();
    return device ? device->scheme : QString();
}

TEST(ConnectionOfferTlsTest, ATlsOfferAddsOnlyItsPairAndKeyAtTheEnd) {
    const QString endpoint = QStringLiteral("192.168.1.8:45123");
    // Without TLS the code and the JSON are exactly what they always were.
    EXPECT_EQ(ConnectionPayload::encodeLocalOffer(endpoint, officeMac()), kPlainCode);
    EXPECT_EQ(ConnectionPayload::encodeLocalOffer(endpoint, officeMac(), true), kPlainCode + QStringLiteral("&tls=1"));

    const ConnectionOffer plain = ConnectionOffer::forIdentity(officeMac(), endpoint);
    // The room has to be passed as std::nullopt to reach the TLS argument behind it.
    const ConnectionOffer encrypted = ConnectionOffer::forIdentity(officeMac(), endpoint, std::nullopt, true);
    EXPECT_FALSE(plain.tls);
    EXPECT_TRUE(encrypted.tls);
    const std::string plainJson = plain.toJson().dump();
    EXPECT_EQ(plainJson.find("tls"), std::string::npos);
    // Cuts the closing brace off the plain JSON and appends the new key with a brace of its own.
    // Equality then shows that tls stands last and that nothing before it has moved.
    EXPECT_EQ(encrypted.toJson().dump(), plainJson.substr(0, plainJson.size() - 1) + R"(,"tls":true})");

    // Round trips, with a room too.
    ConnectionOffer withRoom = encrypted;
    withRoom.room = RemoteConnectionRoom{QStringLiteral("https://rooms.example/"), QStringLiteral("r1"),
                                         QStringLiteral("k"), std::nullopt};
    // The plain offer is included so that a missing announcement is also seen to read back as
    // false.
    for (const ConnectionOffer &offer : {plain, encrypted, withRoom}) {
        EXPECT_EQ(ConnectionPayload::decodeOffer(ConnectionPayload::encodeOffer(offer)), offer);
        EXPECT_EQ(ConnectionOffer::fromJson(offer.toJson()), offer);
    }
    EXPECT_EQ(plain.toRemoteDevice()->scheme, QStringLiteral("http"));
    EXPECT_EQ(encrypted.toRemoteDevice()->scheme, QStringLiteral("https"));
}

TEST(ConnectionOfferTlsTest, OnlyTheExactAnnouncementMakesTheDeviceHttps) {
    struct Case {
        QString code;
        const char *scheme;
    } codes[] = {
        {kPlainCode, "http"},
        {kPlainCode + QStringLiteral("&tls=1"), "https"},
        {QStringLiteral("tavvel://connect?tls=1&") + kPlainCode.mid(17), "https"},
        {kPlainCode + QStringLiteral("&tls=+1+"), "https"},
        {kPlainCode + QStringLiteral("&tls=0"), "http"},
        {kPlainCode + QStringLiteral("&tls=true"), "http"},
        {kPlainCode + QStringLiteral("&tls"), "http"},
        {kPlainCode + QStringLiteral("&tls=1&tls=0"), "http"},
        {kPlainCode + QStringLiteral("&unknown=1&tlsx=1"), "http"},
    };
    for (const Case &c : codes) {
        EXPECT_EQ(schemeOfCode(c.code), QString::fromLatin1(c.scheme)) << c.code.toStdString();
    }
    // An http endpoint named in a TLS offer is still reached over TLS.
    EXPECT_EQ(schemeOfCode(QStringLiteral("tavvel://connect?endpoint=http%3A%2F%2Fh%3A1&deviceId=d&deviceName=n"
                                          "&platform=p&publicKey=k&tls=1")),
              QStringLiteral("https"));

    // In JSON only the boolean true announces TLS. Unlike the text fields, where a wrong type
    // throws, a string, a number, null or an object here is simply read as no announcement.
    const struct {
        const char *json;
        const char *scheme;
    } offers[] = {
        {R"({"endpoint":"h:1","deviceId":"d","deviceName":"n","platform":"p","publicKey":"k"})", "http"},
        {R"({"endpoint":"h:1","deviceId":"d","deviceName":"n","platform":"p","publicKey":"k","tls":true})", "https"},
        {R"({"endpoint":"h:1","deviceId":"d","deviceName":"n","platform":"p","publicKey":"k","tls":false})", "http"},
        {R"({"endpoint":"h:1","deviceId":"d","deviceName":"n","platform":"p","publicKey":"k","tls":"true"})", "http"},
        {R"({"endpoint":"h:1","deviceId":"d","deviceName":"n","platform":"p","publicKey":"k","tls":1})", "http"},
        {R"({"endpoint":"h:1","deviceId":"d","deviceName":"n","platform":"p","publicKey":"k","tls":null})", "http"},
        {R"({"endpoint":"h:1","deviceId":"d","deviceName":"n","platform":"p","publicKey":"k","tls":{},"x":[1]})",
         "http"},
    };
    for (const auto &c : offers) {
        EXPECT_EQ(schemeOfJson(c.json), QString::fromLatin1(c.scheme)) << c.json;
    }
}

}  // namespace
}  // namespace tavvel
