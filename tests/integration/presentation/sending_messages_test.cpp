// Typed messages and stickers from the dashboard to a real peer, and the busy pattern that keeps
// two actions of one kind apart while letting a message and a file action run side by side.
#include "sending_fixture.h"

namespace tavvel {
namespace {

using namespace std::chrono_literals;

using test::Gate;
using test::makeDevice;
using test::SendingTest;
using test::SignalRecorder;
using test::waitUntil;

// Starts every action that chooses, records or captures something, one after the other.
void tryEveryFileAction(TransferDashboard &dashboard) {
    // These six share one signature, taking no argument and returning a task, so a single list of
    // member pointers can hold them. _sendDroppedFiles takes the dropped items and has to be
    // called separately.
    for (auto action : {&TransferDashboard::_sendFile, &TransferDashboard::_sendImage, &TransferDashboard::_sendVideo,
                        &TransferDashboard::_takePhoto, &TransferDashboard::_sendScreenshot,
                        &TransferDashboard::_startVoiceRecording}) {
        // The fixture's run() is protected and out of reach for a free function, so runCoro is
        // called directly with the same limit of 60 seconds. Each action finishes before the next
        // one starts.
        test::runCoro((dashboard.*action)(), std::chrono::seconds(60));
    }
}

TEST_F(SendingTest, MessagesGoOutTrimmedAndTheFieldKeepsItsTextUnlessSent) {
    // Only the outer white space goes: "  hello there \n" arrives as "hello there" with its inner
    // space kept. The row with the dead target has to stay last, because nothing selects the
    // receiver again after it.
    const struct {
        const char *text;
        const char *kind;
        bool deadTarget;
        const char *expectedContent;  // nullptr: nothing reaches the receiver
        bool expectError;
    } cases[] = {
        {"  hello there \n", "text", false, "hello there", false},
        {" https://example.com/a ", "link", false, "https://example.com/a", false},
        {"   ", "text", false, nullptr, false},
        {"  lost  ", "text", true, nullptr, true},
    };
    qsizetype expectedCount = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.deadTarget) {
            selectDeadDevice();
        }
        dashboard->setMessageKindName(QString::fromLatin1(c.kind));
        dashboard->setMessageText(QString::fromUtf8(c.text));
        run(dashboard->_sendMessage());

        EXPECT_FALSE(dashboard->sendingMessage());
        // Text made only of spaces is expected to raise no error although nothing is sent; only
        // the dead device produces one.
        EXPECT_EQ(dashboard->messageError().isEmpty(), !c.expectError) << dashboard->messageError().toStdString();
        // The kind stays as chosen for the next message.
        EXPECT_EQ(dashboard->messageKindName(), QString::fromLatin1(c.kind));
        // The counter goes to 1 and 2 on the first two rows and stays at 2 for the others, which
        // is the total checked after the loop. Waiting for it first keeps last() from reading the
        // previous row's message.
        if (c.expectedContent) {
            ++expectedCount;
            ASSERT_TRUE(waitForReceived(expectedCount));
            EXPECT_EQ(received().last().content, QString::fromUtf8(c.expectedContent));
            EXPECT_EQ(toText(received().last().kind), QString::fromLatin1(c.kind));
            EXPECT_EQ(dashboard->messageText(), QString());
        } else {
            // Unsent text stays exactly as typed, so "  lost  " keeps its outer spaces and can be
            // sent again.
            EXPECT_EQ(dashboard->messageText(), QString::fromUtf8(c.text));
        }
    }
    test::spinFor(200ms);
    EXPECT_EQ(receiver.messages().size(), expectedCount);
}

TEST_F(SendingTest, StickersGoToTheDeviceOrTheGroup) {
    // The receiving device is still selected from SetUp, so this sticker goes out without a group
    // id.
    run(dashboard->_sendSticker(QStringLiteral("👍")));
    const GroupConversation group = selectGroupWithReceiver();
    run(dashboard->_sendSticker(QStringLiteral("❤️")));

    ASSERT_TRUE(waitForReceived(2));
    const QList<IncomingMessage> messages = received();
    EXPECT_EQ(messages[0].kind, MessageKind::sticker);
    EXPECT_EQ(messages[0].content, QStringLiteral("👍"));
    EXPECT_FALSE(messages[0].groupId.has_value());
    EXPECT_EQ(messages[1].content, QStringLiteral("❤️"));
    EXPECT_EQ(messages[1].groupId, group.id);

    selectDeadDevice();
    run(dashboard->_sendSticker(QStringLiteral("🎉")));
    // Stickers report through the message error, not the file error, in line with their sharing
    // the busy state of messages.
    EXPECT_FALSE(dashboard->messageError().isEmpty());
    EXPECT_TRUE(dashboard->fileError().isEmpty());
}

TEST_F(SendingTest, OneMessageAndOneFileActionRunTogetherButNeverTwoOfAKind) {
    Gate chooserOpen;
    // The gate holds the chooser open, which keeps the first file action unfinished for as long as
    // the test needs.
    chooser->gate = &chooserOpen;
    const QString file = files.write(QStringLiteral("dropped.txt"), "x");
    // A QCoro task starts running when it is called, so the action has already set its busy flag
    // and reached the chooser when this line returns. The task is kept to be finished further
    // down.
    auto fileAction = dashboard->_sendFile();
    ASSERT_TRUE(dashboard->sendingFile());
    ASSERT_EQ(chooser->calls.size(), 1);

    // Every other file-type action is ignored, without a message.
    tryEveryFileAction(*dashboard);
    // The device is selected and the file exists, so only the busy state can stop this drop. The
    // single chooser call counted next is the one from the pending action.
    run(dashboard->_sendDroppedFiles({QUrl::fromLocalFile(file)}));
    EXPECT_EQ(chooser->calls.size(), 1);
    EXPECT_EQ(picker->calls, 0);
    // The fixture holds the capturer by its interface so that tests can exchange it. The cast is
    // valid only while it is still the fake made there.
    EXPECT_EQ(static_cast<test::FakeScreenCapturer &>(*capturer).captures, 0);
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_FALSE(dashboard->recording());
    EXPECT_TRUE(noticeTexts().isEmpty());

    // A message goes out meanwhile; a second message or a sticker during it does not.
    dashboard->setMessageText(QStringLiteral("while choosing"));
    // The task is held rather than run, so the second message and the sticker are attempted after
    // this one has begun and before it is awaited.
    auto message = dashboard->_sendMessage();
    EXPECT_TRUE(dashboard->sendingMessage());
    run(dashboard->_sendMessage());
    run(dashboard->_sendSticker(QStringLiteral("🎉")));
    run(std::move(message));
    EXPECT_FALSE(dashboard->sendingMessage());
    ASSERT_TRUE(waitForReceived(1));

    // This has to come before the action is awaited; with the gate still closed, the run below
    // could not finish.
    chooserOpen.open();  // the chooser closes without a choice
    run(std::move(fileAction));
    EXPECT_FALSE(dashboard->sendingFile());
    EXPECT_TRUE(dashboard->fileError().isEmpty());
    test::spinFor(200ms);
    ASSERT_EQ(receiver.messages().size(), 1);
    EXPECT_EQ(receiver.messages().first().content, QStringLiteral("while choosing"));
    EXPECT_TRUE(sender.controller->transfers().isEmpty());
}

// Send errors belong to their conversation: one that ends or is left takes them along.
TEST_F(SendingTest, SendErrorsGoWhenTheConversationChangesOrItsDeviceGoesAway) {
    const QString vanished = files.filePath(QStringLiteral("vanished.txt"));  // chosen, then gone
    // An ASSERT inside a lambda returns from the lambda only, so a failed setup is reported but
    // the test carries on. Storing the device again on each call brings it back for the next
    // round.
    const auto failBoth = [&] {
        RemoteDevice dead = makeDevice(QStringLiteral("dead"), QStringLiteral("Gone"), 1);
        dead.discovered = true;
        TransferAppControllerTestAccess::rememberDevice(*sender.controller, dead);
        dashboard->selectDevice(QStringLiteral("dead"));
        dashboard->setMessageText(QStringLiteral("hello?"));
        run(dashboard->_sendMessage());
        // The path was never written, so the file action fails on its own account, whatever the
        // state of the device.
        chooser->answers = {{vanished}};
        run(dashboard->_sendFile());
        ASSERT_FALSE(dashboard->messageError().isEmpty());
        ASSERT_FALSE(dashboard->fileError().isEmpty());
    };
    SignalRecorder errorsChanged(dashboard.get(), &TransferDashboard::errorsChanged);

    failBoth();
    dashboard->selectDevice(receiverDevice.id);
    EXPECT_TRUE(dashboard->messageError().isEmpty());
    EXPECT_TRUE(dashboard->fileError().isEmpty());

    failBoth();
    selectGroupWithReceiver();
    EXPECT_TRUE(dashboard->messageError().isEmpty());
    EXPECT_TRUE(dashboard->fileError().isEmpty());

    // Last heard 20 seconds ago: pruned, and the conversation with it.
    failBoth();
    // Counted after both failures, so the signals they raised are left out and only a later one
    // can satisfy the final check.
    const qsizetype announced = errorsChanged.count();
    RemoteDevice gone = makeDevice(QStringLiteral("dead"), QStringLiteral("Gone"), 1);
    gone.discovered = true;
    // The entry has the same id as the selected device, so this ages the device behind the open
    // conversation. The wait below then gives the controller up to 10 seconds to drop it.
    gone.lastSeenAt = DateTime::now().addSeconds(-20);
    TransferAppControllerTestAccess::rememberDevice(*sender.controller, gone);
    ASSERT_TRUE(waitUntil([&] { return !dashboard->hasConversation(); }, 10s));
    EXPECT_TRUE(dashboard->messageError().isEmpty());
    EXPECT_TRUE(dashboard->fileError().isEmpty());
    EXPECT_GT(errorsChanged.count(), announced);  // the composer hears of it
}

TEST_F(SendingTest, NothingHappensWithoutATarget) {
    // SetUp always selects the receiver, so a state without a target has to be made by leaving the
    // conversation.
    dashboard->leaveConversation();
    dashboard->setMessageText(QStringLiteral("hello"));
    run(dashboard->_sendMessage());
    run(dashboard->_sendSticker(QStringLiteral("👍")));
    tryEveryFileAction(*dashboard);
    EXPECT_TRUE(chooser->calls.isEmpty());
    EXPECT_EQ(picker->calls, 0);
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_EQ(dashboard->messageText(), QStringLiteral("hello"));
    EXPECT_TRUE(noticeTexts().isEmpty());
    // Nothing is expected to arrive, so there is no condition to wait for; the pause gives a stray
    // message time to show up.
    test::spinFor(200ms);
    EXPECT_TRUE(receiver.messages().isEmpty());
}

}  // namespace
}  // namespace tavvel
