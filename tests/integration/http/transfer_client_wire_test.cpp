// What the transfer client puts on the wire and how it reads answers, against a canned server.

#include "canned_http_server.h"
#include "coro_test.h"
#include "json_keys.h"
#include "temp_dirs.h"

#include "domain/errors.h"
#include "domain/json.h"
#include "infrastructure/http/transfer_client.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <functional>
#include <vector>

namespace tavvel {
namespace {

using test::CannedHttpServer;
using test::CannedReply;
using test::keysOf;
using test::RecordedRequest;
using test::runCoro;

// Checks the exact requests a TransferClient makes and how it turns answers into results or
// errors, using one plain canned server per test. The fixture points device at that server,
// answer() sets the replies for offers and uploads, and sendFile() runs a transfer, which is an
// offer followed, if accepted, by an upload. Tests then read server.requests, or catch the error,
// to judge the outcome. The server lives through a whole test, so loops that count requests per
// case clear the record first, and replies must be set before the call that needs them.
class TransferClientWireTest : public ::testing::Test {
protected:
    // The port can be read here because the server member is built before this body runs. The
    // scheme is left at its default, which the tests below rely on to reach a plain server.
    TransferClientWireTest() {
        identity = DeviceIdentity::create();
        device.id = QStringLiteral("peer");
        device.name = QStringLiteral("Peer");
        device.platform = QStringLiteral("linux");
        device.host = QStringLiteral("127.0.0.1");
        device.port = server.port();
        group.id = QStringLiteral("group-0011223344556677");
        group.name = QStringLiteral("Team");
        group.createdAt = group.updatedAt = DateTime::now();
    }

    // Answers offers and uploads with the given replies, and everything else with 200.
    void answer(CannedReply offer, CannedReply upload = CannedReply{}) {
        // The replies are captured by value because the parameters are gone by the time a request
        // arrives. Calling answer() again replaces the earlier handler, which lets loops change
        // the replies per case.
        server.setHandler([offer, upload](const RecordedRequest &request) {
            if (request.target == "/transfer/offer") {
                return offer;
            }
            // Matched by prefix because the rest of the path is the task id, which differs between
            // tests.
            if (request.target.startsWith("/transfer/upload/")) {
                return upload;
            }
            return CannedReply{};
        });
    }

    // With the defaults, the offer carries no group, note or kind. The sender endpoint is fixed,
    // so that key is expected in offers from both the short and the full form.
    QCoro::Task<void> sendFile(const QString &path, std::vector<qint64> *progress = nullptr,
                               std::optional<GroupConversation> withGroup = std::nullopt, QString note = {},
                               std::optional<MessageKind> kind = std::nullopt, QString taskId = QStringLiteral("t1")) {
        return client.sendFile(
            device, path,
            [progress](qint64 total) {
                // The callback receives running totals, not chunk sizes. The vector must outlive
                // the task.
                if (progress) {
                    progress->push_back(total);
                }
            },
            identity, QStringLiteral("127.0.0.1:4000"), taskId, withGroup, note, kind);
    }

    // Declared before the client, so it is destroyed after it and is still there while the client
    // shuts down.
    CannedHttpServer server;
    test::TempDir files;
    TransferClient client;
    DeviceIdentity identity;
    RemoteDevice device;
    GroupConversation group;
};

TEST_F(TransferClientWireTest, MessageBodyHasItsKeysInOrderAndCleansTheSenderEndpoint) {
    struct Case {
        // Three kinds of input: an endpoint with spaces around it, which is trimmed; blanks only,
        // which count as none; and none.
        std::optional<QString> senderEndpoint;
        bool withGroup;
        // The expected keys in order, compared as a whole list, so an extra, absent or misplaced
        // key fails the case.
        std::vector<std::string> keys;
        QString endpointSent;
    };
    const std::vector<Case> cases = {
        {QStringLiteral(" 10.0.0.2:5000 "),
         true,
         {"sender", "senderEndpoint", "type", "content", "group", "sentAt"},
         QStringLiteral("10.0.0.2:5000")},
        {QStringLiteral("   "), false, {"sender", "type", "content", "sentAt"}, {}},
        {std::nullopt, false, {"sender", "type", "content", "sentAt"}, {}},
    };
    for (const Case &c : cases) {
        server.requests.clear();
        runCoro(client.sendMessage(device, QStringLiteral("  hello  "), MessageKind::sticker, identity,
                                   c.senderEndpoint, c.withGroup ? std::optional(group) : std::nullopt));
        // Stops the test before first() is called on an empty list.
        ASSERT_EQ(server.requests.size(), 1);
        const RecordedRequest &request = server.requests.first();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/message");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(keysOf(parseJsonObject(request.body)), c.keys);
        const Json body = parseJsonObject(request.body);
        EXPECT_EQ(body["sender"], identity.toJson());
        EXPECT_EQ(body["type"], "sticker");
        // The content keeps its outer spaces, unlike the endpoint: what the user wrote is not
        // cleaned up.
        EXPECT_EQ(body["content"], "  hello  ");
        // The time differs on each run, so only its format is checked, by parsing it.
        EXPECT_NO_THROW(DateTime::parse(toQString(body["sentAt"].get<std::string>())));
        // When no endpoint is expected, the key list above has already shown that the key is
        // absent.
        if (!c.endpointSent.isEmpty()) {
            EXPECT_EQ(body["senderEndpoint"], toStdString(c.endpointSent));
        }
        if (c.withGroup) {
            EXPECT_EQ(body["group"], group.toJson());
        }
    }
}

TEST_F(TransferClientWireTest, OfferCarriesOptionalKeysOnlyWhenGivenAndUploadStreamsTheFile) {
    // 307207 bytes, so the size is no round number of blocks and the last read is a short one.
    QByteArray content(300 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < content.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not line up with blocks sized in powers
        // of two. Blocks that were swapped, lost or sent twice would therefore change the content.
        // For example, index 8 gives 248 and index 9 gives 279 % 251 = 28.
        content[i] = char(i * 31 % 251);
    }
    const QString path = files.write(QStringLiteral("photo.jpg"), content);
    answer(CannedReply{200, R"({"status":"accepted","uploadUrl":"/elsewhere"})"});

    struct Case {
        bool full;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {true,
         {"sender", "senderEndpoint", "taskId", "fileName", "size", "messageType", "imageNote", "group", "sentAt"}},
        {false, {"sender", "senderEndpoint", "taskId", "fileName", "size", "sentAt"}},
    };
    for (const Case &c : cases) {
        server.requests.clear();
        std::vector<qint64> progress;
        // The full case uses a task id with a space and a slash, the characters that would damage
        // a URL path if put in as they are.
        runCoro(c.full ? sendFile(path, &progress, group, QStringLiteral("look"), MessageKind::image,
                                  QStringLiteral("a b/c"))
                       : sendFile(path, &progress));
        ASSERT_EQ(server.requests.size(), 2);
        const RecordedRequest &offer = server.requests[0];
        EXPECT_EQ(offer.target, "/transfer/offer");
        EXPECT_EQ(keysOf(parseJsonObject(offer.body)), c.keys);
        const Json body = parseJsonObject(offer.body);
        EXPECT_EQ(body["fileName"], "photo.jpg");
        // JSON numbers compare by value, so 307207.0 would pass the next check; the type is tested
        // on its own.
        EXPECT_TRUE(body["size"].is_number_integer());
        EXPECT_EQ(body["size"], content.size());
        if (c.full) {
            EXPECT_EQ(body["taskId"], "a b/c");
            EXPECT_EQ(body["messageType"], "image");
            EXPECT_EQ(body["imageNote"], "look");
        }

        const RecordedRequest &upload = server.requests[1];
        EXPECT_EQ(upload.method, "PUT");
        // The upload goes to the task's own path, not to whatever the answer suggested.
        EXPECT_EQ(upload.target, c.full ? "/transfer/upload/a%20b%2Fc" : "/transfer/upload/t1");
        EXPECT_EQ(upload.header("Content-Type"), "application/octet-stream");
        // The length is stated up front, so the receiver can compare it with the size in the
        // offer.
        EXPECT_EQ(upload.header("Content-Length"), QByteArray::number(content.size()));
        // The client must not hold back the body to wait for an interim answer from the receiver.
        EXPECT_FALSE(upload.hasHeader("Expect"));
        EXPECT_EQ(upload.body, content);
        ASSERT_FALSE(progress.empty());
        // Totals may not fall, and the last one must be the full size; the assertion before this
        // keeps back() off an empty list.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), content.size());
    }
}

// Sending a broken transfer again: the offer adds the file's SHA-256 (a key plain receivers skip);
// only a receiver that names where to go on, and holds exactly this file's start, gets the rest.
TEST_F(TransferClientWireTest, AResumedSendUploadsOnlyTheRestAndOnlyWhenTheHeldStartMatches) {
    // 65539 bytes, so half is 32769 and the two parts differ in length, 32769 and 32770. Mixing
    // them up would show.
    QByteArray content(64 * 1024 + 3, '\0');
    for (qsizetype i = 0; i < content.size(); ++i) {
        content[i] = char(i * 7 % 253);
    }
    const qint64 half = content.size() / 2;
    const QString path = files.write(QStringLiteral("big.bin"), content);
    const auto sha = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    };
    const struct {
        const char *name;
        QByteArray answer;
        // Where in the file the upload's body must begin; 0 means that the whole file is sent.
        qint64 start;
    } cases[] = {
        {"plain receiver", R"({"status":"accepted","uploadUrl":"/transfer/upload/t1"})", 0},
        {"holds the start",
         R"({"status":"accepted","resumeOffset":)" + QByteArray::number(half) + R"(,"resumeSha256":")" +
             sha(content.left(half)) + R"("})",
         half},
        {"holds another start",
         R"({"status":"accepted","resumeOffset":)" + QByteArray::number(half) + R"(,"resumeSha256":")" +
             sha(QByteArray(half, 'x')) + R"("})",
         0},
    };
    // The last two receivers name the same offset and differ only in the hash. With the hash of
    // 32769 'x' bytes the held part is not this file's start, so the upload begins at 0 again.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer(CannedReply{200, c.answer});
        server.requests.clear();
        std::vector<qint64> progress;
        // The final true is what adds the hash to the offer; the offers in the test above are made
        // without it and have no such key.
        runCoro(client.sendFile(
            device, path, [&progress](qint64 total) { progress.push_back(total); }, identity,
            QStringLiteral("127.0.0.1:4000"), QStringLiteral("t1"), std::nullopt, QString(), std::nullopt, std::nullopt,
            true));
        ASSERT_EQ(server.requests.size(), 2);
        const Json offer = parseJsonObject(server.requests[0].body);
        // The hash covers the whole file and is there in all three cases, since the offer goes out
        // before the receiver says what it holds.
        EXPECT_EQ(QByteArray::fromStdString(offer.at("sha256").get<std::string>()), sha(content));
        EXPECT_EQ(offer.at("size"), content.size());
        const RecordedRequest &upload = server.requests[1];
        EXPECT_EQ(upload.body, content.mid(c.start));
        EXPECT_EQ(upload.hasHeader("Content-Range"), c.start > 0);
        if (c.start > 0) {
            // The end of a range is inclusive, hence size - 1. Here the header reads "bytes
            // 32769-65538/65539", which covers the 32770 bytes still to be sent.
            EXPECT_EQ(upload.header("Content-Range"), QByteArray("bytes ") + QByteArray::number(half) + '-' +
                                                          QByteArray::number(content.size() - 1) + '/' +
                                                          QByteArray::number(content.size()));
        }
        ASSERT_FALSE(progress.empty());
        EXPECT_GT(progress.front(), c.start);  // counted from what the receiver already holds
        // A resumed send ends at the full file size too, not at the number of bytes uploaded this
        // time.
        EXPECT_EQ(progress.back(), content.size());
    }
}

TEST_F(TransferClientWireTest, FileNameIsTheLastComponentEvenWithBackslashes) {
    // On Linux a backslash is an ordinary character in a file name, so splitting the path at "/"
    // alone would offer "dir\report.pdf". The name has to be cut at the backslash as well.
    const QString path = files.write(QStringLiteral("dir\\report.pdf"), "x");
    answer(CannedReply{200, R"({"status":"accepted"})"});
    runCoro(sendFile(path));
    EXPECT_EQ(parseJsonObject(server.requests.first().body)["fileName"], "report.pdf");
}

// An empty file still needs its upload request, with a length of 0, or the receiver would wait for
// a transfer it had accepted.
TEST_F(TransferClientWireTest, ZeroByteFileIsOfferedAndUploadedWithoutProgress) {
    const QString path = files.write(QStringLiteral("empty.txt"), QByteArray());
    answer(CannedReply{200, R"({"status":"accepted"})"});
    std::vector<qint64> progress;
    runCoro(sendFile(path, &progress));
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(parseJsonObject(server.requests[0].body)["size"], 0);
    EXPECT_EQ(server.requests[1].header("Content-Length"), "0");
    EXPECT_TRUE(server.requests[1].body.isEmpty());
    // No bytes are sent, so the callback is not called, not even with 0. Code that waits for a
    // progress call to see the end would hang on such a file.
    EXPECT_TRUE(progress.empty());
}

TEST_F(TransferClientWireTest, RefusedOffersRaiseTheRejectionAndNothingIsUploaded) {
    const QString path = files.write(QStringLiteral("a.txt"), "abc");
    // A success code alone is no consent. Besides the plain refusals with 409 and 200, an answer
    // without a status and one whose status is a number count as refusals, and a suggested upload
    // path does not change that.
    const std::vector<CannedReply> refusals = {
        {409, R"({"status":"rejected"})"},
        {200, R"({"status":"rejected"})"},
        {200, R"({"uploadUrl":"/transfer/upload/t1"})"},
        {201, R"({"status":42})"},
    };
    for (const CannedReply &refusal : refusals) {
        server.requests.clear();
        answer(refusal);
        EXPECT_THROW(runCoro(sendFile(path)), FileTransferRejectedException) << refusal.body.toStdString();
        // Just the offer; an upload would make it two.
        EXPECT_EQ(server.requests.size(), 1);
    }
}

TEST_F(TransferClientWireTest, FailedAnswersRaiseHttpErrorsWithPrefixStatusBodyAndUrl) {
    const QString path = files.write(QStringLiteral("a.txt"), "abc");
    const CannedReply accepted{200, R"({"status":"accepted"})"};
    const CannedReply busy{503, "busy"};
    struct Case {
        // Kept as a function so that the call starts inside the loop, once the replies for its row
        // are in place.
        std::function<QCoro::Task<void>()> call;
        CannedReply offer;
        CannedReply other;  // upload, message and identity answers
        int status;
        QString message;
        // Besides being checked, this decides in the loop which handler the row needs.
        QString urlPath;
    };
    // The rows cover the four calls that can fail: offer, upload, message and look-up. Each has
    // its own prefix in the message, followed by the status and the body exactly as received, JSON
    // included.
    const std::vector<Case> cases = {
        {[&] { return sendFile(path); },
         {500, "disk on fire"},
         {},
         500,
         QStringLiteral("Transfer offer failed with HTTP 500: disk on fire"),
         QStringLiteral("/transfer/offer")},
        {[&] { return sendFile(path); },
         accepted,
         {500, R"({"error":"full"})"},
         500,
         QStringLiteral(R"(File upload failed with HTTP 500: {"error":"full"})"),
         QStringLiteral("/transfer/upload/t1")},
        {[&] { return client.sendMessage(device, QStringLiteral("hi"), MessageKind::text, identity, std::nullopt); },
         {},
         busy,
         503,
         QStringLiteral("Message failed with HTTP 503: busy"),
         QStringLiteral("/message")},
        {[&]() -> QCoro::Task<void> {
             // The look-up returns a device while the table needs a task without a result, so this
             // coroutine awaits it and drops the value. A coroutine lambda reaches its captures
             // through the closure, which stays alive in the table until the task has ended.
             QCoro::Task<RemoteDevice> looking = client.fetchIdentity(server.endpoint());
             co_await std::move(looking);
         },
         {},
         busy,
         503,
         QStringLiteral("Identity lookup failed with HTTP 503: busy"),
         QStringLiteral("/identity")},
    };
    for (const Case &c : cases) {
        answer(c.offer, c.other);
        // answer() replies with success to anything that is not a transfer, so the message and
        // identity rows replace it with a handler that returns the failure for every path.
        if (!c.urlPath.startsWith(QStringLiteral("/transfer"))) {
            server.setHandler([reply = c.other](const RecordedRequest &) { return reply; });
        }
        try {
            runCoro(c.call());
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const HttpError &error) {
            EXPECT_EQ(error.message(), c.message);
            EXPECT_EQ(error.statusCode(), c.status);
            // Path and port are compared separately, which leaves the spelling of the rest of the
            // URL open.
            EXPECT_EQ(QUrl(error.url()).path(), c.urlPath);
            EXPECT_EQ(QUrl(error.url()).port(), server.port());
        }
    }
}

TEST_F(TransferClientWireTest, IdentityLookupUsesOnlyHostAndPortOfTheTypedText) {
    const DeviceIdentity peer = DeviceIdentity::create();
    server.setHandler([&](const RecordedRequest &) { return CannedReply{200, toCompactJson(peer.toJson())}; });
    const QString port = QString::number(server.port());
    // The first text has blanks around it; the second adds a scheme, a path and a query. Both must
    // end in the same GET of /identity, with the rest dropped.
    const QStringList typed = {
        QStringLiteral("  127.0.0.1:%1  ").arg(port),
        QStringLiteral("http://127.0.0.1:%1/some/path?x=1").arg(port),
    };
    for (const QString &text : typed) {
        server.requests.clear();
        // Taken before the call, so that lastSeenAt can be shown to come from this look-up and not
        // from an older or default time.
        const DateTime before = DateTime::now();
        const RemoteDevice found = runCoro(client.fetchIdentity(text));
        ASSERT_EQ(server.requests.size(), 1);
        EXPECT_EQ(server.requests.first().method, "GET");
        EXPECT_EQ(server.requests.first().target, "/identity");
        EXPECT_EQ(found.id, peer.id);
        EXPECT_EQ(found.name, peer.name);
        EXPECT_EQ(found.platform, peer.platform);
        EXPECT_EQ(found.publicKey, peer.publicKey);
        EXPECT_EQ(found.avatarEmoji, peer.avatarEmoji);
        EXPECT_EQ(found.host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(found.port, server.port());
        EXPECT_EQ(found.scheme, QStringLiteral("http"));
        // A device the user typed in is not marked as one found by discovery.
        EXPECT_FALSE(found.discovered);
        EXPECT_GE(found.lastSeenAt, before);
    }
}

TEST_F(TransferClientWireTest, TypedDefaultPortCountsAsExplicit) {
    // 80 is the default port of http, which URL handling can treat as if no port were given. Such
    // a mix-up would get this address refused, as happens to one that really has no port.
    CannedHttpServer onDefaultPort(80);
    // Binding this port can need special rights or fail because it is in use, which says nothing
    // about the client, so the test is skipped then.
    if (!onDefaultPort.listening()) {
        GTEST_SKIP() << "port 80 on loopback is taken or not allowed here";
    }
    const DeviceIdentity peer = DeviceIdentity::create();
    onDefaultPort.setHandler([&](const RecordedRequest &) { return CannedReply{200, toCompactJson(peer.toJson())}; });
    const RemoteDevice found = runCoro(client.fetchIdentity(QStringLiteral("http://127.0.0.1:80")));
    EXPECT_EQ(found.id, peer.id);
    EXPECT_EQ(found.port, 80);
    EXPECT_EQ(onDefaultPort.requests.size(), 1);
}

TEST_F(TransferClientWireTest, UnreadableIdentityAnswersAreFormatErrors) {
    // An array where an object is needed, text that is no JSON, a string with bytes that are not
    // valid UTF-8, and a proper object that lacks the rest of the identity. All come with status
    // 200, so the error must come from reading the body.
    const std::vector<QByteArray> answers = {
        "[1,2]",
        "not json",
        QByteArray("{\"id\":\"\xff\xfe\"}"),
        R"({"id":"x"})",
    };
    for (const QByteArray &answerBody : answers) {
        server.setHandler([answerBody](const RecordedRequest &) { return CannedReply{200, answerBody}; });
        EXPECT_THROW(runCoro(client.fetchIdentity(server.endpoint())), FormatError) << answerBody.toStdString();
    }
}

TEST_F(TransferClientWireTest, TypedTextWithoutUsablePortIsRefusedBeforeAnyRequest) {
    // Blank input gets a message of its own. A bare address and a URL without a port share the
    // format hint: the default port of http is not filled in.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("   "), QStringLiteral("Enter an IP address and port.")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("Use the format IP:port, for example 192.168.1.8:45123.")},
        {QStringLiteral("http://127.0.0.1/identity"),
         QStringLiteral("Use the format IP:port, for example 192.168.1.8:45123.")},
    };
    for (const auto &[text, message] : cases) {
        try {
            runCoro(client.fetchIdentity(text));
            ADD_FAILURE() << "accepted " << text.toStdString();
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(TransferClientWireTest, HttpsEndpointsAreContactedWithTls) {
    // A lambda gives found its value whichever way the look-up ends: on the expected failure it is
    // an empty device, which the check on its id then confirms.
    const RemoteDevice found = [&] {
        try {
            return runCoro(client.fetchIdentity(QStringLiteral("https://127.0.0.1:%1/some/path").arg(server.port())));
        } catch (const HttpError &) {
            // Caught ahead of the general error, so that an HTTP answer is reported here instead
            // of passing as the expected TLS failure.
            ADD_FAILURE() << "a TLS failure is not an HTTP answer";
        } catch (const TavvelError &) {
            // The canned server speaks plain HTTP, so the handshake cannot succeed.
        }
        return RemoteDevice{};
    }();
    EXPECT_TRUE(found.id.isEmpty());
    // Shows that the client did connect; without this the test could pass on an early refusal, and
    // first() below needs an entry.
    ASSERT_FALSE(server.connectionStarts.isEmpty());
    // A TLS handshake record, not a plain "GET /identity".
    EXPECT_EQ(server.connectionStarts.first().at(0), char(0x16));
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(TransferClientWireTest, ProgressCallbackFailureEndsTheUploadWithThatError) {
    const QString path = files.write(QStringLiteral("big.bin"), QByteArray(8 * 1024 * 1024, 'x'));
    answer(CannedReply{200, R"({"status":"accepted"})"});
    // A type known only to this test, so nothing but the callback can have thrown it. The caller
    // must get that very error, not one of the client's own in its place.
    struct Stop : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    auto task = client.sendFile(
        device, path, [](qint64) { throw Stop("stop"); }, identity, std::nullopt, QStringLiteral("t1"));
    EXPECT_THROW(runCoro(std::move(task)), Stop);
}

TEST_F(TransferClientWireTest, UploadSendsExactlyTheMeasuredSizeEvenIfTheFileChanges) {
    const qsizetype size = 8 * 1024 * 1024;
    const QByteArray content(size, 'a');
    answer(CannedReply{200, R"({"status":"accepted"})"});
    struct Case {
        qint64 newSize;  // the file's length after the first chunk was read
        bool fails;
    };
    // Grown by 4096 bytes, the file still goes out with the 8 MiB that were offered. Cut to 1024
    // bytes, it can no longer fill the announced length, so the send must fail.
    for (const Case &c : {Case{size + 4096, false}, Case{1024, true}}) {
        server.requests.clear();
        // Written anew for each case, because the case before has changed the file's length.
        const QString path = files.write(QStringLiteral("changing.bin"), content);
        bool changed = false;
        auto task = client.sendFile(
            device, path,
            [&](qint64) {
                // The file is changed once, at the first progress call. By then its size has been
                // measured and offered, and the upload is under way.
                if (!changed) {
                    changed = true;
                    QFile::resize(path, c.newSize);
                }
            },
            identity, std::nullopt, QStringLiteral("t1"));
        if (c.fails) {
            EXPECT_THROW(runCoro(std::move(task)), FileSystemError);
            // The peer never sees a complete body of the announced length.
            for (const RecordedRequest &request : server.requests) {
                // The offer went out before the file shrank and may well be recorded, so only
                // uploads are ruled out.
                EXPECT_NE(request.method, "PUT");
            }
        } else {
            runCoro(std::move(task));
            ASSERT_EQ(server.requests.size(), 2);
            // The body has the size from the offer; the bytes added to the file later are not
            // sent.
            EXPECT_EQ(server.requests[1].body.size(), size);
        }
    }
}

TEST_F(TransferClientWireTest, MissingFileFailsBeforeTheOffer) {
    EXPECT_THROW(runCoro(sendFile(files.filePath(QStringLiteral("missing.bin")))), FileSystemError);
    // Nothing was asked of the peer: an offer needs the file's size, and a user there should not
    // be asked to accept a file that cannot be sent.
    EXPECT_TRUE(server.requests.isEmpty());
}

}  // namespace
}  // namespace tavvel
