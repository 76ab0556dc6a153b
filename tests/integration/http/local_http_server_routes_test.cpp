// Routing, the identity and message routes, and the JSON body rules of the local HTTP server.

#include "json_keys.h"
#include "local_http_server_fixture.h"

#include <QFileInfo>

namespace tavvel::test {
namespace {

using RoutesTest = LocalHttpServerTest;

// Each row goes through call() on plain HTTP and is judged by its status. A known path with the
// wrong method gets the same 404 as an unknown path, so a client can't tell the two apart by the
// status.
TEST_F(RoutesTest, RoutesByExactMethodAndPath) {
    struct Case {
        QByteArray method;
        QByteArray target;
        int status;
    };
    // The query string is dropped before the path is matched, and the escape %69 counts as the
    // letter i. Nothing else is normalised: a trailing slash, a doubled slash or a lower-case
    // method misses the route. An upload path takes exactly one segment after /transfer/upload/,
    // so having none or two (a/b) misses as well.
    const Case cases[] = {
        {"GET", "/identity", 200},
        {"GET", "/identity?x=1&y", 200},
        {"GET", "/%69dentity", 200},  // percent-encoded letters are the same path
        {"GET", "/identity/", 404},
        {"GET", "//identity", 404},
        {"POST", "/identity", 404},
        {"get", "/identity", 404},
        {"GET", "/message", 404},
        {"PUT", "/transfer/upload", 404},
        {"PUT", "/transfer/upload/a/b", 404},
        {"POST", "/transfer/upload/a", 404},
        {"DELETE", "/transfer/offer", 404},
        {"GET", "/", 404},
    };
    for (const Case &c : cases) {
        const RawResponse response = call(c.method, c.target);
        EXPECT_EQ(response.status, c.status) << c.method.toStdString() << ' ' << c.target.toStdString();
        // The body matters here because an upload with an unaccepted task id also answers 404, but
        // with the error unknown_transfer. Comparing it with not_found shows that no route was
        // matched at all.
        if (c.status == 404) {
            EXPECT_EQ(response.json(), (Json{{"error", "not_found"}})) << c.target.toStdString();
        }
    }
}

TEST_F(RoutesTest, IdentityAnswersTheCurrentIdentityInKeyOrder) {
    RawResponse response = call("GET", "/identity");
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
    // The raw bytes are compared, so a change in spacing or key order fails here even if the
    // parsed JSON would be equal.
    EXPECT_EQ(response.body, toCompactJson(identity.toJson()));
    // Vectors compare element by element, so the same keys in another order fail too.
    EXPECT_EQ(keysOf(response.json()),
              (std::vector<std::string>{"id", "name", "platform", "publicKey", "createdAt", "avatarEmoji"}));

    // The identity is replaced while the server is running. The next answer must show the new
    // name, so the server can't keep serving a reply it built for the old identity.
    server->setIdentity(identity.copyWith(QStringLiteral("Renamed"), QStringLiteral("🦊")));
    response = call("GET", "/identity");
    EXPECT_EQ(DeviceIdentity::fromJson(response.json()), server->identity());
    EXPECT_EQ(response.json()["name"], "Renamed");
}

// Whether a message and whether a device is published are checked separately, because they don't
// depend on each other. The blank content row is refused with 400 and still publishes the device
// that sent it.
TEST_F(RoutesTest, MessageRouteAnswersAndPublishes) {
    Json group{{"id", "group-0011223344556677"},
               {"name", "Team"},
               {"members", Json::array({Json{{"id", "m1"}, {"host", "10.0.0.2"}, {"port", 4100}}})},
               {"createdAt", "2024-01-01T00:00:00.000"},
               {"updatedAt", "2024-01-01T00:00:00.000"}};
    struct Case {
        const char *name;
        Json body;
        int status;
        // Rows with status 200 leave this empty, and it isn't compared for them.
        std::string error;  // exact error text, or a prefix ending in "*"
        bool message;
        bool device;
    };
    const std::vector<Case> cases = {
        {"complete",
         Json{{"sender", peer()}, {"senderEndpoint", " 127.0.0.1:4000 "}, {"type", "text"}, {"content", "  hi  "}}, 200,
         "", true, true},
        {"blank content", Json{{"sender", peer()}, {"senderEndpoint", "127.0.0.1:4000"}, {"content", "   "}}, 400,
         "content_required", false, true},
        {"no content", Json{{"sender", peer()}}, 400, "content_required", false, false},
        {"endpoint without port", Json{{"sender", peer()}, {"senderEndpoint", "192.168.1.8"}, {"content", "x"}}, 200,
         "", true, false},
        {"own id",
         Json{{"sender", peer(server->identity().id)}, {"senderEndpoint", "127.0.0.1:4000"}, {"content", "x"}}, 200, "",
         true, false},
        {"sender incomplete",
         Json{{"sender", Json{{"id", "p"}, {"name", "P"}}}, {"senderEndpoint", "127.0.0.1:4000"}, {"content", "x"}},
         200, "", true, false},
        {"no sender", Json{{"content", "x"}}, 200, "", true, false},
        {"sender is text", Json{{"sender", "me"}, {"content", "x"}}, 400, "FormatException: *", false, false},
        {"content is number", Json{{"content", 5}}, 400, "FormatException: *", false, false},
        {"type is number", Json{{"content", "x"}, {"type", 1}}, 400, "FormatException: *", false, false},
        {"group is text", Json{{"content", "x"}, {"group", "g"}}, 400, "FormatException: *", false, false},
        {"platform is number",
         Json{{"sender", Json{{"id", "p"}, {"name", "P"}, {"platform", 3}}},
              {"senderEndpoint", "127.0.0.1:4000"},
              {"content", "x"}},
         400, "FormatException: *", false, false},
        {"array body", Json::array({1, 2}), 400, "FormatException: Expected a JSON object.", false, false},
        {"with group", Json{{"content", "in group"}, {"group", group}}, 200, "", true, false},
    };
    for (const Case &c : cases) {
        // The lists collect across requests, so without clearing them the counts below would
        // include earlier rows.
        publishedMessages.clear();
        publishedDevices.clear();
        const RawResponse response = call("POST", "/message", compact(c.body));
        EXPECT_EQ(response.status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(response.json(), (Json{{"status", "ok"}})) << c.name;
        } else if (!c.error.empty() && c.error.back() == '*') {
            // The star is cut off before comparing: "FormatException: *" has 18 characters, and
            // the first 17 must match. The branch condition tests empty() first because back() on
            // an empty string is undefined.
            EXPECT_TRUE(response.json()["error"].get<std::string>().starts_with(c.error.substr(0, c.error.size() - 1)))
                << c.name << ": " << response.body.toStdString();
        } else {
            EXPECT_EQ(response.json(), (Json{{"error", c.error}})) << c.name;
        }
        // Exact counts also catch something being published twice. They are read as soon as the
        // answer is in, so publishing has to happen before the client sees the reply.
        EXPECT_EQ(publishedMessages.size(), c.message ? 1u : 0u) << c.name;
        EXPECT_EQ(publishedDevices.size(), c.device ? 1u : 0u) << c.name;
    }
}

TEST_F(RoutesTest, MessageAndDeviceCarryTheRequestsFields) {
    Json sender = peer();
    // The padded id shows that the two records treat it differently: the message keeps the spaces,
    // while the device gets the trimmed form.
    sender["id"] = " peer-id ";
    call("POST", "/message",
         compact(
             Json{{"sender", sender}, {"senderEndpoint", "10.1.2.3:4567"}, {"type", "video"}, {"content", " clip "}}));
    ASSERT_EQ(publishedMessages.size(), 1u);
    const IncomingMessage &message = publishedMessages[0];
    EXPECT_EQ(message.deviceId, QStringLiteral(" peer-id "));  // as sent
    EXPECT_EQ(message.deviceName, QStringLiteral("Peer"));
    EXPECT_EQ(message.kind, MessageKind::video);
    EXPECT_EQ(message.content, QStringLiteral("clip"));
    EXPECT_FALSE(message.isOutbound);
    // The request carries no message id, so this one is made by the server.
    EXPECT_EQ(message.id.size(), 16);
    EXPECT_FALSE(message.groupId.has_value());
    EXPECT_TRUE(message.imageNote.isEmpty());
    ASSERT_EQ(publishedDevices.size(), 1u);
    const RemoteDevice &device = publishedDevices[0];
    EXPECT_EQ(device.id, QStringLiteral("peer-id"));  // trimmed
    // Host and port come from splitting senderEndpoint at the port, not from the address the
    // connection was made from.
    EXPECT_EQ(device.host, QStringLiteral("10.1.2.3"));
    EXPECT_EQ(device.port, 4567);
    EXPECT_EQ(device.scheme, QStringLiteral("http"));
    EXPECT_EQ(device.avatarEmoji, QStringLiteral("🐱"));
    EXPECT_EQ(device.publicKey, QStringLiteral("key"));
    EXPECT_FALSE(device.discovered);

    publishedMessages.clear();
    call("POST", "/message", compact(Json{{"type", "nonsense"}, {"content", "x"}}));
    ASSERT_EQ(publishedMessages.size(), 1u);
    // An unknown type name falls back to text, whereas a type that isn't a string is refused with
    // 400 in the table test above. A missing sender gets placeholder values instead of an error.
    EXPECT_EQ(publishedMessages[0].kind, MessageKind::text);
    EXPECT_EQ(publishedMessages[0].deviceId, QStringLiteral("unknown"));
    EXPECT_EQ(publishedMessages[0].deviceName, QStringLiteral("Unknown device"));
}

// {"content":"<filler>"} padded to exactly `units` UTF-16 code units with `filler`.
QByteArray messageOfLength(qsizetype units, const QString &filler) {
    // The empty shell takes 14 units, so a 65536-unit body leaves 65522 units for the content.
    const QString shell = QStringLiteral("{\"content\":\"\"}");
    const qsizetype fillUnits = units - shell.size();
    QString content;
    // Whole fillers only, so a surrogate pair is never split. At 65537 units there are 65523 to
    // fill: 32761 pairs take 65522, and the last unit becomes an "a" below.
    while (content.size() + filler.size() <= fillUnits) {
        content += filler;
    }
    content += QString(fillUnits - content.size(), QLatin1Char('a'));
    const QString text = QStringLiteral("{\"content\":\"%1\"}").arg(content);
    // Guards the helper itself: QString::size() counts UTF-16 units, and a length off by one would
    // make the limit rows prove nothing.
    EXPECT_EQ(text.size(), units);
    return text.toUtf8();
}

// The limit counts UTF-16 units of the decoded text. The euro row at the limit is 196580 bytes
// long and must pass, so counting bytes would fail it. The emoji row over the limit has only 32776
// code points and must be refused, so counting those would fail too.
TEST_F(RoutesTest, JsonBodiesAreLimitedTo65536Characters) {
    const std::string tooLarge = "FormatException: Request body is too large.";
    struct Case {
        const char *name;
        qsizetype units;
        QString filler;
        int status;
    };
    const Case cases[] = {
        {"ascii at the limit", 65536, QStringLiteral("a"), 200},
        {"ascii over the limit", 65537, QStringLiteral("a"), 400},
        {"three-byte characters at the limit", 65536, QStringLiteral("€"), 200},
        {"three-byte characters over the limit", 65537, QStringLiteral("€"), 400},
        {"surrogate pairs at the limit", 65536, QStringLiteral("😀"), 200},
        {"surrogate pairs over the limit", 65537, QStringLiteral("😀"), 400},
    };
    for (const Case &c : cases) {
        const RawResponse response = call("POST", "/message", messageOfLength(c.units, c.filler));
        EXPECT_EQ(response.status, c.status) << c.name;
        if (c.status == 400) {
            EXPECT_EQ(response.json(), (Json{{"error", tooLarge}})) << c.name;
        }
    }
}

TEST_F(RoutesTest, OversizedBodyIsRefusedBeforeItIsSent) {
    // The announced length alone makes it certain; the answer comes without the body.
    RawConnection announced(port());
    // The rest of the body is never sent, so a server that waited for it would not answer. One
    // UTF-16 unit needs at most three UTF-8 bytes, which means a body of this length can't fit the
    // limit whatever it contains.
    announced.send("POST /message HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n{\"content\":\"");
    auto response = announced.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->json(), (Json{{"error", "FormatException: Request body is too large."}}));
    // The connection can't be reused, since the unread body would be taken for the next request.
    EXPECT_TRUE(announced.waitClosed());

    // A chunked body is refused as soon as it has passed the limit, not at its end.
    RawConnection chunked(port());
    chunked.send("POST /message HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    const QByteArray piece(16384, 'a');
    // Four pieces make exactly 65536 characters, which is still allowed; the fifth crosses the
    // limit. The closing zero-length chunk is left out, so the answer can't depend on seeing the
    // end of the body.
    for (int i = 0; i < 5; ++i) {
        chunked.send(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    }
    response = chunked.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->json(), (Json{{"error", "FormatException: Request body is too large."}}));
    EXPECT_TRUE(publishedMessages.empty());
}

TEST_F(RoutesTest, BadBodiesAnswer400WithTheErrorText) {
    struct Case {
        const char *name;
        QByteArray body;
        std::string prefix;
    };
    // An empty body isn't treated as an empty object. The cut-off row ends after two bytes of a
    // three-byte character, and the last row is valid JSON that fails only because it isn't an
    // object.
    const Case cases[] = {
        {"not json", "hello", "FormatException: "},
        {"empty", "", "FormatException: "},
        {"malformed utf-8", "{\"content\":\"\xff\xfe\"}", "FormatException: "},
        {"cut-off utf-8", "{\"content\":\"\xe2\x82", "FormatException: "},
        {"string", "\"text\"", "FormatException: Expected a JSON object."},
    };
    for (const Case &c : cases) {
        const RawResponse response = call("POST", "/message", c.body);
        EXPECT_EQ(response.status, 400) << c.name;
        EXPECT_TRUE(response.json()["error"].get<std::string>().starts_with(c.prefix))
            << c.name << ": " << response.body.toStdString();
    }
    // One check after the loop covers all rows, because nothing clears the list in between.
    EXPECT_TRUE(publishedMessages.empty());
}

}  // namespace
}  // namespace tavvel::test
