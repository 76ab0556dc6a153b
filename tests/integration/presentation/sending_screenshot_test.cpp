// Screen capture: the capture command's outcomes, the editor opened on the picture with its
// initial note, and the real process runner and screen grab underneath.
#include "sending_fixture.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

namespace tavvel {
namespace {

using namespace std::chrono_literals;

using test::FakeProcessRunner;
using test::SendingTest;

// Puts the real CommandScreenCapturer on top of a fake process runner, so tests decide the
// command's exit code and output file. The base SetUp has already built a dashboard with the fake
// capturer, and services() hands over the pointer as it is at that moment, so the dashboard is
// built and its device selected again after the exchange.
class ScreenshotTest : public SendingTest {
protected:
    void SetUp() override {
        SendingTest::SetUp();
        capturer = std::make_shared<CommandScreenCapturer>(runner);
        dashboard = makeDashboard(services());
        dashboard->selectDevice(receiverDevice.id);
    }
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
};

// A gtest ASSERT needs a function returning void, and on failure it leaves only this function, not
// the calling test. The file is flushed and closed when it goes out of scope; empty bytes still
// create a file of length zero.
void writeTo(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST_F(ScreenshotTest, CancelledOrEmptyCapturesEndSilentlyAndAPictureIsAnnotatedAndSent) {
    const TransferStrings strings(TransferLanguage::english);
    // The encoded bytes are kept so that the picture can be compared at the end with what the
    // receiver stored.
    QByteArray png;
    {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::green);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    annotator->answer = [](const QString &file) {
        return std::optional(AnnotatedImageResult{file, QStringLiteral("see this")});
    };
    // The command's return value stands for the exit code, and a throw stands for a program that
    // could not be started. Only the last row yields a usable picture.
    const struct {
        const char *name;
        std::function<int(const QStringList &)> command;
        bool annotated;
        bool errorShown;
    } cases[] = {
        {"escape pressed", [](const QStringList &) { return 1; }, false, false},
        {"no file written", [](const QStringList &) { return 0; }, false, false},
        {"empty file",
         [](const QStringList &args) {
             // The last argument is the path the capture should write to. This leaves a file that
             // exists after exit code 0 but holds no picture, so neither sign alone may count as
             // success.
             writeTo(args.last(), {});
             return 0;
         },
         false, false},
        {"command missing",
         [](const QStringList &) -> int { throw TavvelError(QStringLiteral("Could not run screencapture")); }, false,
         true},
        {"picture taken",
         [png](const QStringList &args) {
             writeTo(args.last(), png);
             return 0;
         },
         true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the number of editor calls is 0 or 1. The runner's list of
        // programs keeps growing, which is why its last entry is read.
        annotator->calls.clear();
        runner->behaviour = c.command;
        run(dashboard->_sendScreenshot());

        EXPECT_FALSE(dashboard->sendingFile());
        // The thrown text is shown unchanged. The row after it expects an empty error, so a new
        // capture must also clear the one left by the row before.
        EXPECT_EQ(dashboard->fileError(), c.errorShown ? QStringLiteral("Could not run screencapture") : QString());
        EXPECT_TRUE(noticeTexts().isEmpty());
        ASSERT_EQ(runner->programs.last(), QStringLiteral("screencapture"));
        ASSERT_EQ(runner->lastArguments.size(), 3);
        EXPECT_EQ(runner->lastArguments.mid(0, 2), (QStringList{QStringLiteral("-x"), QStringLiteral("-i")}));
        const QFileInfo target(runner->lastArguments.last());
        EXPECT_TRUE(target.dir().dirName().startsWith(u"tavvel_screenshot_"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^screen-\\d+\\.png$")).match(target.fileName()).hasMatch());
        ASSERT_EQ(annotator->calls.size(), c.annotated ? 1 : 0);
        if (c.annotated) {
            EXPECT_EQ(annotator->calls[0].file, target.absoluteFilePath());
            EXPECT_EQ(annotator->calls[0].initialNote, strings.sendScreenshot());
        }
        // Each case leaves its own target folder to the test, which removes it whether or not a
        // file was written there.
        QDir(target.absolutePath()).removeRecursively();
    }
    ASSERT_TRUE(waitForReceived(1));
    test::spinFor(200ms);
    // Five captures lead to exactly one message; the pause before this lets any extra one arrive
    // first.
    ASSERT_EQ(receiver.messages().size(), 1);
    EXPECT_EQ(received().first().kind, MessageKind::image);
    EXPECT_EQ(received().first().imageNote, QStringLiteral("see this"));
    EXPECT_EQ(files.read(received().first().content), png);
}

TEST_F(ScreenshotTest, ARefusedCaptureShowsTheScreenshotText) {
    auto refusing = std::make_shared<test::FakeScreenCapturer>();
    // Here the capturer returns a failure instead of throwing, so there is no error text to pass
    // on and the dashboard has to supply its own.
    refusing->result = ScreenCaptureResult::failed;
    capturer = refusing;
    dashboard = makeDashboard(services());
    dashboard->selectDevice(receiverDevice.id);
    run(dashboard->_sendScreenshot());
    EXPECT_EQ(refusing->captures, 1);
    EXPECT_EQ(dashboard->fileError(), TransferStrings(TransferLanguage::english).screenshotFailed());
    EXPECT_TRUE(annotator->calls.isEmpty());
}

TEST(SystemCaptureServicesTest, TheProcessRunnerReportsExitCodesAndStartFailures) {
    const auto runner = systemProcessRunner();
    // A non-zero exit code is an ordinary result and comes back as a value; only a program that
    // cannot be started throws.
    EXPECT_EQ(test::runCoro(runner->run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")})), 3);
    EXPECT_EQ(test::runCoro(runner->run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("true")})), 0);
    EXPECT_THROW(test::runCoro(runner->run(QStringLiteral("/nonexistent/tavvel-no-such-command"), {})), TavvelError);
}

TEST(SystemCaptureServicesTest, TheScreenGrabWritesAPicture) {
    test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("screen.png"));
    DesktopScreenCapturer grabber(false);
    ASSERT_EQ(test::runCoro(grabber.capture(path)), ScreenCaptureResult::captured);
    const QImage picture(path);
    ASSERT_FALSE(picture.isNull());
    // QScreen gives its size in device-independent pixels, while the picture is in physical ones.
    // A screen of 1440 by 900 with a ratio of 2 should give a picture of 2880 by 1800.
    const QSize screen =
        QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio();
    EXPECT_EQ(picture.size(), screen);
}

}  // namespace
}  // namespace tavvel
