// Files, images, videos, photos and drops from the dashboard to a real peer: what the chooser is
// asked for, the order of sending, the annotation editor's part, and the drop notices.
#include "sending_fixture.h"

namespace tavvel {
namespace {

using namespace std::chrono_literals;

using test::SendingTest;

// Prepending turns the list round: tasks listed as c, b, a come back as a, b, c. The expectations
// that use it count on the controller listing its newest transfer first, so a changed order there
// breaks them even when files are sent correctly.
QStringList fileNamesOldestFirst(const QList<FileTransferTask> &transfers) {
    QStringList names;
    for (const FileTransferTask &task : transfers) {
        names.prepend(task.fileName);
    }
    return names;
}

TEST_F(SendingTest, ChosenFilesGoOneAfterTheOtherAndAFailureLeavesTheRestUnsent) {
    const QString first = files.write(QStringLiteral("first.txt"), "first file");
    const QString second = files.write(QStringLiteral("second.bin"), QByteArray(100000, 's'));
    // Each inner list answers one opening of the chooser: the first _sendFile gets both files, the
    // second gets an empty choice.
    chooser->answers = {{first, second}, {}};

    run(dashboard->_sendFile());
    EXPECT_TRUE(dashboard->fileError().isEmpty()) << dashboard->fileError().toStdString();
    // run() only waits for the sender's coroutine, while the receiver counts completions on its
    // own side, so the count is polled. The ASSERT stops the test before the inbox is read too
    // early.
    ASSERT_TRUE(test::waitUntil([&] { return receiver.completedCount() == 2; }, 30s));
    EXPECT_EQ(fileNamesOldestFirst(receiver.peer.controller->transfers()),
              (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.bin")}));
    const QDir inbox(receiver.receiveDir());
    EXPECT_EQ(files.read(inbox.filePath(QStringLiteral("first.txt"))), QByteArray("first file"));
    EXPECT_EQ(files.read(inbox.filePath(QStringLiteral("second.bin"))), QByteArray(100000, 's'));
    EXPECT_EQ(chooser->calls.first(), QList<FileTypeGroup>()) << "any type of file may be chosen";

    // Choosing nothing ends quietly.
    run(dashboard->_sendFile());
    EXPECT_FALSE(dashboard->sendingFile());
    EXPECT_TRUE(dashboard->fileError().isEmpty());

    // A file that vanished after it was chosen fails; the loop ends there and the error shows.
    const QString third = files.write(QStringLiteral("third.txt"), "third");
    // The middle path is never written, so it fails when its turn comes. The file after it is a
    // good one: if the loop went on, first.txt would arrive a second time.
    chooser->answers = {{third, files.filePath(QStringLiteral("vanished.txt")), first}};
    run(dashboard->_sendFile());
    EXPECT_FALSE(dashboard->fileError().isEmpty());
    EXPECT_FALSE(dashboard->sendingFile());
    // The count runs over the whole test: two files from the first choice plus third.txt make 3.
    ASSERT_TRUE(test::waitUntil([&] { return receiver.completedCount() == 3; }, 30s));
    // The wait above ends as soon as the count is 3, so this pause gives a wrongly sent fourth
    // file time to appear in the list compared below.
    test::spinFor(200ms);
    EXPECT_EQ(fileNamesOldestFirst(receiver.peer.controller->transfers()),
              (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.bin"), QStringLiteral("third.txt")}));
}

TEST_F(SendingTest, EachChosenImageIsAnnotatedAndSentBeforeTheNextOneOpens) {
    const QStringList pictures{writePicture(QStringLiteral("a.png")), writePicture(QStringLiteral("b.png")),
                               writePicture(QStringLiteral("c.png"))};
    chooser->answers = {pictures};
    // Filled by the editor callback, which captures it by reference, so it has to outlive the
    // _sendImage run.
    QList<qsizetype> sentBeforeOpening;
    annotator->answer = [&](const QString &file) -> std::optional<AnnotatedImageResult> {
        // Taken at the moment an editor opens, this count shows whether the previous picture had
        // already become a message on the sender's side.
        sentBeforeOpening.append(sender.controller->messages().size());
        if (file.endsWith(u"b.png")) {
            return std::nullopt;  // this editor was closed
        }
        return AnnotatedImageResult{file, QStringLiteral("note for ") + QFileInfo(file).fileName()};
    };

    run(dashboard->_sendImage());

    EXPECT_EQ(chooser->calls, (QList<QList<FileTypeGroup>>{{imagesTypeGroup()}}));
    // The loop below indexes three calls, so a smaller number has to end the test here.
    ASSERT_EQ(annotator->calls.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(annotator->calls[i].file, pictures[i]);
        EXPECT_EQ(annotator->calls[i].initialNote, QString());
    }
    // a.png opens with nothing sent, b.png opens after a.png went out, and c.png still sees 1
    // because the editor for b.png was closed. Opening all editors first would give 0, 0, 0.
    EXPECT_EQ(sentBeforeOpening, (QList<qsizetype>{0, 1, 1}));
    EXPECT_TRUE(dashboard->fileError().isEmpty()) << "a closed editor is no error";
    ASSERT_TRUE(waitForReceived(2));
    // waitForReceived is satisfied by two or more messages. The pause lets a picture sent by
    // mistake for the closed editor arrive before the exact size is checked.
    test::spinFor(200ms);
    const QList<IncomingMessage> messages = received();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].kind, MessageKind::image);
    EXPECT_EQ(messages[0].imageNote, QStringLiteral("note for a.png"));
    EXPECT_EQ(messages[1].imageNote, QStringLiteral("note for c.png"));
}

TEST_F(SendingTest, VideosGoToTheGroupAsVideoMessages) {
    // This replaces the device conversation chosen in SetUp, which is why each received message is
    // expected to carry the group's id.
    const GroupConversation group = selectGroupWithReceiver();
    chooser->answers = {{files.write(QStringLiteral("one.mp4"), QByteArray(5000, '1')),
                         files.write(QStringLiteral("two.webm"), QByteArray(7000, '2'))}};

    run(dashboard->_sendVideo());

    EXPECT_EQ(chooser->calls, (QList<QList<FileTypeGroup>>{{videoTypeGroup()}}));
    EXPECT_TRUE(dashboard->fileError().isEmpty()) << dashboard->fileError().toStdString();
    ASSERT_TRUE(waitForReceived(2));
    const QList<IncomingMessage> messages = received();
    for (const IncomingMessage &message : messages) {
        EXPECT_EQ(message.kind, MessageKind::video);
        EXPECT_EQ(message.groupId, group.id);
    }
    // The content of a received video is a file path, so the bytes are read back from disk.
    // Different fill characters and lengths tell the two apart and so prove the order of arrival
    // too.
    EXPECT_EQ(files.read(messages[0].content), QByteArray(5000, '1'));
    EXPECT_EQ(files.read(messages[1].content), QByteArray(7000, '2'));
}

TEST_F(SendingTest, PhotosGoThroughTheEditorAndAMissingCameraShowsThePickersError) {
    // picker->photo has not been set yet, so the action has to end before it reaches the editor.
    run(dashboard->_takePhoto());  // no photo taken
    EXPECT_TRUE(annotator->calls.isEmpty());

    picker->photo = writePicture(QStringLiteral("photo.png"));
    annotator->answer = [](const QString &file) {
        return std::optional(AnnotatedImageResult{file, QStringLiteral("cheese")});
    };
    run(dashboard->_takePhoto());
    ASSERT_EQ(annotator->calls.size(), 1);
    EXPECT_EQ(annotator->calls[0].file, *picker->photo);
    ASSERT_TRUE(waitForReceived(1));
    EXPECT_EQ(received().first().imageNote, QStringLiteral("cheese"));

    // This platform's own picker has no camera to offer.
    PlatformServices platform = services();
    // Only the picker is exchanged; the remaining services are still the fakes, so the error seen
    // below can come from nowhere else but the photo step.
    platform.imagePicker = systemImagePicker();
    QString pickerError;
    try {
        // The picker is first called directly to learn its error text, which keeps the platform's
        // wording out of the test. If it throws nothing, pickerError stays empty and the ASSERT
        // below ends the test.
        test::runCoro(systemImagePicker()->takePhoto());
    } catch (const TavvelError &error) {
        pickerError = error.text();
    }
    ASSERT_FALSE(pickerError.isEmpty());
    // A dashboard gets its services when it is built, so a different picker needs a new one.
    // makeDashboard also points the notice recorder at it, and the device has to be selected
    // again.
    dashboard = makeDashboard(platform);
    dashboard->selectDevice(receiverDevice.id);
    run(dashboard->_takePhoto());
    EXPECT_EQ(dashboard->fileError(), pickerError);
    EXPECT_FALSE(dashboard->sendingFile());
}

TEST_F(SendingTest, DropsWithoutTargetOrFilesSayWhyAndClearTheHighlight) {
    const QString file = files.write(QStringLiteral("note.txt"), "n");
    const TransferStrings strings(TransferLanguage::english);
    // The first case has a good file but no conversation. The second has a conversation, but its
    // items are a local path that does not exist and a web address, so no file is left to send.
    const struct {
        bool withTarget;
        QList<QUrl> items;
        QString notice;
    } cases[] = {
        {false, {QUrl::fromLocalFile(file)}, strings.selectDeviceBeforeDrop()},
        {true,
         {QUrl::fromLocalFile(files.filePath(QStringLiteral("gone.txt"))),
          QUrl(QStringLiteral("https://example.com/x"))},
         strings.noDroppedFiles()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.notice.toStdString());
        // Both cases share one dashboard, so each one sets its own target and does not depend on
        // what the case before left selected.
        if (c.withTarget) {
            dashboard->selectDevice(receiverDevice.id);
        } else {
            dashboard->leaveConversation();
        }
        notices->calls.clear();
        dashboard->dragEntered();
        // Without this check the later expectation that dragging is off would also hold if the
        // highlight had never come on.
        ASSERT_TRUE(dashboard->dragging());
        run(dashboard->_sendDroppedFiles(c.items));
        EXPECT_FALSE(dashboard->dragging());
        EXPECT_EQ(noticeTexts(), QStringList{c.notice});
        EXPECT_FALSE(dashboard->sendingFile());
    }
    // Checked on the sender, this also rules out a transfer that was started and then failed
    // before it reached the peer.
    EXPECT_TRUE(sender.controller->transfers().isEmpty());
}

TEST_F(SendingTest, ADroppedFolderArrivesWholeDepthFirstWithItsStructure) {
    const QString folder = files.filePath(QStringLiteral("project"));
    files.write(QStringLiteral("project/a.txt"), "alpha");
    files.write(QStringLiteral("project/sub/b.txt"), "bravo");
    files.write(QStringLiteral("project/sub/deeper/c.txt"), "charlie");
    files.write(QStringLiteral("project/z.txt"), "zulu");
    const QString loose = files.write(QStringLiteral("loose.txt"), "loose");

    run(dashboard->_sendDroppedFiles({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(loose)}));

    EXPECT_TRUE(dashboard->fileError().isEmpty()) << dashboard->fileError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return receiver.completedCount() == 5; }, 30s));
    // Entries are taken by name at each level, with folders among the files: a.txt, then
    // everything under sub, then z.txt. Sending files before folders would give a, z, b, c. The
    // loose file comes last because it was dropped second.
    EXPECT_EQ(fileNamesOldestFirst(receiver.peer.controller->transfers()),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                           QStringLiteral("z.txt"), QStringLiteral("loose.txt")}));
    const QDir inbox(receiver.receiveDir());
    const struct {
        const char *name;
        const char *bytes;
    } expected[] = {{"project/a.txt", "alpha"},
                    {"project/sub/b.txt", "bravo"},
                    {"project/sub/deeper/c.txt", "charlie"},
                    {"project/z.txt", "zulu"},
                    {"loose.txt", "loose"}};
    // The dropped folder's own name stays as the top level in the inbox, while the loose file
    // lands directly in it.
    for (const auto &e : expected) {
        EXPECT_EQ(files.read(inbox.filePath(QString::fromLatin1(e.name))), QByteArray(e.bytes)) << e.name;
    }
    EXPECT_TRUE(noticeTexts().isEmpty());
}

TEST_F(SendingTest, AChosenFolderArrivesWithItsStructureAndCancelSendsNothing) {
    // The user cancels: no folder comes back.
    run(dashboard->_sendFolder());
    // No folder answer has been set at this point. The call count shows that the chooser really
    // was asked, so the empty transfer list comes from the cancel.
    EXPECT_EQ(chooser->folderCalls, 1);
    EXPECT_TRUE(sender.controller->transfers().isEmpty());

    files.write(QStringLiteral("Holiday photos/beach.jpg"), "sand");
    files.write(QStringLiteral("Holiday photos/day 2/boat.jpg"), "sea");
    chooser->folderAnswers = {files.filePath(QStringLiteral("Holiday photos"))};
    run(dashboard->_sendFolder());
    EXPECT_TRUE(dashboard->fileError().isEmpty()) << dashboard->fileError().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return receiver.completedCount() == 2; }, 30s));
    const QDir inbox(receiver.receiveDir());
    EXPECT_EQ(files.read(inbox.filePath(QStringLiteral("Holiday photos/beach.jpg"))), QByteArray("sand"));
    EXPECT_EQ(files.read(inbox.filePath(QStringLiteral("Holiday photos/day 2/boat.jpg"))), QByteArray("sea"));

    // An empty folder says so instead of sending nothing silently.
    QDir().mkpath(files.filePath(QStringLiteral("empty")));
    chooser->folderAnswers = {files.filePath(QStringLiteral("empty"))};
    run(dashboard->_sendFolder());
    // The notices are not cleared during this test, so a list of exactly one also shows that
    // neither the cancel nor the successful folder raised a notice.
    EXPECT_EQ(noticeTexts(), QStringList{dashboard->strings().noDroppedFiles()});
}

}  // namespace
}  // namespace tavvel
