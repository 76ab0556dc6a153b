// File offers, decisions, uploads and destination names of the local HTTP server.

#include "local_http_server_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tavvel::test {
namespace {

using TransferTest = LocalHttpServerTest;

// The offers are of kind image, which the server accepts by itself, so valid rows are answered
// without a decision. Invalid ones must get a 400 and leave no transfer record.
TEST_F(TransferTest, OfferFieldsAreValidated) {
    // Takes any JSON value, so a row can send a size as text or as a fraction.
    auto withSize = [](Json size) {
        Json body = offer(QStringLiteral("t"), QStringLiteral("f.txt"), 0, QStringLiteral("image"));
        body["size"] = size;
        return body;
    };
    Json noSize = withSize(0);
    noSize.erase("size");
    Json blankName = offer(QStringLiteral("t"), QStringLiteral("   "), 1, QStringLiteral("image"));
    Json blankId = offer(QStringLiteral("  "), QStringLiteral("f.txt"), 1, QStringLiteral("image"));
    struct Case {
        const char *name;
        Json body;
        qint64 acceptedSize;  // -1: invalid
    };
    // A size counts if it is a whole number of at least zero, written as a number or as decimal
    // text: "42" is taken as 42. Text such as "many" is an invalid offer and not a format error,
    // unlike the numeric task id further down. Names and ids made up of spaces count as missing.
    const std::vector<Case> cases = {
        {"integer", withSize(42), 42},      {"decimal text", withSize("42"), 42},
        {"fraction", withSize(4.5), -1},    {"absent", noSize, -1},
        {"negative", withSize(-1), -1},     {"word", withSize("many"), -1},
        {"blank file name", blankName, -1}, {"blank task id", blankId, -1},
    };
    for (const Case &c : cases) {
        publishedDevices.clear();
        publishedTransfers.clear();
        const RawResponse response = call("POST", "/transfer/offer", compact(c.body));
        EXPECT_EQ(publishedDevices.size(), 1u) << c.name;  // the sender is published whatever follows
        if (c.acceptedSize < 0) {
            EXPECT_EQ(response.status, 400) << c.name;
            EXPECT_EQ(response.json(), (Json{{"error", "invalid_transfer_offer"}})) << c.name;
            EXPECT_TRUE(publishedTransfers.empty()) << c.name;
        } else {
            EXPECT_EQ(response.status, 200) << c.name;
            ASSERT_FALSE(publishedTransfers.empty()) << c.name;
            // The record holds the parsed number, also when the size came as text.
            EXPECT_EQ(publishedTransfers.front().totalBytes, c.acceptedSize) << c.name;
        }
    }
    const RawResponse wrongType =
        call("POST", "/transfer/offer", compact(Json{{"taskId", 7}, {"fileName", "f"}, {"size", 1}}));
    EXPECT_EQ(wrongType.status, 400);
    // A field of the wrong type fails while the body is being read, so the error is a
    // FormatException and not invalid_transfer_offer.
    EXPECT_TRUE(wrongType.json()["error"].get<std::string>().starts_with("FormatException: "));
}

// The answer to an offer is held back until someone accepts, someone rejects or the decision
// window runs out. Running out counts as a rejection, so both lead to 409 and a rejected record.
TEST_F(TransferTest, OfferWaitsForTheDecision) {
    enum class Decision { accept, reject, none, rejectAfterAccept };
    struct Case {
        const char *name;
        Decision decision;
        int status;
    };
    const Case cases[] = {
        {"accepted", Decision::accept, 200},
        {"rejected", Decision::reject, 409},
        {"no decision in time", Decision::none, 409},
        {"late rejection", Decision::rejectAfterAccept, 200},
    };
    for (const Case &c : cases) {
        LocalHttpServer::Timings timings;
        // Only the row without a decision should meet the timer. The others get a minute, so a
        // slow machine can't turn an acceptance into a timeout.
        timings.offerDecisionWindow = c.decision == Decision::none ? 300ms : 60s;
        server->setTimingsForTesting(timings);
        publishedTransfers.clear();
        // The enum value makes the id unique for each row: accept gives task-0 and
        // rejectAfterAccept gives task-3.
        const QString id = QStringLiteral("task-%1").arg(int(c.decision));
        RawConnection connection(port());
        connection.send(rawRequest("POST", "/transfer/offer", compact(offer(id, QStringLiteral("notes.txt"), 5))));
        // The decision names the offer by its id, so the server must have registered it first. The
        // record appearing is the sign that it has.
        ASSERT_TRUE(waitUntil([&] { return !publishedTransfers.empty(); })) << c.name;
        // A copy, because the list may grow later and move its elements.
        const FileTransferTask offered = publishedTransfers.front();
        EXPECT_EQ(offered.status, FileTransferStatus::awaitingDecision);
        EXPECT_EQ(offered.direction, FileTransferDirection::receive);
        EXPECT_EQ(offered.deviceId, QStringLiteral("peer-id"));
        EXPECT_EQ(offered.fileName, QStringLiteral("notes.txt"));
        EXPECT_EQ(offered.totalBytes, 5);
        if (c.decision == Decision::accept || c.decision == Decision::rejectAfterAccept) {
            server->acceptTransfer(id);
            // Sent straight after the acceptance and before the answer is read; the 200 shows that
            // it changes nothing.
            server->rejectTransfer(id);  // the first decision counts
        } else if (c.decision == Decision::reject) {
            server->rejectTransfer(id);
        }
        const auto response = connection.read();
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name;
        if (c.status == 200) {
            // The address is a path on this server ending in the task id, for example
            // /transfer/upload/task-0.
            EXPECT_EQ(response->json(),
                      (Json{{"status", "accepted"}, {"uploadUrl", "/transfer/upload/" + id.toStdString()}}));
            EXPECT_EQ(publishedTransfers.size(), 1u) << c.name;  // the accepted form is published with the upload
            if (c.decision == Decision::rejectAfterAccept) {
                // This rejection comes after the sender has been told yes. The upload must still
                // go through, with 12345 matching the five bytes offered.
                server->rejectTransfer(id);
                EXPECT_EQ(upload(id.toUtf8(), "12345").status, 200) << c.name;
            }
        } else {
            EXPECT_EQ(response->json(), (Json{{"status", "rejected"}})) << c.name;
            // Two records: the waiting offer, then its rejection.
            ASSERT_EQ(publishedTransfers.size(), 2u) << c.name;
            EXPECT_EQ(publishedTransfers.back().status, FileTransferStatus::rejected) << c.name;
            // A rejected id is forgotten, so an upload that ignores the 409 finds nothing.
            EXPECT_EQ(upload(id.toUtf8(), "12345").status, 404) << c.name;
        }
    }
}

// An undecided offer keeps its own connection waiting and nothing else. Both requests in between
// use other connections and must be answered before the offer is accepted.
TEST_F(TransferTest, OtherRequestsAreServedWhileAnOfferWaits) {
    RawConnection waiting(port());
    waiting.send(
        rawRequest("POST", "/transfer/offer", compact(offer(QStringLiteral("slow"), QStringLiteral("a.txt"), 1))));
    ASSERT_TRUE(waitUntil([&] { return !publishedTransfers.empty(); }));
    EXPECT_EQ(call("GET", "/identity").status, 200);
    EXPECT_EQ(call("POST", "/message", compact(Json{{"content", "meanwhile"}})).status, 200);
    server->acceptTransfer(QStringLiteral("slow"));
    const auto response = waiting.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST_F(TransferTest, CompleteUploadIsStoredAndReported) {
    // The size is 12 because "hello world!" has 12 bytes; any other number would make the upload
    // fail.
    ASSERT_EQ(offerAccepted(QStringLiteral("t1"), QStringLiteral("photo.jpg"), 12).status, 200);
    const RawResponse response = upload("t1", "hello world!");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.json(), (Json{{"status", "ok"}, {"path", stored(QStringLiteral("photo.jpg")).toStdString()}}));
    EXPECT_EQ(temp.read(stored(QStringLiteral("photo.jpg"))), QByteArray("hello world!"));

    const auto events = transfersOf(QStringLiteral("t1"));
    ASSERT_GE(events.size(), 4u);  // offered, transferring with 0 bytes, progress..., completed
    EXPECT_EQ(events[0].status, FileTransferStatus::awaitingDecision);
    EXPECT_EQ(events[1].status, FileTransferStatus::transferring);
    EXPECT_EQ(events[1].transferredBytes, 0);
    // The final path is already named when the upload starts, although the bytes go to a partial
    // file until it is complete.
    EXPECT_EQ(events[1].localPath, stored(QStringLiteral("photo.jpg")));
    // Covers the progress records between the first and the last. With four records that is index
    // 2 alone. The count must rise strictly, so repeating a value fails; the last record is left
    // out because its status is completed.
    for (std::size_t i = 2; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].status, FileTransferStatus::transferring);
        EXPECT_GT(events[i].transferredBytes, events[i - 1].transferredBytes);
    }
    EXPECT_EQ(events.back().status, FileTransferStatus::completed);
    EXPECT_EQ(events.back().transferredBytes, 12);
    EXPECT_EQ(events.back().localPath, stored(QStringLiteral("photo.jpg")));
    EXPECT_EQ(upload("t1", "again").status, 404);  // finished uploads are forgotten
}

// A length that differs from the offer fails the transfer in either direction, and the file
// doesn't get its final name.
TEST_F(TransferTest, UploadOfTheWrongLengthFails) {
    struct Case {
        const char *name;
        QByteArray body;
        QString message;  // "*" ends a prefix
        QByteArray stored;
    };
    // The long row reports all 16 bytes received but keeps the first 12 on disk, so nothing beyond
    // the offered size is written.
    const Case cases[] = {
        {"short", "0123456789", QStringLiteral("Expected 12 bytes but received 10 bytes."), "0123456789"},
        {"long", "0123456789abcdef", QStringLiteral("Expected 12 bytes but received 16 bytes."), "0123456789ab"},
        {"empty", "", QStringLiteral("Expected 12 bytes but received 0 bytes."), ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("len-%1").arg(n++);
        const QString file = QStringLiteral("%1.bin").arg(id);
        ASSERT_EQ(offerAccepted(id, file, 12).status, 200) << c.name;
        const RawResponse response = upload(id.toUtf8(), c.body);
        // The text names the final path, not the partial file. Both values are filled in by one
        // arg() call, so a percent sign in the first can't be mistaken for a placeholder.
        const QString text = QStringLiteral("FileSystemException: %1, path = '%2'").arg(c.message, stored(file));
        EXPECT_EQ(response.status, 500) << c.name;
        EXPECT_EQ(response.json(), (Json{{"error", text.toStdString()}})) << c.name;
        const auto events = transfersOf(id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().status, FileTransferStatus::failed) << c.name;
        EXPECT_EQ(events.back().errorMessage, text) << c.name;
        // Counts what was received, not what was written: 16 for the long row, although 12 bytes
        // were stored.
        EXPECT_EQ(events.back().transferredBytes, c.body.size()) << c.name;
        // What arrived stays in the partial file; nothing has the final name.
        EXPECT_EQ(temp.read(partial(file)), c.stored) << c.name;
        EXPECT_FALSE(QFileInfo::exists(stored(file))) << c.name;
        // Twelve bytes would now be the right length, but a failed transfer is over and can't be
        // tried again under its id.
        EXPECT_EQ(upload(id.toUtf8(), "0123456789ab").status, 404) << c.name;
    }
}

TEST_F(TransferTest, OverlongUploadStopsAtTheFirstExtraByte) {
    // Sent in pieces: the first piece fits, the second crosses the announced size, the rest
    // never reaches the file.
    ASSERT_EQ(offerAccepted(QStringLiteral("over"), QStringLiteral("over.bin"), 8).status, 200);
    RawConnection connection(port());
    // The Content-Length disagrees with the 8 bytes offered, yet the upload is allowed to start;
    // it fails when a byte too many arrives.
    connection.send("PUT /transfer/upload/over HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n12345678");
    // Waiting until 8 bytes are recorded makes sure the 9 is read separately. Sent together, they
    // might arrive as one block, and this would repeat the long row above.
    ASSERT_TRUE(waitUntil([&] { return transfersOf(QStringLiteral("over")).back().transferredBytes == 8; }));
    connection.send("9");
    // The answer has to come while 999991 announced bytes are still outstanding.
    const auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(response->json()["error"].get<std::string>().starts_with(
        "FileSystemException: Expected 8 bytes but received 9 bytes."));
    EXPECT_EQ(temp.read(partial(QStringLiteral("over.bin"))), QByteArray("12345678"));
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("over.bin"))));
    // The server closes instead of waiting for the rest of the announced body.
    EXPECT_TRUE(connection.waitClosed());
}

TEST_F(TransferTest, BrokenUploadFailsAndKeepsThePartialFile) {
    ASSERT_EQ(offerAccepted(QStringLiteral("cut"), QStringLiteral("cut.bin"), 100).status, 200);
    {
        RawConnection connection(port());
        connection.send("PUT /transfer/upload/cut HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789");
        // Closing earlier could lose bytes on the way, and the count and file content checked
        // below would then vary between runs.
        ASSERT_TRUE(waitUntil([&] { return transfersOf(QStringLiteral("cut")).back().transferredBytes == 10; }));
        connection.close();
    }
    // The client is gone and can't read an answer, so the failure is observed through the transfer
    // records.
    ASSERT_TRUE(
        waitUntil([&] { return transfersOf(QStringLiteral("cut")).back().status == FileTransferStatus::failed; }));
    const FileTransferTask failed = transfersOf(QStringLiteral("cut")).back();
    EXPECT_EQ(failed.transferredBytes, 10);
    // value_or turns a missing message into an empty string, which fails the check instead of
    // throwing.
    EXPECT_TRUE(failed.errorMessage.value_or(QString()).startsWith(QStringLiteral("SocketException: ")));
    EXPECT_EQ(temp.read(partial(QStringLiteral("cut.bin"))), QByteArray("0123456789"));
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("cut.bin"))));
    // All 100 bytes are sent and still refused: a broken upload can't be resumed or restarted.
    EXPECT_EQ(upload("cut", QByteArray(100, 'x')).status, 404);
}

TEST_F(TransferTest, SilentUploadTimesOut) {
    LocalHttpServer::Timings timings;
    // Limits the pause between pieces of a body. It is set before the upload connects, and the
    // test would otherwise wait for the normal limit.
    timings.connection.bodyIdleTimeout = 300ms;
    server->setTimingsForTesting(timings);
    ASSERT_EQ(offerAccepted(QStringLiteral("stall"), QStringLiteral("stall.bin"), 100).status, 200);
    RawConnection connection(port());
    connection.send("PUT /transfer/upload/stall HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123");
    // Unlike in the broken upload, the connection is still open, so the server can report the
    // timeout as a 500.
    const auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 500);
    EXPECT_TRUE(response->json()["error"].get<std::string>().starts_with("TimeoutException: "));
    EXPECT_EQ(transfersOf(QStringLiteral("stall")).back().status, FileTransferStatus::failed);
    EXPECT_EQ(temp.read(partial(QStringLiteral("stall.bin"))), QByteArray("0123"));
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("stall.bin"))));
}

TEST_F(TransferTest, UploadEdgeCases) {
    // Nothing accepted under this id.
    EXPECT_EQ(upload("nobody", "x").json(), (Json{{"error", "unknown_transfer"}}));

    // Zero bytes offered, zero bytes sent.
    ASSERT_EQ(offerAccepted(QStringLiteral("zero"), QStringLiteral("empty.txt"), 0).status, 200);
    // An empty body is complete here, since zero bytes were offered, and the file must still be
    // created under its final name.
    EXPECT_EQ(upload("zero", "").status, 200);
    EXPECT_EQ(transfersOf(QStringLiteral("zero")).back().status, FileTransferStatus::completed);
    EXPECT_TRUE(QFileInfo(stored(QStringLiteral("empty.txt"))).isFile());

    // The task id travels percent-encoded in the path.
    const QString odd = QStringLiteral("a b/c%é");
    // In the id, the space becomes %20, the slash %2F, the percent sign %25 and the accented
    // letter its two UTF-8 bytes. The slash must stay escaped until the path has been split;
    // otherwise the id would look like two segments and miss the route.
    const RawResponse offered = offerAccepted(odd, QStringLiteral("odd.txt"), 2);
    EXPECT_EQ(offered.json()["uploadUrl"], "/transfer/upload/a%20b%2Fc%25%C3%A9");
    EXPECT_EQ(upload("a%20b%2Fc%25%C3%A9", "ok").status, 200);
    // The records carry the decoded id, as it was offered.
    EXPECT_EQ(transfersOf(odd).back().status, FileTransferStatus::completed);
}

TEST_F(TransferTest, MediaBecomeChatMessagesOtherKindsWait) {
    // An image is accepted without a decision and turns into a chat message once it has arrived.
    // The note is trimmed, and the group from the offer reaches both the transfer record and the
    // message.
    Json image = offer(QStringLiteral("img"), QStringLiteral("cat.png"), 3, QStringLiteral("image"));
    image["imageNote"] = "  look  ";
    image["group"] = Json{{"id", "group-00"},
                          {"name", "Team"},
                          {"createdAt", "2024-01-01T00:00:00"},
                          {"updatedAt", "2024-01-01T00:00:00"}};
    EXPECT_EQ(call("POST", "/transfer/offer", compact(image)).status, 200);
    // Nothing is shown in the chat until the file is there, because the message content is the
    // path of the stored file.
    EXPECT_TRUE(publishedMessages.empty());
    EXPECT_EQ(upload("img", "png").status, 200);
    ASSERT_EQ(publishedMessages.size(), 1u);
    const IncomingMessage &message = publishedMessages[0];
    EXPECT_EQ(message.kind, MessageKind::image);
    EXPECT_EQ(message.content, stored(QStringLiteral("cat.png")));
    EXPECT_EQ(message.imageNote, QStringLiteral("look"));
    EXPECT_EQ(message.deviceId, QStringLiteral("peer-id"));
    EXPECT_EQ(message.groupId, QStringLiteral("group-00"));
    EXPECT_EQ(transfersOf(QStringLiteral("img")).front().groupName, QStringLiteral("Team"));

    // The kind doubles as task id and file name, which keeps the two rounds apart.
    for (const QString &kind : {QStringLiteral("sticker"), QStringLiteral("link")}) {
        publishedMessages.clear();
        RawConnection connection(port());
        connection.send(
            rawRequest("POST", "/transfer/offer", compact(offer(kind, kind + QStringLiteral(".txt"), 1, kind))));
        // The read must come back empty after 300 ms. An answer at this point would mean the kind
        // was accepted without asking.
        EXPECT_FALSE(connection.read(300ms)) << kind.toStdString();  // waits for the user
        server->acceptTransfer(kind);
        ASSERT_TRUE(connection.read()) << kind.toStdString();
        EXPECT_EQ(upload(kind.toUtf8(), "x").status, 200);
        EXPECT_TRUE(publishedMessages.empty()) << kind.toStdString();
    }
}

TEST_F(TransferTest, DestinationsNeverOverwrite) {
    // The files below are put in place before the server has received anything, so the folder has
    // to be created here.
    QDir().mkpath(receiveDirectory);
    temp.write(QStringLiteral("received/photo.jpg"), "old");
    temp.write(QStringLiteral("received/.profile"), "old");
    temp.write(QStringLiteral("received/archive.tar.gz"), "old");
    struct Case {
        QString offered;
        QString stored;
        bool uploadFirst;  // false: accepted, but no byte has arrived yet
    };
    // A taken name gets a number before its last extension: photo.jpg gives photo (1).jpg, then
    // photo (2).jpg, and archive.tar.gz gives archive.tar (1).gz. The leading dot of .profile
    // doesn't start an extension, so its number goes at the end. The rows build on each other, so
    // their order matters.
    const Case cases[] = {
        {QStringLiteral("photo.jpg"), QStringLiteral("photo (1).jpg"), true},
        {QStringLiteral("photo.jpg"), QStringLiteral("photo (2).jpg"), true},
        {QStringLiteral(".profile"), QStringLiteral(".profile (1)"), true},
        {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar (1).gz"), true},
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf"), false},
        {QStringLiteral("report.pdf"), QStringLiteral("report (1).pdf"), false},
        {QStringLiteral("report.pdf"), QStringLiteral("report (2).pdf"), false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("d%1").arg(n++);
        const RawResponse response = offerAccepted(id, c.offered, 3);
        ASSERT_EQ(response.status, 200);
        // The offer record keeps the name the sender gave, even if the file is stored under a
        // numbered one.
        EXPECT_EQ(transfersOf(id).front().fileName, c.offered);
        if (c.uploadFirst) {
            EXPECT_EQ(upload(id.toUtf8(), "new").json()["path"], stored(c.stored).toStdString());
        }
    }
    // The three accepted reports upload last, each into its own file.
    for (int i = 4; i < 7; ++i) {
        // The indexes 4 to 6 are the rows with uploadFirst false and must be adjusted if the table
        // changes. The content, such as "4..", is three bytes long to match the offer and differs
        // for each file, so a mix-up would show.
        const RawResponse response = upload(QStringLiteral("d%1").arg(i).toUtf8(), QByteArray::number(i) + "..");
        EXPECT_EQ(response.json()["path"], stored(cases[i].stored).toStdString());
        EXPECT_EQ(temp.read(stored(cases[i].stored)), QByteArray::number(i) + "..");
    }
    EXPECT_EQ(temp.read(stored(QStringLiteral("photo.jpg"))), QByteArray("old"));
}

// Whatever path a sender offers, the file ends up directly in the receive folder under a cleaned
// last segment.
TEST_F(TransferTest, HostileNamesStayInsideTheReceiveFolder) {
    struct Case {
        QString offered;
        QString stored;
    };
    // Both kinds of slash separate segments, and the last segment is the name; a trailing slash is
    // ignored, so a/b/ gives b. If that segment is blank or made of dots alone, the name is
    // received-file, numbered because these rows share one folder. Reserved and control characters
    // turn into one underscore each: the tab and the control character after "break" give two.
    const Case cases[] = {
        {QStringLiteral("../../escape.txt"), QStringLiteral("escape.txt")},
        {QStringLiteral("..\\..\\win.txt"), QStringLiteral("win.txt")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral(".."), QStringLiteral("received-file")},
        {QStringLiteral("a/.."), QStringLiteral("received-file (1)")},
        {QStringLiteral("x/."), QStringLiteral("received-file (2)")},
        {QStringLiteral("reports\\2024/Q1: draft?.pdf"), QStringLiteral("Q1_ draft_.pdf")},
        {QStringLiteral("a*b<c>d|e\"f.txt"), QStringLiteral("a_b_c_d_e_f.txt")},
        {QStringLiteral("line\nbreak\t\x01.txt"), QStringLiteral("line_break__.txt")},
        {QStringLiteral("a/ /"), QStringLiteral("received-file (3)")},
        {QStringLiteral("a/b/"), QStringLiteral("b")},
    };
    int n = 0;
    QStringList expected;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("h%1").arg(n++);
        ASSERT_EQ(offerAccepted(id, c.offered, 1).status, 200) << c.offered.toStdString();
        const RawResponse response = upload(id.toUtf8(), "!");
        EXPECT_EQ(response.json()["path"], stored(c.stored).toStdString()) << c.offered.toStdString();
        expected << QStringLiteral("received/") + c.stored;
    }
    expected.sort();
    // The expected paths include the folder name, so a file written outside it would appear as an
    // extra entry, and so would a leftover partial file. Sorting is needed because the table isn't
    // in name order.
    EXPECT_EQ(allFiles(), expected);
}

TEST_F(TransferTest, LargeChunkedUploadIsStreamed) {
    const qint64 size = 6 * 1024 * 1024 + 123;
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // The first term repeats every 256 bytes, and the second shifts the pattern by one in each
        // 4096-byte block. Neighbouring blocks therefore differ, and a lost, repeated or swapped
        // one shows up in the comparison.
        data[i] = char((i * 7 + i / 4096) & 0xff);
    }
    ASSERT_EQ(offerAccepted(QStringLiteral("big"), QStringLiteral("big.bin"), size).status, 200);
    RawConnection connection(port());
    connection.send("PUT /transfer/upload/big HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    // The size is 6291579 bytes, so this sends 62 full pieces and a last one of 91579; mid() cuts
    // the piece at the end of the data.
    for (qint64 at = 0; at < size; at += 100000) {
        const QByteArray piece = data.mid(at, 100000);
        // The chunk size is written in hexadecimal, 186a0 for a full piece. The extension after
        // the semicolon is allowed by HTTP and must not end up in the file or upset the size.
        connection.send(QByteArray::number(piece.size(), 16) + ";ext=1\r\n" + piece + "\r\n");
    }
    // With no Content-Length, the zero-length chunk is what marks the end of the upload.
    connection.send("0\r\n\r\n");
    const auto response = connection.read(60s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // EXPECT_TRUE keeps a failure from printing megabytes of data, as EXPECT_EQ would try to.
    EXPECT_TRUE(temp.read(stored(QStringLiteral("big.bin"))) == data);
    const auto events = transfersOf(QStringLiteral("big"));
    // More than four records means progress was reported in several steps while the data came in.
    EXPECT_GT(events.size(), 4u);
    EXPECT_EQ(events.back().transferredBytes, size);
}

}  // namespace
}  // namespace tavvel::test
