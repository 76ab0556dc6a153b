// Voice messages: where and how a clip is recorded, the shortest clip that is sent, refusal,
// cancelling, and a release that comes before the recording has even started.
#include "sending_fixture.h"

#include <QRegularExpression>

namespace tavvel {
namespace {

using namespace std::chrono_literals;

using test::Gate;
using test::SendingTest;

// Fixture that puts time in the test's hands: the clock reads the member `now`, so a test decides
// how long a clip was held by adding to `now` between starting and stopping, without waiting for
// real time to pass.
class VoiceTest : public SendingTest {
protected:
    void SetUp() override {
        now = DateTime::now();
        // The lambda reads `now` at every call, so later changes count without installing the
        // clock again. It goes in before the base class builds its parts, and after `now` has its
        // first value.
        setClockForTesting([this] { return now; });
        SendingTest::SetUp();
    }
    DateTime now;
};

TEST_F(VoiceTest, ClipsShorterThan700MillisecondsAreDroppedLongerOnesSent) {
    const TransferStrings strings(TransferLanguage::english);
    const struct {
        qint64 heldMicroseconds;
        bool sent;
    } cases[] = {{500'000, false}, {699'999, false}, {700'000, true}, {2'500'000, true}};
    // Messages pile up on one receiver over the cases, so the expected count is carried along: 0,
    // 0, 1, 2.
    qsizetype sentCount = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heldMicroseconds);
        notices->calls.clear();
        run(dashboard->_startVoiceRecording());
        ASSERT_TRUE(dashboard->recording());
        const QString path = recorder->path;
        EXPECT_EQ(dashboard->recordingPath(), path);
        EXPECT_EQ(dashboard->recordingStartedAt(), now);
        EXPECT_EQ(recorder->settings, TransferDashboard::voiceRecordingSettings());
        const QFileInfo info(path);
        EXPECT_TRUE(info.dir().dirName().startsWith(u"tavvel_voice_")) << path.toStdString();
        // `section(u'/', 0, -2)` drops the last path part, so `/tmp/tavvel_voice_x` is compared as
        // `/tmp`: the clip's folder must lie directly in the temporary folder.
        EXPECT_EQ(info.dir().absolutePath().section(u'/', 0, -2), QDir(QDir::tempPath()).absolutePath());
        EXPECT_EQ(info.fileName(), QStringLiteral("voice-%1.m4a").arg(now.microsecondsSinceEpoch() / 1000));

        now = now.addMicroseconds(c.heldMicroseconds);
        run(dashboard->_stopVoiceRecordingAndSend());

        EXPECT_FALSE(dashboard->recording());
        EXPECT_FALSE(dashboard->recordingPath().has_value());
        EXPECT_FALSE(dashboard->sendingFile());
        EXPECT_TRUE(dashboard->fileError().isEmpty()) << dashboard->fileError().toStdString();
        if (c.sent) {
            ++sentCount;
            EXPECT_TRUE(noticeTexts().isEmpty());
            // Asserted rather than expected, because `last()` below must not be called on an empty
            // list.
            ASSERT_TRUE(waitForReceived(sentCount));
            EXPECT_EQ(received().last().kind, MessageKind::audio);
            EXPECT_EQ(files.read(received().last().content), QByteArray(2048, 'a'));
            EXPECT_TRUE(QFileInfo::exists(path)) << "the sender keeps its clip to play it back";
        } else {
            EXPECT_EQ(noticeTexts(), QStringList{strings.voiceTooShort()});
            EXPECT_FALSE(QFileInfo::exists(path));
            EXPECT_FALSE(QFileInfo::exists(info.absolutePath())) << "nor is its empty folder left";
        }
        // A sent clip stays on disk, so the test clears its folder away; after a dropped clip
        // there is nothing left to remove.
        QDir(info.absolutePath()).removeRecursively();
    }
    test::spinFor(200ms);
    EXPECT_EQ(receiver.messages().size(), sentCount);
}

TEST_F(VoiceTest, RefusedCancelledAndPrematurelyReleasedRecordingsSendNothing) {
    const TransferStrings strings(TransferLanguage::english);

    // Permission is settled before the recorder is touched, so a refusal leaves `starts` at 0.
    recorder->permitted = false;
    run(dashboard->_startVoiceRecording());
    EXPECT_EQ(dashboard->fileError(), strings.microphonePermissionDenied());
    EXPECT_FALSE(dashboard->recording());
    EXPECT_EQ(recorder->starts, 0);

    recorder->permitted = true;
    run(dashboard->_startVoiceRecording());
    EXPECT_TRUE(dashboard->fileError().isEmpty()) << "a started recording clears the last error";
    // Three seconds is far above the 700 ms limit, so only the cancelling can explain why nothing
    // is sent.
    now = now.addSeconds(3);
    run(dashboard->_cancelVoiceRecording());
    EXPECT_FALSE(dashboard->recording());
    EXPECT_EQ(recorder->cancels, 1);
    EXPECT_FALSE(QFileInfo::exists(recorder->path));

    // Released while the recorder was still starting: once it runs, it is thrown away.
    Gate started;
    recorder->startGate = &started;
    auto starting = dashboard->_startVoiceRecording();
    run(dashboard->_startVoiceRecording());  // a second press meanwhile starts nothing more
    // One start is the cancelled recording above, the other is the one held at the gate; the
    // second press added none.
    EXPECT_EQ(recorder->starts, 2);
    // The release returns while the start is still held, so the discarding is left to `starting`,
    // which does it once the gate opens.
    run(dashboard->_stopVoiceRecordingAndSend());
    started.open();
    run(std::move(starting));
    EXPECT_FALSE(dashboard->recording());
    EXPECT_EQ(recorder->cancels, 2);
    EXPECT_FALSE(recorder->running);
    // Notices are not cleared in this test, so a single text also shows that the refusal and the
    // cancelling raised none.
    EXPECT_EQ(noticeTexts(), QStringList{strings.voiceTooShort()});
    recorder->startGate = nullptr;

    // A file action that took over meanwhile keeps the finished clip from being sent.
    run(dashboard->_startVoiceRecording());
    Gate chooserOpen;
    chooser->gate = &chooserOpen;
    // The file action is left waiting in the chooser, so it is still under way when the two-second
    // clip, long enough to be sent, is released.
    auto fileAction = dashboard->_sendFile();
    now = now.addSeconds(2);
    run(dashboard->_stopVoiceRecordingAndSend());
    EXPECT_FALSE(dashboard->recording());
    chooserOpen.open();
    run(std::move(fileAction));

    test::spinFor(200ms);
    EXPECT_TRUE(receiver.messages().isEmpty());
    EXPECT_TRUE(sender.controller->transfers().isEmpty());
}

TEST_F(VoiceTest, ARecordingRunningWhenTheDashboardGoesAwayIsDiscarded) {
    run(dashboard->_startVoiceRecording());
    ASSERT_TRUE(recorder->running);
    dashboard.reset();
    // The recorder belongs to the fixture and can still be asked after the dashboard is gone. The
    // cancel may finish after the destructor returns, hence the wait.
    EXPECT_TRUE(test::waitUntil([&] { return recorder->cancels == 1; }));
    EXPECT_FALSE(recorder->running);
}

}  // namespace
}  // namespace tavvel
