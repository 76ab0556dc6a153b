// Controllers sending messages, files and media to each other and to groups over loopback.

#include "canned_http_server.h"
#include "closed_port.h"
#include "controller_peer.h"
#include "domain/json.h"
#include "folder_sending.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/transfer_client.h"
#include "transfer_app_controller_test_access.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

// A port on loopback where nobody listens.
RemoteDevice offlineDevice(const QString &name) {
    RemoteDevice device;
    // The id is the same on every call, so two devices built here cannot be told apart by id. A
    // test that needs several of them at once has to overwrite it.
    device.id = QStringLiteral("0ff11e0ff11e0ff11e0ff11e0ff11e00");
    device.name = name;
    device.platform = QStringLiteral("linux");
    device.host = QStringLiteral("127.0.0.1");
    device.port = closedPort();
    device.lastSeenAt = DateTime::now();
    return device;
}

// An unreadable file gives the same empty array as an empty one. Comparing the result with
// non-empty bytes therefore also proves that the file exists and could be opened.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Looks a record up by id because its position shifts as newer transfers are put in front of it.
// The result is a copy of that moment, so look it up again after each step. Callers that
// dereference it directly rely on the record being there.
std::optional<FileTransferTask> transferById(const TransferAppController &controller, const QString &id) {
    for (const auto &task : controller.transfers()) {
        if (task.id == id) {
            return task;
        }
    }
    return std::nullopt;
}

// Two running controllers on loopback, with `bOnA` as the device record through which a addresses
// b. Nothing introduces a to b beforehand: b has to learn that from a's first request. Both
// controllers list messages and transfers newest first, which is why the tests read `first()`
// right after an action.
class ControllerMessaging : public ::testing::Test {
protected:
    void SetUp() override {
        a.start();
        b.start();
        bOnA = b.deviceFor(a);
    }

    ControllerPeer a;
    ControllerPeer b;
    RemoteDevice bOnA;
};

TEST_F(ControllerMessaging, MessagesTravelBothWaysAndAreStored) {
    runCoro(a->sendMessage("hello", bOnA, MessageKind::text));

    // The receiver learns the sender's device from the request and keeps it.
    ASSERT_EQ(b->messages().size(), 1);
    const IncomingMessage received = b->messages().first();
    EXPECT_EQ(received.content, "hello");
    EXPECT_FALSE(received.isOutbound);
    EXPECT_EQ(received.deviceId, a->identity()->id);
    const QList<RemoteDevice> devicesOnB = b->devices();
    const auto aOnB = std::find_if(devicesOnB.begin(), devicesOnB.end(),
                                   [&](const RemoteDevice &d) { return d.id == a->identity()->id; });
    ASSERT_NE(aOnB, devicesOnB.end());
    // The port must be the one a listens on, not the temporary port its request came from, or b
    // could not answer. `discovered` stays false because b knows this device from a message alone.
    EXPECT_EQ(aOnB->port, *a->localPort());
    EXPECT_FALSE(aOnB->discovered);

    ASSERT_EQ(a->messages().size(), 1);
    EXPECT_TRUE(a->messages().first().isOutbound);
    EXPECT_EQ(a->messages().first().deviceId, bOnA.id);
    EXPECT_EQ(a->messages().first().deviceName, bOnA.name);

    // `aOnB` points into the local list `devicesOnB`, so it stays valid while these sends change
    // b's own records.
    runCoro(b->sendSticker(*aOnB, "🎉"));
    runCoro(b->sendMessage("https://example.org", *aOnB, MessageKind::link));
    ASSERT_EQ(a->messages().size(), 3);
    // Newest first: the link is at 0, the sticker at 1 and "hello" at 2. The count of 3 on b is
    // one message received plus its own two outbound ones.
    EXPECT_EQ(a->messages().at(0).kind, MessageKind::link);
    EXPECT_EQ(a->messages().at(1).kind, MessageKind::sticker);
    EXPECT_EQ(a->messages().at(1).content, "🎉");
    EXPECT_EQ(b->messages().size(), 3);

    // The history file is written after the send has returned, so it is polled. The size is
    // checked before index 2 is read, and "hello" is there because the file keeps the newest-first
    // order of the list.
    ASSERT_TRUE(waitUntil([&] {
        const Json stored = b.readDataJson("messages.json");
        return stored.is_array() && stored.size() == 3 && stored[2]["content"] == "hello";
    }));
}

TEST_F(ControllerMessaging, FailedMessageRecordsNothingAndReportsTheClientError) {
    struct Case {
        RemoteDevice device;
        QString content;
        QString expectedPrefix;
    };
    // The two cases fail at different points: the first finds no listener to connect to, while the
    // second reaches b, which answers the blank text with 400. Neither may leave an outbound
    // message behind.
    const std::vector<Case> cases{
        {offlineDevice("Gone"), "hello", "SocketException: "},
        {bOnA, "   ", "HttpException: Message failed with HTTP 400: "},
    };
    for (const auto &c : cases) {
        // Only the start of the text is compared, since what follows the prefix is not fixed by
        // this test.
        const QString error = errorTextOf(a->sendMessage(c.content, c.device, MessageKind::text));
        EXPECT_TRUE(error.startsWith(c.expectedPrefix)) << error.toStdString();
        EXPECT_TRUE(a->messages().isEmpty());
    }
}

TEST_F(ControllerMessaging, AcceptedFileArrivesAndBothSidesComplete) {
    const QByteArray bytes(300 * 1024, 'q');
    // On Linux a backslash is an ordinary character in a file name, so cutting the path at "/"
    // alone would offer "notes\report.bin" instead of "report.bin".
    const QString file = a.data.write("notes\\report.bin", bytes);
    // The send cannot finish before b decides, so the task is kept and run to its end only after
    // the accept below. Running it here would wait for an answer that nobody gives.
    auto sending = a->sendFile(bOnA, file);
    ASSERT_TRUE(waitUntil([&] { return !b->transfers().isEmpty(); }));
    const FileTransferTask offered = b->transfers().first();
    EXPECT_EQ(offered.status, FileTransferStatus::awaitingDecision);
    EXPECT_EQ(offered.fileName, "report.bin");  // the name after the last backslash
    ASSERT_EQ(a->transfers().size(), 1);
    EXPECT_EQ(a->transfers().first().status, FileTransferStatus::waitingForReceiver);
    EXPECT_EQ(a->transfers().first().fileName, "report.bin");

    b->acceptTransfer(offered.id);
    runCoro(std::move(sending), 20s);

    // Both sides file the transfer under one id, so the id read from b's offer finds a's record as
    // well. The paths differ: a keeps the source file, b the copy in its receive folder.
    const FileTransferTask sent = *transferById(*a, offered.id);
    EXPECT_EQ(sent.status, FileTransferStatus::completed);
    EXPECT_EQ(sent.transferredBytes, bytes.size());
    EXPECT_EQ(sent.localPath, file);
    const FileTransferTask received = *transferById(*b, offered.id);
    EXPECT_EQ(received.status, FileTransferStatus::completed);
    EXPECT_EQ(readAll(*received.localPath), bytes);
    EXPECT_TRUE(received.localPath->startsWith(b.receive.path()));
    // A plain file is not a chat message on either side.
    EXPECT_TRUE(a->messages().isEmpty());
    EXPECT_TRUE(b->messages().isEmpty());
}

// Progress reports reach the records at once but the history file a few times a second, so
// saving never slows a transfer; every other step is saved at once with the latest progress.
TEST_F(ControllerMessaging, ProgressIsSavedSparinglyAndEveryOtherStepAtOnce) {
    // No bytes travel in this test. The record is handed straight to the controller, so each step
    // and the number of saves it causes can be counted exactly; b only lends its id and name.
    FileTransferTask task;
    task.id = FileTransferTask::newId();
    task.direction = FileTransferDirection::receive;
    task.deviceId = bOnA.id;
    task.deviceName = bOnA.name;
    task.fileName = QStringLiteral("big.bin");
    task.totalBytes = 1000;
    task.status = FileTransferStatus::transferring;
    task.createdAt = DateTime::now();
    const SafeFileWriter &writer = a.history->transfersWriter();
    // Saves are counted from here, because starting the controller may already have requested
    // some.
    const int before = writer.requestCount();
    // Loads the stored history anew on each call, so it shows what was really saved and not what
    // the controller holds in memory.
    const auto savedTask = [&]() -> std::optional<FileTransferTask> {
        for (const FileTransferTask &saved : runCoro(a.history->loadTransfers())) {
            if (saved.id == task.id) {
                return saved;
            }
        }
        return std::nullopt;
    };

    TransferAppControllerTestAccess::rememberTransfer(*a, task);
    EXPECT_EQ(writer.requestCount(), before + 1) << "a new record is saved at once";
    // One hundred reports that change nothing but the byte count. The loop does not spin the event
    // loop itself, so a delayed save has no chance to run before the count is checked: memory
    // already says 1000 while the count is still `before + 1`.
    for (int reported = 10; reported <= 1000; reported += 10) {
        task.transferredBytes = reported;
        TransferAppControllerTestAccess::rememberTransfer(*a, task);
    }
    EXPECT_EQ(transferById(*a, task.id)->transferredBytes, 1000);
    EXPECT_EQ(writer.requestCount(), before + 1) << "progress alone waits for the next save";
    // The count shows that the save was requested, `isIdle()` that it is finished; reading after
    // the first alone could still find the old file. The hundred reports end up in a single save
    // that holds the last figure, 1000.
    ASSERT_TRUE(waitUntil([&] { return writer.requestCount() == before + 2 && writer.isIdle(); }));
    EXPECT_EQ(savedTask()->transferredBytes, 1000);

    task.transferredBytes = 400;  // a status change carries its own figures
    task.status = FileTransferStatus::failed;
    TransferAppControllerTestAccess::rememberTransfer(*a, task);
    EXPECT_EQ(writer.requestCount(), before + 3) << "a status change is saved at once";
    ASSERT_TRUE(waitUntil([&] { return writer.isIdle(); }));
    EXPECT_EQ(savedTask()->status, FileTransferStatus::failed);
    // Twice the interval is long enough for a forgotten progress save to fire. It would raise the
    // count to `before + 4` and write the file once more after the final status.
    spinFor(2 * TransferAppControllerTestAccess::progressSaveInterval);
    EXPECT_EQ(writer.requestCount(), before + 3) << "no progress save is left over";
}

TEST_F(ControllerMessaging, RejectedFileDisappearsAtOnceAndStaysAway) {
    const QString file = a.data.write("secret.txt", "no");
    int notifications = 0;
    auto sending = a->sendFile(bOnA, file);
    ASSERT_TRUE(waitUntil([&] { return !b->transfers().isEmpty(); }));
    const QString id = b->transfers().first().id;
    // The listener is added only after the offer has arrived, so the count covers the rejection
    // and what follows it, not the offer itself.
    b->addListener([&] { ++notifications; });

    b->rejectTransfer(id);
    // Checked without spinning the event loop in between: the record has to be gone when
    // `rejectTransfer` returns, not when the sender has been told.
    EXPECT_TRUE(b->transfers().isEmpty());
    EXPECT_EQ(notifications, 1);
    runCoro(std::move(sending), 20s);

    // The server's own "rejected" report came before the sender's answer and was ignored.
    EXPECT_TRUE(b->transfers().isEmpty());
    EXPECT_EQ(notifications, 1);
    // The sender, unlike the receiver, keeps its record. A rejection does not make the
    // controller's `sendFile` throw; the outcome is found in the status and the error message.
    const FileTransferTask sent = a->transfers().first();
    EXPECT_EQ(sent.status, FileTransferStatus::rejected);
    EXPECT_EQ(sent.errorMessage, "The receiver rejected the file.");
    EXPECT_EQ(sent.transferredBytes, 0);
}

TEST_F(ControllerMessaging, MediaIsAcceptedWithoutAskingAndShownAsMessagesOnBothSides) {
    struct Case {
        MessageKind kind;
        QString name;
        QString note;
    };
    const std::vector<Case> cases{{MessageKind::image, "photo.png", "look at this"},
                                  {MessageKind::audio, "voice.m4a", ""},
                                  {MessageKind::video, "clip.mp4", ""}};
    for (const auto &c : cases) {
        // The content is built from the name, so each case has bytes of its own: "photo.png"
        // repeated 1000 times is 9000 bytes. A message that pointed to another case's file would
        // fail the comparison.
        const QByteArray bytes = c.name.toUtf8().repeated(1000);
        const QString file = a.data.write(c.name, bytes);
        if (c.kind == MessageKind::image) {
            // Nobody calls `acceptTransfer` here. If b asked about media as it does about plain
            // files, the send would still be waiting when the 20 seconds are over.
            runCoro(a->sendImage(bOnA, file, c.note), 20s);
        } else if (c.kind == MessageKind::audio) {
            runCoro(a->sendAudio(bOnA, file), 20s);
        } else {
            runCoro(a->sendVideo(bOnA, file), 20s);
        }
        const IncomingMessage shown = b->messages().first();
        EXPECT_EQ(shown.kind, c.kind);
        EXPECT_EQ(shown.imageNote, c.note);
        // The content of a media message is a local path and so differs by side: the received copy
        // on b, the source file on a.
        EXPECT_EQ(readAll(shown.content), bytes);
        EXPECT_TRUE(shown.content.startsWith(b.receive.path()));

        const IncomingMessage own = a->messages().first();
        EXPECT_TRUE(own.isOutbound);
        EXPECT_EQ(own.kind, c.kind);
        EXPECT_EQ(own.content, file);
        EXPECT_EQ(own.imageNote, c.note);
        EXPECT_EQ(a->transfers().first().status, FileTransferStatus::completed);
    }
    EXPECT_EQ(a->messages().size(), 3);
    EXPECT_EQ(b->transfers().size(), 3);
}

TEST_F(ControllerMessaging, MediaToAnUnreachablePeerFailsWithoutAMessage) {
    const QString file = a.data.write("photo.png", "png");
    // Sending media to a closed port ends normally and leaves a failed transfer, whereas a text
    // message to the same device throws. Callers have to look at the record to learn of the
    // failure.
    runCoro(a->sendImage(offlineDevice("Gone"), file, "note"), 20s);
    ASSERT_EQ(a->transfers().size(), 1);
    EXPECT_EQ(a->transfers().first().status, FileTransferStatus::failed);
    EXPECT_EQ(a->transfers().first().transferredBytes, 0);
    EXPECT_TRUE(a->transfers().first().errorMessage->startsWith("SocketException: "));
    EXPECT_TRUE(a->messages().isEmpty());

    // A missing file fails before anything is recorded.
    const QString error = errorTextOf(a->sendFile(bOnA, a.data.filePath("missing.bin")));
    EXPECT_TRUE(error.startsWith("FileSystemException: ")) << error.toStdString();
    EXPECT_EQ(a->transfers().size(), 1);
}

// Sending again a file whose send to the same device broke takes that transfer up again instead of
// starting another; a file with no broken send starts its own.
TEST_F(ControllerMessaging, SendingAgainAFileWhoseSendBrokeTakesThatTransferUp) {
    // Only the port differs from `bOnA`. The id stays b's, so the broken sends count as sends to
    // the same device once the right port is used.
    RemoteDevice bGone = bOnA;
    bGone.port = closedPort();
    const QString file = a.data.write("plan.bin", QByteArray(64 * 1024, 'p'));
    const QString other = a.data.write("other.bin", "other");
    for (const QString &path : {file, other}) {
        runCoro(a->sendFile(bGone, path), 20s);
    }
    ASSERT_EQ(a->transfers().size(), 2);
    // Newest first, so the last record belongs to the file sent first. The two assertions below
    // guard that assumption before the id is relied on.
    const FileTransferTask broken = a->transfers().last();
    ASSERT_EQ(broken.localPath, file);
    ASSERT_EQ(broken.status, FileTransferStatus::failed);

    // Serves as the context of the connection: when it is destroyed at the end of the test, the
    // lambda that captures the fixture is disconnected.
    const QObject acceptor;
    // Accepts each offer as soon as b records it, so that the sends below can run to their end in
    // one call. The connection is queued so that the accept runs from the event loop and not
    // inside the code that is still recording the offer.
    QObject::connect(
        &*b, &TransferAppController::transferRecorded, &acceptor,
        [&](const FileTransferTask &task) {
            if (task.status == FileTransferStatus::awaitingDecision) {
                b->acceptTransfer(task.id);
            }
        },
        Qt::QueuedConnection);
    const QString fresh = a.data.write("fresh.bin", "fresh");
    for (const QString &path : {file, fresh}) {
        runCoro(a->sendFile(bOnA, path), 20s);
    }
    // Two broken sends and two new attempts give three records, not four: plan.bin went back to
    // its old record and only fresh.bin added one.
    ASSERT_EQ(a->transfers().size(), 3);
    EXPECT_EQ(transferById(*a, broken.id)->status, FileTransferStatus::completed);
    EXPECT_EQ(a->transfers().first().localPath, fresh);
    EXPECT_NE(a->transfers().first().id, broken.id);
    EXPECT_EQ(readAll(*transferById(*b, broken.id)->localPath), readAll(file));
}

TEST_F(ControllerMessaging, TheHundredAndFirstMessageDropsTheOldest) {
    // The bound is inclusive, so 101 messages go out, "0" to "100". With room for 100, "0" is
    // dropped, leaving "100" at the front and "1" at the back, on both sides and in the file.
    for (int i = 0; i <= 100; ++i) {
        runCoro(a->sendMessage(QString::number(i), bOnA, MessageKind::text));
    }
    ASSERT_EQ(b->messages().size(), 100);
    EXPECT_EQ(b->messages().first().content, "100");
    EXPECT_EQ(b->messages().last().content, "1");
    EXPECT_EQ(a->messages().size(), 100);
    ASSERT_TRUE(waitUntil([&] {
        const Json stored = b.readDataJson("messages.json");
        return stored.size() == 100 && stored.front()["content"] == "100" && stored.back()["content"] == "1";
    }));
}

TEST_F(ControllerMessaging, ImageNoteChangesOnlyAKnownMessage) {
    const QString file = a.data.write("photo.png", "png");
    runCoro(a->sendImage(bOnA, file, "first"), 20s);
    const QString id = a->messages().first().id;
    int notifications = 0;
    // Added after the image has been sent, so only the note updates are counted: none for the
    // unknown id, one for the known one.
    a->addListener([&] { ++notifications; });

    a->updateMessageImageNote("changed", "no-such-id");
    EXPECT_EQ(notifications, 0);
    a->updateMessageImageNote("changed", id);
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(a->messages().first().imageNote, "changed");
    EXPECT_EQ(b->messages().first().imageNote, "first");  // nothing goes to the peer
    ASSERT_TRUE(waitUntil([&] { return a.readDataJson("messages.json")[0]["imageNote"] == "changed"; }));
}

// A group of a, b and c, all running, and Dora, whose port is closed. The controllers have to be
// started before the group is created on a, and `group` is the copy a got back. Sending to it
// always meets one failing member, so each test also shows how that failure is reported.
class ControllerGroups : public ::testing::Test {
protected:
    void SetUp() override {
        for (ControllerPeer *peer : {&a, &b, &c}) {
            peer->start();
        }
        bOnA = b.deviceFor(a);
        cOnA = c.deviceFor(a);
        offline = offlineDevice("Dora");
        group = runCoro(a->createGroup({bOnA, cOnA, offline}, "  Team  "));
    }

    // The text a send to the offline member fails with.
    QString offlineError() {
        // Gets the expected text by making the same failing connection directly, since the wording
        // of a connection error is not the test's to fix. It goes past the controller, so it
        // records nothing on a.
        return errorTextOf(TransferClient().sendMessage(offline, "x", MessageKind::text, *a->identity(), std::nullopt));
    }

    ControllerPeer a;
    ControllerPeer b;
    ControllerPeer c;
    RemoteDevice bOnA;
    RemoteDevice cOnA;
    RemoteDevice offline;
    GroupConversation group;
};

TEST_F(ControllerGroups, GroupMessageReachesOnlineMembersAndNamesTheOfflineOne) {
    EXPECT_EQ(group.name, "Team");
    // Three devices were passed in; the fourth member is a itself, placed first. The surrounding
    // spaces of the name were removed.
    ASSERT_EQ(group.memberCount(), 4);
    EXPECT_EQ(group.members.first().id, a->identity()->id);

    // The connection error names how long the attempt took, which differs between two attempts.
    const auto withoutTime = [](QString text) {
        // Turns "after 3 ms" into "after … ms". Both the expected and the actual text go through
        // it, or two attempts of different length would never compare equal.
        return text.replace(QRegularExpression(QStringLiteral("after \\d+ ms")), QStringLiteral("after … ms"));
    };
    const QString error = errorTextOf(a->sendGroupMessage("hi all", group, MessageKind::text));
    const QString failure = offlineError();
    ASSERT_FALSE(failure.isEmpty());
    // Compared as `std::string` because gtest prints that as readable text when the two differ.
    EXPECT_EQ(withoutTime(error).toStdString(),
              ("Bad state: Some group members could not be reached: Dora: " + withoutTime(failure)).toStdString());

    // One outbound message for the group, recorded although a member failed.
    ASSERT_EQ(a->messages().size(), 1);
    const IncomingMessage own = a->messages().first();
    // For a group message the device id holds the group's id and not a member's, which keeps it to
    // one record however many members there are.
    EXPECT_EQ(own.deviceId, group.id);
    EXPECT_EQ(own.groupId, group.id);
    EXPECT_EQ(own.groupMembers.size(), 4);

    // The double step is needed: `*member` is the peer, and the peer's own arrow leads to its
    // controller.
    for (ControllerPeer *member : {&b, &c}) {
        ASSERT_EQ((*member)->messages().size(), 1);
        EXPECT_EQ((*member)->messages().first().groupId, group.id);
        ASSERT_EQ((*member)->groups().size(), 1);
        EXPECT_EQ((*member)->groups().first().name, "Team");
        EXPECT_EQ((*member)->groups().first().memberCount(), 4);
    }

    // A member answers the whole group with the member list it learned.
    const QString reply = errorTextOf(b->sendGroupMessage("hello back", b->groups().first(), MessageKind::text));
    EXPECT_TRUE(reply.startsWith("Bad state: Some group members could not be reached: Dora: ")) << reply.toStdString();
    // This test never gave b a device record for c. The reply gets there through the member list
    // that came with a's message.
    EXPECT_EQ(a->messages().first().content, "hello back");
    EXPECT_EQ(c->messages().first().content, "hello back");
    EXPECT_EQ(c->messages().size(), 2);
}

TEST_F(ControllerGroups, MembersAreReachedAtTheirCurrentAddress) {
    // The group stores a stale port for B; the controller knows B's current one.
    GroupConversation stale = group;
    stale.id = GroupConversation::newId();
    // Keeps a itself and b, so b is the only member to reach. If the stored port were used, the
    // send would throw and the test would fail here.
    stale.members = {stale.members.at(0), stale.members.at(1)};
    stale.members[1].port = closedPort();
    runCoro(a->sendGroupMessage("still there?", stale, MessageKind::text));
    EXPECT_EQ(b->messages().first().content, "still there?");

    // Only the local device and members without an address: recorded, nothing sent.
    GroupConversation lonely = group;
    lonely.id = GroupConversation::newId();
    // The second member has nothing but an id, hence no address to try. It is skipped rather than
    // named as unreachable: neither send below throws, and the file send adds no transfer.
    lonely.members = {group.members.at(0), GroupMember{.id = "x"}};
    runCoro(a->sendGroupMessage("anyone?", lonely, MessageKind::text));
    EXPECT_EQ(a->messages().first().content, "anyone?");
    const auto transfersBefore = a->transfers().size();
    runCoro(a->sendGroupFile(a.data.write("f.txt", "f"), lonely));
    EXPECT_EQ(a->transfers().size(), transfersBefore);
}

TEST_F(ControllerGroups, GroupImageGivesEachMemberATransferAndOneMessage) {
    const QByteArray bytes(4096, 'i');
    const QString file = a.data.write("group.png", bytes);
    // Dora's failure does not make this throw, unlike a group text message. It shows only in her
    // transfer record, next to the two completed ones.
    runCoro(a->sendGroupImage(file, group, "for everyone"), 30s);

    ASSERT_EQ(a->transfers().size(), 3);
    std::map<QString, FileTransferStatus> statusByDevice;
    for (const auto &task : a->transfers()) {
        EXPECT_EQ(task.groupId, group.id);
        EXPECT_EQ(task.groupName, group.name);
        // Keyed by device so that the checks do not depend on the order of the records. Looking up
        // an absent key adds a default entry, which is why the number of transfers is asserted
        // first.
        statusByDevice[task.deviceId] = task.status;
    }
    EXPECT_EQ(statusByDevice[bOnA.id], FileTransferStatus::completed);
    EXPECT_EQ(statusByDevice[cOnA.id], FileTransferStatus::completed);
    EXPECT_EQ(statusByDevice[offline.id], FileTransferStatus::failed);

    ASSERT_EQ(a->messages().size(), 1);
    EXPECT_EQ(a->messages().first().groupId, group.id);
    EXPECT_EQ(a->messages().first().content, file);
    for (ControllerPeer *member : {&b, &c}) {
        const IncomingMessage shown = (*member)->messages().first();
        EXPECT_EQ(shown.kind, MessageKind::image);
        EXPECT_EQ(shown.groupId, group.id);
        EXPECT_EQ(shown.imageNote, "for everyone");
        EXPECT_EQ(readAll(shown.content), bytes);
    }
}

TEST_F(ControllerGroups, GroupFileIsOfferedToEveryMemberAtOnce) {
    const QString file = a.data.write("plan.pdf", QByteArray(2048, 'p'));
    auto sending = a->sendGroupFile(file, group);

    // No member waits for another one's decision.
    ASSERT_TRUE(waitUntil([&] { return !b->transfers().isEmpty() && !c->transfers().isEmpty(); }));
    EXPECT_EQ(b->transfers().first().groupId, group.id);
    // The answers come in the reverse of the member order: c decides while b's offer is still
    // open, which works only if both offers are out at the same time.
    c->rejectTransfer(c->transfers().first().id);
    b->acceptTransfer(b->transfers().first().id);
    runCoro(std::move(sending), 30s);

    std::map<QString, FileTransferStatus> statusByDevice;
    for (const auto &task : a->transfers()) {
        EXPECT_EQ(task.groupId, group.id);
        statusByDevice[task.deviceId] = task.status;
    }
    // Has to come before the lookups below, since each of them would add a missing device and hide
    // the gap.
    EXPECT_EQ(statusByDevice.size(), 3u);
    EXPECT_EQ(statusByDevice[bOnA.id], FileTransferStatus::completed);
    EXPECT_EQ(statusByDevice[cOnA.id], FileTransferStatus::rejected);
    EXPECT_EQ(statusByDevice[offline.id], FileTransferStatus::failed);
    EXPECT_TRUE(a->messages().isEmpty());
    EXPECT_EQ(b->transfers().first().status, FileTransferStatus::completed);
}

TEST_F(ControllerGroups, AGroupFolderKeepsItsStructureAtEveryMember) {
    // The source folder is named differently from the target on purpose of the check: "outbox"
    // must not appear at the members, where the path comes from the placement alone.
    const QString file = a.data.write("outbox/plan.txt", "plan");
    auto sending = a->sendGroupFile(file, group, FolderPlacement{QStringLiteral("Album/2026/plan.txt"), "batch-7"});
    ASSERT_TRUE(waitUntil([&] { return !b->transfers().isEmpty() && !c->transfers().isEmpty(); }));
    b->acceptTransfer(b->transfers().first().id);
    c->acceptTransfer(c->transfers().first().id);
    runCoro(std::move(sending), 30s);
    for (ControllerPeer *member : {&b, &c}) {
        const FileTransferTask received = (*member)->transfers().first();
        EXPECT_EQ(received.status, FileTransferStatus::completed);
        EXPECT_EQ(received.groupId, group.id);
        EXPECT_EQ(received.localPath, member->receive.filePath(QStringLiteral("Album/2026/plan.txt")));
        EXPECT_EQ(member->receive.read(QStringLiteral("Album/2026/plan.txt")), "plan");
    }
}

// A folder sent by a proven sender is decided once: the answer to one of its files goes for the
// rest, waiting or still to come; a single file, another folder or an unproven sender's folder
// is asked about as before.
class ControllerFolderDecision : public ::testing::Test {
protected:
    void SetUp() override {
        a.start();
        b.start();
        bOnA = b.deviceFor(a);
    }

    // Sends the files one after the other, each placed in the folder "Album" of `batch`.
    QCoro::Task<void> sendFolder(const QStringList &files, const QString &batch) {
        return test::sendAsFolder(a.controller.get(), bOnA, files, QStringLiteral("Album"), batch);
    }

    // The one offer waiting at b now.
    FileTransferTask waitingOffer() {
        // Copies the record, because b's list changes as soon as the offer is answered. If no
        // offer shows up, the expectation fails and an empty task is returned, so the caller
        // carries on with an empty id.
        std::optional<FileTransferTask> found;
        EXPECT_TRUE(waitUntil([&] {
            for (const FileTransferTask &task : b->transfers()) {
                if (task.status == FileTransferStatus::awaitingDecision && b->awaitsDecision(task.id)) {
                    found = task;
                    return true;
                }
            }
            return false;
        }));
        return found.value_or(FileTransferTask());
    }

    QStringList threeFiles(const QString &prefix) {
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            // The content repeats the name: prefix "in" gives in0.txt holding "in0", up to
            // in2.txt. A different prefix for each folder keeps the source files apart.
            files << a.data.write(QStringLiteral("%1%2.txt").arg(prefix).arg(i),
                                  prefix.toUtf8() + QByteArray::number(i));
        }
        return files;
    }

    ControllerPeer a;
    ControllerPeer b;
    RemoteDevice bOnA;
};

TEST_F(ControllerFolderDecision, OneAnswerDecidesTheWholeFolder) {
    // Accepted: the other two files arrive without being asked about.
    auto accepting = sendFolder(threeFiles("in"), "batch-in");
    const FileTransferTask first = waitingOffer();
    EXPECT_TRUE(first.verified);
    // The key joins the sender's id and the batch, so the same batch name used by two senders does
    // not share one decision.
    EXPECT_EQ(first.folderDecisionKey(), first.deviceId + QStringLiteral("\nbatch-in"));
    b->acceptTransfer(first.id);
    runCoro(std::move(accepting), 30s);
    int completed = 0;
    for (const FileTransferTask &task : b->transfers()) {
        completed += task.status == FileTransferStatus::completed ? 1 : 0;
    }
    EXPECT_EQ(completed, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.receive.read(QStringLiteral("Album/in%1.txt").arg(i)), "in" + QByteArray::number(i));
    }

    // Rejected: the other two are rejected as well and leave no record here.
    auto rejecting = sendFolder(threeFiles("out"), "batch-out");
    b->rejectTransfer(waitingOffer().id);
    runCoro(std::move(rejecting), 30s);
    int rejected = 0;
    for (const FileTransferTask &task : a->transfers()) {
        rejected += task.status == FileTransferStatus::rejected ? 1 : 0;
    }
    // All three rejections are on a, from a single answer on b. The three records on b are the
    // accepted ones from before.
    EXPECT_EQ(rejected, 3);
    EXPECT_EQ(b->transfers().size(), 3);
    // "Album" already exists from the first batch, so another folder of that name would become
    // "Album (1)". A rejected folder must not create it; the accepted "batch-new" below does.
    EXPECT_FALSE(QFileInfo::exists(b.receive.filePath(QStringLiteral("Album (1)"))));

    // A single file and another folder still ask.
    const QString single = a.data.write("single.txt", "single");
    auto sendingSingle = a->sendFile(bOnA, single);
    const FileTransferTask alone = waitingOffer();
    EXPECT_FALSE(alone.folderDecisionKey().has_value());
    b->rejectTransfer(alone.id);
    runCoro(std::move(sendingSingle), 30s);
    auto another = sendFolder(threeFiles("new"), "batch-new");
    b->acceptTransfer(waitingOffer().id);
    runCoro(std::move(another), 30s);
    EXPECT_EQ(b.receive.read(QStringLiteral("Album (1)/new2.txt")), "new2");
}

TEST_F(ControllerFolderDecision, PastTheFreeSpaceReserveTheFolderWaitsForTheUser) {
    LocalHttpServer *server = TransferAppControllerTestAccess::server(*b);
    ASSERT_NE(server, nullptr);
    LocalHttpServer::OfferLimits limits;
    // Half of the largest value is far beyond any disk, yet still leaves room to add a file size
    // without overflowing.
    limits.freeSpaceReserveBytes = std::numeric_limits<qint64>::max() / 2;  // no disk keeps that free
    server->setOfferLimitsForTesting(limits);
    auto sending = sendFolder(threeFiles("big"), "batch-big");
    const FileTransferTask first = waitingOffer();
    b->acceptTransfer(first.id);
    // The next file is not taken unseen: it waits, and its answer becomes the folder's.
    const FileTransferTask second = waitingOffer();
    EXPECT_NE(second.id, first.id);
    // Traced by file: big0 is accepted by hand and arrives despite the reserve, big1 is asked
    // about and rejected, and big2 is rejected without a question because the later answer
    // replaced the earlier one.
    b->rejectTransfer(second.id);
    runCoro(std::move(sending), 30s);
    std::map<QString, FileTransferStatus> statusByFile;
    for (const FileTransferTask &task : a->transfers()) {
        statusByFile[task.fileName] = task.status;
    }
    EXPECT_EQ(statusByFile["big0.txt"], FileTransferStatus::completed);
    EXPECT_EQ(statusByFile["big1.txt"], FileTransferStatus::rejected);
    EXPECT_EQ(statusByFile["big2.txt"], FileTransferStatus::rejected);
}

TEST_F(ControllerFolderDecision, AnUnprovenSendersFolderIsAskedFileByFile) {
    // The same folder keys over plain HTTP, where anyone may claim to be the sender.
    RemoteDevice plain = bOnA;
    plain.scheme = QStringLiteral("http");
    plain.publicKey.clear();
    const QStringList files = threeFiles("plain");
    // Calls the client directly, since the controller would not let the test choose the placement
    // itself. Both offers name the same batch but get new transfer ids, so only the batch could
    // link them.
    const auto offer = [&](int index) {
        return TransferClient().sendFile(plain, files.at(index), {}, *a->identity(), std::nullopt,
                                         FileTransferTask::newId(), std::nullopt, QString(), std::nullopt,
                                         FolderPlacement{QStringLiteral("Album/x%1").arg(index), "batch-plain"});
    };
    auto firstSend = offer(0);
    const FileTransferTask first = waitingOffer();
    EXPECT_FALSE(first.verified);
    EXPECT_FALSE(first.folderDecisionKey().has_value());
    b->acceptTransfer(first.id);
    runCoro(std::move(firstSend), 30s);
    auto secondSend = offer(1);
    const FileTransferTask second = waitingOffer();
    EXPECT_NE(second.id, first.id);
    EXPECT_TRUE(b->awaitsDecision(second.id)) << "asked again";
    b->rejectTransfer(second.id);
    // At this level a rejection is an exception; the controller's `sendFile` turns it into a
    // record instead.
    EXPECT_THROW(runCoro(std::move(secondSend), 30s), FileTransferRejectedException);
}

// A member whose server takes the request and never answers.
class ControllerGroupWithSilentMember : public ::testing::Test {
protected:
    // Applies to both the reply and the offer limit of a. The tests wait for b and c for only half
    // of it, 3 seconds, when the silent member cannot have timed out yet. The text in `timedOut`
    // spells out 6 seconds and has to change along with this value.
    static constexpr std::chrono::milliseconds kSilenceLimit = 6s;

    void SetUp() override {
        // The request is taken but stays unanswered, so a has to wait out its limit. A closed port
        // would fail at once and could not show whether one member delays the others.
        silent.setHandler([](const RecordedRequest &) { return CannedReply{.neverAnswer = true}; });
        for (ControllerPeer *peer : {&a, &b, &c}) {
            peer->start();
        }
        RemoteDevice quiet = offlineDevice("Quiet");
        quiet.port = silent.port();
        // The silent member comes first, so in turn it would hold up everyone after it.
        group = runCoro(a->createGroup({quiet, b.deviceFor(a), c.deviceFor(a)}, "Team"));
    }

    QString timedOut(const QString &route) const {
        return QStringLiteral("TimeoutException: POST http://127.0.0.1:%1%2 timed out: nothing was received or sent "
                              "for 6 seconds.")
            .arg(silent.port())
            .arg(route);
    }

    // Declared before the peers and therefore destroyed after them, so the server is still there
    // while a shuts down.
    CannedHttpServer silent;
    ControllerPeer a{[](TransferAppController::Options &options) {
        options.clientLimits.reply = kSilenceLimit;
        options.clientLimits.offer = kSilenceLimit;
    }};
    ControllerPeer b;
    ControllerPeer c;
    GroupConversation group;
};

TEST_F(ControllerGroupWithSilentMember, OthersGetTheGroupMessageAtOnceAndTheSilentOneIsNamed) {
    // Started before the send, so the elapsed time cannot come out shorter than the silence. Both
    // values compared at the end are in milliseconds, 6000 being the least allowed.
    QElapsedTimer clock;
    clock.start();
    auto sending = a->sendGroupMessage("hi all", group, MessageKind::text);
    ASSERT_TRUE(waitUntil([&] { return b->messages().size() == 1 && c->messages().size() == 1; }, kSilenceLimit / 2));

    EXPECT_EQ(errorTextOf(std::move(sending)),
              "Bad state: Some group members could not be reached: Quiet: " + timedOut("/message"));
    EXPECT_GE(clock.elapsed(), kSilenceLimit.count());
    ASSERT_EQ(a->messages().size(), 1);
    EXPECT_EQ(a->messages().first().groupId, group.id);
}

TEST_F(ControllerGroupWithSilentMember, OthersGetTheGroupImageAtOnceAndTheSilentOnesTransferFails) {
    const QString file = a.data.write("group.png", QByteArray(4096, 'i'));
    auto sending = a->sendGroupImage(file, group, "for everyone");
    ASSERT_TRUE(waitUntil([&] { return b->messages().size() == 1 && c->messages().size() == 1; }, kSilenceLimit / 2));
    // The silent member's timeout ends up in its transfer record, so the group send itself
    // finishes without an error.
    runCoro(std::move(sending), 30s);

    ASSERT_EQ(a->transfers().size(), 3);
    for (const auto &task : a->transfers()) {
        if (task.deviceName == "Quiet") {
            EXPECT_EQ(task.status, FileTransferStatus::failed);
            EXPECT_EQ(task.errorMessage, timedOut("/transfer/offer"));
        } else {
            EXPECT_EQ(task.status, FileTransferStatus::completed) << task.deviceName.toStdString();
        }
    }
    ASSERT_EQ(a->messages().size(), 1);
    EXPECT_EQ(a->messages().first().content, file);
}

TEST(ControllerGroupSends, MembersAreServedFourAtATimeAndFailuresListedInMemberOrder) {
    CannedHttpServer silent;
    silent.setHandler([](const RecordedRequest &) { return CannedReply{.neverAnswer = true}; });
    ControllerPeer a([](TransferAppController::Options &options) { options.clientLimits.reply = 2s; });
    a.start();
    QList<RemoteDevice> members;
    QStringList expected;
    for (int i = 0; i < 6; ++i) {
        RemoteDevice member = offlineDevice(QStringLiteral("Silent %1").arg(i));
        // `offlineDevice` gives each device the same id, so six members need their own. For 3 this
        // is "5113e73" filled up with zeros to 32 characters.
        member.id = QStringLiteral("5113e7%1").arg(i).leftJustified(32, QLatin1Char('0'));
        member.port = silent.port();
        members.append(member);
        // Filled in member order, which the final error must follow whatever order the sends fail
        // in.
        expected.append(member.name + QStringLiteral(": TimeoutException: POST http://127.0.0.1:%1/message timed out: "
                                                     "nothing was received or sent for 2 seconds.")
                                          .arg(silent.port()));
    }
    const GroupConversation group = runCoro(a->createGroup(members, "Many"));

    auto sending = a->sendGroupMessage("hi", group, MessageKind::text);
    // Four at once, long before the first of them could have timed out.
    ASSERT_TRUE(waitUntil([&] { return silent.requests.size() == 4; }, 1500ms));
    // Leaves time for a fifth request to show up if the limit did not hold. Together the two waits
    // take at most 1.8 seconds, less than the 2 second limit, so no place can have become free
    // through a timeout.
    spinFor(300ms);
    EXPECT_EQ(silent.requests.size(), 4);  // the others wait for a free place
    // The first four time out after about 2 seconds and make room for the last two, well within
    // this wait.
    ASSERT_TRUE(waitUntil([&] { return silent.requests.size() == 6; }, 5s));
    EXPECT_EQ(errorTextOf(std::move(sending)),
              "Bad state: Some group members could not be reached: " + expected.join(QStringLiteral("; ")));
}

}  // namespace
}  // namespace tavvel::test
