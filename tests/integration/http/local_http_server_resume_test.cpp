// Resuming a reception that broke: an offer that gives the file's digest under the broken
// transfer's id is answered with what is here, and the upload sends only the rest.

#include "local_http_server_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace tavvel::test {
namespace {

const QByteArray kWhole = "0123456789abcdefghij";  // 20 bytes; the first 10 arrive before the break
const QString kName = QStringLiteral("big.bin");

std::string sha256Of(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

class ResumeTest : public LocalHttpServerTest {
protected:
    ResumeTest() {
        // The server asks the history; here the history is what the server itself published.
        server->setTransferLookup([this](const QString &taskId) {
            const auto found = transfersOf(taskId);
            return found.empty() ? std::optional<FileTransferTask>() : std::optional(found.back());
        });
    }

    // A reception of kWhole the user accepted, broken after its first ten bytes.
    void breakAfterTenBytes(const QString &id) {
        RawConnection offering(port());
        offering.send(rawRequest("POST", "/transfer/offer", compact(offer(id, kName, kWhole.size()))));
        ASSERT_TRUE(waitUntil([&] { return server->awaitsDecision(id); }));
        server->acceptTransfer(id);
        ASSERT_EQ(offering.read().value_or(RawResponse{}).status, 200);
        RawConnection uploading(port());
        uploading.send("PUT /transfer/upload/" + id.toLatin1() + " HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n" +
                       kWhole.left(10));
        ASSERT_TRUE(waitUntil([&] { return transfersOf(id).back().transferredBytes == 10; }));
        uploading.close();
        ASSERT_TRUE(waitUntil([&] { return transfersOf(id).back().status == FileTransferStatus::failed; }));
        m_brokenAt[id] = transfersOf(id).size();
    }

    // Offers kWhole again under `id` (with its digest when given); the answer if one came quickly.
    std::optional<RawResponse> offerAgain(const QString &id, std::optional<std::string> digest,
                                          const QString &senderId = QStringLiteral("peer-id")) {
        Json body = offer(id, kName, kWhole.size(), std::nullopt, senderId);
        if (digest) {
            body["sha256"] = *digest;
        }
        m_offering = std::make_unique<RawConnection>(port());
        m_offering->send(rawRequest("POST", "/transfer/offer", compact(body)));
        return m_offering->read(5s);
    }

    RawResponse uploadRange(const QString &id, const QByteArray &body, const QByteArray &range) {
        return call("PUT", "/transfer/upload/" + id.toLatin1(), body,
                    "Content-Type: application/octet-stream\r\n" +
                        (range.isEmpty() ? QByteArray() : "Content-Range: " + range + "\r\n"));
    }

    // The events published for `id` since it broke.
    std::vector<FileTransferTask> sinceTheBreak(const QString &id) const {
        const auto all = transfersOf(id);
        return {all.begin() + qsizetype(m_brokenAt.at(id)), all.end()};
    }

    std::unique_ptr<RawConnection> m_offering;
    std::map<QString, size_t> m_brokenAt;
};

TEST_F(ResumeTest, TheUploadSendsOnlyTheRestAndTheWholeFileIsChecked) {
    const QString id = QStringLiteral("t-resume");
    breakAfterTenBytes(id);

    // Offered again with the file's digest: accepted at once (the user accepted it when it
    // began), with where to go on and what is here up to there.
    const auto answer = offerAgain(id, sha256Of(kWhole));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_EQ(answer->json().at("resumeOffset").get<qint64>(), 10);
    EXPECT_EQ(answer->json().at("resumeSha256").get<std::string>(), sha256Of(kWhole.left(10)));

    // A range that does not go on where the file stopped is refused and changes nothing.
    EXPECT_EQ(uploadRange(id, kWhole.mid(5), "bytes 5-19/20").status, 416);
    EXPECT_EQ(temp.read(partial(kName)), kWhole.left(10));

    const RawResponse done = uploadRange(id, kWhole.mid(10), "bytes 10-19/20");
    EXPECT_EQ(done.status, 200) << done.body.toStdString();
    EXPECT_EQ(temp.read(stored(kName)), kWhole);
    const auto events = sinceTheBreak(id);
    const auto started = std::find_if(events.begin(), events.end(), [](const FileTransferTask &t) {
        return t.status == FileTransferStatus::transferring;
    });
    ASSERT_NE(started, events.end());
    EXPECT_EQ(started->transferredBytes, 10);  // it went on from there
    EXPECT_EQ(events.back().status, FileTransferStatus::completed);
    EXPECT_EQ(events.back().transferredBytes, 20);
}

TEST_F(ResumeTest, AWholeUploadIsTakenAndWrongBytesAreNotKept) {
    const struct {
        const char *id;
        QByteArray range;
        QByteArray body;
        int status;
    } cases[] = {
        // The sender found the start here differs from its file: it sends the whole again.
        {"whole", "", kWhole, 200},
        // The rest does not make the file the sender described.
        {"wrong", "bytes 10-19/20", "XXXXXXXXXX", 500},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        QFile::remove(stored(kName));
        breakAfterTenBytes(id);
        const auto answer = offerAgain(id, sha256Of(kWhole));
        ASSERT_TRUE(answer && answer->status == 200);
        const RawResponse done = uploadRange(id, c.body, c.range);
        EXPECT_EQ(done.status, c.status) << done.body.toStdString();
        if (c.status == 200) {
            EXPECT_EQ(temp.read(stored(kName)), kWhole);
        } else {
            EXPECT_EQ(sinceTheBreak(id).back().status, FileTransferStatus::failed);
            EXPECT_TRUE(sinceTheBreak(id).back().errorMessage.value_or(QString()).contains(
                QStringLiteral("does not match the sender's file")));
            // Nothing of it is kept: the next attempt starts from the beginning.
            EXPECT_FALSE(QFileInfo::exists(stored(kName)));
            EXPECT_FALSE(QFileInfo::exists(partial(kName)));
        }
    }
}

TEST_F(ResumeTest, OffersThatCannotResumeWaitForTheUserAsBefore) {
    const struct {
        const char *id;
        bool digest;
        const char *sender;
        bool removePartial;
    } cases[] = {
        {"plain", false, "peer-id", false},     // a sender that does not know the keys
        {"stranger", true, "other-id", false},  // another device under the same id
        {"gone", true, "peer-id", true},        // nothing left here to go on with
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        breakAfterTenBytes(id);
        if (c.removePartial) {
            ASSERT_TRUE(QFile::remove(partial(kName)));
        }
        Json body = offer(id, kName, kWhole.size(), std::nullopt, QString::fromLatin1(c.sender));
        if (c.digest) {
            body["sha256"] = sha256Of(kWhole);
        }
        RawConnection offering(port());
        offering.send(rawRequest("POST", "/transfer/offer", compact(body)));
        EXPECT_TRUE(waitUntil([&] { return server->awaitsDecision(id); }));
        server->rejectTransfer(id);
        const auto answer = offering.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 409);
        EXPECT_FALSE(answer->json().contains("resumeOffset"));
        QFile::remove(partial(kName));
    }
}

}  // namespace
}  // namespace tavvel::test
