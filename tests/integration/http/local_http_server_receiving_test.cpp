// What a receiver stores: names a peer cannot use to deceive, files that never replace what is
// on disk, partial files that never look whole, and offers that belong to the peer that made
// them.

#include "local_http_server_fixture.h"

#include "domain/received_file_name.h"

#include <QFile>
#include <QFileInfo>

namespace tavvel::test {
namespace {

// Plays the sending peer over raw HTTP connections and the user through direct calls on the
// server. An offer opens a task under its id, an acceptance releases the answer, and a PUT under
// the same id then carries the bytes. Results are read in up to three places: the answer on the
// connection, the records from transfersOf and the files on disk. In those records front() is what
// was first published for a task and back() is its latest state. The server works alongside the
// test, so steps that depend on its progress wait for a published record first.
class ReceivingTest : public LocalHttpServerTest {
protected:
    // Offers a file that waits for the user, accepts it, and returns the offer's answer.
    RawResponse offerAndAccept(const QString &taskId, const QString &fileName, qint64 size) {
        // The answer to a waiting offer comes only after the decision, so this connection has to
        // stay open across acceptTransfer.
        RawConnection connection(port());
        connection.send(rawRequest("POST", "/transfer/offer", compact(offer(taskId, fileName, size))));
        // Accepting before the offer is registered would find no task to accept. The task id must
        // be new to the test, because an older record under it would end this wait too early.
        // EXPECT is used since ASSERT cannot return from a function that yields a value.
        EXPECT_TRUE(waitUntil([&] { return !transfersOf(taskId).empty(); }));
        server->acceptTransfer(taskId);
        // If no answer arrives, callers get a default RawResponse to compare instead of an empty
        // optional.
        return connection.read().value_or(RawResponse{});
    }
};

TEST_F(ReceivingTest, OfferedNamesAreShownAndStoredSafely) {
    // Each of these characters takes 3 bytes in UTF-8, so 86 of them and ".pdf" make 258 + 4 =
    // 262, over the usual limit of 255 bytes for a name.
    const QString chinese = QStringLiteral("合").repeated(86) + QStringLiteral(".pdf");  // 262 bytes
    struct Case {
        const char *what;
        QString offered;
        QString stored;
    };
    // A right-to-left override makes the first name display as "invoice_exe.jpg" although it ends
    // in .exe. The long names are cut at whole characters with the extension kept: 83 characters
    // give 249 + 4 = 253 bytes, and one more would give 256. The " (1)" of a second copy costs 4
    // bytes, so only 82 fit: 246 + 8 = 254. The last row must follow the one before it, whose
    // stored file makes the name taken.
    const Case cases[] = {
        {"right-to-left override", QStringLiteral("invoice_\u202Egpj.exe"), QStringLiteral("invoice_gpj.exe")},
        {"zero width and line separator", QStringLiteral("pay\u200Bslip\u2028.pdf"), QStringLiteral("payslip.pdf")},
        {"spaces hiding the extension", QStringLiteral("photo.jpg                    .exe"),
         QStringLiteral("photo.jpg .exe")},
        {"fullwidth slash", QStringLiteral("etc\uFF0Fpasswd"), QStringLiteral("etc_passwd")},
        {"reserved device name", QStringLiteral("NUL.txt"), QStringLiteral("_NUL.txt")},
        {"trailing dots", QStringLiteral("notes.txt.."), QStringLiteral("notes.txt")},
        {"too long for the file system", chinese, QStringLiteral("合").repeated(83) + QStringLiteral(".pdf")},
        {"too long, second copy", chinese, QStringLiteral("合").repeated(82) + QStringLiteral(" (1).pdf")},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("name-%1").arg(n++);
        ASSERT_EQ(offerAccepted(id, c.offered, 2).status, 200) << c.what;
        // The published name is compared with the shared naming function, while the stored path
        // below is compared with a literal, so a mistake in that function still shows up.
        EXPECT_EQ(transfersOf(id).front().fileName, receivedFileName(c.offered)) << c.what;
        const RawResponse response = upload(id.toUtf8(), "ok");
        EXPECT_EQ(response.status, 200) << c.what << ": " << response.body.toStdString();
        EXPECT_EQ(response.json().value("path", ""), stored(c.stored).toStdString()) << c.what;
        EXPECT_EQ(temp.read(stored(c.stored)), QByteArray("ok")) << c.what;
    }
    // The name shown before acceptance is the safe one too, with its real extension.
    EXPECT_EQ(transfersOf(QStringLiteral("name-0")).front().fileName, QStringLiteral("invoice_gpj.exe"));
}

TEST_F(ReceivingTest, UploadNeverReplacesAFileSavedAfterAcceptance) {
    // The two moments differ in whether the server is already receiving bytes when the user's file
    // appears under the accepted name.
    enum class When { beforeTheUpload, duringTheUpload };
    struct Case {
        const char *what;
        When when;
    };
    const Case cases[] = {{"saved before the upload began", When::beforeTheUpload},
                          {"saved while the upload ran", When::duringTheUpload}};
    int n = 0;
    for (const Case &c : cases) {
        const QString id = QStringLiteral("over-%1").arg(n);
        // The increment happens here, so the id above uses n and the next line needs n - 1 to
        // speak of the same file: over-0, report-0.pdf and report-0 (1).pdf.
        const QString name = QStringLiteral("report-%1.pdf").arg(n++);
        const QString mine = QStringLiteral("report-%1 (1).pdf").arg(n - 1);
        ASSERT_EQ(offerAndAccept(id, name, 10).status, 200) << c.what;
        RawConnection connection(port());
        if (c.when == When::beforeTheUpload) {
            // The name was free when the offer was accepted, so a check made only at that time
            // would miss this file.
            temp.write(QStringLiteral("received/") + name, "the user's");
            connection.send(rawRequest("PUT", "/transfer/upload/" + id.toUtf8(), "0123456789"));
        } else {
            // Ten bytes are announced and five sent, which holds the upload open halfway.
            connection.send("PUT /transfer/upload/" + id.toUtf8() +
                            " HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234");
            // Without this wait the user's file could be written before the upload had begun, and
            // the case would repeat the first one.
            ASSERT_TRUE(waitUntil([&] { return transfersOf(id).back().transferredBytes == 5; })) << c.what;
            temp.write(QStringLiteral("received/") + name, "the user's");
            connection.send("56789");
        }
        const auto response = connection.read();
        ASSERT_TRUE(response) << c.what;
        EXPECT_EQ(response->status, 200) << c.what;
        EXPECT_EQ(response->json().value("path", ""), stored(mine).toStdString()) << c.what;
        EXPECT_EQ(temp.read(stored(name)), QByteArray("the user's")) << c.what;
        EXPECT_EQ(temp.read(stored(mine)), QByteArray("0123456789")) << c.what;
        EXPECT_EQ(transfersOf(id).back().status, FileTransferStatus::completed) << c.what;
        // The record has to point to the name finally used, not the one that was offered.
        EXPECT_EQ(transfersOf(id).back().localPath, stored(mine)) << c.what;
    }
}

TEST_F(ReceivingTest, ReceptionGetsItsNameOnlyWhenComplete) {
    ASSERT_EQ(offerAccepted(QStringLiteral("big"), QStringLiteral("big.bin"), 10).status, 200);
    RawConnection connection(port());
    connection.send("PUT /transfer/upload/big HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234");
    ASSERT_TRUE(waitUntil([&] { return transfersOf(QStringLiteral("big")).back().transferredBytes == 5; }));
    // Half of the file is here, yet nothing may stand under the final name, where it would look
    // complete.
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("big.bin"))));
    EXPECT_EQ(temp.read(partial(QStringLiteral("big.bin"))), QByteArray("01234"));
    // A second offer of the same name meanwhile gets a name of its own.
    ASSERT_EQ(offerAccepted(QStringLiteral("twin"), QStringLiteral("big.bin"), 2).status, 200);
    // big.bin is not on disk yet, so the number shows that a name held by an unfinished reception
    // counts as taken.
    EXPECT_EQ(upload("twin", "tw").json().value("path", ""), stored(QStringLiteral("big (1).bin")).toStdString());
    connection.send("56789");
    const auto response = connection.read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(temp.read(stored(QStringLiteral("big.bin"))), QByteArray("0123456789"));
    // The full listing also proves that no partial file stays behind once both are complete.
    EXPECT_EQ(allFiles(), (QStringList{QStringLiteral("received/big (1).bin"), QStringLiteral("received/big.bin")}));
}

TEST_F(ReceivingTest, ReceiveFolderThatCannotBeCreatedFailsTheAcceptedOffer) {
    // A plain file at this path makes creating a folder of the same name fail.
    temp.write(QStringLiteral("received"), "a file where the folder should be");
    const RawResponse response = offerAndAccept(QStringLiteral("nofolder"), QStringLiteral("a.txt"), 1);
    EXPECT_EQ(response.status, 400);
    const auto events = transfersOf(QStringLiteral("nofolder"));
    // One record comes from the offer and one from the failure. The assertion also guards the
    // back() calls below.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back().status, FileTransferStatus::failed);
    const QString reason = events.back().errorMessage.value_or(QString());
    EXPECT_TRUE(reason.contains(QStringLiteral("Cannot create the receive folder"))) << reason.toStdString();
    // The sender is told the same reason that the user's record shows.
    EXPECT_EQ(response.json().value("error", ""), reason.toStdString());
    // The failure ends the task, so its id no longer admits an upload.
    EXPECT_EQ(upload("nofolder", "x").status, 404);
}

TEST_F(ReceivingTest, OfferWithATaskIdAnotherSenderHoldsIsRefused) {
    LocalHttpServer::Timings timings;
    // Short enough for the test to outlast it later, but the refusal and the acceptance below must
    // both fit within it.
    timings.offerDecisionWindow = 500ms;
    server->setTimingsForTesting(timings);
    RawConnection first(port());
    first.send(rawRequest("POST", "/transfer/offer",
                          compact(offer(QStringLiteral("same"), QStringLiteral("contract.pdf"), 4, std::nullopt,
                                        QStringLiteral("first-device")))));
    // The two connections have no order between them, so the first device must be seen holding the
    // id before the second offers.
    ASSERT_TRUE(waitUntil([&] { return !transfersOf(QStringLiteral("same")).empty(); }));
    // Another device offers under the same id: refused at once, and nothing is published for it.
    RawConnection second(port());
    second.send(rawRequest("POST", "/transfer/offer",
                           compact(offer(QStringLiteral("same"), QStringLiteral("other.pdf"), 4, std::nullopt,
                                         QStringLiteral("second-device")))));
    const auto refused = second.read(2s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    EXPECT_EQ(refused->json().value("status", ""), "rejected");
    // The refused offer must leave the first one open to be accepted and answered on its own
    // connection.
    server->acceptTransfer(QStringLiteral("same"));
    const auto accepted = first.read();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(upload("same", "PDF!").status, 200);
    // Well past the decision window nothing publishes a rejection over the completed record.
    waitUntil([] { return false; }, 1500ms);
    // Read after the pause of three decision windows, so a late record would be among these.
    const auto events = transfersOf(QStringLiteral("same"));
    for (const FileTransferTask &event : events) {
        EXPECT_EQ(event.deviceId, QStringLiteral("first-device"));
    }
    EXPECT_EQ(events.back().status, FileTransferStatus::completed);
    EXPECT_EQ(temp.read(stored(QStringLiteral("contract.pdf"))), QByteArray("PDF!"));
}

TEST_F(ReceivingTest, RepeatedOfferFromTheSameSenderEndsTheFirstWithoutARecord) {
    // The same bytes are sent twice, so sender and task id both match and the second offer counts
    // as a repeat.
    const QByteArray again = compact(offer(QStringLiteral("again"), QStringLiteral("a.txt"), 1));
    RawConnection first(port());
    first.send(rawRequest("POST", "/transfer/offer", again));
    ASSERT_TRUE(waitUntil([&] { return !transfersOf(QStringLiteral("again")).empty(); }));
    RawConnection second(port());
    second.send(rawRequest("POST", "/transfer/offer", again));
    // The replaced request ends now, not when the decision window runs out.
    const auto replaced = first.read(2s);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 409);
    // The first request has been answered by now, so this decision can only reach the second one.
    server->acceptTransfer(QStringLiteral("again"));
    const auto accepted = second.read();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(upload("again", "x").status, 200);
    // The first request got a 409, but the user must not see a rejection for a transfer that went
    // on.
    for (const FileTransferTask &event : transfersOf(QStringLiteral("again"))) {
        EXPECT_NE(event.status, FileTransferStatus::rejected);
    }
    EXPECT_EQ(transfersOf(QStringLiteral("again")).back().status, FileTransferStatus::completed);
}

TEST_F(ReceivingTest, UploadIsTakenOnlyFromTheAddressThatMadeTheOffer) {
    const QHostAddress offerer(QStringLiteral("127.0.0.1"));
    const QHostAddress stranger(QStringLiteral("127.0.0.2"));
    // Sent as an image, this small offer is accepted without a decision, so no acceptTransfer call
    // is needed.
    ASSERT_EQ(call("POST", "/transfer/offer",
                   compact(offer(QStringLiteral("mine"), QStringLiteral("contract.pdf"), 4, QStringLiteral("image"))),
                   {}, offerer)
                  .status,
              200);
    // The id is right and the body has the offered 4 bytes, leaving the address as the only reason
    // to refuse.
    const RawResponse foreign = upload("mine", "EVIL", stranger);
    EXPECT_EQ(foreign.status, 404);
    // Comparing the whole body makes sure that nothing else about the transfer is told to the
    // stranger.
    EXPECT_EQ(foreign.json(), (Json{{"error", "unknown_transfer"}}));
    EXPECT_FALSE(QFileInfo::exists(stored(QStringLiteral("contract.pdf"))));
    // The refused attempt must not use up the accepted offer: its own sender can still upload.
    const RawResponse own = upload("mine", "PDF!", offerer);
    EXPECT_EQ(own.status, 200);
    EXPECT_EQ(temp.read(stored(QStringLiteral("contract.pdf"))), QByteArray("PDF!"));
}

}  // namespace
}  // namespace tavvel::test
